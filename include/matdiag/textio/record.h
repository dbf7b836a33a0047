// Record assembly: one record's characters, without the CR LF terminator and without I/O.
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "matdiag/textio/field.h"

namespace matdiag::textio {

// Growable storage for the characters of records, written in place: extend() hands out room
// at the end without clearing it first. Growth copies what is there (doubling), so a store
// reused for chunk after chunk soon stops growing. The memory of a store that ends goes to a
// small process-wide reserve that later stores grow into first: its pages have been written
// already, where new memory costs a page fault for each page on its first write.
class RecordChars {
 public:
  RecordChars() = default;
  RecordChars(RecordChars&& other) noexcept;
  RecordChars& operator=(RecordChars&& other) noexcept;
  RecordChars(const RecordChars&) = delete;
  RecordChars& operator=(const RecordChars&) = delete;
  ~RecordChars();

  char* extend(std::size_t n) {
    if (n > capacity_ - size_) grow(size_ + n);
    char* p = data_.get() + size_;
    size_ += n;
    return p;
  }
  // Keeps the first n characters (n <= size()).
  void truncate(std::size_t n) { size_ = n; }
  std::size_t size() const { return size_; }
  const char* data() const { return data_.get(); }

 private:
  void grow(std::size_t least);

  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// The characters of one record under construction. Records up to kInlineCapacity characters
// live in the object itself, so building one allocates nothing; longer ones move to the heap.
// A buffer built over a RecordChars store writes the record straight at the store's end
// instead (so that a record of a RecordBlock is rendered where it stays).
class RecordBuffer {
 public:
  static constexpr std::size_t kInlineCapacity = 256;

  RecordBuffer() = default;
  explicit RecordBuffer(RecordChars& store) : store_(&store), begin_(store.size()) {}
  RecordBuffer(const RecordBuffer& other) { append(other.view()); }
  RecordBuffer& operator=(const RecordBuffer&) = delete;

  // Appends n characters and returns where they go; the caller writes all n of them.
  char* extend(std::size_t n) {
    if (store_ != nullptr) return store_->extend(n);
    if (!on_heap_ && size_ + n <= kInlineCapacity) {
      char* p = inline_ + size_;
      size_ += n;
      return p;
    }
    return extend_on_heap(n);
  }
  void append(std::string_view text);
  void append_blanks(std::size_t n);
  std::string_view view() const {
    if (store_ != nullptr)
      return std::string_view(store_->data() + begin_, store_->size() - begin_);
    return on_heap_ ? std::string_view(heap_.data(), size_) : std::string_view(inline_, size_);
  }

 private:
  char* extend_on_heap(std::size_t n);

  RecordChars* store_ = nullptr;  // the store written to, or null: the buffer's own storage
  std::size_t begin_ = 0;         // where the record begins in *store_
  char inline_[kInlineCapacity];
  std::string heap_;
  std::size_t size_ = 0;
  bool on_heap_ = false;
};

// A free-form record: the record opener (one blank) before the first item, one blank between
// items (none between two text items), each item rendered as a list item: text as it is,
// an integer in 11 characters, a real as the 25-character free-form real, a complex value as
// "(" real part "," imaginary part ")".
class ListRecord {
 public:
  ListRecord() = default;
  // A record written straight at the end of `store` (see RecordBuffer).
  explicit ListRecord(RecordChars& store) : buf_(store) {}
  void add(std::string_view text);
  void add(const char* text) { add(std::string_view(text)); }
  void add(std::int32_t value);
  void add(double value);
  void add(std::complex<double> value);
  std::string_view view() const { return buf_.view(); }

 private:
  // Writes the record opener or the item separator in front of a value item of `width`
  // characters and returns where the item goes.
  char* begin_value(std::size_t width);

  RecordBuffer buf_;
  bool first_ = true;
  bool last_was_text_ = false;
};

// A compiled edit format such as "(i3,3x,i3,5x,4(g12.6,x))": descriptors iw, nx, gw.d and
// apostrophe texts ('' inside stands for one apostrophe), each optionally preceded by a repeat
// count, and parenthesized groups with a repeat count, nested to any depth. Letters in either
// case; blanks outside apostrophe texts are ignored. Repeats are expanded when compiling, so
// steps() is the flat sequence of descriptors. Compile once, use many times.
//
// A text outside this notation throws std::invalid_argument naming the position.
class EditFormat {
 public:
  explicit EditFormat(std::string_view text);

