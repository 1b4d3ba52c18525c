/*
 * Answers a Wii title's KPAD, WPAD and WUD calls on the host. Sample reads go through ReadSample,
 * which takes LAN play's latched frame input while that is active and the live Wii-remote layer
 * otherwise. KPAD__Read_HLE then writes one record with button edges and motion derived from
 * g_channels, while the unified read writes raw-style entries and keeps no history. The WPAD calls
 * work from g_wpad, a few flags and one guest callback address, and mostly return fixed results.
 * Requests with a callback finish within the call itself, except that stopping a sync queues its
 * callback.
 */
#include "runtime/input/kpad_hle.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/dispatch.h"
#include "runtime/cpu/memory.h"
#include "runtime/cpu/registry.h"
#include "runtime/input/input_bindings.h"
#include "runtime/input/input_hooks.h"
#include "runtime/input/wii_remote_input.h"

namespace {

using KpadHle::kChannels;
using WiiRemoteInput::KpadSample;

// Device bytes and data formats of the SDK.
constexpr uint8_t kDeviceCore = 0;
constexpr uint8_t kDeviceNunchuk = 1;
constexpr uint8_t kDeviceClassic = 2;
constexpr uint8_t kFormatCore = 2;
constexpr uint8_t kFormatNunchuk = 5;
constexpr uint8_t kFormatClassic = 8;
constexpr uint8_t kErrorNone = 0;
constexpr uint8_t kErrorNoSample = 0xFF;

// Confirming buttons of the start-up screen: TWO and A.
constexpr uint32_t kStrapConfirmButtons = WiiRemoteInput::kButtonTwo | WiiRemoteInput::kButtonA;

// What one channel carries from one KPAD__Read_HLE to the next, so that edges, acceleration
// changes and the eased vertical can be worked out. Only that read and its helpers use it.
struct Channel {
  uint32_t previousHold = 0;
  uint32_t previousClassicHold = 0;
  std::array<float, 3> previousAcc{};
  std::array<float, 3> previousNunchukAcc{};
  std::array<float, 2> vertical{};
};

struct Wpad {
  bool initialised = false;
  bool subInitialised = false;
  bool simpleSyncRunning = false;
  // Guest address of the callback, 0 for none. It is checked when a sync stops, not when it is
  // set.
  uint32_t syncDeviceCallback = 0;
};

std::array<Channel, kChannels> g_channels;
Wpad g_wpad;

// Puts a channel at rest after a failed read. The next sample is then measured against a remote
// lying still: an acceleration of (0, -1, 0) gives a change of 0, and a button already down counts
// as newly pressed.
void ResetChannel(Channel& channel) {
  channel.previousHold = 0;
  channel.previousClassicHold = 0;
  channel.previousAcc = {0.0f, -1.0f, 0.0f};
  channel.previousNunchukAcc = {0.0f, -1.0f, 0.0f};
  channel.vertical = {1.0f, 0.0f};
}

uint8_t DeviceOf(const KpadSample& sample) {
  if (sample.hasClassic != 0) return kDeviceClassic;
  return sample.hasNunchuk != 0 ? kDeviceNunchuk : kDeviceCore;
}

uint8_t FormatOf(const KpadSample& sample) {
  if (sample.hasClassic != 0) return kFormatClassic;
  return sample.hasNunchuk != 0 ? kFormatNunchuk : kFormatCore;
}

float Length(float x, float y, float z) { return std::sqrt(x * x + y * y + z * z); }

// The attachment's type for WPADProbe from a remote's kind.
uint32_t ProbeType(uint8_t kind) {
  if (kind == WiiRemoteInput::kRemoteClassic) return 2;
  return kind == WiiRemoteInput::kRemoteNunchuk ? 1 : 0;
}

// A value in [0, max], truncated; not a number (a bad LAN-play sample) is 0.
uint32_t ClampTruncate(float value, float max) {
  // Written as a negation because each comparison with NaN is false, so NaN leaves here too.
  // Converting NaN or a value of -1 or below to an unsigned integer would be undefined.
  if (!(value > 0.0f)) return 0;
  return static_cast<uint32_t>(std::min(value, max));
}

// Fetches one sample for either kind of read. Frame input returns early, so the filter, the
// start-up screen and the blocking below apply to live input only.
bool ReadSample(uint32_t channel, KpadSample& sample) {
  if (InputHooksCall::FrameInputActive()) {
    // Filled by the call but not needed here; WPADProbe_HLE is the one that uses it.
    uint8_t kind = 0;
    return InputHooksCall::FrameInputRemote(channel, kind, sample);
  }
  if (!WiiRemoteInput::ReadKpadSample(channel, sample)) return false;
  InputHooksCall::FilterGameInput(channel, sample);
  // Tested before the blanking below, so a confirming press counts even while input is blocked
  // from the game.
  if (InputHooksCall::StartupScreenVisible() && (sample.hold & kStrapConfirmButtons) != 0) {
    InputHooksCall::NotifyStrapInputAccepted();
  }
  if (InputBindings::InputBlocked()) {
    // The accelerations and the attachment flags stay: only buttons and
    // sticks are input the player gave.
    sample.hold = 0;
    std::fill(std::begin(sample.nunchukStick), std::end(sample.nunchukStick), 0.0f);
    sample.classicHold = 0;
    std::fill(std::begin(sample.classicSticks), std::end(sample.classicSticks), 0.0f);
    std::fill(std::begin(sample.classicSticksRaw), std::end(sample.classicSticksRaw), int16_t{0});
    sample.classicTriggerL = 0;
    sample.classicTriggerR = 0;
  }
  return true;
}

// The direction of gravity in the remote's vertical plane, eased towards
// the sample's while the remote is near rest (acceleration near 1 g).
void SmoothVertical(Channel& channel, const float acc[3]) {
  const float a = Length(acc[0], acc[1], acc[2]);
  // Zero would divide by zero below, and from 2 g up the weight would be zero or negative. The
  // negated tests turn NaN away as well, which would otherwise stay in the channel's vertical.
  if (!(a > 0.0f) || !(a < 2.0f)) return;
  // The weight peaks at 1 g and falls to 0 at 0 g and 2 g. At 1.5 g, m is 0.5 and k is 0.05 * 0.25
  // = 0.0125, a quarter of the full 0.05.
  const float m = a <= 1.0f ? a : 2.0f - a;
  const float k = 0.05f * m * m;
  // A unit vector: x and y fold into one length, z stays apart with its sign turned. At rest, (0,
  // -1, 0) gives (1, 0).
  const float target[2] = {std::sqrt(acc[0] * acc[0] + acc[1] * acc[1]) / a, -acc[2] / a};
  std::array<float, 2> v = channel.vertical;
  // Three small steps per sample, each scaled back to unit length. At 1 g they close about 14% of
  // a small gap (1 - 0.95^3). From the (0, 0) of process start the first step lands on the target
  // itself, since scaling k * target to unit length gives the target.
  for (int i = 0; i < 3; ++i) {
    const std::array<float, 2> next = {v[0] + k * (target[0] - v[0]), v[1] + k * (target[1] - v[1])};
    const float length = std::sqrt(next[0] * next[0] + next[1] * next[1]);
    if (!(length > 0.0f)) break;
    v = {next[0] / length, next[1] / length};
  }
  channel.vertical = v;
}

void WriteF32(uint32_t address, float value) { Memory::WriteFloat32(address, static_cast<double>(value)); }

void WriteFloats(uint32_t address, const float* values, size_t count) {
  for (size_t i = 0; i < count; ++i) WriteF32(address + 4 * static_cast<uint32_t>(i), values[i]);
}

// Fills the 132 bytes of a record from a valid sample. The channel's previous values must stay
// untouched until the edges and changes that use them are written, which is why they are updated
// last.
void WriteStatus(uint32_t status, Channel& channel, const KpadSample& sample) {
  Memory::Write32(status + 0, sample.hold);
  // Newly pressed, then newly released. With 0x3 held before and 0x6 now, pressed is 0x4 and
  // released is 0x1.
  Memory::Write32(status + 4, sample.hold & ~channel.previousHold);
  Memory::Write32(status + 8, channel.previousHold & ~sample.hold);
  const float* acc = sample.acc;
  WriteFloats(status + 12, acc, 3);
  WriteF32(status + 24, Length(acc[0], acc[1], acc[2]));
  // The length of the change, not the change of the length: turning a still remote shows up here
  // although its acceleration stays at 1 g.
  WriteF32(status + 28,
           Length(acc[0] - channel.previousAcc[0], acc[1] - channel.previousAcc[1], acc[2] - channel.previousAcc[2]));
  // Pointing, distance and horizon are not produced.
  for (uint32_t i = 0; i < 13; ++i) Memory::Write32(status + 32 + 4 * i, 0);
  // Runs before the write below, so the record holds the vertical that already includes this
  // sample.
  SmoothVertical(channel, acc);
  WriteFloats(status + 84, channel.vertical.data(), 2);
  Memory::Write8(status + 92, DeviceOf(sample));
  Memory::Write8(status + 93, kErrorNone);
  Memory::Write8(status + 94, 0);
  Memory::Write8(status + 95, FormatOf(sample));

  const uint32_t extension = status + 96;
  // The Classic Controller is tested first, in the same order as DeviceOf and FormatOf, so the
  // layout written here agrees with the bytes at 92 and 95.
  if (sample.hasClassic != 0) {
    Memory::Write32(extension + 0, sample.classicHold);
    Memory::Write32(extension + 4, sample.classicHold & ~channel.previousClassicHold);
    Memory::Write32(extension + 8, channel.previousClassicHold & ~sample.classicHold);
    WriteFloats(extension + 12, sample.classicSticks, 4);
    WriteF32(extension + 28, sample.classicTriggerL / 255.0f);
    WriteF32(extension + 32, sample.classicTriggerR / 255.0f);
    // Changes only on samples with a Classic Controller, so its edges are taken against the last
    // such sample since the channel was reset.
    channel.previousClassicHold = sample.classicHold;
  } else if (sample.hasNunchuk != 0) {
    const float* n = sample.nunchukAcc;
    const std::array<float, 3>& p = channel.previousNunchukAcc;
    WriteFloats(extension + 0, sample.nunchukStick, 2);
    WriteFloats(extension + 8, n, 3);
    WriteF32(extension + 20, Length(n[0], n[1], n[2]));
    WriteF32(extension + 24, Length(n[0] - p[0], n[1] - p[1], n[2] - p[2]));
    channel.previousNunchukAcc = {n[0], n[1], n[2]};
  } else {
    // Clears the whole 36-byte extension, so no values of an attachment from an earlier read stay
    // in the record.
    for (uint32_t i = 0; i < 9; ++i) Memory::Write32(extension + 4 * i, 0);
  }
  channel.previousHold = sample.hold;
  channel.previousAcc = {acc[0], acc[1], acc[2]};
}

// Writes one 56-byte entry without touching any channel state. A null sample gives an entry whose
// error byte marks it as empty.
void WriteUnifiedEntry(uint32_t entry, const KpadSample* sample) {
  // Clears all 14 words first; fields not set below therefore read as 0 whatever the buffer held.
  for (uint32_t i = 0; i < KpadHle::kUnifiedStatusSize; i += 4) Memory::Write32(entry + i, 0);
  for (uint32_t pointer = 0; pointer < 4; ++pointer) {
    Memory::Write16(entry + 8 + 8 * pointer, 1023);
    Memory::Write16(entry + 10 + 8 * pointer, 1023);
  }
  if (sample == nullptr) {
    Memory::Write8(entry + 41, kErrorNoSample);
    Memory::Write8(entry + 54, kFormatCore);
    return;
  }
  const float* acc = sample->acc;
  Memory::Write16(entry + 0, static_cast<uint16_t>(sample->hold));
  // Floats become counts around 512 at 100 per g, stored in the order x, z, y. A remote at rest
  // with (0, -1, 0) gives 512, 512 and 612. The clamp acts past about 5.1 g, where the value would
  // exceed 1023.
  Memory::Write16(entry + 2, static_cast<uint16_t>(ClampTruncate(512.0f - 100.0f * acc[0], 1023.0f)));
  Memory::Write16(entry + 4, static_cast<uint16_t>(ClampTruncate(512.0f + 100.0f * acc[2], 1023.0f)));
  Memory::Write16(entry + 6, static_cast<uint16_t>(ClampTruncate(512.0f - 100.0f * acc[1], 1023.0f)));
  Memory::Write8(entry + 40, DeviceOf(*sample));
  Memory::Write8(entry + 41, kErrorNone);
  // The longest extension, the Classic Controller's, takes 12 bytes (42 to 53) and so ends just
  // before the format byte at 54.
  const uint32_t extension = entry + 42;
  if (sample->hasClassic != 0) {
    Memory::Write16(extension + 0, static_cast<uint16_t>(sample->classicHold));
    for (uint32_t i = 0; i < 4; ++i) {
      Memory::Write16(extension + 2 + 2 * i, static_cast<uint16_t>(sample->classicSticksRaw[i]));
    }
    Memory::Write8(extension + 10, sample->classicTriggerL);
    Memory::Write8(extension + 11, sample->classicTriggerR);
  } else if (sample->hasNunchuk != 0) {
    const float* n = sample->nunchukAcc;
    // Full deflection of 1 gives 228, the centre 128 and -1 gives 28; the clamp keeps larger
    // values within the byte.
    Memory::Write8(extension + 0,
                   static_cast<uint8_t>(ClampTruncate(128.0f + 100.0f * sample->nunchukStick[0], 255.0f)));
    Memory::Write8(extension + 1,
                   static_cast<uint8_t>(ClampTruncate(128.0f + 100.0f * sample->nunchukStick[1], 255.0f)));
    Memory::Write16(extension + 2, static_cast<uint16_t>(ClampTruncate(512.0f - 100.0f * n[0], 1023.0f)));
    Memory::Write16(extension + 4, static_cast<uint16_t>(ClampTruncate(512.0f + 100.0f * n[2], 1023.0f)));
    Memory::Write16(extension + 6, static_cast<uint16_t>(ClampTruncate(512.0f - 100.0f * n[1], 1023.0f)));
  }
  Memory::Write8(entry + 54, FormatOf(*sample));
}

// A guest function the registry can call.
bool Resolves(uint32_t address) {
  const TranslatedFunctionInfo* info = FindByAddressPtr(address);
  return info != nullptr && info->cpuEntry != nullptr;
}

// Answers an asynchronous request at once: the callback runs now with
// (channel, result).
int32_t CompleteAsync(uint32_t channel, uint32_t callback) {
  // The result depends on the channel number alone and is returned whether or not a callback runs.
  const int32_t result = channel < kChannels ? KpadHle::kWpadNoController : KpadHle::kWpadInvalid;
  if (callback == 0 || !Resolves(callback)) return result;
  CpuContext* ctx = GetPersistentCpuContext();
  // The callback finds its arguments in r3 and r4, as in a guest call; a result of -1 travels as
  // 0xFFFFFFFF.
  ctx->gpr[3] = channel;
  ctx->gpr[4] = static_cast<uint32_t>(result);
  InvokeIndirectCpu(callback, ctx);
  return result;
}

}  // namespace

