// The PAD replacements through their guest-ABI entries and host slots, on a
// test register file over real guest memory and SDL2 virtual gamepads.
#include <cstring>

#include "runtime/cpu/abi.h"
#include "runtime/cpu/guest_flat.h"
#include "runtime/cpu/memory.h"
#include "runtime/cpu/registry.h"
#include "tests/input/input_test_support.h"

namespace {

using gamepad_test::VirtualPad;

constexpr uint32_t kRecords = 0x80001000;
// Buffers are filled with this before a call, so a byte that still reads 0xAA afterwards was not
// written. It differs from the zeros of an idle record and from the 0xFF of a missing controller.
constexpr uint8_t kUnwritten = 0xAA;

// Holds what the tests share: a fresh guest memory, the keyboard kept out, and helpers that call
// the read as guest code would and fetch its records back as raw bytes.
class PadReplacements : public input_test::InputTest {
 protected:
  void SetUp() override {
    // The base setup runs first. Guest memory must be initialized before a test calls Guest, Fill
    // or Read, which all go through Memory.
    input_test::InputTest::SetUp();
    Memory::Init(Memory::Config::WiiDefaults());
    // No keyboard: a port without gamepad reads as no controller.
    input_.set_focus(false);
    // Turned off for all four ports, since a port with an active keyboard could count as connected
    // and break the checks for 0xFF in the error byte.
    for (uint32_t port = 0; port < 4; ++port) PADSetKeyboardActive(port, false);
  }

  static uint8_t* Guest(uint32_t address, uint64_t length) { return Memory::GetPointer(address, length); }

  // The read through the guest-ABI entry: r3 in, r3 out.
  static uint32_t Read(uint32_t records) {
    // The context starts zeroed with only r3 set, so a result other than the address passed in
    // must have been written by the call.
    CpuContext ctx{};
    ctx.gpr[3] = records;
    AbiRawCpuThunk<PAD__Read_HLE>::Invoke(&ctx);
    return ctx.gpr[3];
  }

  // Resolves the whole range at once, so the address and length must lie inside mapped guest
  // memory.
  static void Fill(uint32_t address, size_t length) { std::memset(Guest(address, length), kUnwritten, length); }

  // A port's record as the console lays it out, written apart from the code
  // under test.
  static std::array<uint8_t, 12> Expected(const PADStatus& s) {
    // The button word is split high byte first: 0x1100 becomes 0x11, 0x00. Signed sticks and the
    // error code keep their two's complement bits, so an error of -1 becomes 0xFF. The twelfth
    // byte is padding and must be zero; extButtons has no place in the record.
    return {static_cast<uint8_t>(s.button >> 8),
            static_cast<uint8_t>(s.button & 0xFF),
            static_cast<uint8_t>(s.stickX),
            static_cast<uint8_t>(s.stickY),
            static_cast<uint8_t>(s.substickX),
            static_cast<uint8_t>(s.substickY),
            s.triggerL,
            s.triggerR,
            s.analogA,
            s.analogB,
            static_cast<uint8_t>(s.err),
            0};
  }

  static std::array<uint8_t, 12> GuestRecord(uint32_t records, uint32_t port) {
    std::array<uint8_t, 12> bytes{};
    // Records lie 12 bytes apart without gaps, so port 1 starts at records + 12 and port 3 ends at
    // records + 48. The bytes are copied without any swapping, which leaves the guest's byte order
    // visible to the checks.
    std::memcpy(bytes.data(), Guest(records + 12 * port, 12), 12);
    return bytes;
  }

