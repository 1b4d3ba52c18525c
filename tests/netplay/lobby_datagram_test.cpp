// Lobby datagrams: the header that admits a datagram, the byte rules of every
// body, and the readers' answers to cut-short or hostile bodies.
#include "runtime/netplay/lobby_datagram.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/cpu/host_clock_testing.h"

namespace {
using namespace NetplayLobby;
using Bytes = std::vector<uint8_t>;

// Lays the header out by hand instead of calling BuildDatagram, so the reading tests don't depend
// on the writer being right. The result is 4 + 1 + 1 + 2 + 8 = 16 bytes with the value lowest byte
// first. The magic must point to at least four characters; a terminator after them is not copied.
// The reserved bytes are deliberately non-zero, while BuildDatagram is expected to write zeroes
// there.
Bytes HeaderBytes(const char* magic, uint8_t version, uint8_t type, uint64_t value) {
  Bytes bytes(magic, magic + 4);
  bytes.push_back(version);
  bytes.push_back(type);
  bytes.push_back(0xEE);  // reserved: not read
  bytes.push_back(0xEE);
  for (int shift = 0; shift < 64; shift += 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
  return bytes;
}

// The size must not exceed the length of the bytes, since the end iterator is formed without a
// check.
Bytes Prefix(const Bytes& bytes, size_t size) { return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(size)); }

// The cycling alphabet makes a name that was shifted or cut at the wrong place compare unequal,
// which a run of one letter would hide unless the length changed too.
std::string Named(size_t size) {
  std::string name;
  for (size_t i = 0; i < size; ++i) name.push_back(static_cast<char>('a' + i % 26));
  return name;
}

TEST(LobbyHeader, OnlyVxplVersionOneWithSixteenBytesIsAdmitted) {
  struct Case {
    const char* name;
    Bytes datagram;
    bool admitted;
  };
  // Only the last byte of the value is dropped, so magic, version and type are all valid and
  // length is the sole ground for refusal.
  Bytes fifteen = HeaderBytes("VXPL", 1, 1, 0);
  fifteen.pop_back();
  const Case cases[] = {
      {"a 16-byte query", HeaderBytes("VXPL", 1, 1, 0), true},
      {"15 bytes with a correct magic", fifteen, false},
      {"version 2", HeaderBytes("VXPL", 2, 1, 0), false},
      {"version 0", HeaderBytes("VXPL", 0, 1, 0), false},
      {"the magic in another order", HeaderBytes("VXLP", 1, 1, 0), false},
      {"the session packets' magic", HeaderBytes("VXPN", 1, 1, 0), false},
      {"nothing", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadHeader(c.datagram).has_value(), c.admitted);
  }
}

TEST(LobbyHeader, BuildsMagicVersionTypeReservedAndLittleEndianValue) {
  const Bytes body = {0xAA, 0xBB};
  // RoomState is 5 on the wire, and the value's lowest byte, 0x08, comes first at offset 8. The
  // body follows at offset 16 with no length field of its own, so its size is whatever the
  // datagram has left.
  const Bytes expected = {'V', 'X', 'P', 'L', 1, 5, 0, 0, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0xAA, 0xBB};
  const Bytes datagram = BuildDatagram(Type::RoomState, 0x0102030405060708ull, body);
  EXPECT_EQ(datagram, expected);

  const auto header = ReadHeader(datagram);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->type, Type::RoomState);
  EXPECT_EQ(header->value, 0x0102030405060708ull);
  // Begin and end come from two separate calls, so BodyOf has to return a view of the same
  // storage; two copies would give iterators into unrelated buffers.
  EXPECT_EQ(Bytes(BodyOf(datagram).begin(), BodyOf(datagram).end()), body);
}

TEST(LobbyHeader, ABodylessQueryIsAnEmptyList) {
  const Bytes datagram = HeaderBytes("VXPL", 1, 1, 0);
  const auto header = ReadHeader(datagram);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->type, Type::Query);
  EXPECT_TRUE(BodyOf(datagram).empty());
  // Even the count byte is missing here, and ReadQuery answers with an empty list instead of a
  // failure.
  EXPECT_TRUE(ReadQuery(BodyOf(datagram)).addresses.empty());
}

