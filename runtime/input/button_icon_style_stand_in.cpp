/*
 * Keeps one mutex-guarded record, so that a call count and the style sent with it are updated,
 * copied out and cleared together.
 */
#include "runtime/input/button_icon_style_stand_in.h"

#include <mutex>

namespace button_icon_style_stand_in {
namespace {

std::mutex g_mutex;
Record g_sent;

}  // namespace

void easel_set_button_icon_style(int32_t style) {
  std::lock_guard lock(g_mutex);
  ++g_sent.calls;
  g_sent.lastStyle = style;
}

Record Sent() {
  std::lock_guard lock(g_mutex);
  return g_sent;
}

void ClearSent() {
  std::lock_guard lock(g_mutex);
  g_sent = Record{};
}

}  // namespace button_icon_style_stand_in
