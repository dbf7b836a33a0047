// Hooks between the output side of the unit table (unit.cpp) and the input side (input.cpp).
// Not installed: used only inside the text-record layer.
#pragma once

#include <string>

namespace matdiag::textio::detail {

// Closes the input connection of `unit`; true when there was one.
bool close_input_unit(int unit);

// The name of the file connected for input to `unit`, or nullptr when none is.
const std::string* input_file_name(int unit);

// Closes every input connection (any end of a run).
void close_all_input_units();

}  // namespace matdiag::textio::detail