TEST(LobbyBytes, AddressesTravelAsLittleEndianHostOrderNumbers) {
  const Bytes body = QueryBody({{0x0A000005, 0xC0A80114}});
  EXPECT_EQ(body, (Bytes{2, 0x05, 0x00, 0x00, 0x0A, 0x14, 0x01, 0xA8, 0xC0}));
}

TEST(LobbyReader, ShortReadsYieldZeroesAndAStickyFlag) {
  {
    SCOPED_TRACE("a number past the end leaves the cursor where it was");
    const Bytes bytes = {1, 2, 3};
    Reader reader(bytes);
    // Four bytes are wanted and three are left, so nothing is consumed. The U16 that follows still
    // succeeds on bytes 1 and 2, which is why a caller must check failed() and can't judge by the
    // last value read.
    EXPECT_EQ(reader.U32(), 0u);
    EXPECT_TRUE(reader.failed());
    EXPECT_EQ(reader.Remaining(), 3u);
    EXPECT_EQ(reader.U16(), 0x0201);
    EXPECT_TRUE(reader.failed());  // sticky
  }
  {
    SCOPED_TRACE("a string without its length byte is empty");
    Reader reader({});
    EXPECT_EQ(reader.String(), "");
    EXPECT_TRUE(reader.failed());
  }
  {
    SCOPED_TRACE("a string running past the end is that many zero bytes");
    // The length byte is consumed but the text is not: 5 is announced, 3 bytes remain, and the
    // next U8 yields 'a'. The zero string takes its size from the announced length, not from what
    // was there.
    const Bytes bytes = {5, 'a', 'b', 7};
    Reader reader(bytes);
    EXPECT_EQ(reader.String(), std::string(5, '\0'));
    EXPECT_TRUE(reader.failed());
    EXPECT_EQ(reader.Remaining(), 3u);
    EXPECT_EQ(reader.U8(), 'a');
  }
  {
    SCOPED_TRACE("whole reads leave the flag clear");
    const Bytes bytes = {2, 'h', 'i', 0x34, 0x12, 0xFF};
    Reader reader(bytes);
    EXPECT_EQ(reader.String(), "hi");
    EXPECT_EQ(reader.U16(), 0x1234);
    EXPECT_EQ(reader.U8(), 0xFF);
    EXPECT_FALSE(reader.failed());
    EXPECT_EQ(reader.Remaining(), 0u);
  }
}

TEST(LobbyBodies, LongNamesAreCutToSixtyThreeBytesAndReadersTakeUpTo255) {
  const std::string seventy = Named(70);
  const std::string cut = seventy.substr(0, 63);

  RoomInfo info;
  info.roomName = seventy;
  info.hostName = seventy;
  // The cut happens in the writer, so the reader sees a length byte of 63 and the fields after the
  // name stay aligned.
  const auto room = ReadRoomInfo(RoomInfoBody(info));
  ASSERT_TRUE(room);
  EXPECT_EQ(room->roomName, cut);
  EXPECT_EQ(room->hostName, cut);

  EXPECT_EQ(ReadJoinRequest(JoinRequestBody({seventy, 9})).name, cut);

  RoomState state;
  state.members = {{0, seventy}, {1, "b"}};
  state.roomName = seventy;
  const auto read = ReadRoomState(StateBody(state));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->members[0].name, cut);
  EXPECT_EQ(read->roomName, cut);

  // Another build may send longer names: a reader takes the length byte's word.
  Writer writer;
  // Written field by field because JoinRequestBody would cut the name to 63. The token after it
  // comes out as 77 only if the reader consumed all 255 name bytes.
  writer.U8(255);
  const std::string longest = Named(255);
  writer.Bytes(longest.data(), longest.size());
  writer.U32(77);
  const JoinRequest request = ReadJoinRequest(writer.bytes());
  EXPECT_EQ(request.name, longest);
  EXPECT_EQ(request.token, 77u);
}

