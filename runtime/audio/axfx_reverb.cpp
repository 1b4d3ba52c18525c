/*
 * Runs one block of samples through a chain of delay rings for each channel: early echo, optional
 * pre-delay, two parallel combs, an all-pass, a one-pole low-pass and a second all-pass. The
 * addresses and ring positions are checked first, then turned into host pointers, and only then is
 * sound rendered, so a refused record leaves its buffers and rings as they were. Ring samples are
 * read and written directly in guest memory. Positions and low-pass states are held in locals
 * during the block and written back at the end, which lets the next call carry on from there.
 */
#include "runtime/audio/axfx_reverb.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "runtime/cpu/memory.h"

namespace {

namespace ReverbStd {

// Byte offsets into the effect record. The pointer for channel c is at lines + lineStep * c, so
// kComb1 finds its three at 52, 60 and 68.
struct RingLayout {
  uint32_t lines;     // offset of the first line pointer
  uint32_t lineStep;  // between the three line pointers
  uint32_t position;
  uint32_t length;
};

// These values index kRingLayout, so both must keep the same order.
enum Ring : uint32_t { kEarly = 0, kPreDelay, kComb1, kComb2, kAllPass1, kAllPass2, kRingCount };

// A step of 4 means three adjacent pointers. The comb and all-pass rings come in interleaved
// pairs, hence 8: kComb2's pointers at 56, 64 and 72 lie between those of kComb1.
constexpr RingLayout kRingLayout[kRingCount] = {
    {0, 4, 12, 16}, {28, 4, 40, 44}, {52, 8, 76, 84}, {56, 8, 80, 88}, {108, 8, 132, 140}, {112, 8, 136, 144},
};

constexpr uint32_t kEarlyFeedback = 24;
constexpr uint32_t kComb1Coefficient = 100;
constexpr uint32_t kComb2Coefficient = 104;
constexpr uint32_t kAllPassCoefficient = 156;
constexpr uint32_t kLowPassStates = 160;  // three f32, one per channel
constexpr uint32_t kLowPassCoefficient = 172;
constexpr uint32_t kStatus = 176;
constexpr uint32_t kEarlyGain = 208;
constexpr uint32_t kReverbGain = 212;
constexpr uint32_t kSecondInputBus = 216;
constexpr uint32_t kSendBus = 220;
constexpr uint32_t kOutputGain = 224;
constexpr uint32_t kSendGain = 228;

// Two gains this build keeps at fixed guest addresses.
constexpr uint32_t kGlobalG1 = 0x80576060;
constexpr uint32_t kGlobalG2 = 0x80576064;

}  // namespace ReverbStd

constexpr uint32_t kChannels = 3;
constexpr uint32_t kBusBufferBytes = kReverbStdSamples * 4;

// A big-endian f32 or s32 array in guest memory, reached through its host
// pointer.
struct GuestWords {
  // Stays null for a bus or ring that was not resolved. The accessors do not test it, so the
  // caller has to.
  uint8_t* host = nullptr;

  // The index counts 4-byte words, not bytes. Copying through memcpy puts no alignment or aliasing
  // demands on the guest address.
  uint32_t Bits(uint32_t index) const {
    uint32_t value;
    std::memcpy(&value, host + 4 * index, 4);
    return __builtin_bswap32(value);
  }
  void SetBits(uint32_t index, uint32_t value) const {
    value = __builtin_bswap32(value);
    std::memcpy(host + 4 * index, &value, 4);
  }
  float Float(uint32_t index) const { return std::bit_cast<float>(Bits(index)); }
  void SetFloat(uint32_t index, float value) const { SetBits(index, std::bit_cast<uint32_t>(value)); }
  int32_t Int(uint32_t index) const { return static_cast<int32_t>(Bits(index)); }
  void SetInt(uint32_t index, int32_t value) const { SetBits(index, static_cast<uint32_t>(value)); }
};

float ReadFloat(uint32_t address) { return Memory::ReadFloat32(address); }

// The three buffer addresses of a bus record; false when one is 0.
bool ReadBus(uint32_t record, uint32_t (&addresses)[kChannels]) {
  // Stops at the first zero and leaves the later entries unset, so the array may be used only
  // after a true result.
  for (uint32_t c = 0; c < kChannels; ++c) {
    addresses[c] = Memory::Read32(record + 4 * c);
    if (addresses[c] == 0) return false;
  }
  return true;
}

void Resolve(const uint32_t (&addresses)[kChannels], uint64_t bytes, GuestWords (&words)[kChannels]) {
  for (uint32_t c = 0; c < kChannels; ++c) words[c].host = Memory::GetPointer(addresses[c], bytes);
}

// Converting an out-of-range float to int32_t is undefined in C++, so both limits are tested
// before the cast. 2147483647.0f rounds up to 2147483648, and the largest float below it,
// 2147483520, still converts exactly.
int32_t Saturate(float value) {
  if (value >= 2147483647.0f) return 2147483647;
  if (!(value > -2147483648.0f)) return -2147483647 - 1;  // also NaN
  return static_cast<int32_t>(value);
}

}  // namespace

