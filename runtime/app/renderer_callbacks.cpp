#include "runtime/app/renderer_callbacks.h"

#include <cstdio>
#include <string_view>

#include "runtime/audio/audio_interface.h"
#include "runtime/cpu/fatal.h"
#include "runtime/os/deferred_pumps.h"
#include "runtime/video/vi_retrace.h"

namespace GraphicsInfo {
std::mutex g_mutex;
std::string g_name;
bool g_compatActive = false;
}  // namespace GraphicsInfo

void ServiceGuestTimingDuringEaselFrameWait() {
  VI_HLE_ProcessRetracesDeferred(8);
  OS_HLE_ProcessAlarmsDeferred(8);
  Audio_HLE_PollDeferred();
}

void RuntimeEaselLogCallback(EaselLogLevel level, const char* module, const char* message, uint32_t length) {
  const std::string_view text = message != nullptr ? std::string_view(message, length) : std::string_view();
  try {
    // One write per line, so lines of two renderer threads never mix.
    std::string line = "[easel] [" + std::to_string(static_cast<int>(level)) + "] [";
    line += module != nullptr ? module : "";
    line += "] ";
    line += text;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  } catch (...) {
    // Out of memory while logging: the line is lost, the renderer goes on.
  }
  if (level == EASEL_LOG_FATAL) ShowRuntimeFatalPopup("Easel reported a fatal renderer error", text);
}
