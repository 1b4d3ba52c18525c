/*
 * Turns lobby records into datagrams and back. A body builder lays out fields through Writer, and
 * BuildDatagram puts the header in front; on arrival ReadHeader checks the header, BodyOf cuts it
 * off and the matching body reader takes the fields through Reader. Each builder and its reader
 * must keep the same field order, because nothing in a body names its fields. Readers mostly read
 * on after a failure and test Reader's flag once before returning. The only shared state is the
 * origin of NowMs, which has its own mutex.
 */
#include "runtime/netplay/lobby_datagram.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>

#include "runtime/cpu/host_clock.h"

namespace NetplayLobby {
namespace {
constexpr uint8_t kMagic[4] = {'V', 'X', 'P', 'L'};
constexpr size_t kMaxCount = 255;  // a count travels in one byte

// Callers write exactly as many entries as this returns, so the count byte and the entries always
// agree, even when a list is cut.
uint8_t CountByte(size_t count, size_t limit) { return static_cast<uint8_t>(std::min({count, limit, kMaxCount})); }
}  // namespace

// --- Writer ------------------------------------------------------------------

void Writer::U8(uint8_t value) { bytes_.push_back(value); }

// Shifting from the lowest byte up fixes the wire order whatever the machine's own is: 1024 is
// written as 00 04.
void Writer::U16(uint16_t value) {
  for (int shift = 0; shift < 16; shift += 8) bytes_.push_back(static_cast<uint8_t>(value >> shift));
}

void Writer::U32(uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) bytes_.push_back(static_cast<uint8_t>(value >> shift));
}

void Writer::U64(uint64_t value) {
  for (int shift = 0; shift < 64; shift += 8) bytes_.push_back(static_cast<uint8_t>(value >> shift));
}

// A size of 0 appends nothing, which covers datagrams without a body.
void Writer::Bytes(const void* data, size_t size) {
  const auto* first = static_cast<const uint8_t*>(data);
  bytes_.insert(bytes_.end(), first, first + size);
}

void Writer::String(std::string_view text) {
  // The limit also makes the length fit its single byte.
  const size_t size = std::min(text.size(), kMaxStringBytes);
  U8(static_cast<uint8_t>(size));
  Bytes(text.data(), size);
}

void Writer::Addresses(std::span<const uint32_t> ips, size_t limit) {
  const uint8_t count = CountByte(ips.size(), limit);
  U8(count);
  for (size_t i = 0; i < count; ++i) U32(ips[i]);
}

// --- Reader ------------------------------------------------------------------

bool Reader::Take(void* out, size_t size) {
  // All or nothing: a short read copies no bytes and does not move the cursor. The output is
  // zeroed because the integer readers pass uninitialised arrays. Comparing with Remaining()
  // avoids a sum of cursor and size that could overflow.
  if (Remaining() < size) {
    std::memset(out, 0, size);
    failed_ = true;
    return false;
  }
  std::memcpy(out, bytes_.data() + at_, size);
  at_ += size;
  return true;
}

uint8_t Reader::U8() {
  uint8_t byte = 0;
  Take(&byte, 1);
  return byte;
}