  gamepad_test::FakeInput input_;
};

// Reads the same pad state twice, once through the host's PADRead and once through the guest
// entry, and compares the guest bytes with the host records laid out by Expected.
TEST_F(PadReplacements, FourBigEndianRecordsOfTwelveBytes) {
  VirtualPad& pad = connect();
  pad.set_button(SDL_CONTROLLER_BUTTON_A, true);
  pad.set_button(SDL_CONTROLLER_BUTTON_START, true);
  pad.set_button(SDL_CONTROLLER_BUTTON_BACK, true);  // an extended button only
  pad.set_axis(SDL_CONTROLLER_AXIS_LEFTX, -32768);
  pad.set_axis(SDL_CONTROLLER_AXIS_RIGHTY, 20000);
  pad.set_trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 12000);
  std::array<PADStatus, 4> host{};
  // The mask has one bit for each port from the top bit down, so a single pad on port 0 gives
  // 0x80000000.
  ASSERT_EQ(PADRead(host.data()), 0x80000000u);
  // Makes sure the host really reports an extended button; otherwise its absence from the guest
  // record would prove nothing.
  ASSERT_NE(host[0].extButtons, 0u) << "the back button is an extended one";
  ASSERT_EQ(host[0].button, PAD_BUTTON_A | PAD_BUTTON_START);

  // Covers 4 bytes before the records, the 48 bytes of the four records and 4 bytes after them: 4
  // + 48 + 4 = 56.
  Fill(kRecords - 4, 56);
  EXPECT_EQ(Read(kRecords), 0x80000000u) << "the motor mask";
  for (uint32_t port = 0; port < 4; ++port) {
    EXPECT_EQ(GuestRecord(kRecords, port), Expected(host[port])) << "port " << port;
  }
  // A is 0x0100 and Start is 0x1000, together 0x1100, so the first byte is 0x11. A little-endian
  // write would put 0x00 here.
  EXPECT_EQ(GuestRecord(kRecords, 0)[0], 0x11) << "A and Start, high byte first";
  // Byte 10 is the error code, and 0xFF is -1.
  EXPECT_EQ(GuestRecord(kRecords, 1)[10], 0xFF) << "no controller";
  const uint8_t* around = Guest(kRecords - 4, 56);
  // Offsets 0 to 3 lie just below kRecords and 52 to 55 just past the last record, since 4 + 48 =
  // 52.
  for (size_t i : {0, 1, 2, 3, 52, 53, 54, 55}) {
    EXPECT_EQ(around[i], kUnwritten) << "byte " << i << " outside the 48 bytes";
  }
}

TEST_F(PadReplacements, NullBufferTouchesNothing) {
  connect();
  // Guest address 0 is mapped memory here, so a write through a null buffer would not fault but
  // would change this pattern.
  Fill(0, 64);
  EXPECT_EQ(Read(0), 0u);
  for (size_t i = 0; i < 64; ++i) ASSERT_EQ(Guest(0, 64)[i], kUnwritten) << i;
  EXPECT_EQ(input_test::SentIconStyles().calls, 0u) << "no icon update, no count";
  // The style goes out on the first counted read. If the null read had advanced the counter, this
  // one would be the second and would send nothing.
  Read(kRecords);
  EXPECT_EQ(input_test::SentIconStyles().calls, 1u) << "the next read is the first";
}

// The buffer has room for two records only. The read must fill ports 0 and 1, stop at port 2 and
// report 0 although a pad with a motor is connected.
TEST_F(PadReplacements, UnmappedBufferStopsAfterTheLowerPorts) {
  connect();
  // The overlay window ends at 0x83000000, with nothing mapped above.
  const uint32_t records = 0x83000000 - 24;
  ASSERT_TRUE(Memory::Contains(records, 24));
  ASSERT_FALSE(Memory::Contains(0x83000000, 1));
  Fill(records, 24);
  // Captured and dropped, so that whatever the failed read prints stays out of the test output.
  testing::internal::CaptureStderr();
  EXPECT_EQ(Read(records), 0u) << "no motor mask for a failed write";
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(GuestRecord(records, 0)[10], 0x00) << "port 0, connected, written";
  EXPECT_EQ(GuestRecord(records, 1)[10], 0xFF) << "port 1 written";
  EXPECT_EQ(GuestRecord(records, 1)[11], 0x00);

  // Addresses at the very top test the 32-bit arithmetic. From 0xFFFFFFF8 the first record already
  // runs past the end of the address space; from 0xFFFFFFD0 the 48 bytes end exactly at 2^32,
  // which wraps to 0 in 32 bits.
  for (uint32_t top : {0xFFFFFFF8u, 0xFFFFFFD0u}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(Read(top), 0u) << std::hex << top;
    testing::internal::GetCapturedStderr();
  }
}

