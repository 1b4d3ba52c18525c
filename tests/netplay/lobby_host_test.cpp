// The lobby as a host: opening a room, answering queries, letting players in
// and out, refusing strangers, and sending the plan and the save before every
// device restarts.
#include <xxhash.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "runtime/netplay/known_devices.h"
#include "runtime/netplay/lobby_state.h"
#include "tests/netplay/lobby_test_support.h"

namespace {
using namespace lobby_test;
using namespace NetplayLobby;

// Plays a host room from the outside: each test opens a room, talks to it through loopback Peer
// sockets, and checks both the datagrams that come back and the snapshot from Get(). The lobby
// runs only when pumped, so a Send has no effect until a Deliver, timers move only when clock_ is
// advanced, and a Tick is what lets an expired timer act. Members are recognised by the socket
// they send from, and the room id learned in Open has to accompany what they send. A transfer
// starts with Start, and ends in a restart, a return to the open room, or a message.
class LobbyHost : public LobbyFixture {
 protected:
  // Opens a room and learns its id from the answer to a query.
  uint64_t Open(uint8_t players) {
    // The 7 is the file number, which the tests expect back unchanged in the member's SessionPlan
    // and in the host's own Plan.
    Host(players, 7);
    Peer asking;
    asking.Send(LobbyAddress(), Type::Query, 0);
    Deliver();
    const auto infos = Peer::OfType(asking.Collect(), Type::RoomInfo);
    EXPECT_EQ(infos.size(), 1u);
    // With no answer the expectation above has already failed; returning 0 avoids indexing an
    // empty list and lets the test run on.
    return infos.empty() ? 0 : infos[0].header.value;
  }

  // Sends a JoinRequest and returns what came back to the joiner.
  std::vector<Datagram> Ask(Peer& peer, uint64_t room, const std::string& name, uint32_t token) {
    // The token is a number picked by the caller. The host repeats it in its JoinAnswer, so an
    // answer can be matched to its request.
    peer.Send(LobbyAddress(), Type::JoinRequest, room, JoinRequestBody({name, token}));
    Deliver();
    return peer.Collect();
  }

  static std::vector<Member> Members() { return Get().members; }

  // The delay the host chooses when the one member's round trip is `rttMs`.
  uint32_t DelayForRoundTrip(uint32_t rttMs) {
    // Each call needs a fresh lobby, because the rows of one test run through here in turn and a
    // room left from the previous row would still hold its member.
    NetplayLobbyTesting::Reset();
    const uint64_t room = Open(2);
    Peer member;
    Ask(member, room, "A", 1);
    // Stamps count from the test's first clock reading, so without this jump `now - rttMs - 5`
    // would wrap below zero for a 1000 ms row. Don't put a Tick between here and the keep-alive: a
    // member silent for over six seconds is dropped.
    clock_.Advance(100s);
    const uint32_t now = NowMs();
    // The first field echoes a host stamp and the second says how long the member held it. The
    // host gets the round trip by subtracting both from its own clock: for 80 ms at now = 100000
    // the echo is 99915, and 100000 - 99915 - 5 = 80.
    member.Send(LobbyAddress(), Type::KeepAlive, room, KeepAliveBody({now - rttMs - 5, 5, 4, {}}));
    Deliver();
    Start();
    Tick();
    const auto plans = Peer::OfType(member.Collect(), Type::SessionPlan);
    EXPECT_EQ(plans.size(), 1u);
    if (plans.empty()) return 0;
    return ReadSessionPlan(plans[0].body).value().delay;
  }
};

// Sizes are clamped to 2 to 4, so 0 and 1 become 2, and 9 becomes 4. Host is called again without
// a Stop in between, and each call must leave a room with only the host in slot 0.
TEST_F(LobbyHost, ARoomHoldsTwoToFourPlayersAndIsNamedAfterTheDevice) {
  const std::pair<uint8_t, uint8_t> sizes[] = {{0, 2}, {1, 2}, {2, 2}, {3, 3}, {4, 4}, {9, 4}};
  for (const auto& [asked, held] : sizes) {
    // The braces turn the uint8_t into an int; streamed as it is, it would print as a character.
    SCOPED_TRACE(int{asked});
    Host(asked, 0);
    const Snapshot snapshot = Get();
    EXPECT_EQ(snapshot.phase, static_cast<uint32_t>(Phase::Hosting));
    EXPECT_EQ(snapshot.maxPlayers, held);
    EXPECT_EQ(snapshot.roomName, "DESK's room");
    EXPECT_EQ(snapshot.members, (std::vector<Member>{{0, "DESK"}}));
  }
}

TEST_F(LobbyHost, AQueryIsAnsweredWithTheRoom) {
  Host(3, 0);
  Peer asking;
  asking.Send(LobbyAddress(), Type::Query, 0);
  Deliver();
  const auto infos = Peer::OfType(asking.Collect(), Type::RoomInfo);
  ASSERT_EQ(infos.size(), 1u);
  // The lowest bit of a room id is set, so an id can't be 0, the value a query carries.
  EXPECT_EQ(infos[0].header.value & 1, 1u);
  const auto info = ReadRoomInfo(infos[0].body);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->roomName, "DESK's room");
  EXPECT_EQ(info->hostName, "DESK");
  EXPECT_EQ(info->maxPlayers, 3);
  // The host counts as one of the people, so a new room starts at 1.
  EXPECT_EQ(info->people, 1);
  EXPECT_EQ(info->open, 1);
}

