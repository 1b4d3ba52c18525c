// Result of a platform call: success, or the OS error with a whole-sentence
// message naming the step that failed.
#pragma once

#include <string>
#include <utility>

namespace platform {

class [[nodiscard]] Status {
 public:
  static Status Ok() { return Status(); }
  static Status Error(int code, std::string message) { return Status(code, std::move(message)); }

  bool ok() const { return code_ == 0; }
  explicit operator bool() const { return ok(); }
  // The OS error number (errno on Unix); 0 on success.
  int code() const { return code_; }
  const std::string& message() const { return message_; }

 private:
  Status() = default;
  Status(int code, std::string message) : code_(code), message_(std::move(message)) {}
  int code_ = 0;
  std::string message_;
};

}  // namespace platform
