/*
 * Carries finished messages to one sink and takes a fatal error through its last steps. A fatal
 * message is logged first, then handed to the test handler if one is set, then shown in a message
 * box if the host has no log callback, and std::abort ends the program. The handler is one atomic
 * pointer, so it can be replaced while other threads log.
 */
#include "easel/log.h"

#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace easel {
namespace {

std::atomic<FatalHandler> g_fatalHandler{nullptr};

}  // namespace

void set_fatal_handler_for_testing(FatalHandler handler) noexcept { g_fatalHandler.store(handler); }

std::string_view log_level_name(EaselLogLevel level) noexcept {
  switch (level) {
    case EASEL_LOG_DEBUG:
      return "debug";
    case EASEL_LOG_INFO:
      return "info";
    case EASEL_LOG_WARNING:
      return "warning";
    case EASEL_LOG_ERROR:
      return "error";
    case EASEL_LOG_FATAL:
      return "fatal";
  }
  return "unknown";
}

void log_internal(EaselLogLevel level, const char* module, const char* message, uint32_t length) noexcept {
  if (module == nullptr) {
    module = "";
  }
  if (EaselLogCallback callback = g_config.logCallback) {
    callback(level, module, message, length);
    return;
  }
  // fmt::print throws when the write fails, and an exception leaving this noexcept function would
  // end the program through std::terminate.
  try {
    fmt::print(stderr, "[{}] [{}] {}\n", level, module, std::string_view(message, length));
  } catch (...) {
    // Standard error is gone; nothing else to tell.
  }
}

std::string fatal_dialog_text(const char* module, std::string_view message) {
  std::string text = "Easel stopped because of a fatal renderer error";
  // Module "gpu" gives "renderer error in gpu:", while a null or empty one gives just "renderer
  // error:".
  if (module != nullptr && module[0] != '\0') {
    text += " in ";
    text += module;
  }
  text += ":\n\n";
  text += message;
  text += "\n\nSee the console and log files for more details.";
  return text;
}

void Module::fatal_text(std::string_view text) const {
  log_internal(EASEL_LOG_FATAL, name, text.data(), static_cast<uint32_t>(text.size()));
  // One load serves both the test and the call, so a concurrent reset to null cannot come between
  // them.
  if (FatalHandler handler = g_fatalHandler.load()) {
    handler(name, text);
  }
  if (g_config.logCallback == nullptr) {
    show_fatal_dialog(name, text);
  }
  std::abort();
}

void Module::show_fatal_dialog(const char* module, std::string_view message) noexcept {
  try {
    const std::string text = fatal_dialog_text(module, message);
    // SDL's message box needs no initialised video subsystem; it fails
    // quietly without a display, and the abort follows either way.
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Easel fatal error", text.c_str(), nullptr);
  } catch (...) {
  }
}

}  // namespace easel
