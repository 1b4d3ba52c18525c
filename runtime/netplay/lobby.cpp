/*
 * Runs the lobby as a repeating step, Iterate, which receives a datagram, dispatches it and ticks
 * the host or member side, while the menu calls change the same State between steps. A non-zero
 * roomId marks this device as the host. Host and Browse stop the old lobby, open a socket and
 * start the loop; Join then works only from Browsing, and Start only from Hosting with a member
 * present. Start reads the save, numbers the players and builds the plan that TakePlan hands out
 * once planReady is set. Functions ending in Locked expect the caller to hold state.mutex.
 */
#include "runtime/netplay/lobby.h"

#include <xxhash.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <utility>

#include "platform/random.h"
#include "runtime/netplay/known_devices.h"
#include "runtime/netplay/lobby_state.h"
#include "runtime/netplay/lobby_testing.h"
#include "runtime/wii/nand_root.h"

namespace NetplayLobby {
namespace {
using namespace std::chrono_literals;

// The host's save: these NAND files, in this order, those that exist.
constexpr std::array<const char*, 3> kNandFiles = {
    "title/00010000/4b515645/data/wiitq9r.sav",
    "title/00010000/4b515645/data/banner.bin",
    "title/00000001/00000002/data/setting.txt",
};
// Bounds the gap between two steps when no datagram arrives, and so also how long a stopping
// thread sits in its receive.
constexpr int kReceiveWaitMs = 5;

// Test seams; set while no lobby runs.
std::atomic<uint16_t> g_portOverride{0};
// Read only when a loop starts, so a change does not affect a lobby that is already running.
std::atomic<bool> g_manualPump{false};
std::mutex g_nandRootMutex;
std::filesystem::path g_nandRootOverride;

std::filesystem::path NandRoot() {
  {
    // The lock covers only the override; discovery below runs without it.
    std::lock_guard lock(g_nandRootMutex);
    if (!g_nandRootOverride.empty()) return g_nandRootOverride;
  }
  return RuntimeNandPath::DiscoverNandRootPath();
}

// Two 32-bit draws joined into 64 bits, with the lowest bit forced to 1. An id can therefore never
// be 0, the value that roomId and joinedRoomId use for "no room".
uint64_t RandomId() {
  const uint64_t high = platform::RandomU32();
  return (high << 32) | platform::RandomU32() | 1;
}

uint8_t ClampPlayers(uint8_t players) { return std::clamp<uint8_t>(players, 2, 4); }

// Receives at most one datagram, then runs one step of the lobby under its
// mutex. What ReceiveFrom returned: a length, 0 for nothing, -1 for an error.
int Iterate(State& state, std::vector<uint8_t>& buffer, int waitMs) {
  Netplay::Address from;
  // Waits before taking the mutex, so menu calls are not held up for waitMs. The socket is thus
  // used without the lock, which is why StopLocked joins the thread before it closes the socket.
  const int length = state.socket.ReceiveFrom(from, buffer.data(), buffer.size(), waitMs);
  std::lock_guard lock(state.mutex);
  const SteadyTime now = HostClock::Now();
  if (length > 0) {
    // A datagram from outside Tailscale is skipped in Tailscale-only mode, but the tick below
    // still runs, so such traffic cannot stall the lobby's timers.
    const bool dropped = TailscaleOnly() && !Netplay::IsTailscaleIp(from.ip);
    if (!dropped) DispatchLocked(state, from, std::span(buffer.data(), static_cast<size_t>(length)), now);
  }
  if (state.roomId != 0) {
    HostTickLocked(state, now);
  } else {
    MemberTickLocked(state, now);
  }
  if (PhaseIs(state, Phase::Hosting) || PhaseIs(state, Phase::Browsing)) {
    // The first check only notes the time, because Host and Browse ask for a refresh themselves;
    // later ones follow when more than 15 s have passed.
    if (!state.timers.refreshChecked) {
      state.timers.refreshChecked = true;
      state.timers.lastRefresh = now;
    } else if (now - state.timers.lastRefresh > 15s) {
      state.timers.lastRefresh = now;
      // Called with the mutex held, so RefreshTargets must not call ApplyRefreshedTargets on this
      // thread: that locks the same non-recursive mutex.
      RefreshTargets();
    }
  }
  return length;
}

void Thread(State& state) {
  std::vector<uint8_t> buffer(kReceiveBufferBytes);
  // The flag is looked at between steps only, so a step that has begun always completes before the
  // thread ends.
  while (!state.stop.load()) {
    // A socket that fails at once must not turn the wait into a busy loop.
    if (Iterate(state, buffer, kReceiveWaitMs) < 0) {
      HostClock::SleepUntil(HostClock::Now() + std::chrono::milliseconds(kReceiveWaitMs));
    }
  }
}

void StartLoopLocked(State& state) {
  // Set in manual mode too, where no thread exists, so that StopLocked still says goodbye to the
  // room.
  state.looping = true;
  if (!g_manualPump.load()) state.thread = std::thread(Thread, std::ref(state));
}

// Brings the lobby back to Idle and returns with the lock held, though it may release it on the
// way to join the thread. Callers must not rely on anything they read from the state before the
// call, and the lobby thread itself must not call it, as it would join itself. The message, room
// name, player limit and target list survive; callers reset those they need fresh.
void StopLocked(std::unique_lock<std::mutex>& lock, State& state) {
  if (state.looping) {
    // Leave has to go out first, while the socket is open and the ids and addresses are still
    // there. A host that is Restarting sends none, since its members are moving on to the session
    // rather than losing the room.
    if (state.roomId != 0 && !PhaseIs(state, Phase::Restarting)) {
      for (const HostMember& member : state.members) SendLocked(state, member.address, Type::Leave, state.roomId);
    } else if (state.joinedRoomId != 0 && (PhaseIs(state, Phase::Joining) || PhaseIs(state, Phase::InRoom))) {
      SendLocked(state, state.hostAddress, Type::Leave, state.joinedRoomId);
    }
    state.stop.exchange(true);
    if (state.thread.joinable()) {
      // The thread needs the mutex to finish its iteration; taken out of the
      // state first, so that it is joined once whoever else gets in meanwhile.
      std::thread thread = std::move(state.thread);
      lock.unlock();
      thread.join();
      lock.lock();
    }
    state.looping = false;
  }
  state.socket.Close();
  // Cleared only after the join; any earlier, the old thread could miss the request and keep
  // running. The next loop needs it false to run at all.
  state.stop.store(false);
  SetPhase(state, Phase::Idle);
  // The fields are reset after the join because the thread's last step can still write to them.
  state.roomId = 0;
  state.joinedRoomId = 0;
  state.members.clear();
  state.rooms.clear();
  state.roomMembers.clear();
  state.planReady = false;
  state.saveComplete = false;
  state.hostClockMs = 0;
  state.plan = Plan{};
  state.save.clear();
  state.have.clear();
  state.saveFiles.clear();
}

// Worst round trip to input delay: 2 frames below 46 ms, then one more frame
// per 34 ms, at most 8.
uint32_t DelayFor(uint32_t worstMs) {
  // Keeps the floor of 2 frames: for 0 to 11 ms the formula would give 1, for example (11 / 2 +
  // 28) / 17 = 33 / 17 = 1. From 12 ms on it holds by itself: 46 ms gives 51 / 17 = 3, 100 ms
  // gives 78 / 17 = 4, and 216 ms reaches the cap with 136 / 17 = 8.
  if (worstMs < 12) return 2;
  return std::min<uint32_t>(8, (worstMs / 2 + 28) / 17);
}
}  // namespace

// The one State, made on first use and never deleted. A lobby thread still running at process exit
// therefore does not lose it, and the destructor of a joinable std::thread, which would terminate
// the process, does not run.
State& S() {
  static State* state = new State;
  return *state;
}

uint16_t LobbyPort() {
  const uint16_t port = g_portOverride.load();
  return port != 0 ? port : kLobbyPort;
}

void SendLocked(State& state, const Netplay::Address& to, Type type, uint64_t value, std::span<const uint8_t> body) {
  Send(state.socket, to, type, value, body, TailscaleOnly());
}

// Puts the host in slot 0 ahead of the joined members and sorts by slot; the sort is stable, so
// the host stays first.
std::vector<Member> HostMembersLocked(const State& state) {
  std::vector<Member> members{{0, Netplay::DeviceName()}};
  for (const HostMember& member : state.members) members.push_back({member.slot, member.name});
  std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.slot < b.slot; });
  return members;
}