TEST_F(LobbyHost, ATakenPortLeavesAMessage) {
  Netplay::UdpSocket squatter;
  // The port must be taken before Host runs, because opening the room is what tries to bind it.
  ASSERT_TRUE(squatter.Open(port_));
  Host(2, 0);
  const Snapshot snapshot = Get();
  EXPECT_EQ(snapshot.phase, static_cast<uint32_t>(Phase::Message));
  // The text names port 52130 whatever port the fixture picked for this test.
  EXPECT_EQ(snapshot.message, "Another program is using the LAN play port (UDP 52130).");
}

TEST_F(LobbyHost, PlayersJoinUntilTheRoomIsFull) {
  const uint64_t room = Open(2);
  Peer a;
  auto got = Ask(a, room, "A", 11);
  auto answers = Peer::OfType(got, Type::JoinAnswer);
  ASSERT_EQ(answers.size(), 1u);
  // The comparison holds with 0 as the third field although token 11 was sent, so the token is
  // checked separately in the raw bytes: after result and slot come four bytes, lowest first.
  EXPECT_EQ(ReadJoinAnswer(answers[0].body), (JoinAnswer{0, 1, 0}));
  EXPECT_EQ(Bytes(answers[0].body.begin() + 2, answers[0].body.end()), (Bytes{11, 0, 0, 0}));
  const auto states = Peer::OfType(got, Type::RoomState);
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(ReadRoomState(states[0].body)->members, (std::vector<Member>{{0, "DESK"}, {1, "A"}}));

  // A second joiner finds the room full and changes nothing.
  Peer b;
  got = Ask(b, room, "B", 22);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].header.type, Type::JoinAnswer);
  // Result 1 means full, the slot stays 0, and the token 22 is still echoed so the joiner knows
  // which request was refused.
  EXPECT_EQ(got[0].body, (Bytes{1, 0, 22, 0, 0, 0}));
  EXPECT_EQ(Members(), (std::vector<Member>{{0, "DESK"}, {1, "A"}}));
  // Ask already emptied this peer's queue, so a RoomState found now could only come from the
  // refused join.
  EXPECT_TRUE(Peer::OfType(a.Collect(), Type::RoomState).empty());

  // A member asking again keeps its slot and everyone hears the list anew.
  got = Ask(a, room, "A", 33);
  answers = Peer::OfType(got, Type::JoinAnswer);
  ASSERT_EQ(answers.size(), 1u);
  // Slot 1 is kept and the new token 33 comes back. Treating the repeat as a new joiner would fail
  // here, since both places are taken.
  EXPECT_EQ(answers[0].body, (Bytes{0, 1, 33, 0, 0, 0}));
  EXPECT_EQ(Peer::OfType(got, Type::RoomState).size(), 1u);
  EXPECT_EQ(Members().size(), 2u);
}

