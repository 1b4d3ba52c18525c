// Shared set-up of the input tests: a fake clock for the stateful
// expression functions, and a fixture over the gamepad tests' virtual pads
// that starts every test with no binding stored or loaded, input not
// blocked, rumble allowed and fresh read counters.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "easel/easel.h"
#include "easel/gfx/texture_replacement.h"
#include "easel/gfx/texture_replacement_testing.h"
#include "easel/settings.h"
#include "runtime/config/runtime_config_file.h"
#include "runtime/input/input_bindings.h"
#include "runtime/input/input_expr.h"
#include "runtime/input/pad_hle.h"
#include "tests/easel/input/gamepad_test_support.h"

namespace input_test {

// The button-icon styles the PAD replacement sent to the renderer: how
// often, and the last one texture replacement keeps (-1 none).
struct IconStyles {
  uint64_t calls = 0;
  int32_t lastStyle = -1;
};
inline IconStyles SentIconStyles() {
  return {easel::test_seams::button_icon_style_calls(), easel::gfx::texture_replacement::button_icon_style()};
}
inline void ClearSentIconStyles() {
  easel::gfx::texture_replacement::test_seams::reset_button_icon_styles_for_testing();
  easel::test_seams::clear_button_icon_style_calls();
}

// Nanoseconds the stateful functions see while a FakeClock lives.
class FakeClock {
 public:
  FakeClock() {
    Nanoseconds() = 0;
    InputExpr::SetClock(&Read);
  }
  ~FakeClock() { InputExpr::SetClock(nullptr); }
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  void SetSeconds(double seconds) { Nanoseconds() = static_cast<int64_t>(seconds * 1e9 + 0.5); }
  void SetNanoseconds(int64_t nanoseconds) { Nanoseconds() = nanoseconds; }

 private:
  static int64_t& Nanoseconds() {
    static int64_t now = 0;
    return now;
  }
  static int64_t Read() { return Nanoseconds(); }
};

class InputTest : public gamepad_test::GamepadTest {
 protected:
  void SetUp() override {
    GamepadTest::SetUp();
    // Keys an earlier test of this process stored go back to empty.
    const auto stored = RuntimeConfigFile::Get().controller_expressions;
    for (const auto& [key, text] : stored) {
      if (!text.empty()) RuntimeConfigFile::SetControllerExpression(key, "");
    }
    InputBindings::Reload();
    InputBindings::SetInputBlocked(false);
    PAD_HLE_SetRumbleEnabled(true);
    PadHle::ResetReadCounters();
    ClearSentIconStyles();
  }

  void TearDown() override {
    InputBindings::SetInputBlocked(false);
    GamepadTest::TearDown();
  }

  static void Bind(uint32_t port, uint32_t control, const std::string& text) {
    std::string error;
    ASSERT_TRUE(InputBindings::SetExpression(port, control, text, error)) << text << ": " << error;
  }

  // Four records as the host read leaves connected ports.
  static std::array<PADStatus, 4> Connected() {
    std::array<PADStatus, 4> statuses{};
    for (PADStatus& status : statuses) status.err = PAD_ERR_NONE;
    return statuses;
  }
};

inline bool SameStatus(const PADStatus& a, const PADStatus& b) {
  return a.button == b.button && a.stickX == b.stickX && a.stickY == b.stickY && a.substickX == b.substickX &&
         a.substickY == b.substickY && a.triggerL == b.triggerL && a.triggerR == b.triggerR && a.analogA == b.analogA &&
         a.analogB == b.analogB && a.err == b.err && a.extButtons == b.extButtons;
}

inline bool SameStatuses(const std::array<PADStatus, 4>& a, const std::array<PADStatus, 4>& b) {
  for (size_t port = 0; port < 4; ++port) {
    if (!SameStatus(a[port], b[port])) return false;
  }
  return true;
}

}  // namespace input_test
