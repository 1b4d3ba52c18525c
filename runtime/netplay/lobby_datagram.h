// The "VXPL" datagrams that LAN lobby peers exchange over UDP: the 16-byte
// header, the byte writer and reader, and one body builder and one body
// reader per message type. Every integer travels little-endian; a string is a
// length byte and that many bytes (writers send at most 63, readers take up
// to 255); an IPv4 address is its host-order u32 (192.168.1.20 travels as
// 14 01 A8 C0).
//
// Datagrams come from the network: every reader checks each length against
// the bytes that arrived and answers a body that does not read whole with
// "none", never with a partial record or a read past the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/netplay/lobby_records.h"
#include "runtime/netplay/netplay_transport.h"

namespace NetplayLobby {

constexpr uint16_t kLobbyPort = 52130;
constexpr uint8_t kVersion = 1;
constexpr size_t kHeaderBytes = 16;
// The lobby's receive buffer; the largest datagram it sends is a save chunk
// of 16 + 6 + 1024 = 1046 bytes.
constexpr size_t kReceiveBufferBytes = 2048;
constexpr size_t kMaxStringBytes = 63;
constexpr size_t kMaxOwnAddresses = 8;
constexpr size_t kMaxSharedAddresses = 16;
constexpr uint32_t kChunkBytes = 1024;
constexpr uint32_t kMaxSaveBytes = 131072;

enum class Type : uint8_t {
  Query = 1,
  RoomInfo = 2,
  JoinRequest = 3,
  JoinAnswer = 4,
  RoomState = 5,
  KeepAlive = 6,
  Leave = 7,
  SessionPlan = 8,
  SaveChunk = 9,
  Ready = 10,
  StartSession = 11,
};

// Append-only body bytes.
class Writer {
 public:
  void U8(uint8_t value);
  void U16(uint16_t value);
  void U32(uint32_t value);
  void U64(uint64_t value);
  void Bytes(const void* data, size_t size);
  // Length byte and at most the first 63 bytes: a longer name is cut, not
  // refused.
  void String(std::string_view text);
  // Count byte and at most `limit` addresses (limit at most 255).
  void Addresses(std::span<const uint32_t> ips, size_t limit);

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  std::vector<uint8_t> Take() { return std::move(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
};

// A cursor over received bytes with a sticky failure flag. A number that
// would pass the end reads as 0 and leaves the cursor; a string without its
// length byte reads as empty; a string whose bytes run past the end reads as
// that many zero bytes with the cursor just after the length byte. Each of
// these sets the flag; later reads go on from the cursor.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  uint8_t U8();
  uint16_t U16();
  uint32_t U32();
  uint64_t U64();
  std::string String();

  size_t Remaining() const { return bytes_.size() - at_; }
  bool failed() const { return failed_; }

 private:
  bool Take(void* out, size_t size);

  std::span<const uint8_t> bytes_;
  size_t at_ = 0;
  bool failed_ = false;
};

struct Header {
  Type type = Type::Query;  // any byte value; unknown ones are the caller's to ignore
  uint64_t value = 0;       // the room id; 0 in a query
};

// The header of a datagram with at least 16 bytes, the magic "VXPL" and
// version 1; none for anything else (such datagrams are dropped silently).
std::optional<Header> ReadHeader(std::span<const uint8_t> datagram);
// The bytes after the header (empty for a datagram shorter than a header).
std::span<const uint8_t> BodyOf(std::span<const uint8_t> datagram);
// Header (magic, version 1, type, reserved 0, value) followed by the body.
std::vector<uint8_t> BuildDatagram(Type type, uint64_t value, std::span<const uint8_t> body);
// Builds the datagram and sends it on the lobby socket; a failed send is not
// reported (the lobby repeats what matters). In Tailscale-only mode nothing
// goes to an address outside Tailscale.
void Send(Netplay::UdpSocket& socket, const Netplay::Address& to, Type type, uint64_t value,
          std::span<const uint8_t> body, bool tailscaleOnly);

// Milliseconds on the host clock since the first call in this process (the
// first call returns 0); wraps as a u32.
uint32_t NowMs();
// Tests only: the next call is the first again (and takes the origin).
void ResetNowMsOriginForTesting();

// --- Bodies ------------------------------------------------------------------

// Query: Tailscale addresses the browsing device knows (at most 16 sent and
// read).
struct Query {
  std::vector<uint32_t> addresses;
};
std::vector<uint8_t> QueryBody(const Query& query);
// Never refused: an empty body is an empty list; addresses are taken while
// four more bytes remain.
Query ReadQuery(std::span<const uint8_t> body);

// RoomInfo: a host's announcement of its room.
struct RoomInfo {
  std::string roomName;
  std::string hostName;
  uint8_t maxPlayers = 0;
  uint8_t people = 0;  // 1 + joined members
  uint8_t open = 0;    // 1 while the host accepts players
  std::vector<uint32_t> addresses;  // the host's own, at most 8 sent
  std::vector<uint32_t> shared;     // known Tailscale devices, at most 16 sent
  bool operator==(const RoomInfo&) const = default;
};
std::vector<uint8_t> RoomInfoBody(const RoomInfo& info);
// None unless both names, the four bytes after them and every announced
// address arrived; the shared list is optional and taken as far as whole
// addresses reach.
std::optional<RoomInfo> ReadRoomInfo(std::span<const uint8_t> body);
// The record of room `id` as announced by `sender`: the sender's address as
// text, whether it was heard over Tailscale, and closed when it is full or no
// longer open.
Room RoomFromInfo(uint64_t id, const RoomInfo& info, const Netplay::Address& sender);

struct JoinRequest {
  std::string name;
  uint32_t token = 0;  // drawn once per join attempt
  bool operator==(const JoinRequest&) const = default;
};
std::vector<uint8_t> JoinRequestBody(const JoinRequest& request);
// Never refused: a missing name reads as empty, a missing token as 0.
JoinRequest ReadJoinRequest(std::span<const uint8_t> body);

enum class JoinResult : uint8_t { Accepted = 0, Full = 1, NotOpen = 2 };
struct JoinAnswer {
  uint8_t result = 0;  // a JoinResult value
  uint8_t slot = 0;    // 0 when refused
  uint32_t token = 0;  // the answered request's token (sent, not read back)
  bool operator==(const JoinAnswer&) const = default;
};
std::vector<uint8_t> JoinAnswerBody(const JoinAnswer& answer);
// None unless the result and slot bytes arrived.
std::optional<JoinAnswer> ReadJoinAnswer(std::span<const uint8_t> body);

// RoomState: the host's member list (host as slot 0 first, then by slot).
struct RoomState {
  uint8_t maxPlayers = 0;
  std::vector<Member> members;
  std::string roomName;
  uint32_t hostClock = 0;  // the host's NowMs when the body was built
  bool operator==(const RoomState&) const = default;
};
std::vector<uint8_t> StateBody(const RoomState& state);
std::optional<RoomState> ReadRoomState(std::span<const uint8_t> body);

struct KeepAlive {
  uint32_t echo = 0;  // host clock of the last accepted RoomState; 0 before one
  uint32_t held = 0;  // ms since that RoomState arrived; 0 when echo is 0
  uint8_t phase = 0;  // the member's Phase (InRoom or Transferring)
  std::vector<uint32_t> words;  // received-chunk bits (ChunkWords)
  bool operator==(const KeepAlive&) const = default;
};
std::vector<uint8_t> KeepAliveBody(const KeepAlive& keepAlive);
std::optional<KeepAlive> ReadKeepAlive(std::span<const uint8_t> body);

struct SaveFile {
  std::string path;  // NAND-relative
  uint32_t size = 0;
  bool operator==(const SaveFile&) const = default;
};
struct SessionPlan {
  uint64_t id = 0;
  uint8_t players = 0;
  uint8_t slot = 0;  // the receiving member's own slot
  uint8_t delay = 0;
  uint8_t file = 0;  // low byte of the plan's file number
  std::vector<std::string> names;  // by slot, host first
  std::vector<SaveFile> files;     // in the order their bytes are concatenated
  uint64_t saveHash = 0;           // XXH3-64 of the concatenated bytes
  bool operator==(const SessionPlan&) const = default;
};
std::vector<uint8_t> SessionPlanBody(const SessionPlan& plan);
// None unless every field reads and the files add up to at most 131072 bytes.
std::optional<SessionPlan> ReadSessionPlan(std::span<const uint8_t> body);

// SaveChunk: 1 KiB piece `index` of the concatenated save.
struct SaveChunk {
  uint32_t offset = 0;
  std::span<const uint8_t> data;  // points into the body it was read from
};
// The chunk at index * 1024, min(1024, rest) bytes long; the index must lie
// below ChunkCount(save.size()).
std::vector<uint8_t> SaveChunkBody(std::span<const uint8_t> save, uint32_t index);
// None unless offset, length and that many data bytes arrived, the offset is
// a multiple of 1024 and the chunk ends within a save of `saveSize` bytes.
std::optional<SaveChunk> ReadSaveChunk(std::span<const uint8_t> body, uint32_t saveSize);

// Chunks of a save of `saveBytes` bytes: ceil(saveBytes / 1024).
uint32_t ChunkCount(uint64_t saveBytes);
// Chunk i is bit (i mod 32) of word (i div 32); bits past the end are 0.
std::vector<uint32_t> ChunkWords(const std::vector<bool>& chunks);
// `count` chunk bits from the words that arrived; a chunk whose word did not
// arrive is clear.
std::vector<bool> ChunkBits(std::span<const uint32_t> words, size_t count);

}  // namespace NetplayLobby
