// How often a piece of text (a log line's prefix, say) stands in captured output.
#pragma once

#include <cstddef>
#include <string>

namespace test_support {
inline size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}
}  // namespace test_support
