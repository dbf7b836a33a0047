// The unit table: output files and the console streams.
//
// One mutex guards the table and every write request, so that a record is written whole
// even when two threads write at once (the library routines write messages on unit 6).
// The report functions of report.h that consult the table are never called with it locked:
// under the lock, errors are raised with raise_runtime_error_for_file().
#include "matdiag/textio/unit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal.h"
#include "matdiag/textio/report.h"
#include "matdiag/textio/write_all.h"

namespace matdiag::textio {

namespace {

// One output file connected to a unit.
struct OutputFile {
  int unit = 0;
  std::string name;  // as opened, trailing blanks removed
  int fd = -1;
  bool read_only = false;  // write permission was refused: the first write fails
  bool regular = false;    // a regular file: buffered, and emptied by its first record
  bool written = false;    // at least one record was written through this connection
  off_t position = 0;      // offset after the bytes already handed to the system
  std::unique_ptr<char[]> buffer;
  std::size_t used = 0;  // bytes of records in buffer, not yet written
  std::source_location last_write;
};

// Output connections. One mutex guards the table and every write request (see above).
using UnitTable = detail::ConnectionTable<OutputFile>;

UnitTable& unit_table() {
  static UnitTable table;
  return table;
}

// Hands the bytes to the file at its current position. On failure nothing of them is kept
// for a later attempt; the file position stays after the bytes that were written.
int write_to_file(OutputFile& f, const char* data, std::size_t n) {
  std::size_t done = 0;
  const int err = write_all(f.fd, data, n, &done);
  f.position += static_cast<off_t>(done);
  return err;
}

// Writes out the buffered records. Returns 0 or the error number.
int flush_buffer(OutputFile& f) {
  if (f.used == 0) return 0;
  const std::size_t n = f.used;
  f.used = 0;
  return write_to_file(f, f.buffer.get(), n);
}

// Appends one record (body and terminator) to the unit's buffer, writing the buffer out
// first when the record does not fit, and a record longer than the buffer directly.
// Returns 0 or the error number of a failed write.
int append_record(OutputFile& f, std::string_view body) {
  static constexpr char kTerminator[2] = {'\r', '\n'};
  const std::size_t n = body.size() + 2;
  if (f.used + n > kOutputBufferSize) {
    if (const int err = flush_buffer(f); err != 0) return err;
  }
  if (n > kOutputBufferSize) {
    if (const int err = write_to_file(f, body.data(), body.size()); err != 0) return err;
    return write_to_file(f, kTerminator, 2);
  }
  char* p = f.buffer.get() + f.used;
  std::memcpy(p, body.data(), body.size());
  p[body.size()] = '\r';
  p[body.size() + 1] = '\n';
  f.used += n;
  return 0;
}

// Ends the connection of a file detached from the table: writes the buffered records and
// closes the descriptor. Returns the reason of the first failure, or an empty string.
std::string finish_file(OutputFile& f) {
  int err = flush_buffer(f);
  if (::close(f.fd) != 0 && err == 0 && errno != EINTR) err = errno;
  f.fd = -1;
  return err == 0 ? std::string() : system_error_text(err);
}

// Writes one record on a console stream (fd 1 or 2) with a single write call.
void write_console(UnitRef u, int fd, std::string_view body) {
  constexpr std::size_t kStackRecord = 512;
  char stack[kStackRecord];
  std::string heap;
  char* p = stack;
  if (body.size() + 2 > kStackRecord) {
    heap.resize(body.size() + 2);
    p = heap.data();
  }
  std::memcpy(p, body.data(), body.size());
  p[body.size()] = '\r';
  p[body.size() + 1] = '\n';
  if (const int err = write_all(fd, p, body.size() + 2); err != 0) {
    raise_runtime_error_for_file(u, nullptr, system_error_text(err));
  }
}

// Opens `path` for reading and writing, created when missing and not emptied; when writing
// is refused, for reading only. Returns the descriptor, or -1 with errno set to the error of
// the first attempt.
int open_for_output(const std::string& path, bool& read_only) {
  read_only = false;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd >= 0) return fd;
  const int first = errno;
  if (first != EACCES && first != EROFS && first != EPERM) return -1;
  const int ro = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (ro < 0) {
    errno = first;
    return -1;
  }
  read_only = true;
  return ro;
}

// Writes out the buffered records of every connected output file, so that a write the
// system refuses (a full disk) ends the run before another file is touched. Raises the
// report for the first unit whose records could not be written, naming its last write.
void flush_output_units() {
  UnitTable& t = unit_table();
  const OutputFile* failed = nullptr;
  int err = 0;
  {
    std::lock_guard lock(t.mutex);
    for (auto& f : t.files) {
      err = flush_buffer(*f);
      if (err != 0) {
        failed = f.get();
        break;
      }
    }
  }
  if (failed != nullptr) {
    raise_runtime_error_for_file(UnitRef(failed->unit, failed->last_write), &failed->name,
                                 system_error_text(err));
  }
}

}  // namespace

