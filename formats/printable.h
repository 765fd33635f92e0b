// Text from outside (a file name, an option's value, a field read from a
// tape) made fit for one line on a terminal: control characters and bytes
// that are not UTF-8 are written in C form (\n, \t, \x1b), so that a value can
// neither break its line nor send the terminal an escape sequence. Printable
// ASCII and UTF-8 characters stay as they are, and so does the backslash, so
// that DOS paths read as they stand.
#pragma once

#include <string>
#include <string_view>

namespace formats {

std::string printable(std::string_view s);

}  // namespace formats
