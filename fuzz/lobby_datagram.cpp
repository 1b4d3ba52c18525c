// A lobby datagram as any device on the network may send it: the header and
// every body reader must answer with a record or "none", never read past the
// bytes, and what they accept must keep the limits the lobby relies on.
#include <cstddef>
#include <cstdint>
#include <span>

#include "runtime/netplay/lobby_datagram.h"

namespace {
void Require(bool condition) {
  if (!condition) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace NetplayLobby;
  const std::span<const uint8_t> datagram(data, size);
  const auto header = ReadHeader(datagram);
  // Every reader sees every input, whatever type the header names.
  const std::span<const uint8_t> body = header ? BodyOf(datagram) : datagram;

  Require(ReadQuery(body).addresses.size() <= kMaxSharedAddresses);

  if (const auto info = ReadRoomInfo(body)) {
    Require(info->shared.size() <= kMaxSharedAddresses);
    Require(ReadRoomInfo(RoomInfoBody(*info)).has_value());
  }

  const JoinRequest request = ReadJoinRequest(body);
  Require(ReadJoinRequest(JoinRequestBody(request)).token == request.token);

  (void)ReadJoinAnswer(body);

  // Names longer than 63 bytes come back cut, so only readability is checked.
  if (const auto state = ReadRoomState(body)) Require(ReadRoomState(StateBody(*state)).has_value());

  if (const auto keepAlive = ReadKeepAlive(body)) {
    Require(ReadKeepAlive(KeepAliveBody(*keepAlive)) == *keepAlive);
    const auto bits = ChunkBits(keepAlive->words, kMaxSaveBytes / kChunkBytes);
    Require(bits.size() == kMaxSaveBytes / kChunkBytes);
  }

  if (const auto plan = ReadSessionPlan(body)) {
    uint64_t total = 0;
    for (const SaveFile& file : plan->files) total += file.size;
    Require(total <= kMaxSaveBytes);
    Require(ReadSessionPlan(SessionPlanBody(*plan)).has_value());
  }

  // The save size a member would check against: any value the plan allows.
  const uint32_t saveSize = header ? static_cast<uint32_t>(header->value % (kMaxSaveBytes + 1)) : kMaxSaveBytes;
  if (const auto chunk = ReadSaveChunk(body, saveSize)) {
    Require(chunk->offset % kChunkBytes == 0);
    Require(uint64_t{chunk->offset} + chunk->data.size() <= saveSize);
    Require(chunk->data.data() >= body.data() && chunk->data.data() + chunk->data.size() <= body.data() + body.size());
  }
  return 0;
}
