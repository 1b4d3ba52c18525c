// The lobby as a browsing and joining device: finding rooms, joining one,
// receiving and checking the host's save, the time-outs and messages, and
// ignoring everyone but its host.
#include <xxhash.h>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/netplay/known_devices.h"
#include "runtime/netplay/lobby_state.h"
#include "tests/netplay/lobby_test_support.h"

namespace {
using namespace lobby_test;
using namespace NetplayLobby;

// Runs the lobby as the joining device while the Peer host_ plays the host by hand. Find browses,
// catches the first query to learn where the lobby's socket is, and announces a room; Enter goes
// on to join it and be let in as slot 1. From there tests send host messages with HostSends and
// check the phase, the message and what the lobby sends back. Time moves only through the test
// clock, and a Tick is needed before an expired timer has any effect. Both helpers use fatal
// assertions, which leave only the helper, so tests wrap them in ASSERT_NO_FATAL_FAILURE.
constexpr uint64_t kRoom = 0x1234567800000001ull;

RoomInfo Info(const std::string& name, uint8_t maxPlayers, uint8_t people, uint8_t open) {
  RoomInfo info;
  info.roomName = name;
  info.hostName = "HOSTPC";
  info.maxPlayers = maxPlayers;
  info.people = people;
  info.open = open;
  return info;
}

// Much of this is public because the lambdas in WaysOfLosingTheRoom work through a LobbyMember&. A
// derived test class can't reach protected members of its base through such a reference, which is
// also why Tick is re-exported.
class LobbyMember : public LobbyFixture {
 public:
  using LobbyFixture::Tick;
  // Wraps the protected clock_ for those same lambdas.
  void Advance(HostClock::Clock::duration by) { clock_.Advance(by); }

  // Browses and hears the host's room.
  void Find(uint64_t room = kRoom) {
    Advance(2s);  // the resend timers outlive a lobby: the first query goes out at once
    Browse();
    // The fixture offers no network interfaces to broadcast on, so the lobby is pointed at the
    // peer by hand.
    NetplayLobbyTesting::SetTargets({host_.address()});
    Tick();  // the first query goes out (and binds the browsing socket)
    const auto queries = Peer::OfType(host_.Collect(), Type::Query);
    ASSERT_EQ(queries.size(), 1u);
    // The browsing socket's port isn't known beforehand, so it is read from the sender of the
    // query. Everything host_ sends later goes to this address, and Find must therefore come
    // first.
    lobby_ = queries[0].from;
    host_.Send(lobby_, Type::RoomInfo, room, RoomInfoBody(Info("HOSTPC's room", 2, 1, 1)));
    Deliver();
  }

  // Joins the room and is let in as slot 1.
  void Enter() {
    Find();
    Join(kRoom);
    // Join only changes the state; the request is collected after this iteration.
    Tick();
    const auto requests = Peer::OfType(host_.Collect(), Type::JoinRequest);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(ReadJoinRequest(requests[0].body).name, "DESK");
    // Result 0 lets the device in, and the second field is its slot.
    HostSends(Type::JoinAnswer, JoinAnswerBody({0, 1, 0}));
    ASSERT_EQ(Phase(), Phase::InRoom);
  }

  // The room id can be replaced so a test can speak as the right host about the wrong room.
  void HostSends(Type type, const Bytes& body = {}, uint64_t room = kRoom) {
    host_.Send(lobby_, type, room, body);
    Deliver();
  }
  // `clock` is the host's stamp, which the member echoes in its keep-alives so the host can
  // measure the round trip.
  void RoomStateFromHost(std::vector<Member> members, uint32_t clock = 5000) {
    HostSends(Type::RoomState, StateBody({2, std::move(members), "HOSTPC's room", clock}));
  }
  // The method shares its name with the enum, so inside this class the type must be written in
  // full. `Phase::InRoom` still works, because a name before `::` is looked up among types and
  // namespaces only.
  static NetplayLobby::Phase Phase() { return static_cast<NetplayLobby::Phase>(Get().phase); }