TEST(LobbyBodies, RoundTrips) {
  const RoomInfo info{"DESK's room", "DESK", 4, 2, 1, {0x64650101, 0xC0A80105}, {0x64400002}};
  EXPECT_EQ(ReadRoomInfo(RoomInfoBody(info)), info);

  const JoinRequest request{"LAPTOP", 0xCAFEF00D};
  EXPECT_EQ(ReadJoinRequest(JoinRequestBody(request)), request);

  // The third member, 0x1234, is given to the writer, but only result and slot are compared after
  // the trip.
  const auto answer = ReadJoinAnswer(JoinAnswerBody({1, 0, 0x1234}));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->result, 1);
  EXPECT_EQ(answer->slot, 0);

  const RoomState state{3, {{0, "DESK"}, {1, "LAPTOP"}, {3, "TV"}}, "DESK's room", 123456};
  EXPECT_EQ(ReadRoomState(StateBody(state)), state);

  const KeepAlive keepAlive{1000, 17, 5, {0xFFFFFFFF, 0x3}};
  EXPECT_EQ(ReadKeepAlive(KeepAliveBody(keepAlive)), keepAlive);

  // The id has bits set in both halves, so losing either 32-bit half would show. The file sizes
  // add up to 2256, well under the 131072 that ReadSessionPlan accepts.
  const SessionPlan plan{0x8000000000000001ull, 3, 2, 4, 1, {"DESK", "LAPTOP", "TV"},
                         {{"title/a/data/wiitq9r.sav", 2000}, {"title/b/data/setting.txt", 256}}, 0x1122334455667788ull};
  EXPECT_EQ(ReadSessionPlan(SessionPlanBody(plan)), plan);
}

TEST(LobbyBodies, WritersCapTheirLists) {
  RoomInfo info;
  // Each list goes over its own cap: 10 addresses are cut to the first 8 and 20 shared ones to the
  // first 16. The surplus is dropped from the end without an error.
  for (uint32_t i = 0; i < 10; ++i) info.addresses.push_back(0x0A000000 + i);
  for (uint32_t i = 0; i < 20; ++i) info.shared.push_back(0x64400000 + i);
  const auto room = ReadRoomInfo(RoomInfoBody(info));
  ASSERT_TRUE(room);
  EXPECT_EQ(room->addresses, std::vector<uint32_t>(info.addresses.begin(), info.addresses.begin() + 8));
  EXPECT_EQ(room->shared, std::vector<uint32_t>(info.shared.begin(), info.shared.begin() + 16));

  Query query;
  for (uint32_t i = 0; i < 20; ++i) query.addresses.push_back(0x64400000 + i);
  // One count byte and sixteen addresses make 65 bytes, so the cap is seen in the body itself and
  // not just after a reader that has the same cap.
  EXPECT_EQ(QueryBody(query).size(), 1u + 16 * 4);
}

TEST(LobbyBodies, ListReadersCapAtSixteenAndTakeOnlyWholeAddresses) {
  // QueryBody would stop at 16 addresses, so the oversized list is built with a Writer to exercise
  // the reader's own cap.
  Writer twenty;
  twenty.U8(20);
  for (uint32_t i = 0; i < 20; ++i) twenty.U32(0x64400000 + i);
  EXPECT_EQ(ReadQuery(twenty.bytes()).addresses.size(), 16u);

  // Three addresses are announced, but after two whole ones only two bytes are left. The partial
  // third is dropped and the first two are kept, unlike the address list of a RoomInfo, where a
  // missing entry refuses the whole body.
  const Bytes cut = {3, 1, 0, 0, 0x64, 2, 0, 0, 0x64, 3, 0};
  EXPECT_EQ(ReadQuery(cut).addresses, (std::vector<uint32_t>{0x64000001, 0x64000002}));
}

TEST(LobbyBodies, RoomInfoNeedsEveryAnnouncedAddressButTheSharedListIsOptional) {
  const RoomInfo info{"room", "host", 2, 1, 1, {0xC0A80101, 0xC0A80102, 0xC0A80103}, {0x64400001, 0x64400002, 0x64400003}};
  const Bytes body = RoomInfoBody(info);
  // This comes to 26 bytes, counting a length byte before each four-letter name. The whole body is
  // 39: one count byte and three shared addresses more.
  const size_t mandatory = 1 + 4 + 1 + 4 + 4 + 3 * 4;  // names, four bytes, three addresses
  ASSERT_EQ(body.size(), mandatory + 1 + 3 * 4);
  for (size_t size = 0; size <= body.size(); ++size) {
    SCOPED_TRACE("body cut to " + std::to_string(size) + " bytes");
    const auto room = ReadRoomInfo(Prefix(body, size));
    if (size < mandatory) {
      // e.g. three addresses announced and only two carried
      EXPECT_FALSE(room);
      continue;
    }
    ASSERT_TRUE(room);
    EXPECT_EQ(room->addresses, info.addresses);
    // The count byte takes one, then each shared address four: 26 and 27 bytes give none, 34 gives
    // (34 - 27) / 4 = 1, 39 gives 3. The guard matters at exactly 26, where the unsigned
    // subtraction would wrap to a huge number.
    const size_t whole = size > mandatory ? (size - mandatory - 1) / 4 : 0;
    EXPECT_EQ(room->shared, std::vector<uint32_t>(info.shared.begin(), info.shared.begin() + static_cast<long>(whole)));
  }
}