std::vector<uint8_t> RoomInfoBody(const State& state) {
  RoomInfo info;
  info.roomName = state.roomName;
  info.hostName = Netplay::DeviceName();
  info.maxPlayers = state.maxPlayers;
  info.people = static_cast<uint8_t>(1 + state.members.size());
  // Only Hosting counts as open. Once Start moves the phase on, browsers see the room as closed
  // through RoomFromInfo, even with places left.
  info.open = PhaseIs(state, Phase::Hosting) ? 1 : 0;
  info.addresses = state.ownIps;
  info.shared = SharedDevices();
  return RoomInfoBody(info);
}

std::vector<uint8_t> StateBody(const State& state) {
  return StateBody(RoomState{state.maxPlayers, HostMembersLocked(state), state.roomName, NowMs()});
}

// Cuts the joined save back into files by walking it in the order of `files`, which must be the
// order the bytes were joined in. Each size is limited to what is left, so `at` never passes the
// end: sizes 3 and 5 over 6 bytes give files of 3 and 3 bytes.
void FillPlanFiles(Plan& plan, std::span<const uint8_t> save, const std::vector<SaveFile>& files) {
  size_t at = 0;
  for (const SaveFile& file : files) {
    const size_t size = std::min<size_t>(file.size, save.size() - at);
    plan.files[file.path] = std::vector<uint8_t>(save.begin() + static_cast<long>(at),
                                                 save.begin() + static_cast<long>(at + size));
    at += size;
  }
}

