// Renderer logging: one named source per module, a level filter, fmt
// formatting and one sink (the host's callback, else standard error).
//
// Any thread may log. The callback is set at start-up; the minimum level
// then and by easel_set_log_level (a single atomic word). The host's callback
// must be safe to call from several threads at once.
#pragma once

#include "easel/config.h"
#include "easel/easel.h"

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace easel {

// The sink: hands one finished message to the host's callback, or prints
// "[level] [module] message" to standard error. Never throws.
void log_internal(EaselLogLevel level, const char* module, const char* message, uint32_t length) noexcept;

// Name of a level as the formatter prints it ("unknown" outside 0..4).
std::string_view log_level_name(EaselLogLevel level) noexcept;

// Text of the fatal-error message box.
std::string fatal_dialog_text(const char* module, std::string_view message);

// The fatal path's test seam. Tests and fuzz targets that drive designed
// fatal errors install a handler that throws: the fatal message is logged as
// always, then the handler runs in place of the dialog and the abort. A
// handler that returns falls through to the abort. A fatal inside a noexcept
// function still ends the program (std::terminate). Null outside tests.
using FatalHandler = void (*)(const char* module, std::string_view message);
void set_fatal_handler_for_testing(FatalHandler handler) noexcept;

struct Module {
  const char* name;

  template <typename... Args>
  void report(EaselLogLevel level, fmt::format_string<Args...> format, Args&&... args) const noexcept {
    // Below the minimum level a report costs one comparison.
    if (config_load(g_config.logLevel) > static_cast<int32_t>(level)) {
      return;
    }
    try {
      std::string text = fmt::format(format, std::forward<Args>(args)...);
      log_internal(level, name, text.data(), static_cast<uint32_t>(text.size()));
    } catch (...) {
      // A message that cannot be formatted is dropped rather than thrown
      // into a render thread.
    }
  }

  template <typename... Args>
  void debug(fmt::format_string<Args...> format, Args&&... args) const noexcept {
    report(EASEL_LOG_DEBUG, format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void info(fmt::format_string<Args...> format, Args&&... args) const noexcept {
    report(EASEL_LOG_INFO, format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void warn(fmt::format_string<Args...> format, Args&&... args) const noexcept {
    report(EASEL_LOG_WARNING, format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void error(fmt::format_string<Args...> format, Args&&... args) const noexcept {
    report(EASEL_LOG_ERROR, format, std::forward<Args>(args)...);
  }

  // Logs at level fatal whatever the filter, shows the message box when the
  // host installed no callback (the host reports failures itself otherwise)
  // and aborts. Throws only from a test's fatal handler.
  template <typename... Args>
  [[noreturn]] void fatal(fmt::format_string<Args...> format, Args&&... args) const {
    std::string text;
    try {
      text = fmt::format(format, std::forward<Args>(args)...);
    } catch (...) {
      text = "(unformattable fatal message)";
    }
    fatal_text(text);
  }

  [[noreturn]] void fatal_text(std::string_view text) const;

  static void show_fatal_dialog(const char* module, std::string_view message) noexcept;
};

}  // namespace easel

template <>
struct fmt::formatter<EaselLogLevel> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(EaselLogLevel level, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(easel::log_level_name(level), ctx);
  }
};
