// What the lobby does with each datagram it receives, and the periodic sends
// and time-outs of its host and member sides.
//
// Every datagram comes from the network: apart from the discovery pair
// (Query to a host, RoomInfo to a browsing device) a host takes datagrams
// only from its members (by IP and port) and a member only from its host,
// each carrying the room's id, so a stranger cannot change a room.
#include <xxhash.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "runtime/netplay/known_devices.h"
#include "runtime/netplay/lobby_state.h"

namespace NetplayLobby {
namespace {
using namespace std::chrono_literals;

// Bounds on what strangers can make the lobby keep: rooms heard while
// browsing, and targets learned from datagrams (each target is asked every
// second, so an unbounded list would turn the lobby into an amplifier).
constexpr size_t kMaxRooms = 64;
constexpr size_t kMaxTargets = 256;

// The body is built once, so the members get the same list. It goes out after a join, a leave or a
// time-out, and HostTickLocked repeats it about twice a second, which makes up for a lost
// datagram.
void SendStateToAllLocked(State& state) {
  const std::vector<uint8_t> body = StateBody(state);
  for (const HostMember& member : state.members) SendLocked(state, member.address, Type::RoomState, state.roomId, body);
}

// The slot has a meaning only with Accepted; the refusals pass 0. The token goes back just as the
// request carried it.
void AnswerJoinLocked(State& state, const Netplay::Address& to, JoinResult result, uint8_t slot, uint32_t token) {
  SendLocked(state, to, Type::JoinAnswer, state.roomId,
             JoinAnswerBody({static_cast<uint8_t>(result), slot, token}));
}

// Compares by IP alone. Once 256 targets are held, an unknown address is dropped, while one
// already in the list still goes on to LearnLocked because it needs no new entry.
void LearnBoundedLocked(State& state, uint32_t ip) {
  const bool known = std::any_of(state.targets.begin(), state.targets.end(),
                                 [&](const Netplay::Address& target) { return target.ip == ip; });
  if (known || state.targets.size() < kMaxTargets) LearnLocked(state, ip);
}

// Returns the lowest slot no member holds, starting at 1 because slot 0 is the host. A gap left by
// a departed member is filled first: with slots 1 and 3 taken the result is 2. The loop has no end
// of its own, so the caller has to check that the room has space before calling.
uint8_t FreeSlotLocked(const State& state) {
  for (uint8_t slot = 1;; ++slot) {
    const bool used = std::any_of(state.members.begin(), state.members.end(),
                                  [&](const HostMember& member) { return member.slot == slot; });
    if (!used) return slot;
  }
}

// `member` is the sender's entry, or null when the sender is not in the room. That case is tested
// before the phase and the size, so a member whose answer got lost is accepted again even if the
// room has since filled up or started.
void HostJoinRequestLocked(State& state, HostMember* member, const Netplay::Address& from,
                           std::span<const uint8_t> body, SteadyTime now) {
  const JoinRequest request = ReadJoinRequest(body);
  if (member != nullptr) {
    // Its answer was lost: the same slot again, and everyone's list anew.
    AnswerJoinLocked(state, from, JoinResult::Accepted, member->slot, request.token);
    SendStateToAllLocked(state);
    return;
  }
  // Newcomers are refused once a transfer runs: they would join with `ready` false, and
  // SendTransferLocked would then hold everyone back until they had the save too.
  if (!PhaseIs(state, Phase::Hosting)) {
    AnswerJoinLocked(state, from, JoinResult::NotOpen, 0, request.token);
    return;
  }
  // The host is not in `members`, hence the + 1. With maxPlayers 4, three members give 3 + 1 >= 4
  // and the room is full.
  if (state.members.size() + 1 >= state.maxPlayers) {
    AnswerJoinLocked(state, from, JoinResult::Full, 0, request.token);
    return;
  }
  HostMember joined;
  joined.slot = FreeSlotLocked(state);
  joined.name = request.name.empty() ? "Player" : request.name;
  joined.address = from;
  joined.token = request.token;
  // Without this the default time would look older than the six-second limit, and the next
  // HostTickLocked would drop the newcomer again.
  joined.lastHeard = now;
  state.members.push_back(joined);
  std::fprintf(stderr, "[runtime] netplay: %s joined the room as player %u (%s)\n", joined.name.c_str(),
               unsigned{joined.slot} + 1, Netplay::ToString(from).c_str());
  RememberHostText(Netplay::IpToString(from.ip));
  // The answer goes before the list so that the newcomer normally knows its slot first. Should the
  // two arrive swapped, nothing breaks: a member looks for itself in the list only while InRoom.
  AnswerJoinLocked(state, from, JoinResult::Accepted, joined.slot, request.token);
  SendStateToAllLocked(state);
}

// Filters in steps: a Query is answered for any sender, a JoinRequest needs the right room id, and
// the remaining types need a sender that is already a member.
void HostReceiveLocked(State& state, const Netplay::Address& from, const Header& header,
                       std::span<const uint8_t> body, SteadyTime now) {
  // This has to come before the room id check, since a browsing device does not know the id yet
  // and sends its Query with the value 0.
  if (header.type == Type::Query) {
    LearnBoundedLocked(state, from.ip);
    for (uint32_t ip : ReadQuery(body).addresses) LearnBoundedLocked(state, ip);
    SendLocked(state, from, Type::RoomInfo, state.roomId, RoomInfoBody(state));
    return;
  }
  if (header.value != state.roomId) return;
  const auto found = std::find_if(state.members.begin(), state.members.end(),
                                  [&](const HostMember& member) { return member.address == from; });
  // Points into the vector, so it is valid only until `members` changes. HostJoinRequestLocked
  // appends only when this is null, and the Leave case uses the name before it erases the entry.
  HostMember* member = found == state.members.end() ? nullptr : &*found;
  if (header.type == Type::JoinRequest) {
    HostJoinRequestLocked(state, member, from, body, now);
    return;
  }
  if (member == nullptr) return;
  // Any datagram of a member that gets this far counts as a sign of life, whatever its type, and
  // puts off the time-out in HostTickLocked.
  member->lastHeard = now;
  switch (header.type) {
    case Type::KeepAlive: {
      const std::optional<KeepAlive> keepAlive = ReadKeepAlive(body);
      if (!keepAlive) return;
      // `echo` is the host clock from the last RoomState the member got, and `held` is how long
      // the member kept it before replying. With echo 10000, held 150 and a clock of 10190 now,
      // the round trip is 40 ms. An echo of 0 means no RoomState had arrived yet, and a sum later
      // than now gives no reading.
      const uint32_t sent = keepAlive->echo + keepAlive->held;
      const uint32_t nowMs = NowMs();
      if (keepAlive->echo != 0 && sent <= nowMs) member->rttMs = static_cast<int32_t>(nowMs - sent);
      // This report is the member's receipt for the session plan: `receiving` makes
      // SendTransferLocked stop repeating the plan and send chunks. The number of chunk bits is
      // the host's own count, not one taken from the datagram.
      if (keepAlive->phase >= static_cast<uint8_t>(Phase::Transferring)) {
        member->receiving = true;
        member->chunks = ChunkBits(keepAlive->words, member->chunks.size());
      }
      return;
    }
    case Type::Ready:
      // A member repeats Ready with its keep-alives, so only the first one is logged.
      if (!member->ready) std::fprintf(stderr, "[runtime] netplay: %s has the save and is ready\n", member->name.c_str());
      member->ready = true;
      return;
    case Type::Leave:
      std::fprintf(stderr, "[runtime] netplay: %s left the room\n", member->name.c_str());
      // Ends the life of both `member` and `found`; nothing below may use them. The list sent next
      // shows the others who is left.
      state.members.erase(found);
      SendStateToAllLocked(state);
      return;
    default:
      return;
  }
}

// Keeps one entry per room id, so a host heard over several addresses appears once. The sender and
// the addresses the host names become targets, which lets later queries reach devices that
// broadcasts don't. MemberTickLocked removes entries that are no longer heard.
void BrowseRoomInfoLocked(State& state, const Netplay::Address& from, const Header& header,
                          std::span<const uint8_t> body, SteadyTime now) {
  const std::optional<RoomInfo> info = ReadRoomInfo(body);
  if (!info) return;
  LearnBoundedLocked(state, from.ip);
  for (uint32_t ip : info->addresses) LearnBoundedLocked(state, ip);
  for (uint32_t ip : info->shared) LearnBoundedLocked(state, ip);
  FoundRoom found{RoomFromInfo(header.value, *info, from), info->addresses, from, now};
  const auto stored = std::find_if(state.rooms.begin(), state.rooms.end(),
                                   [&](const FoundRoom& room) { return room.room.id == header.value; });
  if (stored == state.rooms.end()) {
    // At the limit new rooms are ignored, while those already listed are still refreshed below. A
    // room first heard through Tailscale is replaced when its local announcement arrives, but not
    // the other way round.
    if (state.rooms.size() < kMaxRooms) state.rooms.push_back(std::move(found));
  } else if (found.room.viaTailscale && !stored->room.viaTailscale) {
    // A room heard on the local network keeps its local address.
    stored->lastSeen = now;
  } else {
    *stored = std::move(found);
  }
}

// Moves a member through Joining, InRoom, Transferring and Restarting, or to Message when
// something ends the visit. Most cases test the phase first, because the host repeats its
// datagrams and a late copy must not undo a later step.
void MemberReceiveLocked(State& state, const Netplay::Address& from, const Header& header,
                         std::span<const uint8_t> body, SteadyTime now) {
  if (header.type == Type::RoomInfo) {
    if (PhaseIs(state, Phase::Browsing)) BrowseRoomInfoLocked(state, from, header, body, now);
    return;
  }
  if (state.joinedRoomId == 0 || from != state.hostAddress || header.value != state.joinedRoomId) return;
  // Set only after the sender and room id matched, so other traffic cannot hide that the host has
  // gone silent.
  state.lastHeard = now;
  switch (header.type) {
    case Type::JoinAnswer: {
      // The host answers each repeated request, so further answers can arrive after the first has
      // already led into the room. They are ignored here.
      if (!PhaseIs(state, Phase::Joining)) return;
      const std::optional<JoinAnswer> answer = ReadJoinAnswer(body);
      if (!answer) return;
      if (answer->result == static_cast<uint8_t>(JoinResult::Accepted)) {
        state.mySlot = answer->slot;
        SetPhase(state, Phase::InRoom);
        RememberHostText(Netplay::IpToString(state.hostAddress.ip));
        for (uint32_t ip : state.hostIps) LearnBoundedLocked(state, ip);
        std::fprintf(stderr, "[runtime] netplay: joined the room at %s as player %u\n",
                     Netplay::ToString(state.hostAddress).c_str(), unsigned{state.mySlot} + 1);
      } else {
        // Any result other than Accepted or Full is shown as a room that has started.
        SetPhase(state, Phase::Message);
        state.message = answer->result == static_cast<uint8_t>(JoinResult::Full) ? "That room is full."
                                                                                 : "That room has already started.";
      }
      return;
    }
    case Type::RoomState: {
      std::optional<RoomState> room = ReadRoomState(body);
      if (!room) return;
      // The host's clock and the time it arrived are kept as a pair; the next keep-alive returns
      // them as `echo` and `held` so the host can work out the round trip.
      state.hostClockMs = room->hostClock;
      state.hostClockAt = now;
      state.maxPlayers = room->maxPlayers;
      state.roomMembers = std::move(room->members);
      state.roomName = std::move(room->roomName);
      const bool listed = std::any_of(state.roomMembers.begin(), state.roomMembers.end(),
                                      [&](const Member& member) { return member.slot == state.mySlot; });
      // This is how a member learns that the host dropped it. The test is limited to InRoom
      // because `mySlot` is not known before the JoinAnswer.
      if (PhaseIs(state, Phase::InRoom) && !listed) {
        SetPhase(state, Phase::Message);
        state.message = "You are no longer in the room.";
      }
      return;
    }
    case Type::Leave:
      SetPhase(state, Phase::Message);
      state.message = "The host closed the room.";
      return;
    case Type::SessionPlan: {
      // The host repeats the plan until it hears that the member is receiving. The first copy
      // changes the phase, so later ones stop here; otherwise each would clear `save` and `have`
      // and throw away the chunks already fetched.
      if (!PhaseIs(state, Phase::InRoom)) return;
      const std::optional<SessionPlan> received = ReadSessionPlan(body);
      if (!received) return;
      Plan plan;
      plan.id = received->id;
      plan.slot = received->slot;
      plan.players = received->players;
      plan.delay = received->delay;
      plan.host = Netplay::ToString(state.hostAddress);
      plan.file = received->file;
      plan.names = received->names;
      size_t total = 0;
      // The files travel as one joined block of bytes. The sum of their sizes sets the length of
      // `save` and the number of flags in `have`, and VerifySaveLocked cuts the block up again at
      // the end.
      for (const SaveFile& file : received->files) total += file.size;
      state.plan = std::move(plan);
      state.saveFiles = received->files;
      state.saveHash = received->saveHash;
      state.save.assign(total, 0);
      state.have.assign(ChunkCount(total), false);
      SetPhase(state, Phase::Transferring);
      state.message = "Getting the host's save...";
      std::fprintf(stderr, "[runtime] netplay: the host started session %llu (%u players, delay %u)\n",
                   static_cast<unsigned long long>(state.plan.id), unsigned{state.plan.players}, state.plan.delay);
      return;
    }
    case Type::SaveChunk: {
      if (!PhaseIs(state, Phase::Transferring)) return;
      const std::optional<SaveChunk> chunk = ReadSaveChunk(body, static_cast<uint32_t>(state.save.size()));
      if (!chunk) return;
      // Only a whole chunk counts: a shorter one (even an empty one at the
      // save's end) would mark bytes as received that never came.
      const size_t index = chunk->offset / kChunkBytes;
      // The last chunk may be shorter than the rest. In a save of two and a half chunks, the chunk
      // at index 2 starts at 2 * kChunkBytes and must bring exactly the remaining half.
      const size_t expected = std::min<size_t>(kChunkBytes, state.save.size() - chunk->offset);
      if (index >= state.have.size() || chunk->data.size() != expected) return;
      std::memcpy(state.save.data() + chunk->offset, chunk->data.data(), chunk->data.size());
      state.have[index] = true;
      return;
    }
    case Type::StartSession:
      // StartSession comes up to ten times. The first one changes the phase, so the repeats have
      // no effect, and a member without the checked save does not start at all.
      if (!PhaseIs(state, Phase::Transferring) || !state.saveComplete) return;
      SetPhase(state, Phase::Restarting);
      state.planReady = true;
      return;
    default:
      return;
  }
}

// Announces the room to the known targets and to the broadcast address of each interface that has
// one. Devices with a joined member are left out of the target list because they get RoomState
// instead; they are matched by IP alone, since a member's sending port need not be the target's
// port.
void AnnounceLocked(State& state) {
  const std::vector<uint8_t> body = RoomInfoBody(state);
  for (const Netplay::Address& target : state.targets) {
    const bool member = std::any_of(state.members.begin(), state.members.end(),
                                    [&](const HostMember& joined) { return joined.address.ip == target.ip; });
    if (!member) SendLocked(state, target, Type::RoomInfo, state.roomId, body);
  }
  for (const Netplay::LocalInterface& local : Netplay::LocalInterfaces()) {
    if (local.broadcast != 0) SendLocked(state, {local.broadcast, LobbyPort()}, Type::RoomInfo, state.roomId, body);
  }
}

// Takes each member through two stages: the plan is repeated until the member reports that it is
// receiving, then the chunks it lacks are sent until none is missing. The transfer ends when
// everyone is ready, or goes back to Hosting when that takes too long.
void SendTransferLocked(State& state, SteadyTime now) {
  for (HostMember& member : state.members) {
    if (member.receiving) {
      // Slightly longer than the 100 ms between a receiving member's keep-alives, so a pass
      // normally works from a fresh report and doesn't resend chunks that have just arrived.
      if (now - member.lastChunks < 120ms) continue;
      member.lastChunks = now;
      for (uint32_t i = 0; i < member.chunks.size(); ++i) {
        if (!member.chunks[i]) SendLocked(state, member.address, Type::SaveChunk, state.roomId, SaveChunkBody(state.save, i));
      }
    } else if (now - member.lastPlan > 200ms) {
      member.lastPlan = now;
      // Built anew for each member because the slot differs. `delay` and `file` travel as one byte
      // each, so larger values would lose their upper bits.
      const SessionPlan plan{state.plan.id,
                             state.plan.players,
                             member.slot,
                             static_cast<uint8_t>(state.plan.delay),
                             static_cast<uint8_t>(state.plan.file),
                             state.plan.names,
                             state.saveFiles,
                             state.saveHash};
      SendLocked(state, member.address, Type::SessionPlan, state.roomId, SessionPlanBody(plan));
    }
  }
  // With no members this is true at once, and a host alone in its room goes straight on to the
  // restart.
  const bool everyoneReady =
      std::all_of(state.members.begin(), state.members.end(), [](const HostMember& member) { return member.ready; });
  if (everyoneReady) {
    SetPhase(state, Phase::Restarting);
    // Starts the schedule by which HostTickLocked sends StartSession.
    state.restartAt = now;
    state.startsSent = 0;
    std::fprintf(stderr, "[runtime] netplay: everyone is ready; restarting into session %llu\n",
                 static_cast<unsigned long long>(state.plan.id));
  } else if (now - state.phaseSince > 20s) {
    SetPhase(state, Phase::Hosting);
    state.message = "A player didn't answer. Try starting again.";
    // Clearing both flags makes the next start send the plan again, and keeps a Ready from this
    // attempt from counting in the next one.
    for (HostMember& member : state.members) member.receiving = member.ready = false;
  }
}

// Does nothing until every chunk has arrived, then compares the hash of the whole save with the
// one in the plan. One hash covers all the bytes, so a mismatch doesn't tell which chunk is bad:
// all flags are cleared, the next keep-alive reports nothing received, and the host sends
// everything again.
void VerifySaveLocked(State& state) {
  if (!std::all_of(state.have.begin(), state.have.end(), [](bool chunk) { return chunk; })) return;
  if (XXH3_64bits(state.save.data(), state.save.size()) == state.saveHash) {
    FillPlanFiles(state.plan, state.save, state.saveFiles);
    state.saveComplete = true;
    state.message = "Waiting for everyone...";
  } else {
    // Something arrived spoilt: fetch the whole save again.
    std::fill(state.have.begin(), state.have.end(), false);
  }
}
}  // namespace

// A non-zero `roomId` marks this device as a host; otherwise the datagram is handled on the member
// side. One without a readable header is dropped.
void DispatchLocked(State& state, const Netplay::Address& from, std::span<const uint8_t> datagram, SteadyTime now) {
  const std::optional<Header> header = ReadHeader(datagram);
  if (!header) return;
  if (state.roomId != 0) {
    HostReceiveLocked(state, from, *header, BodyOf(datagram), now);
  } else {
    MemberReceiveLocked(state, from, *header, BodyOf(datagram), now);
  }
}

void HostTickLocked(State& state, SteadyTime now) {
  Timers& timers = state.timers;
  if (PhaseIs(state, Phase::Hosting)) {
    const size_t before = state.members.size();
    // Members in the room send a keep-alive about every 400 ms, so roughly fifteen in a row must
    // be lost before one is dropped. This runs only while Hosting; during a transfer the 20-second
    // limit deals with a silent member.
    std::erase_if(state.members, [&](const HostMember& member) { return now - member.lastHeard > 6s; });
    if (state.members.size() != before) SendStateToAllLocked(state);
    if (now - timers.lastAnnounce > 1s) {
      timers.lastAnnounce = now;
      AnnounceLocked(state);
    }
  }
  // Sent in every phase this function runs in. It doubles as the host's sign of life, without
  // which members give up after six seconds, and carries the clock for the round-trip measurement.
  if (now - timers.lastState > 500ms) {
    timers.lastState = now;
    SendStateToAllLocked(state);
  }
  if (PhaseIs(state, Phase::Transferring)) SendTransferLocked(state, now);
  // Sends StartSession ten times, due 0, 60, 120 and so on up to 540 ms after `restartAt`, at most
  // once per call, because a single datagram could get lost. The host's own plan becomes ready
  // only after the tenth, so it doesn't leave while members may still need one.
  if (PhaseIs(state, Phase::Restarting) && state.startsSent < 10 &&
      now - state.restartAt >= state.startsSent * 60ms) {
    for (const HostMember& member : state.members) SendLocked(state, member.address, Type::StartSession, state.roomId);
    if (++state.startsSent == 10) state.planReady = true;
  }
}

// Runs the member's side by phase: it repeats what has had no answer yet and gives up when the
// host stays silent for too long.
void MemberTickLocked(State& state, SteadyTime now) {
  Timers& timers = state.timers;
  if (PhaseIs(state, Phase::Joining)) {
    // Repeated until an answer changes the phase, about twelve times in the six seconds allowed.
    // The host recognises a repeat by its sender address and gives the same slot again.
    if (now - timers.lastSend > 500ms) {
      timers.lastSend = now;
      SendLocked(state, state.hostAddress, Type::JoinRequest, state.joinedRoomId,
                 JoinRequestBody({Netplay::DeviceName(), state.joinToken}));
    }
    if (now - state.phaseSince > 6s) {
      SetPhase(state, Phase::Message);
      state.message = "The room didn't answer.";
    }
  } else if (PhaseIs(state, Phase::Browsing)) {
    if (now - timers.lastDiscover > 1s) {
      timers.lastDiscover = now;
      Writer writer;
      WriteSharedDevices(writer);
      const std::vector<uint8_t> body = writer.Take();
      for (const Netplay::LocalInterface& local : Netplay::LocalInterfaces()) {
        if (local.broadcast != 0) SendLocked(state, {local.broadcast, LobbyPort()}, Type::Query, 0, body);
      }
      SendLocked(state, {0xFFFFFFFFu, LobbyPort()}, Type::Query, 0, body);
      for (const Netplay::Address& target : state.targets) SendLocked(state, target, Type::Query, 0, body);
    }
    // Hosts announce about once a second, so a room goes after roughly four missed announcements.
    std::erase_if(state.rooms, [&](const FoundRoom& room) { return now - room.lastSeen > 4s; });
  } else if (PhaseIs(state, Phase::InRoom) || PhaseIs(state, Phase::Transferring)) {
    if (now - state.lastHeard > 6s) {
      SetPhase(state, Phase::Message);
      state.message = "Lost the connection to the room.";
      return;
    }
    const bool transferring = PhaseIs(state, Phase::Transferring);
    // Done before the keep-alive so that this tick already reports the result: Ready when the save
    // is good, or cleared flags that ask for all chunks again.
    if (transferring && !state.saveComplete) VerifySaveLocked(state);
    if (now - timers.lastSend > (transferring ? 100ms : 400ms)) {
      timers.lastSend = now;
      KeepAlive keepAlive;
      // With a host clock of 10000 that arrived 150 ms ago, this sends echo 10000 and held 150.
      // Before the first RoomState both are 0, which the host takes as no measurement.
      keepAlive.echo = state.hostClockMs;
      keepAlive.held = state.hostClockMs == 0 ? 0
                                              : static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                          now - state.hostClockAt)
                                                                          .count());
      keepAlive.phase = static_cast<uint8_t>(state.phase);
      keepAlive.words = ChunkWords(state.have);
      SendLocked(state, state.hostAddress, Type::KeepAlive, state.joinedRoomId, KeepAliveBody(keepAlive));
      // Goes out again with each keep-alive until StartSession changes the phase, since one Ready
      // could be lost.
      if (state.saveComplete) SendLocked(state, state.hostAddress, Type::Ready, state.joinedRoomId);
    }
  }
}

}  // namespace NetplayLobby
