// Collects renderer log lines for tests through the host log callback.
#pragma once

#include "easel/easel.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace easel_test {

struct LogLine {
  EaselLogLevel level;
  std::string module;
  std::string message;
};

class LogCapture {
 public:
  static std::vector<LogLine>& lines() {
    static std::vector<LogLine> captured;
    return captured;
  }
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static void callback(EaselLogLevel level, const char* module, const char* message, uint32_t length) {
    std::lock_guard lock(mutex());
    lines().push_back({level, module, std::string(message, length)});
  }
  static void clear() {
    std::lock_guard lock(mutex());
    lines().clear();
  }
  // Whether any line of the module contains the text.
  static bool contains(const std::string& module, const std::string& text) {
    std::lock_guard lock(mutex());
    for (const LogLine& line : lines()) {
      if (line.module == module && line.message.find(text) != std::string::npos) {
        return true;
      }
    }
    return false;
  }
  static std::string dump() {
    std::lock_guard lock(mutex());
    std::string out;
    for (const LogLine& line : lines()) {
      out += "[" + line.module + "] " + line.message + "\n";
    }
    return out;
  }
};

// A log callback for death tests: the line goes to standard error, where
// the death test matches it ("level=4 module=... message=...").
inline void print_log_to_stderr(EaselLogLevel level, const char* module, const char* message, uint32_t length) {
  std::fprintf(stderr, "level=%d module=%s message=%.*s\n", static_cast<int>(level), module,
               static_cast<int>(length), message);
}

}  // namespace easel_test
