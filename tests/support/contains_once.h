// A matcher for text that must appear exactly once, such as a log line that a
// once-only step writes.
#pragma once

#include <gmock/gmock.h>

#include <string>

namespace test_support {
MATCHER_P(ContainsOnce, text, "contains \"" + std::string(text) + "\" exactly once") {
  const std::string needle(text);
  const size_t first = arg.find(needle);
  return first != std::string::npos && arg.find(needle, first + 1) == std::string::npos;
}
}  // namespace test_support