void open_output(UnitRef u, std::string_view name) {
  const std::string path(detail::without_trailing_blanks(name));
  close_unit(u);
  flush_output_units();
  if (path.find('\0') != std::string::npos) {
    raise_runtime_error_for_file(u, nullptr, system_error_text(EINVAL));
  }

  auto f = std::make_unique<OutputFile>();
  f->unit = u.unit;
  f->name = path;
  f->fd = open_for_output(path, f->read_only);
  if (f->fd < 0) raise_runtime_error_for_file(u, nullptr, open_failure_reason(errno, path));

  struct stat st {};
  if (::fstat(f->fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    const int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(f->fd);
    raise_runtime_error_for_file(u, nullptr, open_failure_reason(err, path));
  }
  f->regular = S_ISREG(st.st_mode);
  // Left uninitialized: only the bytes records put there are ever written out.
  f->buffer = std::make_unique_for_overwrite<char[]>(kOutputBufferSize);

  UnitTable& t = unit_table();
  std::lock_guard lock(t.mutex);
  t.files.push_back(std::move(f));
}

void close_unit(UnitRef u) {
  UnitTable& t = unit_table();
  std::unique_ptr<OutputFile> f;
  {
    std::lock_guard lock(t.mutex);
    f = t.detach(u.unit);
  }
  if (f == nullptr) {
    detail::close_input_unit(u.unit);
    return;
  }
  const std::string reason = finish_file(*f);
  if (!reason.empty()) raise_runtime_error_for_file(u, &f->name, reason);
}

namespace {

// Empties the regular file open on fd; false, with errno set, when the system refuses.
// The first record of a connection empties a regular file, once; from then on the file only
// grows by this connection's records in order. So at every moment it holds either its old
// contents or a prefix of this connection's records, also when the run is killed or a write
// is refused part way, never old bytes behind new ones.
// A file that is empty already (as a new one is) is left alone: on ext4 a truncation to
// zero marks the file for writing out when it is closed (its guard for files replaced by
// truncating), and the closes of a run that made both files took 0.7 ms at order 200 and
// some 70 ms at order 1000.
bool empty_file(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size == 0) return true;
  return ::ftruncate(fd, 0) == 0;
}

// The output file of unit u for a write request, or nullptr for a console stream without
// one. Reports an unconnected unit and a read-only file; the first write request of a
// connection empties a regular file. Called with the table locked.
OutputFile* file_for_write(UnitTable& t, UnitRef u) {
  OutputFile* f = t.find(u.unit);
  if (f == nullptr) {
    if (u.unit == kStdoutUnit || u.unit == kStderrUnit) return nullptr;
    raise_runtime_error_for_file(u, detail::input_file_name(u.unit),
                                 "Unit " + std::to_string(u.unit) + " is not connected");
  }
  if (f->read_only) {
    raise_runtime_error_for_file(u, &f->name, "Cannot write to file opened for READ");
  }
  if (!f->written && f->regular && !empty_file(f->fd)) {
    raise_runtime_error_for_file(u, &f->name, system_error_text(errno));
  }
  f->written = true;
  f->last_write = u.where;
  return f;
}

// Writes one record through file_for_write()'s result f, or on the console stream of u when
// f is null.
void write_one(UnitRef u, OutputFile* f, std::string_view body) {
  if (f == nullptr) {
    return write_console(u, u.unit == kStdoutUnit ? STDOUT_FILENO : STDERR_FILENO, body);
  }
  int err = append_record(*f, body);
  // A device or pipe gets each record at once, so that its refusal stops the run at the
  // write request that made it, as unbuffered output would.
  if (err == 0 && !f->regular) err = flush_buffer(*f);
  if (err != 0) raise_runtime_error_for_file(u, &f->name, system_error_text(err));
}

}  // namespace