 protected:
  Peer host_;
  Address lobby_;
};

TEST_F(LobbyMember, BrowsingListsRoomsNewestFirstAndForgetsSilentOnes) {
  ASSERT_NO_FATAL_FAILURE(Find());
  Peer other;
  other.Send(lobby_, Type::RoomInfo, 0x99, RoomInfoBody(Info("full room", 2, 2, 1)));
  Deliver();
  other.Send(lobby_, Type::RoomInfo, 0x77, RoomInfoBody(Info("closed room", 4, 2, 0)));
  Deliver();

  const Snapshot snapshot = Get();
  ASSERT_EQ(snapshot.rooms.size(), 3u);
  EXPECT_EQ(snapshot.rooms[0].name, "closed room");
  // A room shows as closed for either of two reasons: the host says it isn't open, as here, or its
  // people fill it, as in the full room below, which still calls itself open.
  EXPECT_EQ(snapshot.rooms[0].closed, 1);
  EXPECT_EQ(snapshot.rooms[1].name, "full room");
  EXPECT_EQ(snapshot.rooms[1].closed, 1);
  const Room& first = snapshot.rooms[2];
  EXPECT_EQ(first.id, kRoom);
  EXPECT_EQ(first.hostName, "HOSTPC");
  EXPECT_EQ(first.address, "127.0.0.1:" + std::to_string(host_.address().port));
  EXPECT_EQ(first.viaTailscale, 0);
  EXPECT_EQ(first.closed, 0);

  clock_.Advance(3s);
  host_.Send(lobby_, Type::RoomInfo, kRoom, RoomInfoBody(Info("HOSTPC's room", 2, 1, 1)));
  Deliver();
  // The two rooms of the other peer are now 4001 ms silent and go. The host's room was heard again
  // 1001 ms ago and stays.
  clock_.Advance(1001ms);
  Tick();
  ASSERT_EQ(Get().rooms.size(), 1u);
  EXPECT_EQ(Get().rooms[0].id, kRoom);
}

TEST_F(LobbyMember, QueriesCarryTheSharedDevicesAndGoOutEverySecond) {
  ASSERT_NO_FATAL_FAILURE(Find());
  ASSERT_TRUE(RememberHostText("100.70.1.2"));
  clock_.Advance(1s);
  Tick();
  // Exactly one second after the last query nothing goes out yet; the next millisecond lets it
  // pass.
  EXPECT_TRUE(Peer::OfType(host_.Collect(), Type::Query).empty());
  clock_.Advance(1ms);
  Tick();
  const auto queries = Peer::OfType(host_.Collect(), Type::Query);
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0].header.value, 0u);
  EXPECT_EQ(ReadQuery(queries[0].body).addresses, std::vector<uint32_t>{0x64460102u});
}

TEST_F(LobbyMember, TailscaleOnlyModeAsksNoLocalDevice) {
  NetplayLobbyTesting::SetTailscaleOnly(true);
  Browse();
  // Even a target set explicitly is left unasked when it is a local address.
  NetplayLobbyTesting::SetTargets({host_.address()});
  Tick();
  EXPECT_TRUE(host_.Collect().empty());
}

// Senders outside loopback, handed to the state machine directly.
TEST_F(LobbyMember, ARoomHeardLocallyKeepsItsLocalAddress) {
  const Address local{0xC0A80105, 52130};    // 192.168.1.5
  const Address tailnet{0x64400005, 52130};  // 100.64.0.5
  const Bytes body = RoomInfoBody(Info("room", 2, 1, 1));
  // Goes past the socket, as a loopback peer can't send from these addresses. The state's mutex
  // must be held during the dispatch.
  const auto hear = [&](const Address& from) {
    State& state = S();
    std::lock_guard lock(state.mutex);
    DispatchLocked(state, from, BuildDatagram(Type::RoomInfo, kRoom, body), HostClock::Now());
  };
  Browse();
  hear(local);
  hear(tailnet);
  // Both announcements carry the same room id, so they are one entry. The later tailnet address
  // must not replace the local one.
  ASSERT_EQ(Get().rooms.size(), 1u);
  EXPECT_EQ(Get().rooms[0].address, "192.168.1.5:52130");

  // Browsing again empties the list, so the opposite order can be tried: heard over the tailnet
  // first, the entry moves to the local address once that is heard.
  Browse();
  hear(tailnet);
  EXPECT_EQ(Get().rooms[0].viaTailscale, 1);
  hear(local);
  ASSERT_EQ(Get().rooms.size(), 1u);
  EXPECT_EQ(Get().rooms[0].address, "192.168.1.5:52130");
  EXPECT_EQ(Get().rooms[0].viaTailscale, 0);
}