namespace KpadHle {
void ResetForTesting() {
  // Plain zeros, unlike the resting values of ResetChannel.
  g_channels = {};
  g_wpad = Wpad{};
}
}  // namespace KpadHle

uint32_t KPAD__Read_HLE(uint32_t channel, uint32_t status, uint32_t length) {
  if (channel >= kChannels || status == 0 || length == 0) return 0;
  Channel& state = g_channels[channel];
  KpadSample sample{};
  if (!ReadSample(channel, sample)) {
    // Only the three button words and bytes 92 to 94 are written on failure. The rest of the
    // record keeps what the guest had there, so the error byte must be looked at first.
    for (uint32_t i = 0; i < 12; i += 4) Memory::Write32(status + i, 0);
    Memory::Write8(status + 92, kDeviceCore);
    Memory::Write8(status + 93, kErrorNoSample);
    Memory::Write8(status + 94, 0);
    ResetChannel(state);
    return 0;
  }
  WriteStatus(status, state, sample);
  return 1;
}

uint32_t KPAD__ReadEx_HLE(uint32_t channel, uint32_t status, uint32_t length, uint32_t error) {
  const uint32_t count = KPAD__Read_HLE(channel, status, length);
  // Maps 1 to 0, and 0 to -2 through unsigned wrap-around (0xFFFFFFFE). It is also written when
  // the read was refused for a bad channel, a null record or no room.
  if (error != 0) Memory::Write32(error, count * 2 - 2);
  return count;
}