  struct Step {
    enum class Kind { Integer, Real, Blanks, Text } kind;
    int width = 0;     // Integer, Real: field width; Blanks: count
    int digits = 0;    // Real: significant digits
    std::string text;  // Text
  };
  const std::vector<Step>& steps() const { return steps_; }

  // The steps before data descriptor k (and after data descriptor k - 1), resolved once:
  // the characters written when a field or text follows (the blank skips before the last
  // text and the texts), then the blanks of the skips after the last text, written only
  // in front of a field. gaps() has one more element than data().
  struct Gap {
    std::string lead;
    std::size_t trailing_blanks = 0;
  };
  const std::vector<Gap>& gaps() const { return gaps_; }
  // The data descriptors (Integer and Real steps) in order.
  const std::vector<Step>& data() const { return data_; }

  // The record of every data descriptor laid out once: the texts and blank skips in their
  // places and each field as blanks. The record of m items (m <= data().size()) is the first
  // record_length(m) characters of it with field k (k < m) written at field_offset(k).
  std::string_view layout() const { return layout_; }
  std::size_t record_length(std::size_t m) const { return record_lengths_[m]; }
  std::size_t field_offset(std::size_t k) const { return field_offsets_[k]; }

 private:
  std::vector<Step> steps_;
  std::vector<Gap> gaps_;
  std::vector<Step> data_;
  std::string layout_;
  std::vector<std::size_t> record_lengths_;
  std::vector<std::size_t> field_offsets_;
};

// One item of an edited record handed over as a list (RecordBlock::add_edited_items): an
// integer or a real.
struct EditedItem {
  bool real;
  std::int32_t integer;
  double value;
};

namespace detail {

// The numbers of a free-form record that RecordBlock::add_list() writes in one piece: the
// characters of each (the separator blank and the field, as ListRecord writes them) and the
// writer of one, which moves p past them.
template <class T>
inline constexpr bool is_list_number = std::is_same_v<T, std::int32_t> || std::is_same_v<T, double>;
template <class T>
constexpr std::size_t list_number_length() {
  return 1 + static_cast<std::size_t>(std::is_same_v<T, double> ? kFreeFormReal.width
                                                                : kListIntegerWidth);
}
inline void put_list_number(char*& p, std::int32_t v) {
  *p = ' ';
  p += 1 + write_integer_field(p + 1, v, kListIntegerWidth);
}
inline void put_list_number(char*& p, double v) {
  *p = ' ';
  p += 1 + write_real_field(p + 1, v, kFreeFormReal);
}

// The EditedItem list of add_edited()'s items: a complex value gives two, its real part and
// its imaginary part, as EditedRecord::add() takes it.
template <class T>
constexpr std::size_t edited_item_count() {
  return std::is_same_v<T, std::complex<double>> ? 2 : 1;
}
inline void append_edited_items(EditedItem*& p, std::int32_t v) { *p++ = {false, v, 0.0}; }
inline void append_edited_items(EditedItem*& p, double v) { *p++ = {true, 0, v}; }
inline void append_edited_items(EditedItem*& p, std::complex<double> v) {
  append_edited_items(p, v.real());
  append_edited_items(p, v.imag());
}

}  // namespace detail

// An edited record under an EditFormat. The texts and blank skips in front of the first data
// descriptor are processed on construction; each item takes the next data descriptor, the
// texts and blank skips on the way being processed; finish() processes those up to the next
// data descriptor or the end of the format. Blank skips are written only when a later field
// or text follows them, so a record never ends in the blanks of a skip. A record with fewer
// items than data descriptors ends at the first descriptor without an item.
//
// An item of the wrong type for its descriptor, or an item beyond the last data descriptor,
// throws std::invalid_argument: a format written for its items never does this.
class EditedRecord {
 public:
  explicit EditedRecord(const EditFormat& format);
  // A record written straight at the end of `store` (see RecordBuffer).
  EditedRecord(const EditFormat& format, RecordChars& store);
  void add(std::int32_t value);
  void add(double value);
  void add(std::complex<double> value);  // two items: real part, imaginary part
  // Processes the descriptors up to the next data descriptor or the end, returns the body.
  std::string_view finish();