void AXFXReverbStdExpCallback(uint32_t bus, uint32_t effect) {
  using namespace ReverbStd;
  // Checked before the status word is touched: a null or unmapped effect
  // record must not have a stray guest word rewritten.
  if (bus == 0 || effect == 0 || !Memory::Contains(effect, kReverbStdEffectBytes)) return;
  // A nonzero status skips the whole block and clears bit 1. A status of 2 becomes 0, so the next
  // call renders; a status of 3 becomes 1, and calls keep returning here until something else
  // clears it.
  const uint32_t status = Memory::Read32(effect + kStatus);
  if (status != 0) {
    Memory::Write32(effect + kStatus, status & ~2u);
    return;
  }

  // Every address is checked before any is resolved: a record the effect
  // refuses returns quietly; only a mapped-address miss raises.
  uint32_t inputAddresses[kChannels];
  // This array and the send array are filled only when their record is nonzero, and each later use
  // repeats that test.
  uint32_t secondInputAddresses[kChannels];
  uint32_t sendAddresses[kChannels];
  if (!ReadBus(bus, inputAddresses)) return;
  const uint32_t secondInputRecord = Memory::Read32(effect + kSecondInputBus);
  const uint32_t sendRecord = Memory::Read32(effect + kSendBus);
  if (secondInputRecord != 0 && !ReadBus(secondInputRecord, secondInputAddresses)) return;
  if (sendRecord != 0 && !ReadBus(sendRecord, sendAddresses)) return;

  // A pre-delay length of 0 switches that stage off, and its position and pointers are then not
  // looked at. For the other rings a length of 0 makes the callback return.
  const bool preDelayOn = Memory::Read32(effect + kRingLayout[kPreDelay].length) != 0;
  uint32_t position[kRingCount] = {};
  uint32_t length[kRingCount] = {};
  uint32_t lineAddresses[kRingCount][kChannels] = {};
  for (uint32_t r = 0; r < kRingCount; ++r) {
    if (r == kPreDelay && !preDelayOn) continue;
    const RingLayout& layout = kRingLayout[r];
    position[r] = Memory::Read32(effect + layout.position);
    length[r] = Memory::Read32(effect + layout.length);
    // A position inside the ring is what keeps the sample loop within the line, since that loop
    // wraps by testing for equality with the length.
    if (length[r] == 0 || position[r] >= length[r]) return;
    for (uint32_t c = 0; c < kChannels; ++c) {
      lineAddresses[r][c] = Memory::Read32(effect + layout.lines + layout.lineStep * c);
      if (lineAddresses[r][c] == 0) return;
    }
  }

  GuestWords input[kChannels];
  GuestWords secondInput[kChannels];
  GuestWords send[kChannels];
  GuestWords lines[kRingCount][kChannels];
  Resolve(inputAddresses, kBusBufferBytes, input);
  if (secondInputRecord != 0) Resolve(secondInputAddresses, kBusBufferBytes, secondInput);
  if (sendRecord != 0) Resolve(sendAddresses, kBusBufferBytes, send);
  for (uint32_t r = 0; r < kRingCount; ++r) {
    if (r == kPreDelay && !preDelayOn) continue;
    // The length counts f32 samples. It is widened before the multiplication so that a large value
    // cannot wrap to a small byte count.
    Resolve(lineAddresses[r], uint64_t{length[r]} * 4, lines[r]);
  }

  const float g1 = ReadFloat(kGlobalG1);
  const float g2 = ReadFloat(kGlobalG2);
  const float earlyFeedback = ReadFloat(effect + kEarlyFeedback);
  const float comb1 = ReadFloat(effect + kComb1Coefficient);
  const float comb2 = ReadFloat(effect + kComb2Coefficient);
  const float allPass = ReadFloat(effect + kAllPassCoefficient);
  const float lowPass = ReadFloat(effect + kLowPassCoefficient);
  // The low-pass weights add up to g1: with g1 = 1 and lowPass = 0.25, the new sample counts 0.75
  // and the old state 0.25.
  const float lowPassInput = g1 - lowPass;
  const float earlyGain = ReadFloat(effect + kEarlyGain) * g2;
  const float reverbGain = ReadFloat(effect + kReverbGain) * g2;
  const float outputGain = ReadFloat(effect + kOutputGain);
  const float sendGain = ReadFloat(effect + kSendGain);
  float state[kChannels];
  for (uint32_t c = 0; c < kChannels; ++c) state[c] = ReadFloat(effect + kLowPassStates + 4 * c);

  // The channels share one position per ring, so positions move on only after all three channels
  // have used the current slot.
  for (uint32_t j = 0; j < kReverbStdSamples; ++j) {
    for (uint32_t c = 0; c < kChannels; ++c) {
      int32_t in = input[c].Int(j);
      // The sum is done unsigned so that overflow wraps instead of being undefined: 2147483647 + 1
      // gives -2147483648.
      if (secondInputRecord != 0) {
        in = static_cast<int32_t>(static_cast<uint32_t>(in) + static_cast<uint32_t>(secondInput[c].Int(j)));
      }
      float x = static_cast<float>(in);

      const GuestWords& early = lines[kEarly][c];
      // The slot is read before it is overwritten, so it yields the value stored one full ring
      // length ago.
      const float e = early.Float(position[kEarly]);
      early.SetFloat(position[kEarly], std::fma(earlyFeedback, e, x));

      if (preDelayOn) {
        const GuestWords& preDelay = lines[kPreDelay][c];
        const float p = preDelay.Float(position[kPreDelay]);
        // Only the later stages get the delayed sample; the early ring above has already taken the
        // undelayed one.
        preDelay.SetFloat(position[kPreDelay], x);
        x = p;
      }

      const GuestWords& comb1Line = lines[kComb1][c];
      const float c1 = comb1Line.Float(position[kComb1]);
      comb1Line.SetFloat(position[kComb1], std::fma(comb1, c1, x));
      const GuestWords& comb2Line = lines[kComb2][c];
      const float c2 = comb2Line.Float(position[kComb2]);
      comb2Line.SetFloat(position[kComb2], std::fma(comb2, c2, x));
      // Both combs take the same x, and what is summed is their delayed values, not those just
      // stored.
      const float s = c1 + c2;

      const GuestWords& allPass1 = lines[kAllPass1][c];
      const float a = allPass1.Float(position[kAllPass1]);
      // With allPass = 0.5, a = 1 and s = 0, the ring stores v = 0.5 and the output y is 1 - 0.25
      // = 0.75.
      const float v = std::fma(allPass, a, s);
      allPass1.SetFloat(position[kAllPass1], v);
      const float y = std::fma(-allPass, v, a);

      state[c] = std::fma(y, lowPassInput, state[c] * lowPass);

      const GuestWords& allPass2 = lines[kAllPass2][c];
      const float b = allPass2.Float(position[kAllPass2]);
      const float w = std::fma(allPass, b, state[c]);
      allPass2.SetFloat(position[kAllPass2], w);
      const float z = std::fma(-allPass, w, b);

      // The early echo bypasses the combs and all-passes. The current input sample is not added
      // itself; it is heard only once it comes back out of a ring.
      const float out = std::fma(e, earlyGain, z * reverbGain);
      input[c].SetInt(j, Saturate(out * outputGain));
      // The send bus gets the same signal at its own gain, replacing what its buffer held.
      if (sendRecord != 0) send[c].SetInt(j, Saturate(out * sendGain));
    }
    for (uint32_t r = 0; r < kRingCount; ++r) {
      if (r == kPreDelay && !preDelayOn) continue;
      if (++position[r] == length[r]) position[r] = 0;
    }
  }

  for (uint32_t r = 0; r < kRingCount; ++r) {
    if (r == kPreDelay && !preDelayOn) continue;
    Memory::Write32(effect + kRingLayout[r].position, position[r]);
  }
  for (uint32_t c = 0; c < kChannels; ++c)
    Memory::WriteFloat32(effect + kLowPassStates + 4 * c, static_cast<double>(state[c]));
}
