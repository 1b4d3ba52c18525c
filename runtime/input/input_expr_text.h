// The trimming rule that expressions, Dolphin's profile lines, input scripts
// and the keyboard and gamepad layouts of the virtual remote share.
#pragma once

#include <string_view>

namespace InputExpr {

// The text without spaces, tabs, carriage returns and line feeds at either
// end (other blanks, such as a vertical tab, stay).
inline std::string_view TrimBlanks(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace InputExpr
