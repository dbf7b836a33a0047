// Shared by the output side of the unit table (unit.cpp) and the input side (input.cpp):
// the table of connections and the hooks between the two sides. Not installed: used only
// inside the text-record layer.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace matdiag::textio::detail {

// The files connected to units on one side (File has a member `int unit`), a handful at
// most, searched linearly. The caller holds `mutex` around every use of `files`.
template <class File>
struct ConnectionTable {
  std::mutex mutex;
  std::vector<std::unique_ptr<File>> files;

  File* find(int unit) {
    for (auto& f : files) {
      if (f->unit == unit) return f.get();
    }
    return nullptr;
  }

  // Removes the unit's file from the table and hands it over, or null when there is none.
  std::unique_ptr<File> detach(int unit) {
    for (auto it = files.begin(); it != files.end(); ++it) {
      if ((*it)->unit == unit) {
        std::unique_ptr<File> f = std::move(*it);
        files.erase(it);
        return f;
      }
    }
    return nullptr;
  }
};

// A file name as a unit is connected to it: the name given, without its trailing blanks.
inline std::string_view without_trailing_blanks(std::string_view name) {
  const std::size_t end = name.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view() : name.substr(0, end + 1);
}

// Closes the input connection of `unit`; true when there was one.
bool close_input_unit(int unit);

// The name of the file connected for input to `unit`, or nullptr when none is.
const std::string* input_file_name(int unit);

// Closes every input connection (any end of a run).
void close_all_input_units();

}  // namespace matdiag::textio::detail
