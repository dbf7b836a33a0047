// Record assembly: free-form records, edit formats and edited records.
#include "matdiag/textio/record.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "blank_fill.h"
#include "matdiag/textio/field.h"

namespace matdiag::textio {

// ---------------------------------------------------------------------------------------------
// RecordChars

namespace {

// The memory of character stores that ended, for the stores that grow later. Chunked output
// ends its chunks' stores with each part of a file and starts new ones for the next part:
// taken from here, their pages have been written before. On the virtual machine of the speed
// table a page fault cost 8.5 microseconds, and a run of order 200 with two threads took 286-309
// faults instead of 454 (the eigenpairs formatted into the stores of the problem's listing).
// At most kSpares stores of at most kMaxSpareBytes each are kept, the largest ones. Neither
// call waits or throws: a store that finds the reserve in use by another thread simply takes
// new memory, or lets its own go.
class SpareStores {
 public:
  static constexpr int kSpares = 8;
  static constexpr std::size_t kMaxSpareBytes = std::size_t{512} << 10;

  // The largest store kept if it holds at least `least` bytes, its size then in `capacity`;
  // else null, `capacity` unchanged.
  std::unique_ptr<char[]> take(std::size_t least, std::size_t& capacity) noexcept {
    const std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return nullptr;
    int best = -1;
    for (int k = 0; k < count_; ++k) {
      if (capacity_[k] >= least && (best < 0 || capacity_[k] > capacity_[best])) best = k;
    }
    if (best < 0) return nullptr;
    std::unique_ptr<char[]> store = std::move(data_[best]);
    capacity = capacity_[best];
    --count_;
    data_[best] = std::move(data_[count_]);
    capacity_[best] = capacity_[count_];
    return store;
  }