void LearnLocked(State& state, uint32_t ip) { LearnAddress(state.targets, state.ownIps, ip); }

void ApplyRefreshedTargets(std::vector<Netplay::Address> fresh) {
  State& state = S();
  std::lock_guard lock(state.mutex);
  // A refresh can finish after the lobby has stopped or moved on; its result is then dropped.
  if (!PhaseIs(state, Phase::Hosting) && !PhaseIs(state, Phase::Browsing)) return;
  // Targets already in the list are carried over, so addresses learnt since the last refresh are
  // not lost. This device's own addresses are removed afterwards, whichever list they came from.
  for (const Netplay::Address& target : state.targets) {
    if (std::find(fresh.begin(), fresh.end(), target) == fresh.end()) fresh.push_back(target);
  }
  std::erase_if(fresh, [&](const Netplay::Address& target) {
    return std::find(state.ownIps.begin(), state.ownIps.end(), target.ip) != state.ownIps.end();
  });
  // Compares only the counts, so the log stays quiet on refreshes that change nothing in number.
  if (fresh.size() != state.targets.size()) {
    std::fprintf(stderr, "[runtime] netplay: asking %zu known or Tailscale device(s) directly\n", fresh.size());
  }
  state.targets = std::move(fresh);
}

void Host(uint8_t players, int32_t file) {
  State& state = S();
  std::unique_lock lock(state.mutex);
  StopLocked(lock, state);
  state.roomId = RandomId();
  state.maxPlayers = ClampPlayers(players);
  state.file = file;
  state.roomName = Netplay::DeviceName() + "'s room";
  state.message.clear();
  if (!state.socket.Open(LobbyPort())) {
    SetPhase(state, Phase::Message);
    state.message = "Another program is using the LAN play port (UDP 52130).";
    // Without this, a failed Host would leave the device looking like a host to Get, Iterate and
    // StopLocked.
    state.roomId = 0;
    return;
  }
  state.ownIps = OwnIps();
  state.targets.clear();
  SetPhase(state, Phase::Hosting);
  // The new thread can receive at once, but its first step waits for the mutex until Host returns.
  StartLoopLocked(state);
  RefreshTargets();
  std::fprintf(stderr, "[runtime] netplay: opened '%s' for %u players on UDP %u\n", state.roomName.c_str(),
               unsigned{state.maxPlayers}, unsigned{state.socket.LocalPort()});
}

