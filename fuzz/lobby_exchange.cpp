// The lobby's state machine fed datagrams from the network: whatever a peer
// or a stranger sends, in any order and at any pace, the lobby keeps its
// limits, and a datagram from a stranger never changes the room. The lobby
// socket stays closed, so nothing goes on the wire.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>
#include <span>
#include <vector>

#include "fuzz/fuzz_reader.h"
#include "fuzz/scratch_folder.h"
#include "runtime/cpu/host_clock_testing.h"
#include "runtime/netplay/lobby.h"
#include "runtime/netplay/lobby_state.h"
#include "runtime/netplay/lobby_testing.h"
#include "runtime/netplay/netplay_transport_testing.h"

namespace {
using namespace NetplayLobby;
using namespace std::chrono_literals;

// The room the lobby starts in or has joined, and the one most datagrams name.
constexpr uint64_t kRoom = 0x0123456789ABCDEFull;
// The loop picks an entry with op & 3, so the table needs four entries. Prepare relies on the
// first being the known peer.
const Netplay::Address kSenders[] = {
    {0x0A000001, 52130},  // the host (member side) or the first member (host side)
    {0x0A000002, 40000},  // another device on the network
    {0x0A000001, 40001},  // the same machine from another port: still a stranger
    {0x64400009, 52130},  // a Tailscale device
};

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

// Runs once, from the static in the entry point, and returns true only to initialise it. The
// interface source succeeds with an empty list, so results do not depend on the network of the
// machine running this.
bool Setup() {
  const std::filesystem::path& scratch = fuzz_scratch::ScratchFolder("ferrowick-lobby-fuzz-", true);
  NetplayLobbyTesting::SetHostsFile(scratch / "hosts.txt");
  NetplayLobbyTesting::SetNandRoot(scratch / "nand");
  NetplayLobbyTesting::SetAutomaticRefresh(false);
  NetplayLobbyTesting::SetManualPump(true);
  NetplayLobbyTesting::SetTailscaleOnly(false);
  NetplayTransportTesting::SetInterfaceSource([](std::vector<platform::Ipv4InterfaceAddress>& out) {
    out.clear();
    return platform::Status::Ok();
  });
  Netplay::SetDeviceName("FUZZ");
  return true;
}

// Puts a fresh state into the situation role % 6 names: 0 an empty hosted room, 1 one with a
// member, 2 browsing, 3 joining, 4 in a room, 5 receiving a save. The caller holds state.mutex.
void Prepare(State& state, uint8_t role, SteadyTime now) {
  switch (role % 6) {
    case 0:
    case 1:
      state.roomId = kRoom;
      // Gives 2 to 4 players: role 12 hosts (12 % 6 = 0) and 12 >> 3 = 1 makes it 3.
      state.maxPlayers = static_cast<uint8_t>(2 + (role >> 3) % 3);
      SetPhase(state, Phase::Hosting);
      if (role % 6 == 1) {
        HostMember member;
        member.slot = 1;
        member.name = "A";
        member.address = kSenders[0];
        member.lastHeard = now;
        state.members.push_back(member);
      }
      return;
    case 2:
      SetPhase(state, Phase::Browsing);
      return;
    default:
      state.joinedRoomId = kRoom;
      state.hostAddress = kSenders[0];
      state.lastHeard = state.phaseSince = now;
      state.mySlot = 1;
      SetPhase(state, role % 6 == 3 ? Phase::Joining : role % 6 == 4 ? Phase::InRoom : Phase::Transferring);
      if (PhaseIs(state, Phase::Transferring)) {
        // From 0 to 21700 bytes: role 5 gives an empty save, role 29 gives 3 * 700 = 2100. The
        // chunk flags and the file list must match this size, as CheckLimits compares the flags
        // with it.
        const size_t size = (role >> 3) * 700u;
        state.save.assign(size, 0);
        state.have.assign(ChunkCount(size), false);
        state.saveFiles = {{"a", static_cast<uint32_t>(size)}};
      }
      return;
  }
}

// What a stranger must not be able to change.
struct RoomView {
  uint32_t phase;
  std::set<std::pair<uint8_t, uint64_t>> members;  // slot, address
  std::vector<Member> roomMembers;
  size_t have;
  bool operator==(const RoomView&) const = default;
};

// The members go into a set, so their order in the state does not count as a change, while
// roomMembers is compared in order. Received chunks are compared by number only.
RoomView View(const State& state) {
  RoomView view{state.phase, {}, state.roomMembers, static_cast<size_t>(std::count(state.have.begin(), state.have.end(), true))};
  for (const HostMember& member : state.members) {
    // The port fills the low 16 bits and the address sits above them, so two different senders
    // never share a key.
    view.members.insert({member.slot, uint64_t{member.address.ip} << 16 | member.address.port});
  }
  return view;
}

void CheckLimits(const State& state) {
  Require(state.save.size() <= kMaxSaveBytes);
  Require(state.rooms.size() <= 64);
  if (state.roomId != 0) {
    // The host takes a place but is not in the member list, hence the + 1.
    Require(state.members.size() + 1 <= state.maxPlayers);
    std::set<uint8_t> slots;
    for (const HostMember& member : state.members) {
      Require(member.slot >= 1 && member.slot <= 3);
      // The insert fails for a slot already seen, which catches two members in one slot.
      Require(slots.insert(member.slot).second);
      if (PhaseIs(state, Phase::Transferring)) Require(member.chunks.size() == ChunkCount(state.save.size()));
    }
  } else if (PhaseIs(state, Phase::Transferring)) {
    // On the member side, one flag for each chunk of the save; a host keeps such a list per member
    // instead.
    Require(state.have.size() == ChunkCount(state.save.size()));
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Setup();
  (void)ready;
  // Time moves only through Advance, so timeouts depend on the input alone and a run can be
  // repeated.
  HostClock::ScopedManualClock clock(HostClock::TimePoint{} + 1000s);
  NetplayLobbyTesting::Reset();
  State& state = S();
  FuzzReader in(data, size);
  {
    // Held only for the preparation, as Start and Join below are called with the mutex free.
    std::lock_guard lock(state.mutex);
    Prepare(state, in.Byte(), HostClock::Now());
  }

  while (!in.Done()) {
    const uint8_t op = in.Byte();
    clock.Advance(in.Byte() * 5ms);
    const uint8_t type = in.Byte();
    const uint8_t selector = in.Byte();
    // Capped so that a header and the body together fit the receive buffer. The body is shorter
    // when the input ends first.
    const size_t length = std::min<size_t>(in.Byte() | size_t{in.Byte()} << 8, kReceiveBufferBytes - kHeaderBytes);
    std::vector<uint8_t> body;
    for (size_t i = 0; i < length && !in.Done(); ++i) body.push_back(in.Byte());
    if (op & 0x10) Start();
    if (op & 0x20) Join(kRoom);

    const Netplay::Address& from = kSenders[op & 3];
    const std::vector<uint8_t> datagram =
        (op & 4) ? body : BuildDatagram(static_cast<Type>(type), (selector & 1) ? selector : kRoom, body);
    std::lock_guard lock(state.mutex);
    const SteadyTime now = HostClock::Now();
    // Taken after Start and Join, which may change the room themselves, so that only the datagram
    // is judged.
    const RoomView before = View(state);
    const bool known = state.roomId != 0
                           ? std::any_of(state.members.begin(), state.members.end(),
                                         [&](const HostMember& member) { return member.address == from; })
                           : from == state.hostAddress;
    const auto header = ReadHeader(datagram);
    // These three types are exempt from the check below, since a device that is not yet known uses
    // them; a join request may rightly add a member. An unreadable header is not exempt.
    const bool opening = header && (header->type == Type::Query || header->type == Type::JoinRequest ||
                                    header->type == Type::RoomInfo);
    DispatchLocked(state, from, datagram, now);
    if (!known && !opening) Require(View(state) == before);
    // The ticks come after the comparison because passing time alone may change the room. The role
    // is read again here, as the datagram may have changed it.
    if (state.roomId != 0) {
      HostTickLocked(state, now);
    } else {
      MemberTickLocked(state, now);
    }
    CheckLimits(state);
  }
  return 0;
}