// Takes one sample and copies it into each entry. g_channels is left alone, so a call between two
// KPAD reads costs them no button edge.
uint32_t KPAD__GetUnifiedWpadStatus_HLE(uint32_t channel, uint32_t buffer, uint32_t count) {
  if (channel >= kChannels || buffer == 0 || count == 0) return 0;
  KpadSample sample{};
  const bool read = ReadSample(channel, sample);
  const uint32_t entries = std::min(count, KpadHle::kMaxUnifiedEntries);
  for (uint32_t i = 0; i < entries; ++i) {
    WriteUnifiedEntry(buffer + i * KpadHle::kUnifiedStatusSize, read ? &sample : nullptr);
  }
  return read ? 1 : 0;
}

int32_t WPADInit_HLE() {
  g_wpad.initialised = true;
  return 0;
}

// Sets both flags, so a title that calls only this one also counts as initialised for the status
// and format calls.
int32_t WPADInitSub_HLE() {
  if (!g_wpad.subInitialised) {
    g_wpad.subInitialised = true;
    g_wpad.initialised = true;
  }
  return 0;
}

int32_t WPADGetStatus_HLE() { return g_wpad.initialised ? 3 : 0; }

int32_t WUDGetStatus_HLE() { return 3; }

int32_t WPADGetDpdSensitivity_HLE() { return 3; }