TEST(LobbyRooms, ARoomIsClosedWhenFullOrNotOpenAndNamesWhereItWasHeard) {
  struct Case {
    const char* name;
    uint8_t maxPlayers, people, open;
    Netplay::Address sender;
    uint8_t viaTailscale, closed;
    const char* address;
  };
  const Case cases[] = {
      {"open with room to spare", 4, 2, 1, {0xC0A80105, 52130}, 0, 0, "192.168.1.5:52130"},
      {"full", 2, 2, 1, {0xC0A80105, 52130}, 0, 1, "192.168.1.5:52130"},
      {"more people than places", 2, 3, 1, {0xC0A80105, 52130}, 0, 1, "192.168.1.5:52130"},
      {"starting, so no longer open", 4, 2, 0, {0xC0A80105, 52130}, 0, 1, "192.168.1.5:52130"},
      {"heard over Tailscale", 3, 1, 1, {0x64650101, 40000}, 1, 0, "100.101.1.1:40000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both address lists are left empty, so the address and the Tailscale mark in the result can
    // only come from the sender.
    const RoomInfo info{"DESK's room", "DESK", c.maxPlayers, c.people, c.open, {}, {}};
    const Room expected{77, "DESK's room", "DESK", c.maxPlayers, c.people, c.address, c.viaTailscale, c.closed};
    EXPECT_EQ(RoomFromInfo(77, info, c.sender), expected);
  }
}

TEST(LobbyRecords, TheEmptyPlanHasDelayThreeAndNothingElse) {
  // These defaults are what a reader of the record sees before any session is planned; a changed
  // default in Plan must be changed here too.
  const Plan plan;
  EXPECT_EQ(plan.id, 0u);
  EXPECT_EQ(plan.slot, 0);
  EXPECT_EQ(plan.players, 0);
  EXPECT_EQ(plan.delay, 3u);
  EXPECT_TRUE(plan.host.empty());
  EXPECT_EQ(plan.file, 0);
  EXPECT_TRUE(plan.names.empty());
  EXPECT_TRUE(plan.files.empty());
  EXPECT_EQ(Snapshot{}.phase, static_cast<uint32_t>(Phase::Idle));
}

TEST(LobbyBodies, JoinRequestIsNeverRefused) {
  const struct {
    const char* name;
    Bytes body;
    JoinRequest expected;
  } cases[] = {
      {"no body", {}, {"", 0}},
      {"a name without a token", {2, 'h', 'i'}, {"hi", 0}},
      {"a cut-short name", {4, 'h', 'i'}, {std::string(4, '\0'), 0}},
  };
  // ReadJoinRequest returns a plain value, so missing fields come out as the Reader's zeroes. In
  // the cut-short case the name fails without consuming 'h' and 'i', and the token then finds two
  // bytes where it needs four and is 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadJoinRequest(c.body), c.expected);
  }
}

TEST(LobbyBodies, JoinAnswerNeedsResultAndSlotOnly) {
  // Neither an empty body nor a result alone is enough; anything after the slot may be absent
  // without the answer being refused.
  EXPECT_FALSE(ReadJoinAnswer(Bytes{}));
  EXPECT_FALSE(ReadJoinAnswer(Bytes{0}));
  const auto answer = ReadJoinAnswer(Bytes{0, 2});  // an 18-byte datagram
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->result, 0);
  EXPECT_EQ(answer->slot, 2);
}