// The style is sent on the first read and then every 30 reads, at 31 and 61. The call count is
// checked after each read, so a send that comes one read early or late fails at that read.
TEST_F(PadReplacements, IconStyleAtReadsOneAndThirtyOne) {
  connect();
  for (uint32_t read = 1; read <= 61; ++read) {
    Read(kRecords);
    // One call for reads 1 to 30, two for 31 to 60 and three at 61.
    const uint64_t expected = read < 31 ? 1 : read < 61 ? 2 : 3;
    ASSERT_EQ(input_test::SentIconStyles().calls, expected) << "after read " << read;
  }
  EXPECT_EQ(input_test::SentIconStyles().lastStyle, 0) << "an Xbox pad";
}

// Two pads are attached, and the style must follow the order of SDL's list instead of the port
// assignment.
TEST_F(PadReplacements, IconStyleOfSdlsFirstGamepad) {
  using gamepad_test::kNintendoVendor;
  using gamepad_test::kSwitchProProduct;
  Read(kRecords);
  EXPECT_EQ(input_test::SentIconStyles().lastStyle, -1) << "no gamepad";

  // The first gamepad SDL lists decides, not the one on port 0.
  VirtualPad& switchPro = attach({.name = "Pro", .vendor = kNintendoVendor, .product = kSwitchProProduct});
  VirtualPad& xbox = connect({.name = "Xbox"});
  ASSERT_EQ(PADGetIndexForPort(0), 0) << "the Xbox pad plays on port 0";
  // The read above was the first and has already sent its style. Without this reset the next send
  // would wait until read 31, and lastStyle would still be -1.
  PadHle::ResetReadCounters();
  Read(kRecords);
  // The Xbox pad would give 0, as the test before this one shows, so 2 can only come from the
  // other pad.
  EXPECT_EQ(input_test::SentIconStyles().lastStyle, 2);
  (void)switchPro;
  (void)xbox;
}

TEST(PadHleIconStyle, StyleTable) {
  // Indexed by the type number: 0 gives no style, 1 to 3 give 0, 4 to 6 give 1, 7 to 10 give 2,
  // and 11 and 12 fall back to 0.
  const int32_t expected[] = {-1, 0, 0, 0, 1, 1, 1, 2, 2, 2, 2, 0, 0};
  for (int32_t type = 0; type < 13; ++type) {
    EXPECT_EQ(PadHle::ButtonIconStyleForType(type), expected[type]) << type;
  }
}

// A gamepad button mapped to L or R must read as a fully pulled trigger for the guest, whether the
// primary or the alternate mapping holds it, and only while input is not blocked.
TEST_F(PadReplacements, MappedTriggerButtonsForceFullTravel) {
  using gamepad_test::kAdapterProduct;
  using gamepad_test::kNintendoVendor;
  // The adapter keeps its own analog trigger values in the host read.
  VirtualPad& pad = connect({.name = "Adapter", .vendor = kNintendoVendor, .product = kAdapterProduct});
  uint32_t count = 0;
  ASSERT_NE(PADGetButtonMappings(0, &count), nullptr);
  PADSetButtonMapping(0, {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, PAD_TRIGGER_L});
  PADSetAltButtonMapping(0, {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, PAD_TRIGGER_R});
  pad.set_trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 8000);
  pad.set_button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER, true);
  pad.set_button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, true);
  std::array<PADStatus, 4> host{};
  PADRead(host.data());
  // The host read stays below full travel with both buttons held, so a 255 in the guest record is
  // the replacement's doing.
  ASSERT_LT(host[0].triggerL, 255);
  ASSERT_LT(host[0].triggerR, 255);

  Read(kRecords);
  EXPECT_EQ(GuestRecord(kRecords, 0)[6], 255) << "L from the primary mapping";
  EXPECT_EQ(GuestRecord(kRecords, 0)[7], 255) << "R from the alternate mapping";

  InputBindings::SetInputBlocked(true);
  Read(kRecords);
  // The pad has not changed since the host read above, so its values still serve as the unforced
  // reference.
  EXPECT_EQ(GuestRecord(kRecords, 0)[6], host[0].triggerL) << "no forcing while the overlay blocks";
  EXPECT_EQ(GuestRecord(kRecords, 0)[7], host[0].triggerR);
}