TEST_F(LobbyMember, TheHostsAnswerDecidesTheJoin) {
  struct Case {
    const char* name;
    uint8_t result;
    NetplayLobby::Phase phase;
    const char* message;
  };
  const Case cases[] = {
      {"accepted", 0, Phase::InRoom, ""},
      {"full", 1, Phase::Message, "That room is full."},
      {"already started", 2, Phase::Message, "That room has already started."},
      {"an unknown answer", 9, Phase::Message, "That room has already started."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case browses afresh, which also leaves the room or the message screen that the
    // previous case ended on.
    ASSERT_NO_FATAL_FAILURE(Find());
    Join(kRoom);
    EXPECT_EQ(Phase(), Phase::Joining);
    Tick();
    // Empties the host's queue so leftovers don't reach the next case.
    host_.Collect();
    HostSends(Type::JoinAnswer, JoinAnswerBody({c.result, 1, 0}));
    EXPECT_EQ(Phase(), c.phase);
    EXPECT_EQ(Get().message, c.message);
    if (c.result == 0) {
      EXPECT_EQ(Get().mySlot, 1);
    }
  }
}

TEST_F(LobbyMember, ARoomThatNeverAnswersEndsTheJoinAfterSixSeconds) {
  ASSERT_NO_FATAL_FAILURE(Find());
  Join(kRoom);
  // Each 501 ms step lets the resend timer run out. Eleven steps come to 5511 ms, still inside the
  // limit; the twelfth reaches 6012 ms and ends the join.
  for (int i = 0; i < 12; ++i) {
    clock_.Advance(501ms);
    Tick();
  }
  EXPECT_EQ(Peer::OfType(host_.Collect(), Type::JoinRequest).size(), 12u);
  EXPECT_EQ(Phase(), Phase::Message);
  EXPECT_EQ(Get().message, "The room didn't answer.");
}

TEST_F(LobbyMember, OnlyTheJoinedHostIsListenedTo) {
  ASSERT_NO_FATAL_FAILURE(Find());
  Join(kRoom);
  Peer stranger;
  // Right room, wrong sender; the answer after it has the right sender and the wrong room. Both
  // have to match, and the same answer with both right is accepted further down.
  stranger.Send(lobby_, Type::JoinAnswer, kRoom, JoinAnswerBody({0, 1, 0}));
  Deliver();
  HostSends(Type::JoinAnswer, JoinAnswerBody({0, 1, 0}), kRoom ^ 2);
  EXPECT_EQ(Phase(), Phase::Joining);

  HostSends(Type::JoinAnswer, JoinAnswerBody({0, 1, 0}));
  ASSERT_EQ(Phase(), Phase::InRoom);
  const auto plan = SessionPlanBody({9, 2, 1, 3, 0, {"H", "DESK"}, {}, 0});
  // Any of these would show if it were accepted: a Leave closes the room, a list without this
  // device ends the membership, and a plan starts the transfer.
  for (Type type : {Type::Leave, Type::RoomState, Type::SessionPlan}) {
    stranger.Send(lobby_, type, kRoom, type == Type::SessionPlan ? plan : StateBody({2, {}, "x", 1}));
    Deliver();
    HostSends(type, type == Type::SessionPlan ? plan : StateBody({2, {}, "x", 1}), kRoom ^ 2);
  }
  EXPECT_EQ(Phase(), Phase::InRoom);
  EXPECT_TRUE(Get().message.empty());
}

TEST_F(LobbyMember, WaysOfLosingTheRoom) {
  struct Case {
    const char* name;
    std::function<void(LobbyMember&)> event;
    const char* message;
  };
  const Case cases[] = {
      {"the host closes it", [](LobbyMember& t) { t.HostSends(Type::Leave); }, "The host closed the room."},
      {"the list no longer has this device",
       [](LobbyMember& t) { t.RoomStateFromHost({{0, "HOSTPC"}, {2, "OTHER"}}); }, "You are no longer in the room."},
      {"six seconds of silence",
       [](LobbyMember& t) {
         t.Advance(6s);
         t.Tick();
         // At exactly six seconds the connection still counts as alive; the next millisecond loses
         // it.
         EXPECT_EQ(Phase(), Phase::InRoom);
         t.Advance(1ms);
         t.Tick();
       },
       "Lost the connection to the room."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case ends on the message screen, so the next has to find and join the room again.
    ASSERT_NO_FATAL_FAILURE(Enter());
    c.event(*this);
    EXPECT_EQ(Phase(), Phase::Message);
    EXPECT_EQ(Get().message, c.message);
  }
}

TEST_F(LobbyMember, KeepAlivesEchoTheHostClockOnceOneArrived) {
  ASSERT_NO_FATAL_FAILURE(Enter());
  clock_.Advance(401ms);
  Tick();
  auto keepAlives = Peer::OfType(host_.Collect(), Type::KeepAlive);
  ASSERT_EQ(keepAlives.size(), 1u);
  // No RoomState has come yet, so there is no host stamp to echo and both clock fields are 0. The
  // 4 is the phase of a member waiting in the room.
  EXPECT_EQ(ReadKeepAlive(keepAlives[0].body), (KeepAlive{0, 0, 4, {}}));

  RoomStateFromHost({{0, "HOSTPC"}, {1, "DESK"}}, 5000);
  EXPECT_EQ(Get().members, (std::vector<Member>{{0, "HOSTPC"}, {1, "DESK"}}));
  clock_.Advance(401ms);
  Tick();
  keepAlives = Peer::OfType(host_.Collect(), Type::KeepAlive);
  ASSERT_EQ(keepAlives.size(), 1u);
  // The stamp goes back unchanged along with the 401 ms it was held. The host subtracts both from
  // its clock, so the member's waiting time doesn't count as network delay.
  EXPECT_EQ(ReadKeepAlive(keepAlives[0].body), (KeepAlive{5000, 401, 4, {}}));
}

TEST_F(LobbyMember, TheSaveIsCheckedBeforeTheMemberIsReadyAndFetchedAgainWhenSpoilt) {
  const Bytes sav = Pattern(1500, 3);
  const Bytes setting = Pattern(600, 4);
  Bytes save = sav;
  save.insert(save.end(), setting.begin(), setting.end());
  const auto chunk = [&](uint32_t index, const Bytes& from) { return SaveChunkBody(from, index); };

  ASSERT_NO_FATAL_FAILURE(Enter());
  RoomStateFromHost({{0, "HOSTPC"}, {1, "DESK"}});
  // The fields are id, players, slot, delay, file, names, files and hash. The 1500 + 600 = 2100
  // bytes make three chunks, the last one 52 bytes long.
  const SessionPlan sent{77, 2, 1, 4, 3, {"HOSTPC", "DESK"}, {{"a.sav", 1500}, {"b.txt", 600}},
                         XXH3_64bits(save.data(), save.size())};
  HostSends(Type::SessionPlan, SessionPlanBody(sent));
  EXPECT_EQ(Phase(), Phase::Transferring);
  EXPECT_EQ(Get().message, "Getting the host's save...");

  // Chunks that are not whole chunks of this save are ignored.
  Bytes shortLast = {0x00, 0x08, 0x00, 0x00, 10, 0};  // offset 2048, 10 of its 52 bytes
  // Ten bytes follow so that the datagram agrees with its own length field. The only thing wrong
  // is that the chunk at offset 2048 should have 52 bytes.
  shortLast.resize(shortLast.size() + 10, 0xAB);
  HostSends(Type::SaveChunk, shortLast);
  // 0x03E8 is 1000, which is not a multiple of 1024 and so names no chunk.
  Bytes misaligned = {0xE8, 0x03, 0x00, 0x00, 1, 0, 0xAB};  // offset 1000
  HostSends(Type::SaveChunk, misaligned);
  // Reports go out faster during the transfer than in the room, where this test file waits 401 ms
  // for one.
  clock_.Advance(101ms);
  Tick();
  auto keepAlives = Peer::OfType(host_.Collect(), Type::KeepAlive);
  ASSERT_EQ(keepAlives.size(), 1u);
  // One 32-bit word is enough for three chunks, and 0 says that none of them was taken. The 5
  // checked next is the transferring phase.
  EXPECT_EQ(ReadKeepAlive(keepAlives[0].body)->words, std::vector<uint32_t>{0});
  EXPECT_EQ(ReadKeepAlive(keepAlives[0].body)->phase, 5);

  // One spoilt chunk: everything is asked for again.
  Bytes spoilt = save;
  // Byte 2050 lies in the third chunk. The hash covers the whole save, so a mismatch can't tell
  // which chunk is bad, and all three bits are cleared.
  spoilt[2050] ^= 1;
  HostSends(Type::SaveChunk, chunk(0, save));
  HostSends(Type::SaveChunk, chunk(1, save));
  HostSends(Type::SaveChunk, chunk(2, spoilt));
  clock_.Advance(101ms);
  Tick();
  keepAlives = Peer::OfType(host_.Collect(), Type::KeepAlive);
  ASSERT_EQ(keepAlives.size(), 1u);
  EXPECT_EQ(ReadKeepAlive(keepAlives[0].body)->words, std::vector<uint32_t>{0});
  EXPECT_EQ(Get().message, "Getting the host's save...");

  Plan taken;
  taken.host = "untouched";
  // A start that arrives before the save has passed its check must not restart the device.
  // TakePlan then returns false and leaves the caller's Plan as it was.
  HostSends(Type::StartSession);
  EXPECT_FALSE(TakePlan(taken));
  EXPECT_EQ(taken.host, "untouched");

  for (uint32_t i = 0; i < 3; ++i) HostSends(Type::SaveChunk, chunk(i, save));
  clock_.Advance(101ms);
  Tick();
  EXPECT_EQ(Get().message, "Waiting for everyone...");
  const auto got = host_.Collect();
  keepAlives = Peer::OfType(got, Type::KeepAlive);
  ASSERT_EQ(keepAlives.size(), 1u);
  // Bits 0 to 2 report all chunks as held, and Ready goes out in the same iteration now that the
  // hash matches.
  EXPECT_EQ(ReadKeepAlive(keepAlives[0].body)->words, std::vector<uint32_t>{0b111});
  EXPECT_EQ(Peer::OfType(got, Type::Ready).size(), 1u);

  HostSends(Type::StartSession);
  EXPECT_EQ(Phase(), Phase::Restarting);
  ASSERT_TRUE(TakePlan(taken));
  EXPECT_EQ(taken.id, 77u);
  EXPECT_EQ(taken.slot, 1);
  EXPECT_EQ(taken.players, 2);
  EXPECT_EQ(taken.delay, 4u);
  EXPECT_EQ(taken.file, 3);
  // The plan takes the host from the address its datagrams came from, port included; that is where
  // the session will connect.
  EXPECT_EQ(taken.host, "127.0.0.1:" + std::to_string(host_.address().port));
  EXPECT_EQ(taken.names, (std::vector<std::string>{"HOSTPC", "DESK"}));
  // The joined save is cut apart again by the sizes in the plan: the first 1500 bytes, then 600.
  EXPECT_EQ(taken.files.at("a.sav"), sav);
  EXPECT_EQ(taken.files.at("b.txt"), setting);

  // A member about to restart sends nothing more.
  clock_.Advance(1s);
  Tick();
  EXPECT_TRUE(host_.Collect().empty());
}

TEST_F(LobbyMember, AnEmptySaveIsCompleteAtOnce) {
  ASSERT_NO_FATAL_FAILURE(Enter());
  // No chunk will ever arrive for a plan without files, so completion can't depend on receiving
  // one. The hash is that of zero bytes.
  HostSends(Type::SessionPlan, SessionPlanBody({5, 2, 1, 2, 0, {"HOSTPC", "DESK"}, {}, XXH3_64bits(nullptr, 0)}));
  clock_.Advance(101ms);
  Tick();
  EXPECT_EQ(Get().message, "Waiting for everyone...");
  EXPECT_EQ(Peer::OfType(host_.Collect(), Type::Ready).size(), 1u);
  HostSends(Type::StartSession);
  Plan taken;
  ASSERT_TRUE(TakePlan(taken));
  EXPECT_TRUE(taken.files.empty());
}

TEST_F(LobbyMember, APlanTooLargeForTheSaveLimitIsIgnored) {
  ASSERT_NO_FATAL_FAILURE(Enter());
  // Neither file is over the limit alone, but 131072 + 1 is one byte too many. The member ignores
  // the plan and stays in the room.
  HostSends(Type::SessionPlan, SessionPlanBody({5, 2, 1, 2, 0, {}, {{"a", 131072}, {"b", 1}}, 0}));
  EXPECT_EQ(Phase(), Phase::InRoom);
}

TEST_F(LobbyMember, LeavingTellsTheHost) {
  ASSERT_NO_FATAL_FAILURE(Enter());
  Stop();
  // Stop sends this itself, with no iteration in between, and names the room being left.
  const auto leaves = Peer::OfType(host_.Collect(), Type::Leave);
  ASSERT_EQ(leaves.size(), 1u);
  EXPECT_EQ(leaves[0].header.value, kRoom);
  EXPECT_EQ(Phase(), Phase::Idle);
}
}  // namespace

namespace {
// A chunk of no bytes at the very end of a save whose size is a whole number
// of chunks names a chunk that does not exist.
TEST_F(LobbyMember, AnEmptyChunkPastTheLastOneIsIgnored) {
  ASSERT_NO_FATAL_FAILURE(Enter());
  const Bytes save = Pattern(2048, 1);
  HostSends(Type::SessionPlan,
            SessionPlanBody({5, 2, 1, 2, 0, {"HOSTPC", "DESK"}, {{"a", 2048}}, XXH3_64bits(save.data(), save.size())}));
  // Two chunks of 1024 fill 2048 bytes, so only indexes 0 and 1 exist. This offset is aligned and
  // its length of 0 agrees with the bytes left, so it has to be refused for its index, which would
  // be 2.
  HostSends(Type::SaveChunk, Bytes{0x00, 0x08, 0x00, 0x00, 0, 0});  // offset 2048, no bytes
  HostSends(Type::SaveChunk, SaveChunkBody(save, 0));
  clock_.Advance(101ms);
  Tick();
  const auto keepAlives = Peer::OfType(host_.Collect(), Type::KeepAlive);
  ASSERT_EQ(keepAlives.size(), 1u);
  // Only bit 0 is set, for the real chunk sent afterwards; a counted empty chunk would have given
  // 0b101.
  EXPECT_EQ(ReadKeepAlive(keepAlives[0].body)->words, std::vector<uint32_t>{0b01});
}

// Room announcements cost nothing to send: a flood of made-up rooms must not
// grow the list without end.
TEST_F(LobbyMember, TheRoomListHasABound) {
  Browse();
  const Bytes body = RoomInfoBody(Info("room", 2, 1, 1));
  State& state = S();
  for (uint64_t id = 1; id <= 100; ++id) {
    std::lock_guard lock(state.mutex);
    // Each turn announces a new id from the same address, so the limit is on rooms and not on
    // senders.
    DispatchLocked(state, {0xC0A80105, 52130}, BuildDatagram(Type::RoomInfo, id, body), HostClock::Now());
  }
  const Snapshot snapshot = Get();
  ASSERT_EQ(snapshot.rooms.size(), 64u);
  // The list is newest first, so the last entry is the first room heard. It is still there, which
  // means a full list turns new rooms away instead of dropping old ones.
  EXPECT_EQ(snapshot.rooms.back().id, 1u);
}
}  // namespace