// A JoinRequest without a body is still accepted: the missing name reads as empty, and the host
// puts "Player" in its place.
TEST_F(LobbyHost, AnUnnamedJoinerIsCalledPlayer) {
  const uint64_t room = Open(4);
  Peer a;
  a.Send(LobbyAddress(), Type::JoinRequest, room);  // no body at all
  Deliver();
  EXPECT_EQ(Members(), (std::vector<Member>{{0, "DESK"}, {1, "Player"}}));
}

TEST_F(LobbyHost, StrangersAndWrongRoomIdsChangeNothing) {
  const uint64_t room = Open(4);
  Peer a;
  Ask(a, room, "A", 1);
  const std::vector<Member> before = Members();

  Peer stranger;
  struct Case {
    const char* name;
    Peer* from;
    Type type;
    uint64_t value;
  };
  // Flipping bit 1 with `room ^ 2` gives a different id that keeps its lowest bit set, so it still
  // looks like a real room id and only the comparison with the host's own id can reject it.
  const Case cases[] = {
      {"a stranger's leave", &stranger, Type::Leave, room},
      {"a stranger's ready", &stranger, Type::Ready, room},
      {"a stranger's keep-alive", &stranger, Type::KeepAlive, room},
      {"a member's leave for another room", &a, Type::Leave, room ^ 2},
      {"a join for another room", &stranger, Type::JoinRequest, room ^ 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case carries the same keep-alive body, because the sender and the room id in the
    // header should decide before the body matters.
    c.from->Send(LobbyAddress(), c.type, c.value, KeepAliveBody({}));
    Deliver();
    EXPECT_EQ(Members(), before);
    EXPECT_TRUE(Peer::OfType(stranger.Collect(), Type::JoinAnswer).empty());
  }
  // Datagrams that are not lobby datagrams at all.
  for (const Bytes& junk : {Bytes{'V', 'X', 'P', 'L'}, Bytes(16, 0), Bytes(600, 0xFF)}) {
    // Four bytes can't hold a header with its 64-bit value. Deliver still succeeds for each of
    // these, as it reports that a datagram was received and not that it was accepted.
    stranger.SendRaw(LobbyAddress(), junk);
    Deliver();
  }
  EXPECT_EQ(Members(), before);

  // The same Leave from a real member with the right id does work, which shows the cases above
  // failed for the reason they name.
  a.Send(LobbyAddress(), Type::Leave, room);
  Deliver();
  EXPECT_EQ(Members(), (std::vector<Member>{{0, "DESK"}}));
}

// While the room is open a slot never moves: B's leaving makes a gap at 2, C stays at 3, and D
// gets the lowest free slot. Start then closes gaps, so C goes from 3 to 2 and the plan's slots
// run without holes.
TEST_F(LobbyHost, AFreedSlotIsTakenAgainAndStartNumbersTheMembersInOrder) {
  const uint64_t room = Open(4);
  Peer a, b, c, d;
  Ask(a, room, "A", 1);
  Ask(b, room, "B", 2);
  Ask(c, room, "C", 3);
  b.Send(LobbyAddress(), Type::Leave, room);
  Deliver();
  EXPECT_EQ(Members(), (std::vector<Member>{{0, "DESK"}, {1, "A"}, {3, "C"}}));
  EXPECT_EQ(ReadJoinAnswer(Peer::OfType(Ask(d, room, "D", 4), Type::JoinAnswer).at(0).body)->slot, 2);
  // D leaves only to open the gap again, so that Start has something to renumber.
  d.Send(LobbyAddress(), Type::Leave, room);
  Deliver();

  Start();
  EXPECT_EQ(Members(), (std::vector<Member>{{0, "DESK"}, {1, "A"}, {2, "C"}}));
  Tick();
  const auto plans = Peer::OfType(c.Collect(), Type::SessionPlan);
  ASSERT_EQ(plans.size(), 1u);
  const SessionPlan plan = ReadSessionPlan(plans[0].body).value();
  EXPECT_EQ(plan.slot, 2);
  EXPECT_EQ(plan.players, 3);
  EXPECT_EQ(plan.names, (std::vector<std::string>{"DESK", "A", "C"}));
  // No NAND file was written in this test, so the plan lists none and the session starts without a
  // save.
  EXPECT_TRUE(plan.files.empty());
  EXPECT_EQ(plan.file, 7);
}

TEST_F(LobbyHost, TheInputDelayFollowsTheWorstRoundTrip) {
  // The delay stays within 2 to 8. The pair 45 and 46 pins the exact step from 2 to 3, and 216 and
  // 1000 share the upper limit.
  const std::pair<uint32_t, uint32_t> rows[] = {{0, 2}, {45, 2}, {46, 3}, {80, 4}, {216, 8}, {1000, 8}};
  for (const auto& [rtt, delay] : rows) EXPECT_EQ(DelayForRoundTrip(rtt), delay) << rtt << " ms";
}

TEST_F(LobbyHost, ASaveOfAtMost128KiBIsSentAndALargerOneRefused) {
  // 131000 + 72 bytes make exactly 131072, the largest total allowed. The limit is on the sum of
  // the files, not on each one.
  WriteNandFile("title/00010000/4b515645/data/wiitq9r.sav", Pattern(131000, 1));
  WriteNandFile("title/00000001/00000002/data/setting.txt", Pattern(72, 2));
  const uint64_t room = Open(2);
  Peer a;
  Ask(a, room, "A", 1);
  Start();
  EXPECT_EQ(Get().phase, static_cast<uint32_t>(Phase::Transferring));
  EXPECT_EQ(Get().message, "Sending your save to everyone...");
  // The first 96 chunks reported (a burst of all 128 would overflow the
  // test socket's buffer): the rest are chunks 96 to 127, the last one whole.
  a.Send(LobbyAddress(), Type::KeepAlive, room, KeepAliveBody({0, 0, 5, {~0u, ~0u, ~0u}}));
  Deliver();
  const auto chunks = Peer::OfType(a.Collect(), Type::SaveChunk);
  // 128 chunks less the 96 reported leave 32. Each bit of the three words stands for one chunk, so
  // three full words cover chunks 0 to 95.
  ASSERT_EQ(chunks.size(), 32u);
  const auto last = ReadSaveChunk(chunks.back().body, 131072);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->offset, 127u * 1024);
  EXPECT_EQ(last->data.size(), 1024u);

  NetplayLobbyTesting::Reset();
  // One more byte makes 131073, as the two files from above are still in the folder. The host must
  // stay in its open room with a message instead of starting the transfer.
  WriteNandFile("title/00010000/4b515645/data/banner.bin", Pattern(1, 3));
  const uint64_t again = Open(2);
  Ask(a, again, "A", 1);
  Start();
  EXPECT_EQ(Get().phase, static_cast<uint32_t>(Phase::Hosting));
  EXPECT_EQ(Get().message, "The save is too big to send.");
}