 private:
  // Writes the texts (and the blank skips before them) of the gap before data descriptor k;
  // its trailing blank skips become pending.
  void write_gap(std::size_t k);
  // The data descriptor for the next item, after checking that it exists and has `kind`.
  const EditFormat::Step& take_data_descriptor(EditFormat::Step::Kind kind);
  // Writes the pending blanks and makes room for a field of `width` characters after them;
  // returns where the field goes.
  char* extend_field(int width);

  const EditFormat* format_;
  std::size_t next_ = 0;  // the next data descriptor
  std::size_t pending_blanks_ = 0;
  RecordBuffer buf_;
};

// A sequence of finished records in order, kept in one character store as the bytes a file
// gets (each body followed by CR LF), so that the records of a large file can be assembled
// in chunks (by several threads, each with its own block) and handed to a unit at once
// (write_records() in unit.h). add_list() and add_edited() render a record where it stays.
// clear() keeps the storage for the next chunk.
class RecordBlock {
 public:
  // Appends one record body.
  void add(std::string_view body) {
    if (!body.empty()) std::memcpy(chars_.extend(body.size()), body.data(), body.size());
    end_record();
  }
  // Appends a free-form record of the items (ListRecord). A record of std::int32_t and
  // double items only is written in one piece: each item a blank and its field.
  template <class... Items>
  void add_list(const Items&... items) {
    if constexpr ((detail::is_list_number<Items> && ...)) {
      constexpr std::size_t length = (detail::list_number_length<Items>() + ... + 0);
      [[maybe_unused]] char* p = chars_.extend(length + kTerminatorSize);
      (detail::put_list_number(p, items), ...);
      p[0] = '\r';
      p[1] = '\n';
      ends_.push_back(chars_.size());
    } else {
      const std::size_t begin = chars_.size();
      try {
        ListRecord r(chars_);
        (r.add(items), ...);
      } catch (...) {
        chars_.truncate(begin);
        throw;
      }
      end_record();
    }
  }
  // Appends an edited record of the items under `format` (EditedRecord): std::int32_t,
  // double and std::complex<double> items, the last as two reals.
  template <class... Items>
  void add_edited(const EditFormat& format, const Items&... items) {
    std::array<EditedItem, (detail::edited_item_count<Items>() + ... + 0)> list;
    [[maybe_unused]] EditedItem* p = list.data();
    (detail::append_edited_items(p, items), ...);
    add_edited_items(format, list);
  }
  // The same for a list of items: the record is the format's layout with the fields written
  // in place when the items fit the data descriptors, and is built by EditedRecord (which
  // throws std::invalid_argument, the block left as it was) when they do not.
  void add_edited_items(const EditFormat& format, std::span<const EditedItem> items);

  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  // The body of record k, 0 <= k < size().
  std::string_view operator[](std::size_t k) const {
    const std::size_t begin = start(k);
    return std::string_view(chars_.data() + begin, ends_[k] - kTerminatorSize - begin);
  }
  // The bytes of records first .. last-1 with their terminators, 0 <= first <= last <= size().
  std::string_view bytes(std::size_t first, std::size_t last) const {
    const std::size_t begin = start(first);
    return std::string_view(chars_.data() + begin, start(last) - begin);
  }
  void clear() {
    chars_.truncate(0);
    ends_.clear();
  }

  // The record terminator, CR LF.
  static constexpr std::size_t kTerminatorSize = 2;

 private:
  std::size_t start(std::size_t k) const { return k == 0 ? 0 : ends_[k - 1]; }
  void end_record() {
    char* p = chars_.extend(kTerminatorSize);
    p[0] = '\r';
    p[1] = '\n';
    ends_.push_back(chars_.size());
  }

  RecordChars chars_;
  std::vector<std::size_t> ends_;  // end offset of each record (after its terminator)
};

}  // namespace matdiag::textio
