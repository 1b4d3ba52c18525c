// The KPAD and WPAD replacements over synthetic guest memory: status records
// from the local remote layer (the input script, the virtual remote) and
// from LAN play's frame input (a hook the test answers), the unified
// status, the probe, and the asynchronous calls with a registered guest
// callback.
#include "runtime/input/kpad_hle.h"

#include <gmock/gmock.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "runtime/cpu/memory.h"
#include "runtime/cpu/registry.h"
#include "runtime/input/input_bindings.h"
#include "runtime/input/input_hooks.h"
#include "tests/input/wii_test_support.h"

namespace {

using WiiRemoteInput::KpadSample;

// Calls the replacements with guest addresses, as a game would, and checks the bytes they leave at
// fixed offsets. Samples come from the script or virtual remote while frame input is off, and from
// FrameInputFake while it is on. The hooks reach that fake through one static instance, which
// SetUp clears for each test. Within a test the replacements remember the last buttons,
// acceleration and vertical of a channel, so many expectations depend on the reads before them.
constexpr uint32_t kStatus = 0x80002000;
constexpr uint32_t kBuffer = 0x80004000;
constexpr uint32_t kWord = 0x80001F00;
constexpr uint32_t kCallback = 0x80500000;
// An address outside mapped guest memory, for the read that must throw.
constexpr uint32_t kUnmapped = 0x70000000;

// What LAN play's frame input holds for every channel while a test sets it.
struct FrameInputFake {
  bool active = false;
  // Empty means that no remote is latched: the hook then returns false and leaves its outputs
  // alone.
  std::optional<KpadSample> sample;
  // The probe test ties these values to its answers: 1 is a remote alone, 2 adds a Nunchuk and 3 a
  // Classic Controller.
  uint8_t kind = 1;
  int filterCalls = 0;
  int strapNotices = 0;
  bool startupScreen = false;
  // Each entry holds the callback address, r3 and r4 in that order. Recording them keeps queued
  // callbacks apart from those called directly.
  std::vector<std::array<uint32_t, 3>> queued;

  // The hooks capture nothing, so they need a single instance they can find by themselves.
  static FrameInputFake& Get() {
    static FrameInputFake fake;
    return fake;
  }
  static InputHooks Hooks() {
    InputHooks hooks{};
    hooks.frameInputActive = [] { return Get().active; };
    hooks.frameInputRemote = [](uint32_t, uint8_t& kind, KpadSample& sample) {
      if (!Get().sample) return false;
      kind = Get().kind;
      sample = *Get().sample;
      return true;
    };
    hooks.filterGameInput = [](uint32_t, KpadSample&) { ++Get().filterCalls; };
    hooks.startupScreenVisible = [] { return Get().startupScreen; };
    hooks.notifyStrapInputAccepted = [] { ++Get().strapNotices; };
    hooks.nandQueueIosCallback = [](uint32_t callback, int32_t r3, uint32_t r4) {
      Get().queued.push_back({callback, static_cast<uint32_t>(r3), r4});
    };
    return hooks;
  }
};

// The guest callback: records the r3 and r4 it was called with.
std::vector<std::array<uint32_t, 2>> g_callbackCalls;
void GuestCallback(CpuContext* ctx) {
  g_callbackCalls.push_back({static_cast<uint32_t>(ctx->gpr[3]), static_cast<uint32_t>(ctx->gpr[4])});
}

class KpadReplacements : public wii_test::WiiTest {
 protected:
  void SetUp() override {
    WiiTest::SetUp();
    Memory::Init(Memory::Config::WiiDefaults());
    // The fake and the call list outlive a test, so leftovers would change the next test's counts.
    FrameInputFake::Get() = FrameInputFake{};
    g_callbackCalls.clear();
    // The function registry also outlives a test, so the callback is registered just once per
    // process.
    if (FindByAddressPtr(kCallback) == nullptr) {
      TranslatedFunctionInfo info{};
      info.guestAddress = kCallback;
      info.name = "test callback";
      info.hostFunction = reinterpret_cast<const void*>(&GuestCallback);
      info.cpuEntry = &GuestCallback;
      info.kind = static_cast<uint8_t>(TranslatedFunctionKind::kBaseTranslated);
      TranslatedFunctionRegistry::Register(info);
    }
  }