TEST_F(LobbyHost, TheSaveGoesOutInChunksUntilEveryoneIsReadyThenTenStartRounds) {
  const Bytes sav = Pattern(2000, 5);
  const Bytes setting = Pattern(500, 9);
  WriteNandFile("title/00010000/4b515645/data/wiitq9r.sav", sav);
  WriteNandFile("title/00000001/00000002/data/setting.txt", setting);
  // The save travels as one byte string, the files joined in the plan's order. That order is not
  // sorted by path, which would put setting.txt first, and the hash covers the joined bytes, so a
  // different order would change it.
  Bytes save = sav;
  save.insert(save.end(), setting.begin(), setting.end());

  const uint64_t room = Open(2);
  Peer a;
  Ask(a, room, "A", 1);
  Start();
  Tick();
  const auto plans = Peer::OfType(a.Collect(), Type::SessionPlan);
  ASSERT_EQ(plans.size(), 1u);
  const SessionPlan plan = ReadSessionPlan(plans[0].body).value();
  EXPECT_EQ(plan.slot, 1);
  EXPECT_EQ(plan.files, (std::vector<SaveFile>{{"title/00010000/4b515645/data/wiitq9r.sav", 2000},
                                               {"title/00000001/00000002/data/setting.txt", 500}}));
  EXPECT_EQ(plan.saveHash, XXH3_64bits(save.data(), save.size()));

  // Receiving with nothing yet: all three chunks at once.
  a.Send(LobbyAddress(), Type::KeepAlive, room, KeepAliveBody({0, 0, 5, {}}));
  Deliver();
  auto chunks = Peer::OfType(a.Collect(), Type::SaveChunk);
  ASSERT_EQ(chunks.size(), 3u);
  const uint32_t offsets[] = {0, 1024, 2048};
  // 2000 + 500 bytes fill two chunks of 1024 and leave 452 for the third.
  const size_t lengths[] = {1024, 1024, 452};
  for (size_t i = 0; i < 3; ++i) {
    const auto chunk = ReadSaveChunk(chunks[i].body, static_cast<uint32_t>(save.size()));
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->offset, offsets[i]);
    EXPECT_EQ(Bytes(chunk->data.begin(), chunk->data.end()),
              Bytes(save.begin() + offsets[i], save.begin() + offsets[i] + static_cast<long>(lengths[i])));
  }

  // Two chunks reported: only the third again, and not before 120 ms.
  a.Send(LobbyAddress(), Type::KeepAlive, room, KeepAliveBody({0, 0, 5, {0b011}}));
  Deliver();
  EXPECT_TRUE(Peer::OfType(a.Collect(), Type::SaveChunk).empty());
  // Exactly 120 ms is enough here. No new report is needed either, since the host remembers which
  // chunks the member last claimed.
  clock_.Advance(120ms);
  Tick();
  chunks = Peer::OfType(a.Collect(), Type::SaveChunk);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(ReadSaveChunk(chunks[0].body, static_cast<uint32_t>(save.size()))->offset, 2048u);

  a.Send(LobbyAddress(), Type::Ready, room);
  Deliver();
  // The only member is ready, so the same iteration that handled Ready changes the phase and sends
  // the first StartSession round.
  EXPECT_EQ(Get().phase, static_cast<uint32_t>(Phase::Restarting));
  Plan taken;
  taken.host = "untouched";
  int rounds = static_cast<int>(Peer::OfType(a.Collect(), Type::StartSession).size());
  EXPECT_EQ(rounds, 1);
  while (rounds < 10) {
    // The host may not take its plan before all ten rounds are out, because it would restart while
    // a member might still have missed the start.
    EXPECT_FALSE(TakePlan(taken));
    clock_.Advance(60ms);
    Tick();
    rounds += static_cast<int>(Peer::OfType(a.Collect(), Type::StartSession).size());
  }
  EXPECT_EQ(rounds, 10);
  ASSERT_TRUE(TakePlan(taken));
  clock_.Advance(1s);
  Tick();
  EXPECT_TRUE(Peer::OfType(a.Collect(), Type::StartSession).empty());

  EXPECT_EQ(taken.id, plan.id);
  EXPECT_EQ(taken.slot, 0);
  EXPECT_EQ(taken.players, 2);
  // The host has nobody to connect to, so its host text is empty; the "untouched" set before shows
  // that TakePlan really wrote it.
  EXPECT_EQ(taken.host, "");
  EXPECT_EQ(taken.file, 7);
  EXPECT_EQ(taken.names, (std::vector<std::string>{"DESK", "A"}));
  EXPECT_EQ(taken.files.at("title/00010000/4b515645/data/wiitq9r.sav"), sav);
  EXPECT_EQ(taken.files.at("title/00000001/00000002/data/setting.txt"), setting);
}

