// Voices: the parameter block (PB) that the game's AX library keeps per voice
// in guest memory, its host record, and the mixer-control word that says
// which mix buffers a voice feeds. The voice pass itself is
// AXWii::GcProcessVoices (ax_executor.h), implemented in ax_voice.cpp.
//
// All voice state lives in the guest block between frames: a frame reads the
// block, applies the game's queued per-millisecond updates, renders five
// sub-frames of 32 samples and writes the whole block back.
#pragma once

#include <cstddef>
#include <cstdint>

namespace AxDspHle {

// The host record of a voice: 122 u16 words in host byte order, addressed by
// the byte offsets of the guest layout. Fields the renderer does not use are
// carried through unchanged.
struct AXPBGc {
  static constexpr size_t kWords = 122;
  static constexpr size_t kBytes = kWords * 2;

  // Byte offsets.
  static constexpr size_t kNextHigh = 0;
  static constexpr size_t kNextLow = 2;
  static constexpr size_t kThisHigh = 4;
  static constexpr size_t kThisLow = 6;
  static constexpr size_t kResamplerMode = 8;  // 0 polyphase, 1 linear, 2+ none
  static constexpr size_t kCoefficientSelect = 10;
  static constexpr size_t kMixerControl = 12;
  static constexpr size_t kState = 14;         // 1 = running
  static constexpr size_t kType = 16;          // 1 = stream
  static constexpr size_t kUpdateCounts = 68;  // five words, one per sub-frame
  static constexpr size_t kUpdateBlockHigh = 78;
  static constexpr size_t kUpdateBlockLow = 80;
  static constexpr size_t kEnvelopeVolume = 100;
  static constexpr size_t kEnvelopeStep = 102;
  static constexpr size_t kLoopFlag = 110;
  static constexpr size_t kSampleFormat = 112;
  static constexpr size_t kLoopHigh = 114;
  static constexpr size_t kLoopLow = 116;
  static constexpr size_t kEndHigh = 118;
  static constexpr size_t kEndLow = 120;
  static constexpr size_t kCurrentHigh = 122;
  static constexpr size_t kCurrentLow = 124;
  static constexpr size_t kCoefficients = 126;  // eight s16 pairs
  static constexpr size_t kGain = 158;
  static constexpr size_t kPredictorScale = 160;
  static constexpr size_t kHistory1 = 162;
  static constexpr size_t kHistory2 = 164;
  static constexpr size_t kRatioHigh = 166;
  static constexpr size_t kRatioLow = 168;
  static constexpr size_t kPositionFraction = 170;
  static constexpr size_t kResamplerHistory = 172;  // four s16, oldest first
  static constexpr size_t kLoopPredictorScale = 180;
  static constexpr size_t kLoopHistory1 = 182;
  static constexpr size_t kLoopHistory2 = 184;
  static constexpr size_t kLowPassOn = 186;
  static constexpr size_t kLowPassHistory = 188;
  static constexpr size_t kLowPassA0 = 190;
  static constexpr size_t kLowPassB0 = 192;
  static constexpr size_t kStreamLoopCount = 194;

  uint16_t words[kWords];

  uint16_t& At(size_t byteOffset) { return words[byteOffset / 2]; }
  uint16_t At(size_t byteOffset) const { return words[byteOffset / 2]; }
  int16_t Signed(size_t byteOffset) const { return static_cast<int16_t>(words[byteOffset / 2]); }
  uint32_t Pair(size_t highOffset) const { return (uint32_t{words[highOffset / 2]} << 16) | words[highOffset / 2 + 1]; }
};

// Bytes of the guest block under the compact layout: record bytes 0 to 185,
// then record bytes 194 to 243 (the low-pass fields are not in the block).
inline constexpr size_t kCompactPbBytes = 236;
inline constexpr size_t kCompactPbSplit = 186;
inline constexpr size_t kCompactPbResume = 194;

// Two bits per mix buffer n (in mix-buffer order): bit 2n enables mixing into
// buffer n, bit 2n + 1 ramps that buffer's volume by its step.
struct AXMixControl {
  uint32_t bits = 0;

  bool Enabled(size_t buffer) const { return (bits >> (2 * buffer) & 1) != 0; }
  bool Ramped(size_t buffer) const { return (bits >> (2 * buffer + 1) & 1) != 0; }
};

// The record's mixer-control word as the given microcode means it.
AXMixControl ConvertMixControl(uint16_t word, uint32_t microcodeHash);

}  // namespace AxDspHle
