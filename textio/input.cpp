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
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "internal.h"
#include "matdiag/textio/ordered_chunks.h"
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
    if (map_ == nullptr || done < released_ + kReleaseStep) return;  // (most reads)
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
using InputTable = detail::ConnectionTable<InputFile>;

InputTable& input_table() {
  static InputTable table;
  return table;
}

std::string not_connected_reason(int unit) {
  char digits[16];
  const auto r = std::to_chars(digits, digits + sizeof digits, unit);
  return "Unit " + std::string(digits, r.ptr) + " is not connected for reading";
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
  f->name = std::string(detail::without_trailing_blanks(name));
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

namespace {

// One read on the unit's scanner at its position, as read_list makes it. Raises a read
// failure, and a unit without an input connection, at u.
void read_on_unit(UnitRef u, std::span<const InputItem> items) {
  bool connected = false;
  std::optional<ScanError> error;
  {
    InputTable& t = input_table();
    std::lock_guard lock(t.mutex);
    if (InputFile* f = t.find(u.unit)) {
      connected = true;
      error = f->scanner->read(items);
      if (!error) f->contents.release_before(f->scanner->offset());
    }
  }
  // Failures are raised outside the lock.
  if (!connected) raise_runtime_error(u, not_connected_reason(u.unit));
  if (error) raise_runtime_error(u, format_reason(*error));
}

// One read on the scanner of the unit's file `f`, which the calling thread alone uses while
// read_records() lasts: the same read as read_on_unit() makes, without the table lookup.
void read_on_file(UnitRef u, InputFile& f, std::span<const InputItem> items) {
  const std::optional<ScanError> error = f.scanner->read(items);
  if (error) raise_runtime_error(u, format_reason(*error));
  f.contents.release_before(f.scanner->offset());
}

// Bytes an item's value takes in a piece parsed ahead.
std::size_t value_size(const InputItem& item) {
  switch (item.type) {
    case InputItem::Type::Integer: return sizeof(std::int32_t);
    case InputItem::Type::Real: return sizeof(double);
    case InputItem::Type::Text: return item.length;
  }
  return 0;
}

// The reads one thread made ahead in the piece [begin, end) of the input, from its start:
// each read's values, item after item, and the input offset where it ended. They stop at the
// piece's end or before the first read that failed or left an item with a null value.
struct PiecePlan {
  std::size_t begin = 0, end = 0;
  std::unique_ptr<unsigned char[]> values;  // `used` bytes of values, room for `room`
  std::size_t used = 0;
  std::size_t room = 0;
  std::vector<std::size_t> ends;

  // Room for `bytes` bytes of values in all; the values kept stay. The room is reused from
  // piece to piece and never cleared: only the bytes of reads made are ever looked at.
  void make_room(std::size_t bytes) {
    if (bytes <= room) return;
    const std::size_t grown = std::max(bytes, 2 * room);
    auto more = std::make_unique_for_overwrite<unsigned char[]>(grown);
    if (used > 0) std::memcpy(more.get(), values.get(), used);
    values = std::move(more);
    room = grown;
  }
};

// The start of the first line that begins at or after offset `at` of `in` (in.size() when
// there is none); `from` is a line start at or before `at`.
std::size_t line_start(std::string_view in, std::size_t from, std::size_t at) {
  if (at <= from) return from;
  if (at >= in.size()) return in.size();
  if (in[at - 1] == '\n') return at;
  const std::size_t lf = in.find('\n', at);
  return lf == std::string_view::npos ? in.size() : lf + 1;
}

// Bytes of one read's values in a piece parsed ahead: value_size() of every item.
std::size_t values_size(std::span<const InputItem> items) {
  std::size_t size = 0;
  for (const InputItem& item : items) size += value_size(item);
  return size;
}

// Reads the piece [plan.begin, plan.end) of `in` ahead, with a scanner of its own over the
// piece only (so that nothing past its end is seen and a failure costs only the piece). Each
// read puts its values straight into plan.values.
void parse_piece(std::string_view in, std::span<const InputItem> items, PiecePlan& plan) {
  plan.used = 0;
  plan.ends.clear();
  const std::size_t size = values_size(items);
  // A first guess of the room: about as many bytes of values as of text.
  plan.make_room(plan.end - plan.begin + size);
  std::vector<InputItem> own(items.begin(), items.end());
  Scanner scanner(in.substr(plan.begin, plan.end - plan.begin));
  while (plan.begin + scanner.offset() < plan.end) {
    plan.make_room(plan.used + size);
    std::size_t at = plan.used;
    for (InputItem& item : own) {
      item.target = plan.values.get() + at;
      at += value_size(item);
    }
    if (scanner.read(own) || scanner.values() != own.size()) return;
    plan.used += size;
    plan.ends.push_back(plan.begin + scanner.offset());
  }
}

// Copies one read's values from a piece parsed ahead into the items; returns where the next
// read's values begin.
const unsigned char* take_values(std::span<const InputItem> items, const unsigned char* v) {
  for (const InputItem& item : items) {
    switch (item.type) {
      case InputItem::Type::Integer: std::memcpy(item.target, v, sizeof(std::int32_t)); break;
      case InputItem::Type::Real: std::memcpy(item.target, v, sizeof(double)); break;
      case InputItem::Type::Text: std::memcpy(item.target, v, item.length); break;
    }
    v += value_size(item);
  }
  return v;
}

}  // namespace

void read_list(UnitRef u, std::initializer_list<InputItem> items) {
  read_on_unit(u, std::span<const InputItem>(items.begin(), items.size()));
}

void read_records(UnitRef u, std::int64_t count, std::initializer_list<InputItem> items,
                  const ReadAhead& ahead, const std::function<void(std::int64_t)>& after_each) {
  const std::span<const InputItem> list(items.begin(), items.size());
  std::int64_t k = 0;
  InputFile* f = nullptr;
  {
    InputTable& t = input_table();
    std::lock_guard lock(t.mutex);
    f = t.find(u.unit);
  }
  const std::size_t bytes = std::max<std::size_t>(ahead.bytes, 1);
  // Reading ahead pays only when there are pieces for more than one thread.
  if (f != nullptr && ahead.threads > 1 && count > 1 &&
      f->contents.view().size() - f->scanner->offset() > bytes) {
    const std::string_view in = f->contents.view();
    const std::size_t first = f->scanner->offset();
    const auto pieces = static_cast<std::int64_t>((in.size() - first + bytes - 1) / bytes);
    const auto boundary = [&](std::int64_t c) {
      return line_start(in, first, first + static_cast<std::size_t>(c) * bytes);
    };
    std::size_t at = first;  // where the next read begins
    produce_in_order<PiecePlan>(
        pieces, ahead.threads,
        [&](std::int64_t c, PiecePlan& plan) {
          plan.begin = boundary(c);
          plan.end = boundary(c + 1);
          parse_piece(in, list, plan);
        },
        [&](std::int64_t, PiecePlan& plan) {
          if (at == plan.begin) {
            // The unit's scanner and contents are this thread's alone while the reads last
            // (the producing threads have scanners of their own): the scanner is moved past
            // the reads taken once they are done, or when after_each throws.
            struct SeekOnExit {
              InputFile& f;
              const std::size_t& at;
              ~SeekOnExit() { f.scanner->seek(at); }
            } seek_on_exit{*f, at};
            const unsigned char* v = plan.values.get();
            const std::size_t taken = static_cast<std::size_t>(
                std::min<std::int64_t>(static_cast<std::int64_t>(plan.ends.size()), count - k));
            for (std::size_t r = 0; r < taken; ++r) {
              v = take_values(list, v);
              at = plan.ends[r];
              after_each(k++);
            }
            f->contents.release_before(at);
          }
          while (at < plan.end && k < count) {
            read_on_file(u, *f, list);
            at = f->scanner->offset();
            after_each(k++);
          }
          return k < count;
        });
  }
  for (; k < count; ++k) {
    if (f == nullptr) {
      read_on_unit(u, list);
    } else {
      read_on_file(u, *f, list);
    }
    after_each(k);
  }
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