// A GameCube controller on the USB adapter, as SDL2 shows the adapter's
// port: its L and R are the clicks at the end of the triggers.
TEST_F(PadReplacements, AdapterTriggerClicksSetLAndRAndLReadsFullTravelWhileHeld) {
  using gamepad_test::kAdapterLeftClick;
  using gamepad_test::kAdapterRightClick;
  VirtualPad& pad = connect(gamepad_test::AdapterPort());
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
  // Connecting the adapter must not rewrite the stored mappings: L and R keep these native buttons
  // although the clicks arrive on others.
  EXPECT_EQ(triggers, (std::vector<std::pair<uint32_t, uint16_t>>{{22, PAD_TRIGGER_L}, {23, PAD_TRIGGER_R}}));

  // Port 0's buttons (big-endian) and analog L and R after one read.
  struct Seen {
    uint16_t buttons;
    uint8_t left;
    uint8_t right;
  };
  // Captures nothing, since Read and GuestRecord are static. Buttons other than L and R are masked
  // out, so the checks can compare the word exactly.
  const auto read = [] {
    Read(kRecords);
    const std::array<uint8_t, 12> record = GuestRecord(kRecords, 0);
    return Seen{static_cast<uint16_t>((record[0] << 8 | record[1]) & (PAD_TRIGGER_L | PAD_TRIGGER_R)), record[6],
                record[7]};
  };
  pad.set_trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 16000);
  Seen seen = read();
  EXPECT_EQ(seen.buttons, 0) << "half a pull";
  // An axis value is shifted down by 7 to fit the analog byte: 16000 >> 7 = 125.
  EXPECT_EQ(seen.left, 16000 >> 7);

  // Fully pulled: the trigger clicks.
  pad.set_trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 30000);
  pad.set_button(kAdapterLeftClick, true);
  seen = read();
  EXPECT_EQ(seen.buttons, PAD_TRIGGER_L);
  // The axis alone would give 30000 >> 7 = 234, so 255 shows that the click forces the value.
  EXPECT_EQ(seen.left, 255) << "full travel while L is held";
  EXPECT_EQ(seen.right, 0);

  pad.set_trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 29000);
  pad.set_button(kAdapterRightClick, true);
  seen = read();
  EXPECT_EQ(seen.buttons, PAD_TRIGGER_L | PAD_TRIGGER_R);
  EXPECT_EQ(seen.left, 255);
  EXPECT_EQ(seen.right, 255);

  // The axis stays at 30000 while only the click is released, so the analog value must drop from
  // 255 to 234 and L must clear, with R untouched.
  pad.set_button(kAdapterLeftClick, false);
  seen = read();
  EXPECT_EQ(seen.buttons, PAD_TRIGGER_R);
  EXPECT_EQ(seen.left, 30000 >> 7) << "released: the trigger's own value again";
  EXPECT_EQ(seen.right, 255);
}

// An axis mapped as a button does press L, but only real gamepad buttons force the analog byte to
// 255.
TEST_F(PadReplacements, AxisPseudoButtonsNeverForce) {
  VirtualPad& pad =
      connect({.name = "Adapter", .vendor = gamepad_test::kNintendoVendor, .product = gamepad_test::kAdapterProduct});
  uint32_t count = 0;
  ASSERT_NE(PADGetButtonMappings(0, &count), nullptr);
  PADSetButtonMapping(0, {PAD_NATIVE_AXIS_BUTTON(SDL_CONTROLLER_AXIS_LEFTX, 50, false), PAD_TRIGGER_L});
  pad.set_axis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
  Read(kRecords);
  const auto record = GuestRecord(kRecords, 0);
  // L is in the low half of the button word, which the big-endian record stores in byte 1.
  EXPECT_TRUE(record[1] & PAD_TRIGGER_L) << "the mapping presses L";
  EXPECT_EQ(record[6], 0) << "but its analog value is not forced";
}