TEST_F(LobbyHost, ATransferNobodyFinishesGivesUpAfterTwentySeconds) {
  const uint64_t room = Open(2);
  Peer a;
  Ask(a, room, "A", 1);
  Start();
  clock_.Advance(20s);
  Tick();
  // At exactly 20 s the transfer still stands, and one more millisecond ends it. The silent member
  // is not dropped by the six-second rule meanwhile: that would leave nobody to wait for and the
  // host would restart.
  EXPECT_EQ(Get().phase, static_cast<uint32_t>(Phase::Transferring));
  clock_.Advance(1ms);
  Tick();
  EXPECT_EQ(Get().phase, static_cast<uint32_t>(Phase::Hosting));
  EXPECT_EQ(Get().message, "A player didn't answer. Try starting again.");
}

TEST_F(LobbyHost, WhenEveryMemberLeavesDuringTheTransferTheHostRestartsAtOnce) {
  const uint64_t room = Open(2);
  Peer a;
  Ask(a, room, "A", 1);
  Start();
  a.Send(LobbyAddress(), Type::Leave, room);
  Deliver();
  // With no member left, "everyone is ready" holds for an empty list, so the host does not wait
  // for the time-out.
  EXPECT_EQ(Get().phase, static_cast<uint32_t>(Phase::Restarting));
}