uint16_t Reader::U16() {
  uint8_t bytes[2];
  Take(bytes, sizeof bytes);
  return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

uint32_t Reader::U32() {
  uint8_t bytes[4];
  Take(bytes, sizeof bytes);
  uint32_t value = 0;
  // Goes from the last byte to the first, so the first ends up lowest: 00 02 00 00 gives 0, 0, 2
  // and then 2 * 256 + 0 = 512.
  for (int i = 3; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

uint64_t Reader::U64() {
  uint8_t bytes[8];
  Take(bytes, sizeof bytes);
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

std::string Reader::String() {
  if (Remaining() < 1) {
    failed_ = true;
    return {};
  }
  // The cursor passes the length byte before the text is checked, so after a failure the next read
  // starts at the text's first byte.
  const size_t size = bytes_[at_++];
  if (Remaining() < size) {
    failed_ = true;
    return std::string(size, '\0');
  }
  std::string text(reinterpret_cast<const char*>(bytes_.data() + at_), size);
  at_ += size;
  return text;
}

// --- Header and sending ------------------------------------------------------

std::optional<Header> ReadHeader(std::span<const uint8_t> datagram) {
  // Must come first: the checks below read fixed positions within the 16 bytes.
  if (datagram.size() < kHeaderBytes) return std::nullopt;
  if (std::memcmp(datagram.data(), kMagic, sizeof kMagic) != 0 || datagram[4] != kVersion) return std::nullopt;
  // The value fills bytes 8 to 15. Bytes 6 and 7 are reserved and are not looked at.
  Reader reader(datagram.subspan(8, 8));
  return Header{static_cast<Type>(datagram[5]), reader.U64()};
}

std::span<const uint8_t> BodyOf(std::span<const uint8_t> datagram) {
  // A subspan that starts past the end is undefined, so short input is answered here.
  if (datagram.size() < kHeaderBytes) return {};
  return datagram.subspan(kHeaderBytes);
}

// The fields add up to kHeaderBytes: 4 magic, 1 version, 1 type, 2 reserved and 8 value bytes make
// 16. ReadHeader and BodyOf rely on these positions, so a change here needs one there and a new
// kVersion.
std::vector<uint8_t> BuildDatagram(Type type, uint64_t value, std::span<const uint8_t> body) {
  Writer writer;
  writer.Bytes(kMagic, sizeof kMagic);
  writer.U8(kVersion);
  writer.U8(static_cast<uint8_t>(type));
  writer.U16(0);
  writer.U64(value);
  writer.Bytes(body.data(), body.size());
  return writer.Take();
}

void Send(Netplay::UdpSocket& socket, const Netplay::Address& to, Type type, uint64_t value,
          std::span<const uint8_t> body, bool tailscaleOnly) {
  // Checked at the point of sending, so callers need not filter their address lists.
  if (tailscaleOnly && !Netplay::IsTailscaleIp(to.ip)) return;
  const std::vector<uint8_t> datagram = BuildDatagram(type, value, body);
  (void)socket.SendTo(to, datagram.data(), datagram.size());
}

namespace {
// Guards g_nowOrigin, which any thread calling NowMs may be the first to set.
std::mutex g_nowOriginMutex;
std::optional<HostClock::TimePoint> g_nowOrigin;  // taken by the first call
}  // namespace

uint32_t NowMs() {
  // Read before the lock, so waiting for the mutex does not add to the result.
  const HostClock::TimePoint now = HostClock::Now();
  HostClock::TimePoint origin;
  {
    std::lock_guard lock(g_nowOriginMutex);
    if (!g_nowOrigin) g_nowOrigin = now;
    origin = *g_nowOrigin;
  }
  // Another thread may have read its time just before the origin was taken.
  if (now <= origin) return 0;
  // The cast keeps the low 32 bits, so the value starts again at 0 after about 49.7 days. Compare
  // two readings by unsigned subtraction, which stays right across one wrap.
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - origin).count());
}

// Readings taken before a reset cannot be compared with later ones.
void ResetNowMsOriginForTesting() {
  std::lock_guard lock(g_nowOriginMutex);
  g_nowOrigin.reset();
}

// --- Bodies ------------------------------------------------------------------

std::vector<uint8_t> QueryBody(const Query& query) {
  Writer writer;
  writer.Addresses(query.addresses, kMaxSharedAddresses);
  return writer.Take();
}

Query ReadQuery(std::span<const uint8_t> body) {
  Query query;
  Reader reader(body);
  if (reader.Remaining() < 1) return query;
  // The announced count is only an upper limit: a count of 3 followed by 9 bytes gives two
  // addresses, and the odd byte is ignored.
  const size_t count = std::min<size_t>(reader.U8(), kMaxSharedAddresses);
  while (query.addresses.size() < count && reader.Remaining() >= 4) query.addresses.push_back(reader.U32());
  return query;
}

std::vector<uint8_t> RoomInfoBody(const RoomInfo& info) {
  Writer writer;
  writer.String(info.roomName);
  writer.String(info.hostName);
  writer.U8(info.maxPlayers);
  writer.U8(info.people);
  writer.U8(info.open);
  writer.Addresses(info.addresses, kMaxOwnAddresses);
  writer.Addresses(info.shared, kMaxSharedAddresses);
  return writer.Take();
}

std::optional<RoomInfo> ReadRoomInfo(std::span<const uint8_t> body) {
  Reader reader(body);
  RoomInfo info;
  info.roomName = reader.String();
  info.hostName = reader.String();
  info.maxPlayers = reader.U8();
  info.people = reader.U8();
  info.open = reader.U8();
  const uint8_t count = reader.U8();
  // One test covers all six reads above, since the flag stays set once raised.
  if (reader.failed()) return std::nullopt;
  // Unlike the shared list below, a single missing address here refuses the whole body.
  for (uint8_t i = 0; i < count; ++i) {
    const uint32_t ip = reader.U32();
    if (reader.failed()) return std::nullopt;
    info.addresses.push_back(ip);
  }
  // The shared list may be missing; a cut-short one gives the whole addresses.
  if (reader.Remaining() >= 1) {
    // This read cannot fail, as a byte is known to remain, and the loop asks for four bytes before
    // each address. The optional list can thus never spoil a body that was good so far.
    const size_t shared = std::min<size_t>(reader.U8(), kMaxSharedAddresses);
    while (info.shared.size() < shared && reader.Remaining() >= 4) info.shared.push_back(reader.U32());
  }
  return info;
}

Room RoomFromInfo(uint64_t id, const RoomInfo& info, const Netplay::Address& sender) {
  Room room;
  room.id = id;
  room.name = info.roomName;
  room.hostName = info.hostName;
  room.maxPlayers = info.maxPlayers;
  room.people = info.people;
  // The address shown is the one the datagram came from, not one of those the host lists.
  room.address = Netplay::ToString(sender);
  room.viaTailscale = Netplay::IsTailscaleIp(sender.ip) ? 1 : 0;
  // A room with 4 of 4 people is closed even while its host still reports open, and one with 2 of
  // 4 is closed once open is 0.
  room.closed = (info.people >= info.maxPlayers || info.open == 0) ? 1 : 0;
  return room;
}

std::vector<uint8_t> JoinRequestBody(const JoinRequest& request) {
  Writer writer;
  writer.String(request.name);
  writer.U32(request.token);
  return writer.Take();
}

// The failure flag is not looked at, so the caller gets whatever Reader falls back to: a length
// byte of 5 with two bytes after it gives a name of five zero bytes and token 0.
JoinRequest ReadJoinRequest(std::span<const uint8_t> body) {
  Reader reader(body);
  JoinRequest request;
  request.name = reader.String();
  request.token = reader.U32();
  return request;
}

std::vector<uint8_t> JoinAnswerBody(const JoinAnswer& answer) {
  Writer writer;
  writer.U8(answer.result);
  writer.U8(answer.slot);
  writer.U32(answer.token);
  return writer.Take();
}

std::optional<JoinAnswer> ReadJoinAnswer(std::span<const uint8_t> body) {
  Reader reader(body);
  JoinAnswer answer;
  answer.result = reader.U8();
  answer.slot = reader.U8();
  // Tested after the two bytes that matter; the token is left unread, so an answer without one is
  // accepted.
  if (reader.failed()) return std::nullopt;
  return answer;
}

std::vector<uint8_t> StateBody(const RoomState& state) {
  Writer writer;
  writer.U8(state.maxPlayers);
  // Worked out once and used for both the count byte and the loop, so the reader finds the room
  // name right after the last member.
  const uint8_t count = CountByte(state.members.size(), kMaxCount);
  writer.U8(count);
  for (size_t i = 0; i < count; ++i) {
    writer.U8(state.members[i].slot);
    writer.String(state.members[i].name);
  }
  writer.String(state.roomName);
  writer.U32(state.hostClock);
  return writer.Take();
}

std::optional<RoomState> ReadRoomState(std::span<const uint8_t> body) {
  Reader reader(body);
  RoomState state;
  state.maxPlayers = reader.U8();
  const uint8_t count = reader.U8();
  // Stopping at the first failure keeps a short body with a count of 255 from adding hundreds of
  // empty members. The unfinished member added last does no harm, because the check at the end
  // refuses the whole record.
  for (uint8_t i = 0; i < count && !reader.failed(); ++i) {
    Member member;
    member.slot = reader.U8();
    member.name = reader.String();
    state.members.push_back(std::move(member));
  }
  state.roomName = reader.String();
  state.hostClock = reader.U32();
  if (reader.failed()) return std::nullopt;
  return state;
}

std::vector<uint8_t> KeepAliveBody(const KeepAlive& keepAlive) {
  Writer writer;
  writer.U32(keepAlive.echo);
  writer.U32(keepAlive.held);
  writer.U8(keepAlive.phase);
  // A save of the full 131072 bytes has 128 chunks and so needs 4 words, far below the limit of
  // 255.
  const uint8_t count = CountByte(keepAlive.words.size(), kMaxCount);
  writer.U8(count);
  for (size_t i = 0; i < count; ++i) writer.U32(keepAlive.words[i]);
  return writer.Take();
}

std::optional<KeepAlive> ReadKeepAlive(std::span<const uint8_t> body) {
  Reader reader(body);
  KeepAlive keepAlive;
  keepAlive.echo = reader.U32();
  keepAlive.held = reader.U32();
  keepAlive.phase = reader.U8();
  const uint8_t count = reader.U8();
  // The index has the same 8-bit type as the count but cannot wrap: with a count of 255 the loop
  // ends when it reaches 255.
  for (uint8_t i = 0; i < count && !reader.failed(); ++i) keepAlive.words.push_back(reader.U32());
  if (reader.failed()) return std::nullopt;
  return keepAlive;
}

std::vector<uint8_t> SessionPlanBody(const SessionPlan& plan) {
  Writer writer;
  writer.U64(plan.id);
  writer.U8(plan.players);
  writer.U8(plan.slot);
  writer.U8(plan.delay);
  writer.U8(plan.file);
  const uint8_t names = CountByte(plan.names.size(), kMaxCount);
  writer.U8(names);
  for (size_t i = 0; i < names; ++i) writer.String(plan.names[i]);
  // File order carries meaning: the sizes are what cuts the joined save apart again, so files must
  // be written in the order their bytes were joined.
  const uint8_t files = CountByte(plan.files.size(), kMaxCount);
  writer.U8(files);
  for (size_t i = 0; i < files; ++i) {
    writer.String(plan.files[i].path);
    writer.U32(plan.files[i].size);
  }
  writer.U64(plan.saveHash);
  return writer.Take();
}

std::optional<SessionPlan> ReadSessionPlan(std::span<const uint8_t> body) {
  Reader reader(body);
  SessionPlan plan;
  plan.id = reader.U64();
  plan.players = reader.U8();
  plan.slot = reader.U8();
  plan.delay = reader.U8();
  plan.file = reader.U8();
  const uint8_t names = reader.U8();
  for (uint8_t i = 0; i < names && !reader.failed(); ++i) plan.names.push_back(reader.String());
  const uint8_t files = reader.U8();
  // Summed wide: a 32-bit sum of sizes near 4 GiB wraps to a small total and
  // would let a plan announce files far larger than the save it sends.
  uint64_t total = 0;
  for (uint8_t i = 0; i < files && !reader.failed(); ++i) {
    SaveFile file;
    file.path = reader.String();
    file.size = reader.U32();
    // Sizes of 4294967295 and 1 would sum to 0 in 32 bits; here they give 4294967296 and are
    // refused. Even 255 files of the largest size stay far below the 64-bit limit.
    total += file.size;
    plan.files.push_back(std::move(file));
  }
  plan.saveHash = reader.U64();
  if (reader.failed() || total > kMaxSaveBytes) return std::nullopt;
  return plan;
}

std::vector<uint8_t> SaveChunkBody(std::span<const uint8_t> save, uint32_t index) {
  const uint64_t offset = uint64_t{index} * kChunkBytes;
  // For a save of 2500 bytes, index 2 gives offset 2048 and length 452. Index 3 starts at 3072,
  // past the end, so its length is 0 and the body is only the 6 bytes of offset and length;
  // without the test the subtraction would wrap.
  const uint64_t length = offset < save.size() ? std::min<uint64_t>(kChunkBytes, save.size() - offset) : 0;
  Writer writer;
  writer.U32(static_cast<uint32_t>(offset));
  writer.U16(static_cast<uint16_t>(length));
  if (length != 0) writer.Bytes(save.data() + offset, static_cast<size_t>(length));
  return writer.Take();
}

std::optional<SaveChunk> ReadSaveChunk(std::span<const uint8_t> body, uint32_t saveSize) {
  Reader reader(body);
  const uint32_t offset = reader.U32();
  const uint16_t length = reader.U16();
  // Has to pass before the subspan below, which needs `length` bytes to be there. Bytes beyond
  // them are ignored.
  if (reader.failed() || reader.Remaining() < length) return std::nullopt;
  // Added wide: an offset near 4 GiB would wrap a 32-bit sum past the check
  // and land the data outside the save.
  if (offset % kChunkBytes != 0 || uint64_t{offset} + length > saveSize) return std::nullopt;
  // The data begins after 4 offset and 2 length bytes. It is a view, not a copy, so it must be
  // used before the receive buffer is filled again.
  return SaveChunk{offset, body.subspan(6, length)};
}

uint32_t ChunkCount(uint64_t saveBytes) {
  // Adding 1023 rounds up: 2500 gives 3523 / 1024 = 3, 2048 gives 3071 / 1024 = 2, and an empty
  // save gives 0.
  return static_cast<uint32_t>((saveBytes + kChunkBytes - 1) / kChunkBytes);
}

std::vector<uint32_t> ChunkWords(const std::vector<bool>& chunks) {
  // Rounds up to whole words: 40 chunks take 71 / 32 = 2 words, and chunk 33 is bit 1 of word 1.
  std::vector<uint32_t> words((chunks.size() + 31) / 32, 0);
  for (size_t i = 0; i < chunks.size(); ++i) {
    if (chunks[i]) words[i / 32] |= 1u << (i % 32);
  }
  return words;
}

std::vector<bool> ChunkBits(std::span<const uint32_t> words, size_t count) {
  std::vector<bool> chunks(count, false);
  // The caller's count sets the result's size, not the number of words received. Missing words
  // leave their chunks clear, so those count as not yet received, and surplus bits are ignored.
  for (size_t i = 0; i < count && i / 32 < words.size(); ++i) chunks[i] = ((words[i / 32] >> (i % 32)) & 1u) != 0;
  return chunks;
}

}  // namespace NetplayLobby
