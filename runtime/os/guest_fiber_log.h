// The "[os] " lines of the fiber manager: one line each, flushed.
#pragma once

#include <cstdarg>
#include <cstdio>

namespace Fiber::detail {
[[gnu::format(printf, 1, 2)]] inline void LogOs(const char* format, ...) {
  std::fputs("[os] ", stderr);
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}
}  // namespace Fiber::detail
