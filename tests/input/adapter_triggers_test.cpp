// A GameCube controller on the USB adapter, as SDL2 shows the adapter's
// port: L and R through the PAD replacement into the guest record.
#include "runtime/cpu/abi.h"
#include "runtime/cpu/memory.h"
#include "tests/input/input_test_support.h"

namespace {

using gamepad_test::kAdapterLeftClick;
using gamepad_test::kAdapterRightClick;

constexpr uint32_t kRecords = 0x80001000;

class AdapterTriggers : public input_test::InputTest {
 protected:
  void SetUp() override {
    input_test::InputTest::SetUp();
    Memory::Init(Memory::Config::WiiDefaults());
    input_.set_focus(false);
    for (uint32_t port = 0; port < 4; ++port) PADSetKeyboardActive(port, false);
  }

  // Port 0's guest record after one read through the replacement: buttons
  // (big-endian) and the two analog triggers.
  struct Record {
    uint16_t buttons;
    uint8_t left;
    uint8_t right;
  };
  static Record Read() {
    CpuContext ctx{};
    ctx.gpr[3] = kRecords;
    AbiRawCpuThunk<PAD__Read_HLE>::Invoke(&ctx);
    return {Memory::Read16(kRecords), Memory::Read8(kRecords + 6), Memory::Read8(kRecords + 7)};
  }

  gamepad_test::FakeInput input_;
};

TEST_F(AdapterTriggers, TheClicksSetLAndRAndLReadsFullTravelWhileHeld) {
  gamepad_test::VirtualPad& pad = connect(gamepad_test::AdapterPort());
  uint32_t count = 0;
  const PADButtonMapping* mappings = PADGetButtonMappings(0, &count);
  ASSERT_NE(mappings, nullptr);
  // The stored defaults stay what they are.
  std::vector<std::pair<uint32_t, uint16_t>> triggers;
  for (uint32_t i = 0; i < count; ++i) {
    if (mappings[i].padButton == PAD_TRIGGER_L || mappings[i].padButton == PAD_TRIGGER_R) {
      triggers.emplace_back(mappings[i].native, mappings[i].padButton);
    }
  }
  EXPECT_EQ(triggers, (std::vector<std::pair<uint32_t, uint16_t>>{{22, PAD_TRIGGER_L}, {23, PAD_TRIGGER_R}}));

  constexpr uint16_t kBoth = PAD_TRIGGER_L | PAD_TRIGGER_R;
  pad.set_trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 16000);
  Record record = Read();
  EXPECT_EQ(record.buttons & kBoth, 0) << "half a pull";
  EXPECT_EQ(record.left, 16000 >> 7);

  // Fully pulled: the trigger clicks.
  pad.set_trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 30000);
  pad.set_button(kAdapterLeftClick, true);
  record = Read();
  EXPECT_EQ(record.buttons & kBoth, PAD_TRIGGER_L);
  EXPECT_EQ(record.left, 255) << "full travel while L is held";
  EXPECT_EQ(record.right, 0);

  pad.set_trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 29000);
  pad.set_button(kAdapterRightClick, true);
  record = Read();
  EXPECT_EQ(record.buttons & kBoth, kBoth);
  EXPECT_EQ(record.left, 255);
  EXPECT_EQ(record.right, 255);

  pad.set_button(kAdapterLeftClick, false);
  record = Read();
  EXPECT_EQ(record.buttons & kBoth, PAD_TRIGGER_R);
  EXPECT_EQ(record.left, 30000 >> 7) << "released: the trigger's own value again";
  EXPECT_EQ(record.right, 255);
}

}  // namespace