  // LAN play's frame input on, every channel holding `sample`.
  static void FrameInput(const KpadSample& sample, uint8_t kind = 1) {
    FrameInputFake::Get().active = true;
    FrameInputFake::Get().sample = sample;
    FrameInputFake::Get().kind = kind;
  }
  // A remote at rest shows gravity alone, 1 g along negative y.
  static KpadSample Still() {
    KpadSample sample{};
    sample.acc[1] = -1.0f;
    return sample;
  }

  static uint32_t U32(uint32_t address) { return Memory::Read32(address); }
  static uint16_t U16(uint32_t address) { return Memory::Read16(address); }
  static uint8_t U8(uint32_t address) { return Memory::Read8(address); }
  // The word holds the float's bit pattern; a numeric cast would convert its integer value
  // instead.
  static float F32(uint32_t address) { return std::bit_cast<float>(Memory::Read32(address)); }
  // The 0xAA pattern makes bytes that a call did not write stand out from zeros that it did.
  static void Fill(uint32_t address, size_t length, uint8_t value = 0xAA) {
    std::memset(Memory::GetPointer(address, length), value, length);
  }

  // As a member, this installs the hooks before SetUp runs and keeps them for the whole test.
  runtime_hooks::ScopedHooks<InputHooks> hooks_{g_inputHooks, FrameInputFake::Hooks()};
};

// Pressed and released against the last read, from the local remote layer.
TEST_F(KpadReplacements, HeldPressedReleased) {
  Script("0:A:100");
  const uint64_t start = clock_.Get();
  Fill(kStatus, KpadHle::kStatusSize);
  ASSERT_EQ(KPAD__Read_HLE(0, kStatus, 1), 1u);
  EXPECT_EQ(U32(kStatus + 0), WiiRemoteInput::kButtonA);
  EXPECT_EQ(U32(kStatus + 4), WiiRemoteInput::kButtonA);
  EXPECT_EQ(U32(kStatus + 8), 0u);
  clock_.Set(start + 50);
  ASSERT_EQ(KPAD__Read_HLE(0, kStatus, 1), 1u);
  EXPECT_EQ(U32(kStatus + 0), WiiRemoteInput::kButtonA);
  EXPECT_EQ(U32(kStatus + 4), 0u);
  EXPECT_EQ(U32(kStatus + 8), 0u);
  clock_.Set(start + 100);
  ASSERT_EQ(KPAD__Read_HLE(0, kStatus, 1), 1u);
  EXPECT_EQ(U32(kStatus + 0), 0u);
  EXPECT_EQ(U32(kStatus + 4), 0u);
  EXPECT_EQ(U32(kStatus + 8), WiiRemoteInput::kButtonA);
  EXPECT_EQ(FrameInputFake::Get().filterCalls, 3) << "the LAN menu sees local samples";
}

TEST_F(KpadReplacements, ARemoteAloneLyingStill) {
  FrameInput(Still());
  // The four extra bytes lie just past one record and reveal a second one being written.
  Fill(kStatus, KpadHle::kStatusSize + 4);
  // Four records are requested each time but one is delivered. Repeating the read shows that the
  // vertical at offsets 84 and 88 does not drift while the remote lies still.
  for (int read = 0; read < 3; ++read) {
    ASSERT_EQ(KPAD__Read_HLE(1, kStatus, 4), 1u);
    EXPECT_FLOAT_EQ(F32(kStatus + 84), 1.0f) << read;
    EXPECT_FLOAT_EQ(F32(kStatus + 88), 0.0f) << read;
  }
  EXPECT_FLOAT_EQ(F32(kStatus + 12), 0.0f);
  EXPECT_FLOAT_EQ(F32(kStatus + 16), -1.0f);
  EXPECT_FLOAT_EQ(F32(kStatus + 24), 1.0f) << "|acc|";
  EXPECT_FLOAT_EQ(F32(kStatus + 28), 0.0f) << "no change since the last read";
  for (uint32_t at = 32; at < 84; at += 4) EXPECT_EQ(U32(kStatus + at), 0u) << at;
  EXPECT_EQ(U8(kStatus + 92), 0) << "device";
  EXPECT_EQ(U8(kStatus + 93), 0) << "error";
  EXPECT_EQ(U8(kStatus + 94), 0) << "pointer";
  EXPECT_EQ(U8(kStatus + 95), 2) << "format";
  for (uint32_t at = 96; at < 132; at += 4) EXPECT_EQ(U32(kStatus + at), 0u) << at;
  EXPECT_EQ(U8(kStatus + 132), 0xAA) << "one record only";
  EXPECT_EQ(FrameInputFake::Get().filterCalls, 0) << "frame input is the game's input as latched";
}

TEST_F(KpadReplacements, TheVerticalFollowsGravityNearRest) {
  // The vertical's target is (-y, -z) of the acceleration: (0.707, 0.707) for this tilt and (1, 0)
  // for a remote lying still.
  KpadSample tilted = Still();
  tilted.acc[1] = -0.70710678f;
  tilted.acc[2] = -0.70710678f;
  FrameInput(tilted);
  ASSERT_EQ(KPAD__Read_HLE(0, kStatus, 1), 1u);
  const float x = F32(kStatus + 84);
  const float y = F32(kStatus + 88);
  EXPECT_NEAR(std::hypot(x, y), 1.0f, 1e-6f);
  EXPECT_NEAR(x, y, 1e-6f) << "from nothing, straight to the target (0.707, 0.707)";
  FrameInput(Still());
  ASSERT_EQ(KPAD__Read_HLE(0, kStatus, 1), 1u);
  // Only the first read jumps to its target. Later ones move part of the way, so the test checks a
  // direction and not an exact value.
  EXPECT_GT(F32(kStatus + 84), x) << "eased back towards (1, 0)";
  EXPECT_LT(F32(kStatus + 88), y);
  // A swing of 2 g or more leaves it alone.
  const float before = F32(kStatus + 84);
  KpadSample swing = Still();
  // The acceleration is now (2, -1, 0), with a length of about 2.24, which is over the limit.
  swing.acc[0] = 2.0f;
  FrameInput(swing);
  ASSERT_EQ(KPAD__Read_HLE(0, kStatus, 1), 1u);
  EXPECT_EQ(F32(kStatus + 84), before);
}

TEST_F(KpadReplacements, ClassicController) {
  KpadSample sample = Still();
  sample.hasClassic = 1;
  // Two buttons are held so that one can be let go later while the other stays down.
  sample.classicHold = WiiRemoteInput::kClassicA | WiiRemoteInput::kClassicL;
  sample.classicSticks[0] = 0.5f;
  sample.classicSticks[3] = -1.0f;
  sample.classicTriggerL = 255;
  FrameInput(sample, 3);
  ASSERT_EQ(KPAD__Read_HLE(0, kStatus, 1), 1u);
  EXPECT_EQ(U8(kStatus + 92), 2);
  EXPECT_EQ(U8(kStatus + 95), 8);
  EXPECT_EQ(U32(kStatus + 96), sample.classicHold);
  EXPECT_EQ(U32(kStatus + 100), sample.classicHold) << "pressed";
  // The four stick values start at offset 108, so index 3 is at 108 + 12 = 120. The triggers
  // follow, scaled so that 255 becomes 1.0.
  EXPECT_FLOAT_EQ(F32(kStatus + 108), 0.5f);
  EXPECT_FLOAT_EQ(F32(kStatus + 120), -1.0f);
  EXPECT_FLOAT_EQ(F32(kStatus + 124), 1.0f) << "L";
  EXPECT_FLOAT_EQ(F32(kStatus + 128), 0.0f) << "R";
  // Dropping L and keeping A must report L alone as released and nothing as pressed.
  sample.classicHold = WiiRemoteInput::kClassicA;
  FrameInput(sample, 3);
  ASSERT_EQ(KPAD__Read_HLE(0, kStatus, 1), 1u);
  EXPECT_EQ(U32(kStatus + 100), 0u);
  EXPECT_EQ(U32(kStatus + 104), WiiRemoteInput::kClassicL) << "released";
}

TEST_F(KpadReplacements, Nunchuk) {
  KpadSample sample = Still();
  sample.hasNunchuk = 1;
  sample.nunchukStick[0] = -0.5f;
  sample.nunchukStick[1] = 0.25f;
  sample.nunchukAcc[0] = 0.0f;
  // 0.36 + 0.64 = 1, so the length is 1. The change from (0, 0, 0) is also 1, which gives offsets
  // 116 and 120 the same value.
  sample.nunchukAcc[1] = -0.6f;
  sample.nunchukAcc[2] = 0.8f;
  FrameInput(sample, 2);
  Fill(kStatus, KpadHle::kStatusSize);
  ASSERT_EQ(KPAD__Read_HLE(0, kStatus, 1), 1u);
  EXPECT_EQ(U8(kStatus + 92), 1);
  EXPECT_EQ(U8(kStatus + 95), 5);
  // The Nunchuk's fields start at offset 96, where the Classic Controller's buttons lie in the
  // other layout. They end at 124, so the rest of the record keeps its fill.
  EXPECT_FLOAT_EQ(F32(kStatus + 96), -0.5f);
  EXPECT_FLOAT_EQ(F32(kStatus + 100), 0.25f);
  EXPECT_FLOAT_EQ(F32(kStatus + 108), -0.6f);
  EXPECT_FLOAT_EQ(F32(kStatus + 116), 1.0f) << "|acc|";
  EXPECT_FLOAT_EQ(F32(kStatus + 120), 1.0f) << "change since a Nunchuk at rest (0, 0, 0)";
  EXPECT_EQ(U32(kStatus + 124), 0xAAAAAAAAu) << "the last 8 bytes are not written";
  EXPECT_EQ(U32(kStatus + 128), 0xAAAAAAAAu);
}

// A read without a sample returns 0 but still clears the three button words and marks the error
// byte with 0xFF. Other fields, such as the format at 95, keep their old contents, so a caller
// must look at the result or the error byte.
TEST_F(KpadReplacements, WithoutASample) {
  FrameInputFake::Get().active = true;  // and no remote latched
  Fill(kStatus, KpadHle::kStatusSize);
  ASSERT_EQ(KPAD__ReadEx_HLE(2, kStatus, 1, kWord), 0u);
  for (uint32_t at = 0; at < 12; at += 4) EXPECT_EQ(U32(kStatus + at), 0u);
  EXPECT_EQ(U32(kStatus + 12), 0xAAAAAAAAu) << "nothing else";
  EXPECT_EQ(U8(kStatus + 92), 0);
  EXPECT_EQ(U8(kStatus + 93), 0xFF);
  EXPECT_EQ(U8(kStatus + 94), 0);
  EXPECT_EQ(U8(kStatus + 95), 0xAA);
  EXPECT_EQ(static_cast<int32_t>(U32(kWord)), -2);

  FrameInput(Still());
  ASSERT_EQ(KPAD__ReadEx_HLE(2, kStatus, 1, kWord), 1u);
  EXPECT_EQ(U32(kWord), 0u);
  EXPECT_FLOAT_EQ(F32(kStatus + 28), 0.0f) << "the reset left (0, -1, 0) as the last acceleration";

  // Channel 4, a null buffer and a count of 0 are each refused with 0. A null result address is
  // accepted, since that output is optional, while a buffer that is neither null nor mapped
  // throws.
  EXPECT_EQ(KPAD__Read_HLE(4, kStatus, 1), 0u);
  EXPECT_EQ(KPAD__Read_HLE(0, 0, 1), 0u);
  EXPECT_EQ(KPAD__Read_HLE(0, kStatus, 0), 0u);
  EXPECT_EQ(KPAD__ReadEx_HLE(0, kStatus, 1, 0), 1u);
  EXPECT_THROW(KPAD__Read_HLE(0, kUnmapped, 1), Memory::AccessViolation);
}

// The local road: the LAN menu's filter, the start-up screen's notice and
// the overlay's input block.
TEST_F(KpadReplacements, LocalSamplesPassTheMenuAndTheBlock) {
  Script("0:TWO:1000");
  FrameInputFake::Get().startupScreen = true;
  ASSERT_EQ(KPAD__Read_HLE(0, kStatus, 1), 1u);
  // The notice count rises by one on each read while the start-up screen shows. It reaches 2 on
  // the blocked read too, so the notice must come before the buttons are cleared.
  EXPECT_EQ(FrameInputFake::Get().strapNotices, 1);
  InputBindings::SetInputBlocked(true);
  ASSERT_EQ(KPAD__Read_HLE(0, kStatus, 1), 1u);
  EXPECT_EQ(U32(kStatus), 0u) << "blocked";
  EXPECT_FLOAT_EQ(F32(kStatus + 16), -1.0f) << "the acceleration stays";
  EXPECT_EQ(FrameInputFake::Get().strapNotices, 2) << "told before the block";
  FrameInputFake::Get().startupScreen = false;
  ASSERT_EQ(KPAD__Read_HLE(0, kStatus, 1), 1u);
  EXPECT_EQ(FrameInputFake::Get().strapNotices, 2);
}

TEST_F(KpadReplacements, UnifiedStatus) {
  KpadSample sample = Still();
  sample.hold = 0x1234;
  sample.acc[0] = 0.5f;
  sample.acc[1] = -1.0f;
  sample.acc[2] = -0.25f;
  FrameInput(sample);
  // Room for 17 entries is filled although 16 is the limit, so the last one acts as a guard.
  Fill(kBuffer, 17 * KpadHle::kUnifiedStatusSize);
  // The request for 40 is cut to 16, and each of those entries repeats the same sample. The return
  // value is 1, not the number of entries.
  ASSERT_EQ(KPAD__GetUnifiedWpadStatus_HLE(0, kBuffer, 40), 1u);
  for (uint32_t entry = 0; entry < 16; ++entry) {
    const uint32_t at = kBuffer + entry * KpadHle::kUnifiedStatusSize;
    EXPECT_EQ(U16(at + 0), 0x1234) << entry;
    EXPECT_EQ(U16(at + 2), 462) << entry;  // 512 - 100 x
    EXPECT_EQ(U16(at + 4), 487) << entry;  // 512 + 100 z
    EXPECT_EQ(U16(at + 6), 612) << entry;  // 512 - 100 y
    // Four pointer slots of 8 bytes run from offset 8 up to 40. Without a pointer each holds 1023
    // for both coordinates and a zero word.
    for (uint32_t pointer = 0; pointer < 4; ++pointer) {
      EXPECT_EQ(U16(at + 8 + 8 * pointer), 1023);
      EXPECT_EQ(U16(at + 10 + 8 * pointer), 1023);
      EXPECT_EQ(U32(at + 12 + 8 * pointer), 0u);
    }
    EXPECT_EQ(U8(at + 40), 0);
    EXPECT_EQ(U8(at + 41), 0);
    for (uint32_t b = 42; b < 54; ++b) EXPECT_EQ(U8(at + b), 0) << b;
    EXPECT_EQ(U8(at + 54), 2);
    EXPECT_EQ(U8(at + 55), 0);
  }
  EXPECT_EQ(U32(kBuffer + 16 * KpadHle::kUnifiedStatusSize), 0xAAAAAAAAu) << "16 entries at most";

  // Without a remote: still 16 entries, each saying so.
  FrameInputFake::Get().sample.reset();
  // The result is 0, yet the entries are written, with cleared buttons and error 0xFF, so a game
  // that ignores the result does not see old input.
  ASSERT_EQ(KPAD__GetUnifiedWpadStatus_HLE(0, kBuffer, 40), 0u);
  for (uint32_t entry = 0; entry < 16; ++entry) {
    const uint32_t at = kBuffer + entry * KpadHle::kUnifiedStatusSize;
    EXPECT_EQ(U16(at), 0) << entry;
    EXPECT_EQ(U8(at + 41), 0xFF) << entry;
    EXPECT_EQ(U8(at + 54), 2) << entry;
  }
  EXPECT_EQ(KPAD__GetUnifiedWpadStatus_HLE(4, kBuffer, 1), 0u);
  EXPECT_EQ(KPAD__GetUnifiedWpadStatus_HLE(0, 0, 1), 0u);
  EXPECT_EQ(KPAD__GetUnifiedWpadStatus_HLE(0, kBuffer, 0), 0u);
}

TEST_F(KpadReplacements, UnifiedStatusOfAttachments) {
  KpadSample sample = Still();
  // 512 + 100 * 20 = 2512, which is cut to the upper limit of 1023.
  sample.acc[1] = -20.0f;  // beyond the scale: clamped
  sample.hasNunchuk = 1;
  sample.nunchukStick[0] = 1.0f;
  // 128 - 100 * 2 = -72, which is cut to 0 and must not wrap round in the byte.
  sample.nunchukStick[1] = -2.0f;
  sample.nunchukAcc[0] = -1.0f;
  // Ordinary limit comparisons are false for this value, and converting it to an integer is
  // undefined in C++, so it needs its own path to 0.
  sample.nunchukAcc[1] = std::nanf("");  // a bad sample from a peer
  sample.nunchukAcc[2] = 0.5f;
  FrameInput(sample, 2);
  ASSERT_EQ(KPAD__GetUnifiedWpadStatus_HLE(0, kBuffer, 1), 1u);
  EXPECT_EQ(U16(kBuffer + 6), 1023);
  EXPECT_EQ(U8(kBuffer + 40), 1);
  EXPECT_EQ(U8(kBuffer + 42), 228);  // 128 + 100 x
  EXPECT_EQ(U8(kBuffer + 43), 0);    // clamped
  // The order is x, z, y, as for the remote itself: 512 + 100 = 612, then 512 + 50 = 562, then the
  // invalid y.
  EXPECT_EQ(U16(kBuffer + 44), 612);
  EXPECT_EQ(U16(kBuffer + 46), 562);
  EXPECT_EQ(U16(kBuffer + 48), 0) << "not a number";
  EXPECT_EQ(U8(kBuffer + 54), 5);

  sample = Still();
  sample.hasClassic = 1;
  // The field is 16 bits wide, so the bit above them is lost and 0x8001 remains.
  sample.classicHold = 0x18001;
  // This layout takes the raw stick integers, not the floats. As a 16-bit word, -512 reads back as
  // 0xFE00; index 3 lies at 44 + 6 = 50.
  sample.classicSticksRaw[0] = -512;
  sample.classicSticksRaw[3] = 511;
  sample.classicTriggerL = 255;
  FrameInput(sample, 3);
  ASSERT_EQ(KPAD__GetUnifiedWpadStatus_HLE(0, kBuffer, 1), 1u);
  EXPECT_EQ(U8(kBuffer + 40), 2);
  EXPECT_EQ(U16(kBuffer + 42), 0x8001);
  EXPECT_EQ(U16(kBuffer + 44), 0xFE00);
  EXPECT_EQ(U16(kBuffer + 50), 511);
  EXPECT_EQ(U8(kBuffer + 52), 255);
  EXPECT_EQ(U8(kBuffer + 53), 0);
  EXPECT_EQ(U8(kBuffer + 54), 8);
}

TEST_F(KpadReplacements, Probe) {
  EXPECT_EQ(WPADProbe_HLE(5, kWord), KpadHle::kWpadInvalid);
  // Locally: port 0's virtual remote, no controller on port 1.
  Memory::Write32(kWord, 0xAAAAAAAA);
  EXPECT_EQ(WPADProbe_HLE(0, kWord), 0);
  EXPECT_EQ(U32(kWord), 0u);
  // The pattern is written again so that the zero after a failed probe is known to come from that
  // probe.
  Memory::Write32(kWord, 0xAAAAAAAA);
  EXPECT_EQ(WPADProbe_HLE(1, kWord), KpadHle::kWpadNoController);
  EXPECT_EQ(U32(kWord), 0u);
  // The type output may be null; the result is the same.
  EXPECT_EQ(WPADProbe_HLE(1, 0), KpadHle::kWpadNoController);
  ConnectRemote(wii_test::kNunchukName);
  EXPECT_EQ(WPADProbe_HLE(0, kWord), 0);
  EXPECT_EQ(U32(kWord), 1u);
  // From frame input.
  const struct {
    uint8_t kind;
    uint32_t type;
  } kinds[] = {{1, 0}, {2, 1}, {3, 2}};
  // The reported type is the latched kind less one. Channel 3 has no local controller, so these
  // answers must come from frame input.
  for (const auto& k : kinds) {
    FrameInput(Still(), k.kind);
    EXPECT_EQ(WPADProbe_HLE(3, kWord), 0);
    EXPECT_EQ(U32(kWord), k.type);
  }
  FrameInputFake::Get().sample.reset();
  Memory::Write32(kWord, 0xAAAAAAAA);
  EXPECT_EQ(WPADProbe_HLE(3, kWord), KpadHle::kWpadNoController);
  EXPECT_EQ(U32(kWord), 0u);
}

TEST_F(KpadReplacements, AsynchronousCallsAnswerAtOnce) {
  EXPECT_EQ(WPADGetInfoAsync_HLE(5, kWord, kCallback), KpadHle::kWpadInvalid);
  // The callback has already run when the call returns. It gets the channel in r3 and the call's
  // own result in r4, for failures too.
  ASSERT_EQ(g_callbackCalls.size(), 1u);
  EXPECT_EQ(g_callbackCalls[0][0], 5u);
  EXPECT_EQ(static_cast<int32_t>(g_callbackCalls[0][1]), -6);
  EXPECT_EQ(WPADControlLed_HLE(1, 3, kCallback), KpadHle::kWpadNoController);
  ASSERT_EQ(g_callbackCalls.size(), 2u);
  EXPECT_EQ(static_cast<int32_t>(g_callbackCalls[1][1]), -1);
  EXPECT_EQ(WPADGetInfoAsync_HLE(1, kWord, 0), KpadHle::kWpadNoController);
  // An address that is not in the function registry is skipped without changing the result, so the
  // count of calls stays at 2.
  EXPECT_EQ(WPADGetInfoAsync_HLE(1, kWord, kCallback + 4), KpadHle::kWpadNoController) << "not registered";
  EXPECT_EQ(g_callbackCalls.size(), 2u);
}

TEST_F(KpadReplacements, WpadState) {
  EXPECT_EQ(WPADGetStatus_HLE(), 0);
  // Before initialisation the format calls answer "not ready" even for a valid channel. Afterwards
  // reading works, while setting fails for lack of a controller. The order of these lines is
  // therefore part of the test.
  EXPECT_EQ(WPADGetDataFormat_HLE(0), KpadHle::kWpadNotReady);
  EXPECT_EQ(WPADSetDataFormat_HLE(0, 5), KpadHle::kWpadNotReady);
  EXPECT_EQ(WPADInitSub_HLE(), 0);
  EXPECT_EQ(WPADGetStatus_HLE(), 3);
  EXPECT_EQ(WPADGetDataFormat_HLE(0), 0);
  EXPECT_EQ(WPADSetDataFormat_HLE(0, 5), KpadHle::kWpadNoController);
  EXPECT_EQ(WPADGetDataFormat_HLE(4), KpadHle::kWpadInvalid);
  EXPECT_EQ(WPADSetDataFormat_HLE(4, 5), KpadHle::kWpadInvalid);
  EXPECT_EQ(WPADInit_HLE(), 0);
  EXPECT_EQ(WUDGetStatus_HLE(), 3);
  EXPECT_EQ(WPADGetDpdSensitivity_HLE(), 3);
  // The motor call gives no result to check; it just has to return.
  WPADControlMotor_HLE(0, 1);
}

TEST_F(KpadReplacements, SimpleSyncQueuesTheDeviceCallback) {
  // The setter returns the callback it replaces: 0 here, and kCallback + 4 at the second call.
  EXPECT_EQ(WPADSetSyncDeviceCallback_HLE(kCallback + 4), 0u);
  EXPECT_EQ(WPADStopSimpleSync_HLE(), 1) << "not running";
  EXPECT_EQ(WPADStartSimpleSync_HLE(), 1);
  EXPECT_EQ(WPADStartSimpleSync_HLE(), 0) << "already running";
  // This stop ends a running sync with the unregistered callback set, and it succeeds without
  // queueing anything.
  EXPECT_EQ(WPADStopSimpleSync_HLE(), 1);
  EXPECT_TRUE(FrameInputFake::Get().queued.empty()) << "an unregistered callback is not queued";
  EXPECT_EQ(WPADSetSyncDeviceCallback_HLE(kCallback), kCallback + 4);
  EXPECT_EQ(WPADStartSimpleSync_HLE(), 1);
  EXPECT_EQ(WPADStopSimpleSync_HLE(), 1);
  ASSERT_EQ(FrameInputFake::Get().queued.size(), 1u);
  // The queued call carries r3 = 1 and r4 = 0.
  EXPECT_EQ(FrameInputFake::Get().queued[0], (std::array<uint32_t, 3>{kCallback, 1, 0}));
  EXPECT_TRUE(g_callbackCalls.empty()) << "queued, not called";
}

}  // namespace
