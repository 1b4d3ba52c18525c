// The "VXPN" packets of a lockstep LAN session: one UDP datagram each, every
// field little-endian, at most 1400 bytes. A 16-byte header (magic, version
// 1, type, sender's slot, a zero byte, session id) is followed, for input
// packets only, by the sender's four acknowledgements, blocks of one
// player's input for consecutive frames, and a 28-byte trailer (memory hash,
// clock echo for the round trip, desync frame).
//
// Packets come from the network: the readers check every length against the
// bytes that arrived and say where and why decoding stopped; they never read
// past the end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "runtime/input/wii_remote_input.h"

namespace NetplaySession {

constexpr uint16_t kDefaultPort = 52130;
constexpr uint8_t kPacketVersion = 1;
constexpr size_t kHeaderBytes = 16;
constexpr size_t kMaxPacketBytes = 1400;
constexpr size_t kTrailerBytes = 28;
constexpr uint32_t kMaxBlockFrames = 48;
// A frame byte that repeats the block's previous frame.
constexpr uint8_t kRepeatFrame = 0x80;
// "No frame" in frame tags, acknowledgements and hash frames.
constexpr uint32_t kNoFrame = 0xFFFFFFFF;

enum class PacketType : uint8_t { Hello = 1, Input = 2, Leave = 4 };

// One player's input for one frame, as the rings hold it.
struct InputRecord {
  uint8_t present = 0;
  uint8_t extension = 0;  // 0 none, 1 Nunchuk, 2 Classic Controller
  WiiRemoteInput::KpadSample sample{};
};

// What a peer decodes from the record: only the fields the packet carries
// (the low 16 bits of each button word, the extension's own fields, its
// attached flag set), all else zero. Every machine holds this form, so a
// field that does not travel can never make two machines differ.
InputRecord WireForm(const InputRecord& record);
// Same present and extension and, for present records, bit-identical
// sample fields (so -0.0 and 0.0 differ, as they would after a repeat).
bool SameInput(const InputRecord& a, const InputRecord& b);

struct PacketHeader {
  PacketType type = PacketType::Hello;
  uint8_t slot = 0;
  uint64_t sessionId = 0;
};
// The 16 header bytes.
std::array<uint8_t, kHeaderBytes> HeaderBytes(const PacketHeader& header);

// Why a datagram was not taken (whole or in part); nullptr when it was.
struct HeaderRead {
  std::optional<PacketHeader> header;
  const char* fault = nullptr;
};
// Magic, version and length; any type byte is passed on.
HeaderRead ReadHeader(std::span<const uint8_t> datagram);

struct InputTrailer {
  uint32_t hashFrame = kNoFrame;
  uint64_t hash = 0;
  uint32_t clock = 0;  // ms since the sender's session start
  uint32_t echo = 0;   // the last clock value the sender received from us
  uint32_t held = 0;   // ms the sender held that value
  uint32_t desyncFrame = 0;
};

struct InputBlock {
  uint8_t player = 0;
  uint32_t first = 0;
  std::vector<InputRecord> frames;  // as decoded; fewer than the count when cut short
};

struct InputPacket {
  std::array<uint32_t, 4> acks{kNoFrame, kNoFrame, kNoFrame, kNoFrame};
  bool acksRead = false;  // all four arrived
  std::vector<InputBlock> blocks;
  // Present only when every block read whole and all 28 bytes followed.
  std::optional<InputTrailer> trailer;
  // Why decoding stopped before the trailer; nullptr when it did not.
  const char* fault = nullptr;
};
// Decodes the input packet's body (the bytes after the header). Blocks read
// before a fault are kept, the frames of a block cut short up to the cut.
InputPacket ReadInputPacket(std::span<const uint8_t> body);

// Builds one input packet within kMaxPacketBytes. Room for the trailer is
// kept from the start, so adding input can never crowd it out; a frame that
// does not fit ends its block there and refuses every later block, so the
// packet carries the longest prefix that fits and the rest goes in the next.
class InputPacketWriter {
 public:
  InputPacketWriter(uint8_t slot, uint64_t sessionId, const std::array<uint32_t, 4>& acks);
  // False (and nothing written) when no block can be added any more.
  bool BeginBlock(uint8_t player, uint32_t first);
  // False when the frame does not fit, or the block holds kMaxBlockFrames:
  // the block ends before it. Repeats of the previous frame cost one byte.
  bool AddFrame(const InputRecord& record);
  // Closes the open block; a block without frames is taken back.
  void EndBlock();
  uint8_t BlockCount() const { return blockCount_; }
  std::vector<uint8_t> Finish(const InputTrailer& trailer);

 private:
  void Fix(size_t at, uint8_t value) { bytes_[at] = value; }
  std::vector<uint8_t> bytes_;
  size_t countAt_ = 0;
  bool full_ = false;
  bool inBlock_ = false;
  size_t blockStart_ = 0;
  uint8_t blockFrames_ = 0;
  uint8_t blockCount_ = 0;
  InputRecord previous_{};
};

// The bytes one frame takes when written in full.
std::vector<uint8_t> FrameBytes(const InputRecord& record);

}  // namespace NetplaySession