// Returns a result code, not a format. The channel is checked before readiness, so a bad channel
// gives -6 even before initialisation.
int32_t WPADGetDataFormat_HLE(uint32_t channel) {
  if (channel >= kChannels) return KpadHle::kWpadInvalid;
  return g_wpad.initialised ? KpadHle::kWpadOk : KpadHle::kWpadNotReady;
}

int32_t WPADSetDataFormat_HLE(uint32_t channel, uint32_t /*format*/) {
  if (channel >= kChannels) return KpadHle::kWpadInvalid;
  return g_wpad.initialised ? KpadHle::kWpadNoController : KpadHle::kWpadNotReady;
}

// Looks up the remote afresh on each call and does not ask whether WPAD was initialised. While
// frame input is active it decides alone, even if a local remote is connected.
int32_t WPADProbe_HLE(uint32_t channel, uint32_t type) {
  if (channel >= kChannels) return KpadHle::kWpadInvalid;
  WiiRemoteInput::Poll();
  if (InputHooksCall::FrameInputActive()) {
    uint8_t kind = 0;
    KpadSample sample{};
    const bool present = InputHooksCall::FrameInputRemote(channel, kind, sample);
    if (type != 0) Memory::Write32(type, present ? ProbeType(kind) : 0);
    return present ? KpadHle::kWpadOk : KpadHle::kWpadNoController;
  }
  if (WiiRemoteInput::IsRemoteChannel(channel)) {
    if (type != 0) Memory::Write32(type, ProbeType(WiiRemoteInput::EffectiveKind(channel)));
    return KpadHle::kWpadOk;
  }
  if (type != 0) Memory::Write32(type, 0);
  return KpadHle::kWpadNoController;
}

