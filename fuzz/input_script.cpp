// Input scripts as "input_script.txt" or the environment may hold them: the
// bytes up to the first NUL are the text, the bytes after it the value of
// HALVQ_SCRIPT_REMOTES (none without a NUL). Any text must parse without a
// crash or undefined behaviour into a script whose every event presses a
// button of a known channel for an interval that does not wrap.
#include "runtime/input/input_script.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto* bytes = reinterpret_cast<const char*>(data);
  const size_t textLength = static_cast<size_t>(std::find(bytes, bytes + size, '\0') - bytes);
  const std::string text(bytes, textLength);
  const bool hasRemotes = textLength < size;
  const std::string remotes = hasRemotes ? std::string(bytes + textLength + 1, size - textLength - 1) : std::string();

  const WiiRemoteInput::InputScript script =
      WiiRemoteInput::ParseInputScript(text, hasRemotes ? remotes.c_str() : nullptr);
  if (script.remoteCount < 1 || script.remoteCount > 4) std::abort();
  if (!script.armed && !script.events.empty()) std::abort();
  for (const WiiRemoteInput::ScriptEvent& event : script.events) {
    if (event.buttons == 0 || event.end < event.start || event.channel >= script.remoteCount) std::abort();
    if (event.text.empty() || text.find(event.text) == std::string::npos) std::abort();
  }
  return 0;
}