TEST(LobbyBodies, StrictBodiesRefuseEveryCutShortForm) {
  const RoomState state{2, {{0, "DESK"}, {1, "TV"}}, "DESK's room", 99};
  const KeepAlive keepAlive{5, 6, 5, {1, 2, 3}};
  const SessionPlan plan{7, 2, 1, 3, 0, {"DESK", "TV"}, {{"a", 10}, {"b", 20}}, 42};
  const struct {
    const char* name;
    Bytes body;
    // The readers return different optional types, so captureless lambdas reduce each to a bool
    // and fit one plain function pointer.
    bool (*reads)(const Bytes&);
  } cases[] = {
      {"RoomState", StateBody(state), [](const Bytes& b) { return ReadRoomState(b).has_value(); }},
      {"KeepAlive", KeepAliveBody(keepAlive), [](const Bytes& b) { return ReadKeepAlive(b).has_value(); }},
      {"SessionPlan", SessionPlanBody(plan), [](const Bytes& b) { return ReadSessionPlan(b).has_value(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.reads(c.body));
    // Every proper prefix is tried, from empty to one byte short. The full body is checked first,
    // since a reader that refused everything would otherwise pass this loop.
    for (size_t size = 0; size < c.body.size(); ++size) EXPECT_FALSE(c.reads(Prefix(c.body, size))) << size;
  }
}

TEST(LobbyBodies, SessionPlanFilesMustFitTheSaveLimit) {
  const struct {
    const char* name;
    std::vector<SaveFile> files;
    bool accepted;
  } cases[] = {
      {"exactly 131072 bytes", {{"a", 131000}, {"b", 72}}, true},
      {"131073 bytes", {{"a", 131000}, {"b", 73}}, false},
      {"no files", {}, true},
      // A 32-bit sum would wrap to 1 and let a 4 GiB file through.
      {"sizes whose 32-bit sum wraps", {{"a", 0xFFFFFFFF}, {"b", 2}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All other fields keep their defaults, so the file list alone decides. The limit is on the
    // sum and is inclusive: 131000 + 72 = 131072 is accepted, one byte more is not.
    SessionPlan plan;
    plan.files = c.files;
    EXPECT_EQ(ReadSessionPlan(SessionPlanBody(plan)).has_value(), c.accepted);
  }
}

TEST(LobbySaveChunks, ChunksAreOneKibibyteAndTheLastIsTheRest) {
  Bytes save(2500);
  for (size_t i = 0; i < save.size(); ++i) save[i] = static_cast<uint8_t>(i * 7);
  // The count rounds up: 2500 is 1024 + 1024 + 452, hence 3, and one byte past 131072 needs a
  // 129th chunk.
  EXPECT_EQ(ChunkCount(save.size()), 3u);
  EXPECT_EQ(ChunkCount(0), 0u);
  EXPECT_EQ(ChunkCount(131072), 128u);
  EXPECT_EQ(ChunkCount(131073), 129u);

  // The index is a chunk number, while the body carries a byte offset, 2 * 1024 = 2048. Six bytes
  // precede the data: a 32-bit offset and a 16-bit length.
  const Bytes body = SaveChunkBody(save, 2);
  EXPECT_EQ(body.size(), 6u + 452);
  const auto chunk = ReadSaveChunk(body, 2500);
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->offset, 2048u);
  EXPECT_EQ(Bytes(chunk->data.begin(), chunk->data.end()), Bytes(save.begin() + 2048, save.end()));

  const auto first = ReadSaveChunk(SaveChunkBody(save, 0), 2500);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->offset, 0u);
  EXPECT_EQ(first->data.size(), 1024u);
}

TEST(LobbySaveChunks, ChunksOutsideTheSaveAreRefused) {
  // Announced length and carried bytes are separate arguments so that a body can lie about its
  // data, which SaveChunkBody gives no way to do.
  const auto chunk = [](uint32_t offset, uint16_t length, size_t carried) {
    Writer writer;
    writer.U32(offset);
    writer.U16(length);
    writer.Bytes(Bytes(carried, 0x5A).data(), carried);
    return writer.Take();
  };
  // An offset must be a multiple of 1024: 1000 is refused although 1000 + 24 lies inside the save.
  // The end may touch the save size but not pass it, so 2048 + 453 = 2501 fails against 2500,
  // while an empty chunk at 2048 of 2048 is accepted.
  const struct {
    const char* name;
    Bytes body;
    uint32_t saveSize;
    bool accepted;
  } cases[] = {
      {"a whole last chunk", chunk(2048, 452, 452), 2500, true},
      {"an offset of 1000", chunk(1000, 24, 24), 2500, false},
      {"a chunk ending past the save", chunk(2048, 453, 453), 2500, false},
      {"fewer data bytes than announced", chunk(0, 1024, 1023), 2500, false},
      {"no length", Bytes{0, 0, 0, 0, 4}, 2500, false},
      // A 32-bit sum would wrap to 0 and pass.
      {"an offset whose 32-bit end wraps", chunk(0xFFFFFC00, 1024, 1024), 131072, false},
      {"an empty chunk at the end", chunk(2048, 0, 0), 2048, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadSaveChunk(c.body, c.saveSize).has_value(), c.accepted);
  }
}

TEST(LobbySaveChunks, ReceivedBitsTravelThirtyTwoToAWord) {
  std::vector<bool> have(40, false);
  have[0] = have[31] = have[32] = have[39] = true;
  const std::vector<uint32_t> words = ChunkWords(have);
  // Chunk i is bit i % 32 of word i / 32, lowest bit first. Chunks 0 and 31 give 0x80000001;
  // chunks 32 and 39 are bits 0 and 7 of the second word, 0x81.
  EXPECT_EQ(words, (std::vector<uint32_t>{0x80000001, 0x81}));
  // The chunk count has to be passed in, because two words hold 64 bits and can't tell that only
  // 40 are meant.
  EXPECT_EQ(ChunkBits(words, 40), have);

  // Chunks whose word did not come are clear.
  std::vector<bool> firstWordOnly = have;
  firstWordOnly[32] = firstWordOnly[39] = false;
  EXPECT_EQ(ChunkBits(std::vector<uint32_t>{0x80000001}, 40), firstWordOnly);
  EXPECT_TRUE(ChunkWords({}).empty());
}

TEST(LobbySend, SendsOneDatagramAndHoldsBackNonTailscaleDestinationsInTailscaleOnlyMode) {
  Netplay::UdpSocket receiver;
  ASSERT_TRUE(receiver.Open(0));
  Netplay::UdpSocket sender;
  ASSERT_TRUE(sender.Open(0));
  // Bind the receiver by sending once, then learn its port from the sender.
  ASSERT_TRUE(receiver.SendTo({0x7F000001, 9}, "x", 1));
  // The port is read only after the send above, which is what binds the socket.
  const Netplay::Address to{0x7F000001, receiver.LocalPort()};

  const Bytes held = {1, 1, 1};
  const Bytes sent = {2, 2};
  Send(sender, to, Type::Leave, 5, held, /*tailscaleOnly=*/true);
  Send(sender, to, Type::KeepAlive, 6, sent, /*tailscaleOnly=*/false);

  std::vector<uint8_t> buffer(kReceiveBufferBytes);
  Netplay::Address from;
  // Loopback keeps the order: the first datagram to arrive is the one sent.
  const int length = receiver.ReceiveFrom(from, buffer.data(), buffer.size(), 5000);
  // Must stop the test before the resize, where a negative length would turn into an enormous
  // size.
  ASSERT_GT(length, 0);
  buffer.resize(static_cast<size_t>(length));
  EXPECT_EQ(buffer, BuildDatagram(Type::KeepAlive, 6, sent));
}

TEST(LobbyClock, NowMsCountsFromItsFirstCall) {
  // The manual clock has to be in place before the origin is reset and NowMs is asked. Starting at
  // five hours shows that the 0 comes from subtracting an origin, not from the clock's own zero.
  HostClock::ScopedManualClock clock(HostClock::TimePoint(std::chrono::hours(5)));
  ResetNowMsOriginForTesting();  // as in a process that has not asked yet
  EXPECT_EQ(NowMs(), 0u);
  clock.Advance(std::chrono::microseconds(1500));
  // Part milliseconds are dropped, not rounded: 1.5 ms reads as 1. The half stays in the clock, so
  // three seconds later 3001.5 reads as 3001.
  EXPECT_EQ(NowMs(), 1u);
  clock.Advance(std::chrono::seconds(3));
  EXPECT_EQ(NowMs(), 3001u);
  // Milliseconds as a u32: it wraps after about 49.7 days.
  clock.Advance(std::chrono::milliseconds(0x100000000ll - 3001));
  // The total is now 2^32 ms and a half, which truncates to 2^32 and wraps to 0, so code comparing
  // two of these times must allow for the later one being smaller.
  EXPECT_EQ(NowMs(), 0u);
}

}  // namespace
