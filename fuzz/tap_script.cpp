// The "HALVQ_TAP_SCRIPT" text: any text gives a list of taps, never a crash,
// no more taps than the text has entries, and every tap queues a valid point.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/ui/netplay_ui.h"
#include "runtime/ui/netplay_ui_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::vector<NetplayUi::ScriptTap> taps = NetplayUi::ParseTapScript(text);
  size_t entries = 1;
  for (const char c : text) entries += c == ',' ? 1 : 0;
  if (taps.size() > entries) std::abort();
  for (const NetplayUi::ScriptTap& tap : taps) {
    NetplayUi::Tap(tap.x, tap.y);
    if ((NetplayUi::g_tap.exchange(0) >> 63) != 1) std::abort();
  }
  return 0;
}
