// The voice pass (command 3): walks the game's voice list and renders each
// running voice into the mix buffers, one 32-sample sub-frame at a time.
#include "runtime/audio/ax_voice.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "runtime/audio/ax_accelerator.h"
#include "runtime/audio/ax_executor.h"
#include "runtime/audio/ax_instance.h"

namespace AxDspHle {
namespace {

constexpr uint32_t kSubFrames = 5;
constexpr uint32_t kSubFrameSamples = 32;
constexpr uint32_t kUpdateEntries = 32;  // two words each: record word index, value
constexpr uint32_t kLogEvery = 500;

// A guest ratio may ask for up to 65,536 input samples per output sample,
// which would keep the emulation thread decoding for seconds per frame.
// Sixteen input samples per output (four octaves up) is far beyond any real
// pitch and bounds a frame's work.
constexpr uint64_t kMaxResampleRatio = 0x00100000;

// Volume, step and last-sample offsets of each mix buffer, in buffer order.
struct BufferFields {
  size_t volume;
  size_t step;
  size_t last;
};
// Offsets grow by two per 16-bit field. The last samples are grouped by channel, not by bus: 82,
// 84 and 86 are the left of main, AUX A and AUX B, 88 to 92 the right, 94 to 98 the surround.
constexpr BufferFields kBufferFields[kMixBufferCount] = {
    {18, 20, 82}, {22, 24, 88}, {46, 48, 94}, {26, 28, 84}, {30, 32, 90},
    {50, 52, 96}, {34, 36, 86}, {38, 40, 92}, {42, 44, 98},
};

// Record bit of the standard mixer-control word -> AXMixControl bits.
struct ControlBit {
  uint16_t bit;
  uint32_t mix;
};
constexpr ControlBit kStandardControl[] = {
    {0x0001, 0x1},     {0x0002, 0x4},     {0x0004, 0x10},         {0x0008, 0x2 | 0x8 | 0x20},
    {0x0010, 0x40},    {0x0020, 0x100},   {0x0040, 0x80 | 0x200}, {0x0080, 0x400},
    {0x0100, 0x800},   {0x0200, 0x1000},  {0x0400, 0x4000},       {0x0800, 0x2000 | 0x8000},
    {0x1000, 0x10000}, {0x2000, 0x20000},
};

int16_t Clamp16(int64_t value) { return static_cast<int16_t>(std::clamp<int64_t>(value, -32768, 32767)); }

bool VoiceLogEnabled() {
  static const bool enabled = std::getenv("AX_VOICE_LOG") != nullptr;
  return enabled;
}

void LogVoice(const AXPBGc& pb) {
  static std::atomic<uint32_t> rendered{0};
  if ((rendered.fetch_add(1) + 1) % kLogEvery != 0) return;
  std::fprintf(stderr,
               "[audio] [axvoice] pb %04X%04X fmt %u loop %u stream %u src %u ratio %08X env %d+%d ctrl %04X "
               "main %u,%u auxA %u,%u auxB %u,%u lpf %u\n",
               pb.At(AXPBGc::kThisHigh), pb.At(AXPBGc::kThisLow), pb.At(AXPBGc::kSampleFormat),
               pb.At(AXPBGc::kLoopFlag), pb.At(AXPBGc::kType), pb.At(AXPBGc::kResamplerMode),
               pb.Pair(AXPBGc::kRatioHigh), pb.Signed(AXPBGc::kEnvelopeVolume), pb.Signed(AXPBGc::kEnvelopeStep),
               pb.At(AXPBGc::kMixerControl), pb.At(18), pb.At(22), pb.At(26), pb.At(30), pb.At(34), pb.At(38),
               pb.At(AXPBGc::kLowPassOn));
  std::fflush(stderr);
}

// Resamples the reader's output into 32 samples, keeping the four-sample
// history ring and the position fraction in the record.
void Resample(AXPBGc& pb, AcceleratorT<AXPBGc>& reader, int16_t (&out)[kSubFrameSamples]) {
  const AxInstance& instance = Instance();
  int16_t ring[4];
  // The ring is loaded oldest first; w counts the samples read, so w & 3 is the oldest slot and
  // the next to be overwritten.
  for (uint32_t j = 0; j < 4; ++j) ring[j] = pb.Signed(AXPBGc::kResamplerHistory + 2 * j);
  uint32_t w = 0;
  const uint32_t mode = pb.At(AXPBGc::kResamplerMode);
  if (mode >= 2) {
    // One input per output, with no interpolation; the position fraction is left as it was and the
    // last four outputs become the history.
    for (uint32_t i = 0; i < kSubFrameSamples; ++i) out[i] = static_cast<int16_t>(reader.ReadSample());
    for (uint32_t j = 0; j < 4; ++j) ring[j] = out[kSubFrameSamples - 4 + j];
  } else {
    const uint32_t select = pb.At(AXPBGc::kCoefficientSelect);
    const bool polyphase = mode == 0 && instance.coefficientsLoaded && select < 4;
    const uint64_t ratio = std::min<uint64_t>(pb.Pair(AXPBGc::kRatioHigh), kMaxResampleRatio);
    uint64_t frac = pb.At(AXPBGc::kPositionFraction);
    for (uint32_t i = 0; i < kSubFrameSamples; ++i) {
      // Ratio and position are 16.16 fixed point. From fraction 0 with ratio 0x18000, the first
      // output reads one sample and blends halfway at 0x8000; the second reads two and lands on 0.
      uint64_t pos = frac + ratio;
      while (pos >= 65536) {
        ring[w & 3] = static_cast<int16_t>(reader.ReadSample());
        ++w;
        pos -= 65536;
      }
      const int64_t x0 = ring[w & 3];
      const int64_t x1 = ring[(w + 1) & 3];
      if (polyphase) {
        const int64_t x2 = ring[(w + 2) & 3];
        const int64_t x3 = ring[(w + 3) & 3];
        // The top seven fraction bits pick one of 128 phases of four taps: 0x8000 gives phase 64.
        // Each step of select skips 512 words.
        const uint16_t* taps = instance.coefficients + 512 * select + 4 * ((pos >> 9) & 127);
        const int64_t sum = static_cast<int16_t>(taps[0]) * x0 + static_cast<int16_t>(taps[1]) * x1 +
                            static_cast<int16_t>(taps[2]) * x2 + static_cast<int16_t>(taps[3]) * x3;
        out[i] = Clamp16(sum >> 15);
      } else if (pos == 0) {
        out[i] = static_cast<int16_t>(x0);
      } else {
        const int64_t p = static_cast<int64_t>(pos);
        out[i] = static_cast<int16_t>((x0 * (65536 - p) + x1 * p) >> 16);
      }
      frac = pos;
    }
    pb.At(AXPBGc::kPositionFraction) = static_cast<uint16_t>(frac);
  }
  // Rotated so the oldest is first again, as the next sub-frame starts with w = 0.
  for (uint32_t j = 0; j < 4; ++j) pb.At(AXPBGc::kResamplerHistory + 2 * j) = static_cast<uint16_t>(ring[(w + j) & 3]);
}

}  // namespace

AXMixControl ConvertMixControl(uint16_t word, uint32_t microcodeHash) {
  AXMixControl control;
  if (microcodeHash == kCompactPbMicrocodeHash) {
    if ((word & 0x10) != 0) {
      const uint32_t buses = word & 7;
      control.bits = buses == 1 ? 0x5545 : buses == 0 ? 0x5005 : 0x0005;
    } else {
      // Each += below adds bits that are still clear, so nothing carries. Word 7 goes through
      // 0x145, 0x5145, 0x5155, 0x5555 and 0x15555, which sets the even bits 0 to 16.
      control.bits = (word & 1) != 0 ? 0x145 : 0x005;
      if ((word & 2) != 0) control.bits += 0x5000;
      if ((word & 4) != 0) {
        control.bits += 0x10;
        if ((control.bits & 0x40) != 0) control.bits += 0x400;
        if ((control.bits & 0x1000) != 0) control.bits += 0x10000;
      }
    }
    if ((word & 8) != 0) control.bits |= 0xAAAAAA;
    return control;
  }
  for (const ControlBit& entry : kStandardControl) {
    if ((word & entry.bit) != 0) control.bits |= entry.mix;
  }
  return control;
}

// Runs resampling, envelope, optional low-pass and mixing in that order. Each stage leaves its end
// state in the record for the next call, so the sub-frames of a voice must be rendered in rising
// order for the sound to continue without jumps.
void AXWii::GcProcessVoice(AXPBGc& pb, uint32_t subFrame, const AXMixControl& control) {
  if (VoiceLogEnabled()) LogVoice(pb);

  AcceleratorT<AXPBGc> reader(&pb);
  int16_t samples[kSubFrameSamples];
  Resample(pb, reader, samples);

  const int32_t envelope = pb.Signed(AXPBGc::kEnvelopeVolume);
  const int32_t envelopeStep = pb.Signed(AXPBGc::kEnvelopeStep);
  for (uint32_t i = 0; i < kSubFrameSamples; ++i) {
    // The envelope wraps at 16 bits rather than saturating: 32767 with step 1 goes to -32768.
    const int32_t gain = static_cast<int16_t>(static_cast<uint16_t>(envelope + envelopeStep * static_cast<int32_t>(i)));
    samples[i] = Clamp16((int64_t{samples[i]} * gain) >> 15);
  }
  // The value for the sample after this sub-frame: 1000 with step 10 ends at 1310 and is stored as
  // 1320.
  pb.At(AXPBGc::kEnvelopeVolume) = static_cast<uint16_t>(envelope + 32 * envelopeStep);

  if (pb.At(AXPBGc::kLowPassOn) != 0) {
    int64_t y = pb.Signed(AXPBGc::kLowPassHistory);
    const int64_t a0 = pb.At(AXPBGc::kLowPassA0);
    const int64_t b0 = pb.Signed(AXPBGc::kLowPassB0);
    for (int16_t& sample : samples) {
      // One-pole filter on its own previous output. With both coefficients 0x4000, a steady 1000
      // from rest gives 500, 750, 875.
      y = Clamp16((sample * a0 + y * b0) >> 15);
      sample = static_cast<int16_t>(y);
    }
    pb.At(AXPBGc::kLowPassHistory) = static_cast<uint16_t>(y);
  }

  AxInstance& instance = Instance();
  for (size_t n = 0; n < kMixBufferCount; ++n) {
    if (!control.Enabled(n)) continue;
    const BufferFields& fields = kBufferFields[n];
    const uint32_t volume = pb.At(fields.volume);
    const uint32_t step = control.Ramped(n) ? pb.At(fields.step) : 0;
    int32_t* out = instance.mixBuffers[n] + kSubFrameSamples * subFrame;
    int32_t contribution = 0;
    for (uint32_t i = 0; i < kSubFrameSamples; ++i) {
      // Volume and step are unsigned and wrap at 16 bits, so step 0xFFFF lowers the volume by 1
      // per sample.
      const int32_t gain = static_cast<uint16_t>(volume + step * i);
      // The largest product, -32768 * 65535, still fits 32 bits; the clamp is needed because gains
      // above 0x8000 amplify.
      contribution = std::clamp((int32_t{samples[i]} * gain) >> 15, -32768, 32767);
      out[i] = static_cast<int32_t>(static_cast<uint32_t>(out[i]) + static_cast<uint32_t>(contribution));
    }
    pb.At(fields.last) = static_cast<uint16_t>(contribution);
    pb.At(fields.volume) = static_cast<uint16_t>(volume + 32 * step);
  }
}

// Works on a local copy of each record, written back before the next is fetched. The budget also
// ends a list that loops back on itself, and the return value lets the caller charge it across
// calls.
uint32_t AXWii::GcProcessVoices(uint32_t head, uint32_t budget) {
  AxInstance& instance = Instance();
  const bool compact = instance.microcodeHash == kCompactPbMicrocodeHash;
  uint32_t address = head;
  uint32_t walked = 0;
  while (address != 0 && walked < budget) {
    AXPBGc pb{};
    if (compact) {
      CopyGuestToStruct(address, 0, pb.words, 0, kCompactPbSplit);
      // The tail lands at kCompactPbResume so that both layouts use the same field offsets from
      // here on.
      CopyGuestToStruct(address, kCompactPbSplit, pb.words, kCompactPbResume, kCompactPbBytes - kCompactPbSplit);
    } else {
      CopyGuestToStruct(address, 0, pb.words, 0, AXPBGc::kBytes);
    }
    // Judged before the updates, so a voice that an update starts later in the frame is not
    // counted.
    if (pb.At(AXPBGc::kState) == 1) ++instance.runningVoices;

    // With no update block every entry reads as index 0, value 0.
    uint16_t updates[2 * kUpdateEntries] = {};
    const uint32_t updateBlock = pb.Pair(AXPBGc::kUpdateBlockHigh);
    if (updateBlock != 0) CopyGuestToStruct(updateBlock, 0, updates, 0, sizeof updates);

    uint32_t start = 0;
    for (uint32_t s = 0; s < kSubFrames; ++s) {
      const uint32_t count = pb.At(AXPBGc::kUpdateCounts + 2 * s);
      // start < kUpdateEntries comes first, or the subtraction would wrap. Counts 10 and 30 apply
      // ten entries, skip the second group because 40 exceeds 32, and leave start at 40, which
      // shuts out the later sub-frames too.
      if (start < kUpdateEntries && count != 0 && count <= kUpdateEntries - start) {
        for (uint32_t e = start; e < start + count; ++e) {
          const uint16_t index = updates[2 * e];
          if (index < AXPBGc::kWords) pb.words[index] = updates[2 * e + 1];
        }
      }
      start += count;
      // Recomputed after the updates, which may change the control word or the state, so a voice
      // can start or stop between sub-frames.
      const AXMixControl control = ConvertMixControl(pb.At(AXPBGc::kMixerControl), instance.microcodeHash);
      if (pb.At(AXPBGc::kState) == 1) GcProcessVoice(pb, s, control);
    }

    // Written back even when the voice did not run, so the updates reach the guest.
    if (compact) {
      CopyStructToGuest(address, 0, pb.words, 0, kCompactPbSplit);
      CopyStructToGuest(address, kCompactPbSplit, pb.words, kCompactPbResume, kCompactPbBytes - kCompactPbSplit);
    } else {
      CopyStructToGuest(address, 0, pb.words, 0, AXPBGc::kBytes);
    }
    address = pb.Pair(AXPBGc::kNextHigh);
    ++walked;
  }
  return walked;
}

}  // namespace AxDspHle
