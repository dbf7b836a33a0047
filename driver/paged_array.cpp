#include "paged_array.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace matdiag::driver {

namespace {

// Arrays of at least this many bytes ask for huge pages (the common huge page size).
constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// The mapped bytes that hold n elements: n * sizeof(Complex) rounded up to whole pages, and
// to whole huge pages from one huge page on or when `pages` asks for them (a huge page lies
// only in a range that covers it whole).
std::size_t bytes_for(std::size_t n, Pages pages) {
  static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  if (n > (std::numeric_limits<std::size_t>::max() - kHugePageBytes) / sizeof(Complex)) {
    throw std::bad_alloc();
  }
  const std::size_t bytes = n * sizeof(Complex);
  const bool huge = pages == Pages::kHuge || bytes >= kHugePageBytes;
  const std::size_t unit = huge ? kHugePageBytes : page;
  return (bytes + unit - 1) / unit * unit;
}

// Asks for huge pages under [p, p + bytes); a system without them ignores the request.
void prefer_huge_pages([[maybe_unused]] void* p, [[maybe_unused]] std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
  ::madvise(p, bytes, MADV_HUGEPAGE);
#endif
}

// New zeroed pages of `bytes` bytes, readable and writable. A range of huge pages or more
// starts at a multiple of the huge page size, so that it can be held in huge pages from its
// first byte.
void* map_pages(std::size_t bytes) {
  const std::size_t align = bytes >= kHugePageBytes ? kHugePageBytes : 0;
  if (bytes > std::numeric_limits<std::size_t>::max() - align) throw std::bad_alloc();
  void* p =
      ::mmap(nullptr, bytes + align, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  if (align == 0) return p;
  // The pages before the aligned start and after its end go back at once.
  const auto begin = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t start = (begin + align - 1) / align * align;
  if (start > begin) ::munmap(p, start - begin);
  ::munmap(reinterpret_cast<void*>(start + bytes), begin + align - start);
  auto* q = reinterpret_cast<void*>(start);
  prefer_huge_pages(q, bytes);
  return q;
}

// The pages of [p, p + bytes) moved to the start of `to`, a range of more than `bytes` bytes
// that map_pages() returned: `to` then holds them and zero pages after them; `p` is gone.
void* move_pages(void* p, std::size_t bytes, void* to, std::size_t to_bytes) {
#if defined(MREMAP_FIXED)
  // The page tables move, huge pages whole when both starts are aligned; nothing is copied.
  // A failure may have unmapped `to` already, and another thread may map there at any time,
  // so `to` is left as it is: the run ends on the failure.
  void* q = ::mremap(p, bytes, to_bytes, MREMAP_MAYMOVE | MREMAP_FIXED, to);
  if (q == MAP_FAILED) throw std::bad_alloc();
  // The moved range keeps the settings of its old place.
  prefer_huge_pages(q, to_bytes);
  return q;
#else
  std::memcpy(to, p, bytes);
  ::munmap(p, bytes);
  static_cast<void>(to_bytes);
  return to;
#endif
}

}  // namespace

PagedArray::PagedArray(PagedArray&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      bytes_(std::exchange(other.bytes_, 0)) {}

PagedArray& PagedArray::operator=(PagedArray&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

void PagedArray::release() noexcept {
  if (data_ != nullptr) ::munmap(data_, bytes_);
  data_ = nullptr;
  size_ = capacity_ = bytes_ = 0;
}

void PagedArray::assign_zero(std::size_t n, Pages pages) {
  release();
  reserve(n, pages);
  size_ = n;
}

void PagedArray::reserve(std::size_t n, Pages pages) {
  if (n <= capacity_) return;
  const std::size_t bytes = bytes_for(n, pages);
  void* p = map_pages(bytes);
  if (data_ != nullptr) p = move_pages(data_, bytes_, p, bytes);
  data_ = static_cast<Complex*>(p);
  bytes_ = bytes;
  capacity_ = bytes / sizeof(Complex);
}

}  // namespace matdiag::driver
