// Text dumps of the screen, for key-script runs and tests.
#pragma once

#include <string>

#include "pc/core/text_screen.h"

namespace pc {

// 25 lines of the characters, code page 437 as UTF-8, blanks at the end of a
// line cut, each line ended by '\n'.
std::string screen_text(const TextScreen& screen);

// 25 lines of the attributes: 80 two-digit upper-case hexadecimal numbers a
// line, separated by one blank, each line ended by '\n'.
std::string screen_attrs(const TextScreen& screen);

}  // namespace pc