  // Keeps `store` (of `capacity` bytes) in place of the smallest one kept when there is no
  // room, or lets it go.
  void give(std::unique_ptr<char[]> store, std::size_t capacity) noexcept {
    if (capacity > kMaxSpareBytes) return;
    const std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    int k = count_;
    if (count_ == kSpares) {
      k = 0;
      for (int j = 1; j < count_; ++j) {
        if (capacity_[j] < capacity_[k]) k = j;
      }
      if (capacity_[k] >= capacity) return;
    } else {
      ++count_;
    }
    data_[k] = std::move(store);
    capacity_[k] = capacity;
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<char[]> data_[kSpares];
  std::size_t capacity_[kSpares] = {};
  int count_ = 0;
};

// Never destroyed, so that a store that ends during the program's exit still finds it; null
// when its few hundred bytes could not be had, and then no store is kept.
SpareStores* spare_stores() noexcept {
  static SpareStores* const spares = new (std::nothrow) SpareStores;
  return spares;
}

// Gives `store` to the reserve, if there is one.
void keep_spare(std::unique_ptr<char[]> store, std::size_t capacity) noexcept {
  if (SpareStores* spares = spare_stores()) spares->give(std::move(store), capacity);
}

}  // namespace

RecordChars::RecordChars(RecordChars&& other) noexcept
    : data_(std::move(other.data_)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

RecordChars& RecordChars::operator=(RecordChars&& other) noexcept {
  if (this != &other) {
    if (data_ != nullptr) keep_spare(std::move(data_), capacity_);
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

RecordChars::~RecordChars() {
  if (data_ != nullptr) keep_spare(std::move(data_), capacity_);
}

void RecordChars::grow(std::size_t least) {
  // At least a few records' room, then doubling; a kept store when one is large enough.
  std::size_t capacity = std::max({least, 2 * capacity_, std::size_t{4096}});
  std::unique_ptr<char[]> more;
  if (SpareStores* spares = spare_stores()) more = spares->take(/*least=*/capacity, capacity);
  if (more == nullptr) more = std::make_unique_for_overwrite<char[]>(capacity);
  if (size_ > 0) std::memcpy(more.get(), data_.get(), size_);
  if (data_ != nullptr) keep_spare(std::move(data_), capacity_);
  data_ = std::move(more);
  capacity_ = capacity;
}

// ---------------------------------------------------------------------------------------------
// RecordBuffer

char* RecordBuffer::extend_on_heap(std::size_t n) {
  if (!on_heap_) {
    heap_.assign(inline_, size_);
    on_heap_ = true;
  }
  heap_.resize(size_ + n);
  char* p = heap_.data() + size_;
  size_ += n;
  return p;
}

void RecordBuffer::append(std::string_view text) {
  if (text.empty()) return;
  std::memcpy(extend(text.size()), text.data(), text.size());
}

void RecordBuffer::append_blanks(std::size_t n) {
  if (n == 0) return;
  detail::fill_blanks(extend(n), n);
}

// ---------------------------------------------------------------------------------------------
// ListRecord

void ListRecord::add(std::string_view text) {
  if (first_ || !last_was_text_) *buf_.extend(1) = ' ';
  first_ = false;
  last_was_text_ = true;
  buf_.append(text);
}

// A value item always follows the record opener or a separator blank: one extend() takes
// both.
char* ListRecord::begin_value(std::size_t width) {
  first_ = false;
  last_was_text_ = false;
  char* p = buf_.extend(1 + width);
  *p = ' ';
  return p + 1;
}

void ListRecord::add(std::int32_t value) {
  write_integer_field(begin_value(kListIntegerWidth), value, kListIntegerWidth);
}

void ListRecord::add(double value) {
  const auto w = static_cast<std::size_t>(kFreeFormReal.width);
  write_real_field(begin_value(w), value, kFreeFormReal);
}

void ListRecord::add(std::complex<double> value) {
  const auto w = static_cast<std::size_t>(kFreeFormReal.width);
  char* p = begin_value(2 * w + 3);
  *p++ = '(';
  p += write_real_field(p, value.real(), kFreeFormReal);
  *p++ = ',';
  p += write_real_field(p, value.imag(), kFreeFormReal);
  *p = ')';
}

// ---------------------------------------------------------------------------------------------
// EditFormat

namespace {

using Step = EditFormat::Step;

// Limits of the compiled notation: field widths, counts and the expanded length.
constexpr int kMaxFieldWidth = 1000;
constexpr int kMaxCount = 100000;
constexpr std::size_t kMaxSteps = 100000;

// Recursive-descent compiler of the edit-format subset:
//   format := '(' list ')'
//   list   := [ item { ',' item } ]
//   item   := [count] ( 'i' w | 'x' | 'g' w '.' d | text | '(' list ')' )
//   text   := "'" { any character except "'" | "''" } "'"
// with blanks ignored everywhere outside texts and letters in either case. The count of x is
// its number of blanks; every other count repeats what follows it.
class FormatCompiler {
 public:
  explicit FormatCompiler(std::string_view text) : text_(text) {}

  std::vector<Step> compile() {
    std::vector<Step> steps;
    expect('(');
    compile_list(steps);
    expect(')');
    peek();
    if (pos_ != text_.size()) fail("text after the closing parenthesis");
    return steps;
  }

 private:
  // The next character that is not a blank, or '\0' at the end.
  char peek() {
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
    return pos_ < text_.size() ? text_[pos_] : '\0';
  }

  void expect(char c) {
    if (peek() != c) fail(std::string("expected '") + c + "'");
    ++pos_;
  }

  [[noreturn]] void fail(const std::string& what) const {
    throw std::invalid_argument("edit format \"" + std::string(text_) + "\": " + what +
                                " at position " + std::to_string(pos_ + 1));
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  // An unsigned number whose digits may be separated by blanks, or -1 when none follows.
  int number() {
    if (!is_digit(peek())) return -1;
    int value = 0;
    while (is_digit(peek())) {
      value = value * 10 + (text_[pos_] - '0');
      if (value > kMaxCount) fail("number too large");
      ++pos_;
    }
    return value;
  }

  int field_width() {
    const int w = number();
    if (w < 1 || w > kMaxFieldWidth) fail("field width missing or out of range");
    return w;
  }

  void compile_list(std::vector<Step>& steps) {
    if (peek() == ')') return;
    compile_item(steps);
    while (peek() == ',') {
      ++pos_;
      compile_item(steps);
    }
  }

  void compile_item(std::vector<Step>& steps) {
    const int count = number();
    if (count == 0) fail("zero count");
    const int repeat = count < 0 ? 1 : count;
    std::vector<Step> item;
    const char c = peek();
    ++pos_;
    switch (c) {
      case 'i':
      case 'I': item.push_back({Step::Kind::Integer, field_width(), 0, {}}); break;
      case 'x':
      case 'X': steps.push_back({Step::Kind::Blanks, repeat, 0, {}}); return;
      case 'g':
      case 'G': {
        const int w = field_width();
        expect('.');
        const int d = number();
        if (d < 1 || d > kMaxRealDigits) fail("significant digits missing or out of range");
        item.push_back({Step::Kind::Real, w, d, {}});
        break;
      }
      case '\'': item.push_back({Step::Kind::Text, 0, 0, quoted_text()}); break;
      case '(':
        compile_list(item);
        expect(')');
        break;
      default:
        --pos_;
        fail(c == '\0' ? "descriptor missing" : std::string("unknown descriptor '") + c + "'");
    }
    if (steps.size() + item.size() * static_cast<std::size_t>(repeat) > kMaxSteps) {
      fail("format too long");
    }
    for (int k = 0; k < repeat; ++k) steps.insert(steps.end(), item.begin(), item.end());
  }

  // The characters up to the closing apostrophe (just after the opening one), with each
  // doubled apostrophe taken as one.
  std::string quoted_text() {
    std::string s;
    for (;;) {
      if (pos_ >= text_.size()) fail("apostrophe text not closed");
      const char c = text_[pos_++];
      if (c != '\'') {
        s.push_back(c);
      } else if (pos_ < text_.size() && text_[pos_] == '\'') {
        s.push_back('\'');
        ++pos_;
      } else {
        return s;
      }
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

EditFormat::EditFormat(std::string_view text) : steps_(FormatCompiler(text).compile()) {
  gaps_.emplace_back();
  for (const Step& s : steps_) {
    Gap& gap = gaps_.back();
    switch (s.kind) {
      case Step::Kind::Blanks: gap.trailing_blanks += static_cast<std::size_t>(s.width); break;
      case Step::Kind::Text:
        gap.lead.append(gap.trailing_blanks, ' ');
        gap.lead += s.text;
        gap.trailing_blanks = 0;
        break;
      case Step::Kind::Integer:
      case Step::Kind::Real:
        data_.push_back(s);
        gaps_.emplace_back();
        break;
    }
  }
  // Gap k's texts, its blanks and field k, ..., then the texts after the last field.
  for (std::size_t k = 0; k < gaps_.size(); ++k) {
    layout_ += gaps_[k].lead;
    record_lengths_.push_back(layout_.size());
    if (k == data_.size()) break;
    layout_.append(gaps_[k].trailing_blanks, ' ');
    field_offsets_.push_back(layout_.size());
    layout_.append(static_cast<std::size_t>(data_[k].width), ' ');
  }
}

// ---------------------------------------------------------------------------------------------
// EditedRecord

EditedRecord::EditedRecord(const EditFormat& format) : format_(&format) { write_gap(0); }

EditedRecord::EditedRecord(const EditFormat& format, RecordChars& store)
    : format_(&format), buf_(store) {
  write_gap(0);
}

inline void EditedRecord::write_gap(std::size_t k) {
  const EditFormat::Gap& gap = format_->gaps()[k];
  if (!gap.lead.empty()) buf_.append(gap.lead);
  pending_blanks_ = gap.trailing_blanks;
}

namespace {

[[noreturn]] void throw_item_mismatch(bool beyond_last, Step::Kind kind) {
  if (beyond_last) throw std::invalid_argument("edited record: more items than data descriptors");
  throw std::invalid_argument(kind == Step::Kind::Integer
                                  ? "edited record: integer item for a real field descriptor"
                                  : "edited record: real item for an integer field descriptor");
}

}  // namespace

inline const Step& EditedRecord::take_data_descriptor(Step::Kind kind) {
  const auto& data = format_->data();
  if (next_ == data.size() || data[next_].kind != kind) {
    throw_item_mismatch(next_ == data.size(), kind);
  }
  return data[next_++];
}

inline char* EditedRecord::extend_field(int width) {
  const std::size_t blanks = pending_blanks_;
  char* p = buf_.extend(blanks + static_cast<std::size_t>(width));
  detail::fill_blanks(p, blanks);
  pending_blanks_ = 0;
  return p + blanks;
}

void EditedRecord::add(std::int32_t value) {
  const Step& s = take_data_descriptor(Step::Kind::Integer);
  write_integer_field(extend_field(s.width), value, s.width);
  write_gap(next_);
}

void EditedRecord::add(double value) {
  const Step& s = take_data_descriptor(Step::Kind::Real);
  write_real_field(extend_field(s.width), value, general_field(s.width, s.digits));
  write_gap(next_);
}

void EditedRecord::add(std::complex<double> value) {
  add(value.real());
  add(value.imag());
}

std::string_view EditedRecord::finish() { return buf_.view(); }

// ---------------------------------------------------------------------------------------------
// RecordBlock

void RecordBlock::add_edited_items(const EditFormat& format, std::span<const EditedItem> items) {
  const auto& data = format.data();
  bool fits = items.size() <= data.size();
  for (std::size_t k = 0; fits && k < items.size(); ++k) {
    fits = items[k].real == (data[k].kind == Step::Kind::Real);
  }
  if (!fits) {
    // EditedRecord throws at the first item that does not fit.
    const std::size_t begin = chars_.size();
    try {
      EditedRecord r(format, chars_);
      for (const EditedItem& item : items) {
        if (item.real) {
          r.add(item.value);
        } else {
          r.add(item.integer);
        }
      }
      r.finish();
    } catch (...) {
      chars_.truncate(begin);
      throw;
    }
    end_record();
    return;
  }
  const std::size_t length = format.record_length(items.size());
  char* out = chars_.extend(length + kTerminatorSize);
  std::memcpy(out, format.layout().data(), length);
  for (std::size_t k = 0; k < items.size(); ++k) {
    const Step& s = data[k];
    char* field = out + format.field_offset(k);
    if (items[k].real) {
      write_real_field(field, items[k].value, general_field(s.width, s.digits));
    } else {
      write_integer_field(field, items[k].integer, s.width);
    }
  }
  out[length] = '\r';
  out[length + 1] = '\n';
  ends_.push_back(chars_.size());
}

}  // namespace matdiag::textio
