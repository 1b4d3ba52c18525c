// Private helpers of the Unix platform layer: errno to message.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace platform::unix_detail {

// "<step> failed (errno=<n>: <text>)."
inline std::string ErrnoMessage(std::string_view step, int error) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not live in buffer.
  const char* text = strerror_r(error, buffer, sizeof buffer);
  std::string message(step);
  message += " failed (errno=";
  message += std::to_string(error);
  message += ": ";
  message += text;
  message += ").";
  return message;
}

inline Status ErrnoStatus(std::string_view step, int error) { return Status::Error(error, ErrnoMessage(step, error)); }

}  // namespace platform::unix_detail