void Browse() {
  State& state = S();
  {
    std::unique_lock lock(state.mutex);
    StopLocked(lock, state);
    state.message.clear();
    // Passes 0 instead of LobbyPort(), so the fixed port is claimed only by hosting.
    if (!state.socket.Open(0)) {
      SetPhase(state, Phase::Message);
      state.message = "Couldn't open a network socket.";
      return;
    }
    state.ownIps = OwnIps();
    SetPhase(state, Phase::Browsing);
    state.targets.clear();
    StartLoopLocked(state);
  }
  RefreshTargets();
}

// Sends nothing itself. It copies what is needed from the room record, so that joining does not
// depend on the record staying in the list, and leaves the rest to the loop's steps in the Joining
// phase. An unknown id, or any phase but Browsing, makes it a no-op.
void Join(uint64_t roomId) {
  State& state = S();
  std::lock_guard lock(state.mutex);
  const auto room = std::find_if(state.rooms.begin(), state.rooms.end(),
                                 [&](const FoundRoom& found) { return found.room.id == roomId; });
  if (room == state.rooms.end() || !PhaseIs(state, Phase::Browsing)) return;
  state.hostAddress = room->from;
  state.joinedRoomId = roomId;
  state.hostIps = room->ips;
  state.roomName = room->room.name;
  state.maxPlayers = room->room.maxPlayers;
  state.joinToken = platform::RandomU32();
  SetPhase(state, Phase::Joining);
  // Both clocks start at the same moment, so neither carries a time from before this attempt.
  state.phaseSince = state.lastHeard = HostClock::Now();
  state.message.clear();
}

// Checks and reads everything before changing the room: a save that is too big leaves the lobby in
// Hosting with only a message. The files are read under the mutex, so the loop's steps wait
// meanwhile.
void Start() {
  State& state = S();
  std::lock_guard lock(state.mutex);
  if (state.roomId == 0 || !PhaseIs(state, Phase::Hosting) || state.members.empty()) return;

  const std::filesystem::path root = NandRoot();
  std::vector<SaveFile> files;
  std::vector<uint8_t> blob;
  for (const char* path : kNandFiles) {
    std::ifstream in(root / path, std::ios::binary);
    // A file that cannot be opened is left out of both the blob and the file list, so the two
    // still match.
    if (!in) continue;
    // One byte past the limit is enough to refuse the save: a huge file is
    // never held whole just to be turned down.
    const size_t before = blob.size();
    // Earlier files hold at most kMaxSaveBytes, thanks to the break below, so there is room for at
    // least one byte. After a first file of 100000 bytes, a second of 50000 is read for 131073 -
    // 100000 = 31073 bytes, and the total of 131073 is refused.
    blob.resize(kMaxSaveBytes + 1);
    in.read(reinterpret_cast<char*>(blob.data() + before), static_cast<std::streamsize>(blob.size() - before));
    blob.resize(before + static_cast<size_t>(in.gcount()));
    files.push_back({path, static_cast<uint32_t>(blob.size() - before)});
    if (blob.size() > kMaxSaveBytes) break;
  }
  if (blob.size() > kMaxSaveBytes) {
    state.message = "The save is too big to send.";
    return;
  }

  Plan plan;
  plan.id = RandomId();
  std::stable_sort(state.members.begin(), state.members.end(),
                   [](const HostMember& a, const HostMember& b) { return a.slot < b.slot; });
  uint32_t worst = 0;
  uint8_t slot = 1;
  for (HostMember& member : state.members) {
    // Members who left can leave gaps, so slots are dealt again in their old order: 1 and 3 become
    // 1 and 2. The plan needs them without gaps, because its names are listed by slot.
    member.slot = slot++;
    member.chunks.assign(ChunkCount(blob.size()), false);
    member.receiving = false;
    member.ready = false;
    worst = std::max(worst, static_cast<uint32_t>(member.rttMs));
  }
  plan.players = static_cast<uint8_t>(state.members.size() + 1);
  plan.slot = 0;
  plan.delay = DelayFor(worst);
  plan.file = state.file;
  plan.names.push_back(Netplay::DeviceName());
  for (const HostMember& member : state.members) plan.names.push_back(member.name);
  FillPlanFiles(plan, blob, files);

  state.plan = std::move(plan);
  // The hash and the plan's files must be taken before the next lines move the blob and the file
  // list away.
  state.saveHash = XXH3_64bits(blob.data(), blob.size());
  state.save = std::move(blob);
  state.saveFiles = std::move(files);
  SetPhase(state, Phase::Transferring);
  state.phaseSince = HostClock::Now();
  state.message = "Sending your save to everyone...";
  std::fprintf(stderr, "[runtime] netplay: starting session %llu with %u players, input delay %u (worst RTT %u ms)\n",
               static_cast<unsigned long long>(state.plan.id), unsigned{state.plan.players}, state.plan.delay, worst);
}

