// Text helpers shared by the reader and the line editor of "Config.toml".
#pragma once

#include <cctype>
#include <string_view>

namespace runtime_config_text {
// The C library's space test: blank, tab, line feed, vertical tab, form feed,
// carriage return.
inline bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

inline std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}
}  // namespace runtime_config_text