void WPADControlMotor_HLE(uint32_t /*channel*/, uint32_t /*command*/) {}

int32_t WPADGetInfoAsync_HLE(uint32_t channel, uint32_t /*info*/, uint32_t callback) {
  return CompleteAsync(channel, callback);
}

int32_t WPADControlLed_HLE(uint32_t channel, uint32_t /*pattern*/, uint32_t callback) {
  return CompleteAsync(channel, callback);
}

// Returns 1 only when this call starts the sync, 0 when one was already running.
int32_t WPADStartSimpleSync_HLE() {
  if (g_wpad.simpleSyncRunning) return 0;
  g_wpad.simpleSyncRunning = true;
  return 1;
}

// Stopping reports to the callback only if a sync was running; the flag is cleared first, so a
// second stop queues nothing. The return value is 1 either way.
int32_t WPADStopSimpleSync_HLE() {
  if (g_wpad.simpleSyncRunning) {
    g_wpad.simpleSyncRunning = false;
    if (g_wpad.syncDeviceCallback != 0 && Resolves(g_wpad.syncDeviceCallback)) {
      InputHooksCall::NandQueueIosCallback(g_wpad.syncDeviceCallback, 1, 0);
    }
  }
  return 1;
}

// Hands back the replaced address, 0 if there was none, so the caller can restore it.
uint32_t WPADSetSyncDeviceCallback_HLE(uint32_t callback) {
  const uint32_t previous = g_wpad.syncDeviceCallback;
  g_wpad.syncDeviceCallback = callback;
  return previous;
}
