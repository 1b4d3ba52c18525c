// A session packet as any device on the network may send it: the header
// and input readers must name a fault or read whole, never read past the
// bytes, and what they decode must survive being written and read again.
#include <cstddef>
#include <cstdint>
#include <span>

#include "runtime/netplay/session_packet.h"

namespace {
void Require(bool condition) {
  if (!condition) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace NetplaySession;
  const std::span<const uint8_t> datagram(data, size);
  const HeaderRead header = ReadHeader(datagram);
  Require(header.header.has_value() != (header.fault != nullptr));
  // Every input reader sees every input, whatever type the header names.
  const std::span<const uint8_t> body = header.header ? datagram.subspan(kHeaderBytes) : datagram;
  const InputPacket packet = ReadInputPacket(body);
  Require(packet.trailer.has_value() != (packet.fault != nullptr));

  InputPacketWriter writer(1, 2, packet.acks);
  size_t frames = 0;
  bool fits = true;
  for (const InputBlock& block : packet.blocks) {
    Require(block.frames.size() <= kMaxBlockFrames);
    if (block.frames.empty()) continue;
    fits = fits && writer.BeginBlock(block.player, block.first);
    for (const InputRecord& record : block.frames) {
      Require(SameInput(WireForm(record), record));
      fits = fits && writer.AddFrame(record);
      ++frames;
    }
  }
  const std::vector<uint8_t> again = writer.Finish(packet.trailer.value_or(InputTrailer{}));
  Require(again.size() <= kMaxPacketBytes);
  const InputPacket reread = ReadInputPacket(std::span<const uint8_t>(again).subspan(kHeaderBytes));
  Require(reread.trailer.has_value());
  if (fits) {
    size_t rereadFrames = 0;
    for (const InputBlock& block : reread.blocks) rereadFrames += block.frames.size();
    Require(rereadFrames == frames);
    size_t b = 0;
    for (const InputBlock& block : packet.blocks) {
      if (block.frames.empty()) continue;
      const InputBlock& copy = reread.blocks[b++];
      Require(copy.player == block.player && copy.first == block.first);
      for (size_t i = 0; i < block.frames.size(); ++i) Require(SameInput(copy.frames[i], block.frames[i]));
    }
  }
  return 0;
}