void Stop() {
  State& state = S();
  std::unique_lock lock(state.mutex);
  StopLocked(lock, state);
}

Snapshot Get() {
  State& state = S();
  std::lock_guard lock(state.mutex);
  Snapshot snapshot;
  snapshot.phase = state.phase;
  snapshot.message = state.message;
  snapshot.roomName = state.roomName;
  snapshot.maxPlayers = state.maxPlayers;
  snapshot.mySlot = state.roomId != 0 ? 0 : state.mySlot;
  snapshot.members = state.roomId != 0 ? HostMembersLocked(state) : state.roomMembers;
  // Copied back to front, so the last room in the state's list comes first in the menu.
  for (auto room = state.rooms.rbegin(); room != state.rooms.rend(); ++room) snapshot.rooms.push_back(room->room);
  return snapshot;
}

bool TakePlan(Plan& plan) {
  State& state = S();
  std::lock_guard lock(state.mutex);
  // Copies rather than moves, so a repeated call gets the plan again until the lobby is stopped.
  if (state.planReady) plan = state.plan;
  return state.planReady;
}

}  // namespace NetplayLobby

namespace NetplayLobbyTesting {
using NetplayLobby::S;

// 0 brings back kLobbyPort. A socket that is already open keeps its port.
void SetLobbyPort(uint16_t port) { NetplayLobby::g_portOverride.store(port); }

// An empty path brings back discovery.
void SetNandRoot(std::filesystem::path root) {
  std::lock_guard lock(NetplayLobby::g_nandRootMutex);
  NetplayLobby::g_nandRootOverride = std::move(root);
}

void SetManualPump(bool on) { NetplayLobby::g_manualPump.store(on); }

// Runs one step on the caller's thread. Use it with manual pumping on, or the lobby thread
// competes for the same datagrams. True means that something was received, even if the Tailscale
// filter then dropped it.
bool Pump(int waitMs) {
  std::vector<uint8_t> buffer(NetplayLobby::kReceiveBufferBytes);
  return NetplayLobby::Iterate(S(), buffer, waitMs) > 0;
}

std::vector<Netplay::Address> Targets() {
  std::lock_guard lock(S().mutex);
  return S().targets;
}

void SetTargets(std::vector<Netplay::Address> targets) {
  std::lock_guard lock(S().mutex);
  S().targets = std::move(targets);
}

uint16_t LocalPort() {
  std::lock_guard lock(S().mutex);
  return S().socket.LocalPort();
}

// Clears what StopLocked leaves behind, so one test cannot pass state on to the next. The port,
// NAND root and manual pump settings stay as they were set.
void Reset() {
  NetplayLobby::State& state = S();
  std::unique_lock lock(state.mutex);
  NetplayLobby::StopLocked(lock, state);
  state.message.clear();
  state.maxPlayers = 0;
  state.file = 0;
  state.targets.clear();
  state.ownIps.clear();
  state.hostAddress = {};
  state.hostIps.clear();
  state.joinToken = 0;
  state.mySlot = 0;
  state.roomName.clear();
  state.lastHeard = {};
  state.hostClockAt = {};
  state.saveHash = 0;
  state.phaseSince = {};
  state.restartAt = {};
  state.startsSent = 0;
  state.timers = {};
}
}  // namespace NetplayLobbyTesting