void write_record(UnitRef u, std::string_view body) {
  UnitTable& t = unit_table();
  std::lock_guard lock(t.mutex);
  write_one(u, file_for_write(t, u), body);
}

namespace {

// The records of `block` through the buffer of the regular file f, in runs: the same bytes and the
// same write calls as appending them one by one (append_record), so a failing write stops at the
// same record. A run of records that fills an empty buffer is written straight from the block,
// without passing through the buffer. Returns 0 or the error number of a failed write.
int append_records(OutputFile& f, const RecordBlock& block) {
  const std::size_t count = block.size();
  for (std::size_t k = 0; k < count;) {
    if (block[k].size() + RecordBlock::kTerminatorSize > kOutputBufferSize) {
      if (const int err = append_record(f, block[k]); err != 0) return err;
      ++k;
      continue;
    }
    // The records k .. m-1 that fit in the room left in the buffer.
    const std::size_t room = kOutputBufferSize - f.used;
    std::size_t m = k;
    while (m < count && block.bytes(k, m + 1).size() <= room) ++m;
    const std::string_view run = block.bytes(k, m);
    if (m < count && f.used == 0) {
      // Exactly the bytes the buffer would hold when record m makes it be written out.
      if (const int err = write_to_file(f, run.data(), run.size()); err != 0) return err;
    } else {
      if (!run.empty()) std::memcpy(f.buffer.get() + f.used, run.data(), run.size());
      f.used += run.size();
      // Record m does not fit: the buffer is written out before it, as append_record does.
      if (m < count) {
        if (const int err = flush_buffer(f); err != 0) return err;
      }
    }
    k = m;
  }
  return 0;
}

}  // namespace

void write_records(UnitRef u, const RecordBlock& block) {
  if (block.empty()) return;
  UnitTable& t = unit_table();
  std::lock_guard lock(t.mutex);
  OutputFile* f = file_for_write(t, u);
  if (f != nullptr && f->regular) {
    if (const int err = append_records(*f, block); err != 0) {
      raise_runtime_error_for_file(u, &f->name, system_error_text(err));
    }
    return;
  }
  for (std::size_t k = 0; k < block.size(); ++k) write_one(u, f, block[k]);
}

void close_all_units(std::source_location where) {
  UnitTable& t = unit_table();
  std::vector<std::unique_ptr<OutputFile>> files;
  {
    std::lock_guard lock(t.mutex);
    files.swap(t.files);
  }
  const OutputFile* failed = nullptr;
  std::string reason;
  for (auto& f : files) {
    std::string r = finish_file(*f);
    if (failed == nullptr && !r.empty()) {
      failed = f.get();
      reason = std::move(r);
    }
  }
  detail::close_all_input_units();
  if (failed != nullptr) {
    const UnitRef u(failed->unit, failed->written ? failed->last_write : where);
    raise_runtime_error_for_file(u, &failed->name, reason);
  }
}

std::optional<std::string> output_file_name(int unit) {
  UnitTable& t = unit_table();
  std::lock_guard lock(t.mutex);
  if (const OutputFile* f = t.find(unit)) return f->name;
  return std::nullopt;
}

}  // namespace matdiag::textio
