/*
 * Turns input records into packet bytes and back. On the sending side InputPacketWriter writes
 * header, acknowledgements and an empty block count, takes blocks frame by frame, and Finish fills
 * in the count and adds the trailer. On the receiving side ReadHeader comes first, then
 * ReadInputPacket gets the bytes after the header and pulls them through Reader. Records pass
 * through WireForm before they are written, so sender and receiver hold the same values. Field
 * order and widths are written out once per direction, so a change on one side needs the same
 * change on the other.
 */
#include "runtime/netplay/session_packet.h"

#include <bit>
#include <cstring>

namespace NetplaySession {
namespace {
constexpr uint8_t kMagic[4] = {'V', 'X', 'P', 'N'};
constexpr size_t kBlockHeaderBytes = 6;
constexpr uint8_t kPresentBit = 0x01;
// The extension sits in bits 1 and 2, above the present bit: a present Nunchuk frame has flags
// 0x03, a Classic Controller frame 0x05. kRepeatFrame uses bit 7, so the two never clash.
constexpr uint8_t kExtensionShift = 1;

void PutU8(std::vector<uint8_t>& out, uint8_t value) { out.push_back(value); }
void PutU16(std::vector<uint8_t>& out, uint16_t value) {
  for (int shift = 0; shift < 16; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}
void PutU32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}
void PutU64(std::vector<uint8_t>& out, uint64_t value) {
  for (int shift = 0; shift < 64; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}
void PutF32(std::vector<uint8_t>& out, float value) { PutU32(out, std::bit_cast<uint32_t>(value)); }

// Reads little-endian fields; a read past the end yields 0 and sets failed.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  // Takes sizes up to 8. The position never passes the end, so the subtraction cannot wrap. After
  // a failure the rest is skipped and every later field fails too, so a caller may read several
  // fields before one check. Bytes 34 12 give 0x1234.
  uint64_t Take(size_t size) {
    if (bytes_.size() - at_ < size) {
      failed_ = true;
      at_ = bytes_.size();
      return 0;
    }
    uint64_t value = 0;
    for (size_t i = 0; i < size; ++i) value |= uint64_t{bytes_[at_ + i]} << (8 * i);
    at_ += size;
    return value;
  }
  uint8_t U8() { return static_cast<uint8_t>(Take(1)); }
  uint16_t U16() { return static_cast<uint16_t>(Take(2)); }
  uint32_t U32() { return static_cast<uint32_t>(Take(4)); }
  uint64_t U64() { return Take(8); }
  float F32() { return std::bit_cast<float>(U32()); }
  bool failed() const { return failed_; }
  size_t Remaining() const { return bytes_.size() - at_; }

 private:
  std::span<const uint8_t> bytes_;
  size_t at_ = 0;
  bool failed_ = false;
};

// One frame after its first byte; false when the frame is malformed or cut.
bool ReadFrame(Reader& in, uint8_t flags, InputRecord& record, const char*& fault) {
  record = InputRecord{};
  const uint8_t extension = static_cast<uint8_t>((flags >> kExtensionShift) & 3);
  // Only the low three bits are defined, and extension 3 has no layout, so the length of such a
  // frame would be unknown.
  if ((flags & ~0x07) != 0 || extension == 3) {
    fault = "unknown frame flags";
    return false;
  }
  record.present = flags & kPresentBit;
  record.extension = extension;
  if (record.present == 0) return true;
  WiiRemoteInput::KpadSample& s = record.sample;
  s.hold = in.U16();
  for (float& a : s.acc) a = in.F32();
  if (extension == 1) {
    s.hasNunchuk = 1;
    for (float& v : s.nunchukStick) v = in.F32();
    for (float& v : s.nunchukAcc) v = in.F32();
  } else if (extension == 2) {
    s.hasClassic = 1;
    s.classicHold = in.U16();
    for (float& v : s.classicSticks) v = in.F32();
    for (int16_t& v : s.classicSticksRaw) v = static_cast<int16_t>(in.U16());
    s.classicTriggerL = in.U8();
    s.classicTriggerR = in.U8();
  }
  if (in.failed()) {
    fault = "frame cut short";
    return false;
  }
  return true;
}

template <typename T>
bool SameBits(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}
}  // namespace

// Starts from an empty record and copies only what FrameBytes writes, so applying it twice changes
// nothing. A button word of 0x12345 becomes 0x2345, an extension above 2 becomes 0, and an absent
// record loses its whole sample.
InputRecord WireForm(const InputRecord& record) {
  InputRecord out;
  out.present = record.present != 0 ? 1 : 0;
  out.extension = record.extension <= 2 ? record.extension : 0;
  if (out.present == 0) return out;
  const WiiRemoteInput::KpadSample& in = record.sample;
  WiiRemoteInput::KpadSample& s = out.sample;
  s.hold = in.hold & 0xFFFF;
  std::memcpy(s.acc, in.acc, sizeof s.acc);
  if (out.extension == 1) {
    s.hasNunchuk = 1;
    std::memcpy(s.nunchukStick, in.nunchukStick, sizeof s.nunchukStick);
    std::memcpy(s.nunchukAcc, in.nunchukAcc, sizeof s.nunchukAcc);
  } else if (out.extension == 2) {
    s.hasClassic = 1;
    s.classicHold = in.classicHold & 0xFFFF;
    std::memcpy(s.classicSticks, in.classicSticks, sizeof s.classicSticks);
    std::memcpy(s.classicSticksRaw, in.classicSticksRaw, sizeof s.classicSticksRaw);
    s.classicTriggerL = in.classicTriggerL;
    s.classicTriggerR = in.classicTriggerR;
  }
  return out;
}

// AddFrame sends a repeat byte when this is true, so every field that travels must be compared
// here; a change in one left out would never reach the peers.
bool SameInput(const InputRecord& a, const InputRecord& b) {
  if (a.present != b.present || a.extension != b.extension) return false;
  if (a.present == 0) return true;
  const WiiRemoteInput::KpadSample& x = a.sample;
  const WiiRemoteInput::KpadSample& y = b.sample;
  return x.hold == y.hold && SameBits(x.acc, y.acc) && x.hasNunchuk == y.hasNunchuk &&
         SameBits(x.nunchukStick, y.nunchukStick) && SameBits(x.nunchukAcc, y.nunchukAcc) &&
         x.hasClassic == y.hasClassic && x.classicHold == y.classicHold &&
         SameBits(x.classicSticks, y.classicSticks) && SameBits(x.classicSticksRaw, y.classicSticksRaw) &&
         x.classicTriggerL == y.classicTriggerL && x.classicTriggerR == y.classicTriggerR;
}

std::array<uint8_t, kHeaderBytes> HeaderBytes(const PacketHeader& header) {
  std::vector<uint8_t> out;
  out.insert(out.end(), kMagic, kMagic + 4);
  PutU8(out, kPacketVersion);
  PutU8(out, static_cast<uint8_t>(header.type));
  PutU8(out, header.slot);
  PutU8(out, 0);
  PutU64(out, header.sessionId);
  std::array<uint8_t, kHeaderBytes> bytes{};
  std::memcpy(bytes.data(), out.data(), bytes.size());
  return bytes;
}

HeaderRead ReadHeader(std::span<const uint8_t> datagram) {
  HeaderRead read;
  if (datagram.size() < 5 || std::memcmp(datagram.data(), kMagic, 4) != 0) {
    read.fault = "not a session packet";
    return read;
  }
  // The version is tested before the full length, so a shorter packet of another version is still
  // reported as an unknown version.
  if (datagram[4] != kPacketVersion) {
    read.fault = "unknown version";
    return read;
  }
  if (datagram.size() < kHeaderBytes) {
    read.fault = "header cut short";
    return read;
  }
  Reader in(datagram.subspan(5));
  PacketHeader header;
  header.type = static_cast<PacketType>(in.U8());
  header.slot = in.U8();
  (void)in.U8();
  header.sessionId = in.U64();
  read.header = header;
  return read;
}

InputPacket ReadInputPacket(std::span<const uint8_t> body) {
  InputPacket packet;
  Reader in(body);
  std::array<uint32_t, 4> acks{};
  for (uint32_t& ack : acks) ack = in.U32();
  // Acknowledgements are taken all or none: a body of 14 bytes leaves all four at kNoFrame.
  if (!in.failed()) {
    packet.acks = acks;
    packet.acksRead = true;
  }
  const uint8_t count = in.U8();
  if (in.failed()) {
    packet.fault = "acknowledgements cut short";
    return packet;
  }
  for (uint8_t b = 0; b < count; ++b) {
    InputBlock block;
    block.player = in.U8();
    block.first = in.U32();
    const uint8_t frames = in.U8();
    if (in.failed()) {
      packet.fault = "block header cut short";
      return packet;
    }
    if (frames > kMaxBlockFrames) {
      packet.fault = "block longer than 48 frames";
      return packet;
    }
    // A good frame moves on with continue. Whatever falls out of the chain is a fault: the frames
    // decoded so far are kept and decoding ends, since the start of the next field is no longer
    // known.
    for (uint8_t i = 0; i < frames; ++i) {
      const uint8_t flags = in.U8();
      if (in.failed()) {
        packet.fault = "frame cut short";
      } else if (flags == kRepeatFrame) {
        // A repeat copies the frame before it in the same block, so each block can be decoded
        // alone. A full frame followed by 0x80 0x80 gives three equal records.
        if (block.frames.empty()) {
          packet.fault = "a block starts with a repeat";
        } else {
          block.frames.push_back(block.frames.back());
          continue;
        }
      } else {
        InputRecord record;
        if (ReadFrame(in, flags, record, packet.fault)) {
          block.frames.push_back(record);
          continue;
        }
      }
      packet.blocks.push_back(std::move(block));
      return packet;
    }
    packet.blocks.push_back(std::move(block));
  }
  // With 28 bytes known to be left, none of the trailer reads can fail. Extra bytes after the
  // trailer are ignored.
  if (in.Remaining() < kTrailerBytes) {
    packet.fault = "trailer cut short";
    return packet;
  }
  InputTrailer trailer;
  trailer.hashFrame = in.U32();
  trailer.hash = in.U64();
  trailer.clock = in.U32();
  trailer.echo = in.U32();
  trailer.held = in.U32();
  trailer.desyncFrame = in.U32();
  packet.trailer = trailer;
  return packet;
}

// An absent frame is the flags byte alone. The order of the fields must match ReadFrame.
std::vector<uint8_t> FrameBytes(const InputRecord& given) {
  const InputRecord record = WireForm(given);
  std::vector<uint8_t> out;
  PutU8(out, static_cast<uint8_t>(record.present | (record.extension << kExtensionShift)));
  if (record.present == 0) return out;
  const WiiRemoteInput::KpadSample& s = record.sample;
  PutU16(out, static_cast<uint16_t>(s.hold));
  for (float a : s.acc) PutF32(out, a);
  if (record.extension == 1) {
    for (float v : s.nunchukStick) PutF32(out, v);
    for (float v : s.nunchukAcc) PutF32(out, v);
  } else if (record.extension == 2) {
    PutU16(out, static_cast<uint16_t>(s.classicHold));
    for (float v : s.classicSticks) PutF32(out, v);
    for (int16_t v : s.classicSticksRaw) PutU16(out, static_cast<uint16_t>(v));
    PutU8(out, s.classicTriggerL);
    PutU8(out, s.classicTriggerR);
  }
  return out;
}

InputPacketWriter::InputPacketWriter(uint8_t slot, uint64_t sessionId, const std::array<uint32_t, 4>& acks) {
  const auto header = HeaderBytes({PacketType::Input, slot, sessionId});
  bytes_.assign(header.begin(), header.end());
  for (uint32_t ack : acks) PutU32(bytes_, ack);
  // The number of blocks is known only in Finish, so a zero holds its place at offset 16 + 16 =
  // 32.
  countAt_ = bytes_.size();
  PutU8(bytes_, 0);
}

bool InputPacketWriter::BeginBlock(uint8_t player, uint32_t first) {
  if (inBlock_) EndBlock();
  // A block needs its 6-byte header, at least one frame byte and the 28-byte trailer, 35 in all,
  // so it may start at size 1365 but not at 1366. The count byte can hold no more than 255.
  if (full_ || blockCount_ == 255 || bytes_.size() + kBlockHeaderBytes + 1 + kTrailerBytes > kMaxPacketBytes) {
    full_ = true;
    return false;
  }
  blockStart_ = bytes_.size();
  PutU8(bytes_, player);
  PutU32(bytes_, first);
  PutU8(bytes_, 0);
  inBlock_ = true;
  blockFrames_ = 0;
  return true;
}

// A block of 48 frames refuses without setting full_, so the caller can go on in a new block; lack
// of room sets it. Frames carry no number of their own, so after a refusal no later frame may be
// offered to the same block.
bool InputPacketWriter::AddFrame(const InputRecord& record) {
  if (!inBlock_ || blockFrames_ == kMaxBlockFrames) return false;
  const InputRecord wire = WireForm(record);
  // The first frame of a block is written in full, because previous_ may then belong to another
  // block.
  const std::vector<uint8_t> frame =
      blockFrames_ > 0 && SameInput(wire, previous_) ? std::vector<uint8_t>{kRepeatFrame} : FrameBytes(wire);
  if (bytes_.size() + frame.size() + kTrailerBytes > kMaxPacketBytes) {
    full_ = true;
    return false;
  }
  bytes_.insert(bytes_.end(), frame.begin(), frame.end());
  previous_ = wire;
  ++blockFrames_;
  return true;
}

void InputPacketWriter::EndBlock() {
  if (!inBlock_) return;
  inBlock_ = false;
  // Cutting back to the block's start removes its header too, so the bytes and blockCount_ agree.
  if (blockFrames_ == 0) {
    bytes_.resize(blockStart_);
    return;
  }
  Fix(blockStart_ + 5, blockFrames_);
  ++blockCount_;
}

// Closing the open block first makes blockCount_ final before it is written. The trailer goes onto
// a copy, and it fits because the size checks in BeginBlock and AddFrame kept room for it.
std::vector<uint8_t> InputPacketWriter::Finish(const InputTrailer& trailer) {
  EndBlock();
  Fix(countAt_, blockCount_);
  std::vector<uint8_t> out = bytes_;
  PutU32(out, trailer.hashFrame);
  PutU64(out, trailer.hash);
  PutU32(out, trailer.clock);
  PutU32(out, trailer.echo);
  PutU32(out, trailer.held);
  PutU32(out, trailer.desyncFrame);
  return out;
}

}  // namespace NetplaySession