TEST_F(PadReplacements, BindingsReachTheGuest) {
  connect();
  // Nothing is pressed on the pad and the window has no focus, so this binding is active by
  // itself.
  Bind(0, 11, "1");  // R
  Read(kRecords);
  EXPECT_EQ(GuestRecord(kRecords, 0)[1], PAD_TRIGGER_R);
  // R through a binding also reads as full travel, like a mapped button.
  EXPECT_EQ(GuestRecord(kRecords, 0)[7], 255);
  EXPECT_TRUE(InputBindings::IsActive(0, 11));

  InputBindings::SetInputBlocked(true);
  // Another read is needed before the check below, because the binding's state is brought up to
  // date during a read.
  Read(kRecords);
  EXPECT_EQ(GuestRecord(kRecords, 0)[1], 0);
  EXPECT_FALSE(InputBindings::IsActive(0, 11)) << "Apply runs while blocked too";
}

// Goes through rumble enabled, disabled and enabled again, looking at the values that reach the
// virtual pad's motors.
TEST_F(PadReplacements, RumbleSwitch) {
  VirtualPad& pad = connect();
  using Rumble = std::pair<uint16_t, uint16_t>;
  // The channel goes in r3 and the command in r4. The call returns nothing, so r3 must still hold
  // the channel.
  const auto motor = [](uint32_t channel, uint32_t command) {
    CpuContext ctx{};
    ctx.gpr[3] = channel;
    ctx.gpr[4] = command;
    AbiRawCpuThunk<PAD__ControlMotor_HLE>::Invoke(&ctx);
    EXPECT_EQ(ctx.gpr[3], channel) << "r3 is not written";
  };
  motor(0, PAD_MOTOR_RUMBLE);
  ASSERT_EQ(pad.rumbles, (std::vector<Rumble>{{0x7FFF, 0x7FFF}}));

  // Off: a rumble request arrives as a stop.
  PAD_HLE_SetRumbleEnabled(false);
  // Cleared without stopping the motor: the pad still rumbles, so the converted request shows up
  // as one change to {0, 0}.
  pad.rumbles.clear();
  motor(0, PAD_MOTOR_RUMBLE);
  EXPECT_EQ(pad.rumbles, (std::vector<Rumble>{{0, 0}}));
  motor(0, PAD_MOTOR_RUMBLE);
  motor(0, PAD_MOTOR_STOP_HARD);
  // The motors already stand at zero, so neither another converted request nor a hard stop adds an
  // entry.
  EXPECT_EQ(pad.rumbles, (std::vector<Rumble>{{0, 0}})) << "SDL passes changes only";

  PAD_HLE_SetRumbleEnabled(true);
  pad.rumbles.clear();
  motor(0, PAD_MOTOR_RUMBLE);
  motor(0, PAD_MOTOR_STOP);
  EXPECT_EQ(pad.rumbles, (std::vector<Rumble>{{0x7FFF, 0x7FFF}, {0, 0}}));
}