TEST_F(LobbyHost, AMemberNotHeardForSixSecondsIsDropped) {
  const uint64_t room = Open(4);
  Peer a, b;
  Ask(a, room, "A", 1);
  Ask(b, room, "B", 2);
  clock_.Advance(5s);
  b.Send(LobbyAddress(), Type::KeepAlive, room, KeepAliveBody({0, 0, 4, {}}));
  Deliver();
  // A was last heard 6001 ms ago and goes; B spoke 1001 ms ago and stays in slot 2, since dropping
  // a member does not renumber the others.
  clock_.Advance(1001ms);
  Tick();
  EXPECT_EQ(Members(), (std::vector<Member>{{0, "DESK"}, {2, "B"}}));
  const auto states = Peer::OfType(b.Collect(), Type::RoomState);
  ASSERT_FALSE(states.empty());
  // The last RoomState is the one that counts, as an earlier one still in the queue may list A.
  EXPECT_EQ(ReadRoomState(states.back().body)->members, (std::vector<Member>{{0, "DESK"}, {2, "B"}}));
}

TEST_F(LobbyHost, StoppingTellsTheMembers) {
  const uint64_t room = Open(2);
  Peer a;
  Ask(a, room, "A", 1);
  Stop();
  // No Tick comes before this, so Stop itself has to send the Leave.
  const auto leaves = Peer::OfType(a.Collect(), Type::Leave);
  ASSERT_EQ(leaves.size(), 1u);
  EXPECT_EQ(leaves[0].header.value, room);
  EXPECT_EQ(Get().phase, static_cast<uint32_t>(Phase::Idle));
}

TEST_F(LobbyHost, TailscaleOnlyModeDropsALocalQuery) {
  NetplayLobbyTesting::SetTailscaleOnly(true);
  Host(2, 0);
  Peer asking;
  asking.Send(LobbyAddress(), Type::Query, 0);
  // The datagram does reach the lobby, and Deliver confirms it; the loopback sender is what keeps
  // it from being answered.
  Deliver();
  EXPECT_TRUE(asking.Collect().empty());
}

TEST_F(LobbyHost, AJoinerIsRememberedAsAKnownDevice) {
  const uint64_t room = Open(2);
  Peer a;
  Ask(a, room, "A", 1);
  // Devices are remembered by address alone, without the joiner's port.
  EXPECT_EQ(KnownDevices(), std::vector<std::string>{"127.0.0.1"});
}
}  // namespace

namespace {
// Every target is asked once a second: addresses that strangers name in
// their queries must not grow that list without end.
TEST_F(LobbyHost, LearnedTargetsHaveABound) {
  Host(2, 0);
  State& state = S();
  for (uint32_t query = 0; query < 40; ++query) {
    Query named;
    for (uint32_t i = 0; i < 16; ++i) named.addresses.push_back(0x64400000u + query * 16 + i + 1);
    std::lock_guard lock(state.mutex);
    // Dispatched directly because a loopback Peer can't send from 10.0.0.2. The state's mutex must
    // be held for the call, and it is released again after each query.
    DispatchLocked(state, {0x0A000002, 40000}, BuildDatagram(Type::Query, 0, QueryBody(named)), HostClock::Now());
  }
  const std::vector<Address> targets = NetplayLobbyTesting::Targets();
  EXPECT_EQ(targets.size(), 256u);
  // The first address learned is still in front, so later ones did not push it out. It is paired
  // with the lobby's port, as a query names addresses only and the sender's port 40000 doesn't
  // matter.
  EXPECT_EQ(targets.front(), (Address{0x64400001u, port_}));
  EXPECT_EQ(KnownDevices().size(), 64u);
}
}  // namespace
