// Input units: a file connected for reading is loaded into memory once (mapped when it is a
// regular file, read in full otherwise) and read by a Scanner that keeps its position
// between reads.
#include "matdiag/textio/input.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "internal.h"
#include "matdiag/textio/report.h"

namespace matdiag::textio {

namespace {

// The bytes of a file, fixed at the time it was opened: a private read-only mapping of a
// regular file, or a copy of everything a read() loop delivered (pipes, devices, files the
// system cannot map). A read error ends the copy there, as the end of the file. A copy is
// limited to kMaxCopiedBytes, so that an endless device or pipe cannot exhaust memory or
// keep the program reading forever: a longer one fails the open with EFBIG.
class FileContents {
 public:
  FileContents() = default;
  FileContents(const FileContents&) = delete;
  FileContents& operator=(const FileContents&) = delete;
  ~FileContents() {
    if (map_ != nullptr) ::munmap(map_, map_size_);
  }

  // The largest input taken from a file that is not mapped (256 MiB, some 800,000 element
  // records; an order above 600 wants its input in a regular file).
  static constexpr std::size_t kMaxCopiedBytes = std::size_t{1} << 28;

  // Loads the contents of the open file `fd`, whose status is `st`. Returns 0, or EFBIG
  // when a copied input exceeds kMaxCopiedBytes.
  int load(int fd, const struct stat& st) {
    if (S_ISREG(st.st_mode) && st.st_size > 0) {
      const auto size = static_cast<std::size_t>(st.st_size);
      void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
      if (p != MAP_FAILED) {
        map_ = p;
        map_size_ = size;
        ::madvise(p, size, MADV_SEQUENTIAL);
        return 0;
      }
    }
    return read_all(fd);
  }

  std::string_view view() const {
    if (map_ != nullptr) return {static_cast<const char*>(map_), map_size_};
    return copy_;
  }

  // The reads have passed offset `done` and will not come back before it, except to count
  // lines for an error report. The mapped pages before it are given back to the system once
  // they add up to kReleaseStep, so a large input does not stay resident while the rest is
  // read; a later look at them maps them from the file again. A copy is kept whole.
  void release_before(std::size_t done) {
    if (map_ == nullptr) return;
    static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t end = std::min(done, map_size_) / page * page;
    if (end < released_ + kReleaseStep) return;
    ::madvise(static_cast<char*>(map_) + released_, end - released_, MADV_DONTNEED);
    released_ = end;
  }

 private:
  static constexpr std::size_t kReadChunk = 1 << 20;
  // Bytes of read input given back at a time (release_before).
  static constexpr std::size_t kReleaseStep = std::size_t{8} << 20;

  int read_all(int fd) {
    for (;;) {
      const std::size_t used = copy_.size();
      if (used >= kMaxCopiedBytes) {
        copy_ = std::string();
        return EFBIG;
      }
      copy_.resize(used + kReadChunk);
      const ssize_t k = ::read(fd, copy_.data() + used, kReadChunk);
      if (k < 0 && errno == EINTR) {
        copy_.resize(used);
        continue;
      }
      copy_.resize(used + (k > 0 ? static_cast<std::size_t>(k) : 0));
      if (k <= 0) return 0;  // the end of the file, or a read error counted as the end
    }
  }

  void* map_ = nullptr;
  std::size_t map_size_ = 0;
  std::size_t released_ = 0;  // pages before this offset have been given back
  std::string copy_;
};

// One file connected to a unit for reading.
struct InputFile {
  int unit = 0;
  std::string name;  // as opened, trailing blanks removed
  FileContents contents;
  std::optional<Scanner> scanner;  // over contents; set once they are loaded
};

// The input side of the unit table. One mutex guards the table; it is never held while a
// run-time error is raised, because raising one looks the file name up here.
struct InputTable {
  std::mutex mutex;
  std::vector<std::unique_ptr<InputFile>> files;  // a handful at most: searched linearly

  InputFile* find(int unit) {
    for (auto& f : files) {
      if (f->unit == unit) return f.get();
    }
    return nullptr;
  }

  std::unique_ptr<InputFile> detach(int unit) {
    for (auto it = files.begin(); it != files.end(); ++it) {
      if ((*it)->unit == unit) {
        std::unique_ptr<InputFile> f = std::move(*it);
        files.erase(it);
        return f;
      }
    }
    return nullptr;
  }
};

InputTable& input_table() {
  static InputTable table;
  return table;
}

std::string not_connected_reason(int unit) {
  char digits[16];
  const auto r = std::to_chars(digits, digits + sizeof digits, unit);
  return "Unit " + std::string(digits, r.ptr) + " is not connected for reading";
}

std::string_view without_trailing_blanks(std::string_view name) {
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  return name;
}

// Opens `path` for reading and loads it. Returns 0, or the error number of the failure
// (EISDIR for a directory, which open() itself accepts for reading).
int load_file(const std::string& path, FileContents& contents) {
  if (path.find('\0') != std::string::npos) return ENOENT;  // no file has such a name
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return err;
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return EISDIR;
  }
  const int err = contents.load(fd, st);
  ::close(fd);
  return err;
}

}  // namespace

void open_input(UnitRef u, std::string_view name) {
  auto f = std::make_unique<InputFile>();
  f->unit = u.unit;
  f->name = std::string(without_trailing_blanks(name));
  // A unit connected anew first ends its previous input connection.
  detail::close_input_unit(u.unit);
  if (const int err = load_file(f->name, f->contents); err != 0) {
    raise_runtime_error_for_file(u, nullptr, open_failure_reason(err, f->name));
  }
  f->scanner.emplace(f->contents.view());
  InputTable& t = input_table();
  std::lock_guard lock(t.mutex);
  t.files.push_back(std::move(f));
}

void read_list(UnitRef u, std::initializer_list<InputItem> items) {
  bool connected = false;
  std::optional<ScanError> error;
  {
    InputTable& t = input_table();
    std::lock_guard lock(t.mutex);
    if (InputFile* f = t.find(u.unit)) {
      connected = true;
      error = f->scanner->read(std::span<const InputItem>(items.begin(), items.size()));
      if (!error) f->contents.release_before(f->scanner->offset());
    }
  }
  // Failures are raised outside the lock.
  if (!connected) raise_runtime_error(u, not_connected_reason(u.unit));
  if (error) raise_runtime_error(u, format_reason(*error));
}

namespace detail {

bool close_input_unit(int unit) {
  std::unique_ptr<InputFile> f;
  InputTable& t = input_table();
  std::lock_guard lock(t.mutex);
  f = t.detach(unit);
  return f != nullptr;
}

const std::string* input_file_name(int unit) {
  InputTable& t = input_table();
  std::lock_guard lock(t.mutex);
  const InputFile* f = t.find(unit);
  return f == nullptr ? nullptr : &f->name;
}

void close_all_input_units() {
  std::vector<std::unique_ptr<InputFile>> files;
  InputTable& t = input_table();
  std::lock_guard lock(t.mutex);
  files.swap(t.files);
}

}  // namespace detail

}  // namespace matdiag::textio