// Calls each replacement through its thunk and through the host slot for its guest address, and
// expects the same r3 from both.
TEST_F(PadReplacements, EntriesAndSlotsAgree) {
  connect();
  // One call: r3 going in and r3 coming out. Inputs such as 0x1234 and 0x55 differ from the
  // expected result, so a function that leaves r3 alone fails.
  struct Case {
    const char* name;
    CpuEntryFn entry;
    CpuEntryFn slot;
    uint32_t r3;
    uint32_t expected;
  };
  const Case cases[] = {
      {"PADInit", AbiRawCpuThunk<PAD__Init_HLE>::Invoke, func_800012CC, 0x1234, 1},
      {"PADReset of no channel", AbiRawCpuThunk<PAD__Reset_HLE>::Invoke, func_8010CACC, 0, 1},
      {"PADReset of all", AbiRawCpuThunk<PAD__Reset_HLE>::Invoke, func_8010CACC, 0xF0000000, 1},
      {"PADRecalibrate of no channel", AbiRawCpuThunk<PAD__Recalibrate_HLE>::Invoke, func_8010CBCC, 0, 1},
      {"PADRecalibrate of all", AbiRawCpuThunk<PAD__Recalibrate_HLE>::Invoke, func_8010CBCC, 0xF0000000, 1},
      {"OSGetResetButtonState", AbiRawCpuThunk<OSGetResetButtonState_Gc>::Invoke, func_80106E8C, 0x55, 0},
      {"PADRead", AbiRawCpuThunk<PAD__Read_HLE>::Invoke, func_8010CEE0, kRecords, 0x80000000},
      {"PADRead of null", AbiRawCpuThunk<PAD__Read_HLE>::Invoke, func_8010CEE0, 0, 0},
  };
  for (const Case& c : cases) {
    for (CpuEntryFn function : {c.entry, c.slot}) {
      CpuContext ctx{};
      ctx.gpr[3] = c.r3;
      function(&ctx);
      EXPECT_EQ(ctx.gpr[3], c.expected) << c.name << (function == c.slot ? " (slot)" : " (entry)");
    }
  }
  // The motor slot converts like its entry.
  VirtualPad& pad = *pads_.back();
  CpuContext ctx{};
  ctx.gpr[3] = 0;
  ctx.gpr[4] = PAD_MOTOR_RUMBLE;
  func_8010D28C(&ctx);
  PAD_HLE_SetRumbleEnabled(false);
  // The same context is used again, since the call leaves r3 alone. With rumble off the same
  // command now arrives as a stop.
  func_8010D28C(&ctx);
  EXPECT_EQ(pad.rumbles, (std::vector<std::pair<uint16_t, uint16_t>>{{0x7FFF, 0x7FFF}, {0, 0}}));
}

TEST(PadHleScripted, ScriptedButtonsConnectPortZero) {
  // The counter behind the log limit outlives a test, so it is reset to get all five lines below
  // whatever ran before.
  PadHle::ResetReadCounters();
  std::array<PADStatus, 4> statuses{};
  statuses[0].err = PAD_ERR_NO_CONTROLLER;
  // The second argument says whether there is a sample. When it is false, the buttons in the third
  // are ignored and the port stays without a controller.
  PadHle::MergeScriptedButtons(statuses.data(), false, 0x0300);
  EXPECT_EQ(statuses[0].err, PAD_ERR_NO_CONTROLLER) << "no scripted sample";
  EXPECT_EQ(statuses[0].button, 0);

  testing::internal::CaptureStderr();
  PadHle::MergeScriptedButtons(statuses.data(), true, 0);
  EXPECT_EQ(statuses[0].err, PAD_ERR_NONE) << "a sample without buttons still connects";
  // Seven merges against five expected lines: the log stops after five, while the merging goes on.
  for (int read = 0; read < 7; ++read) {
    // Set anew each time, because the merge ORs into the status and would otherwise find the
    // scripted buttons left from the last round.
    statuses[0].button = PAD_BUTTON_B;
    PadHle::MergeScriptedButtons(statuses.data(), true, 0x1100);
    EXPECT_EQ(statuses[0].button, PAD_BUTTON_B | 0x1100);
  }
  const std::string line = "[os] [pad] PADRead scripted buttons 0x1100\n";
  std::string fiveLines;
  for (int i = 0; i < 5; ++i) fiveLines += line;
  // The sample without buttons above printed nothing and used up none of the five lines.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), fiveLines);
}

// Encodes one status into a larger buffer: the 12 record bytes are all written, the padding
// included, and the extended buttons neither appear in them nor spill into the 4 bytes after.
TEST(PadHleRecord, ExtendedButtonsStayBehind) {
  PADStatus status{};
  status.button = 0x1234;
  status.stickX = -1;
  status.err = PAD_ERR_NO_CONTROLLER;
  status.extButtons = 0xFFFFFFFF;
  uint8_t out[16];
  std::memset(out, kUnwritten, sizeof(out));
  PadHle::EncodeGuestRecord(status, out);
  const uint8_t expected[16] = {0x12, 0x34, 0xFF, 0, 0,          0,          0,          0,
                                0,    0,    0xFF, 0, kUnwritten, kUnwritten, kUnwritten, kUnwritten};
  EXPECT_EQ(std::memcmp(out, expected, sizeof(out)), 0);
}

}  // namespace
