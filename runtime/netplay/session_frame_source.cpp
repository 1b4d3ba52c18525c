// The heart of lockstep: the frame source the session installs into the
// frame input latch. At every retrace it hashes a slice of guest memory,
// stores and sends this machine's input for a later frame, blocks until
// every player's input for the current frame is present and hands back the
// agreed input of all players. A missing player is never given up on.
#include <xxhash.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>

#include "runtime/audio/dsp_mailbox.h"
#include "runtime/cpu/det_clock.h"
#include "runtime/cpu/memory.h"
#include "runtime/netplay/det_hash.h"
#include "runtime/netplay/lockstep_session.h"
#include "runtime/netplay/netplay_hooks.h"

namespace NetplaySession {
namespace {
using namespace std::chrono_literals;

constexpr auto kWaitRound = 50ms;
constexpr auto kStallAfter = 1s;
constexpr auto kReportEvery = 2s;
constexpr auto kLostAfter = 12s;
using DetHash::kMem1Base;
using DetHash::kMem2Base;
// Sixty-four bits wide, so the offset sums in SliceHash are not done in 32 bits.
constexpr uint64_t kMem1Bytes = DetHash::kMem1Size;
constexpr uint32_t kHomeButton = WiiRemoteInput::kButtonHome;

// Present, a remote alone, nothing pressed, lying still.
InputRecord NeutralInput() {
  InputRecord record;
  record.present = 1;
  record.sample.acc[1] = -1.0f;
  return record;
}

FrameInput::Remote NeutralRemote() {
  FrameInput::Remote remote;
  remote.present = 1;
  remote.kind = WiiRemoteInput::kRemote;
  remote.sample.acc[1] = -1.0f;
  return remote;
}

FrameInput::Remote RemoteOf(const InputRecord& record) {
  FrameInput::Remote remote;
  remote.present = record.present;
  remote.kind = record.extension == 1   ? WiiRemoteInput::kRemoteNunchuk
                : record.extension == 2 ? WiiRemoteInput::kRemoteClassic
                                        : WiiRemoteInput::kRemote;
  remote.sample = record.sample;
  remote.sample.hasNunchuk = record.present != 0 && record.extension == 1 ? 1 : 0;
  remote.sample.hasClassic = record.present != 0 && record.extension == 2 ? 1 : 0;
  return remote;
}

int NoMenuZero() { return 0; }
bool NoMenuNo() { return false; }
uint16_t NoMenuScene() { return 0xFFFF; }
}  // namespace

// Every probe gets a function, so the autopilot calls them without null checks. The pointers are
// taken at the moment of the call: a hook installed later is not seen by a MenuProbes made
// earlier.
MenuProbes InstalledMenus() {
  const NetplayHooks& hooks = g_netplayHooks;
  return MenuProbes{
      .selectPlayersState = hooks.selectPlayersState != nullptr ? hooks.selectPlayersState : &NoMenuZero,
      .selectPlayersSettled = hooks.selectPlayersSettled != nullptr ? hooks.selectPlayersSettled : &NoMenuNo,
      .selectPlayersCursor = hooks.selectPlayersCursor != nullptr ? hooks.selectPlayersCursor : &NoMenuZero,
      .fileSelectWaiting = hooks.fileSelectWaiting != nullptr ? hooks.fileSelectWaiting : &NoMenuNo,
      .fileSelectCursor = hooks.fileSelectCursor != nullptr ? hooks.fileSelectCursor : &NoMenuZero,
      .currentScene = hooks.currentScene != nullptr ? hooks.currentScene : &NoMenuScene,
  };
}

// Treats the two memory areas as one run of offsets, MEM1 first, and hashes the slice whose turn
// it is. The frame selects the slice, so hashes are comparable only for the same frame. A slice
// starting 100 bytes before the end of MEM1 covers those 100 bytes, then the first kHashSliceBytes
// - 100 bytes of MEM2.
uint64_t SliceHash(uint32_t frame, const MemoryView& memory) {
  const uint64_t begin = uint64_t{frame % kHashSlices} * kHashSliceBytes;
  const uint64_t end = begin + kHashSliceBytes;
  XXH3_state_t* state = XXH3_createState();
  XXH3_64bits_reset(state);
  auto part = [&](uint32_t address, uint64_t length) {
    if (length == 0) return;
    if (const uint8_t* bytes = memory(address, length)) XXH3_64bits_update(state, bytes, length);
  };
  if (begin < kMem1Bytes) part(kMem1Base + static_cast<uint32_t>(begin), std::min<uint64_t>(end, kMem1Bytes) - begin);
  if (end > kMem1Bytes) {
    const uint64_t from = std::max<uint64_t>(begin, kMem1Bytes) - kMem1Bytes;
    part(kMem2Base + static_cast<uint32_t>(from), end - kMem1Bytes - from);
  }
  const uint64_t hash = XXH3_64bits_digest(state);
  XXH3_freeState(state);
  return hash;
}

MemoryView GuestMemory() {
  return [](uint32_t address, uint64_t length) -> const uint8_t* {
    return Memory::Contains(address, length) ? Memory::GetPointer(address, length) : nullptr;
  };
}

FrameHooks ProgramFrameHooks() {
  return FrameHooks{
      .joinMixWorker = &AxDspHle::JoinMixWorker,
      .sampleLocal = &FrameInput::SampleLocal,
      .resetPacing = &DetClock::ResetPacing,
      .memoryHash = [](uint32_t frame) { return SliceHash(frame, GuestMemory()); },
      .waitForInput = [](std::unique_lock<std::mutex>& lock,
                         std::condition_variable& arrived) { arrived.wait_for(lock, kWaitRound); },
      .stall =
          [] {
            if (StallHandler handler = GetStallHandler()) handler();
          },
      .menus = InstalledMenus(),
  };
}

// Only port 0 is read. A missing remote is sent as a present one at rest, so this player does not
// become absent for the others.
InputRecord Session::LocalRecord(const FrameInput::Frame& local) const {
  const FrameInput::Remote& port0 = local[0];
  if (port0.present == 0) return NeutralInput();
  InputRecord record;
  record.present = 1;
  record.extension = port0.kind == WiiRemoteInput::kRemoteNunchuk   ? 1
                     : port0.kind == WiiRemoteInput::kRemoteClassic ? 2
                                                                    : 0;
  record.sample = port0.sample;
  // Home belongs to this machine (its menu); it never reaches the game.
  record.sample.hold &= ~kHomeButton;
  // What peers decode, so that every machine holds the same record.
  return WireForm(record);
}

// Input sampled at frame f is played at frame f + delay, which gives it time to reach the peers.
// With a delay of 3, the sample from frame 10 is stored under frame 13, while frame 10 plays what
// was sampled at frame 7.
void Session::FrameSource(uint32_t f, FrameInput::Frame& out) {
  // Guest memory holds still while it is hashed.
  hooks_.joinMixWorker();
  const uint64_t hash = hooks_.memoryHash(f);
  const InputRecord local = LocalRecord(hooks_.sampleLocal());

  std::unique_lock lock(mutex_);
  currentFrame_ = f;
  // A ring slot is reused every kRingFrames frames; the tag tells which frame it holds now, so an
  // old value is not taken for a new one.
  hashes_[f % kRingFrames] = hash;
  hashTags_[f % kRingFrames] = f;
  latestHashed_ = f;

  const uint32_t target = f + config_.inputDelayFrames;
  // Input already sent for a frame is never changed: a second latch of the
  // same frame would otherwise give this machine other input than its peers.
  if (rings_[config_.slot].tags[target % kRingFrames] != target) StoreLocked(config_.slot, target, local);
  // Sending comes before waiting. With a delay of 0 the peers need this very input to finish frame
  // f, and if all waited first nobody could go on.
  SendAllLocked();

  bool waited = false;
  if (f >= config_.inputDelayFrames) {
    for (;;) {
      int32_t missing = -1;
      for (uint8_t p = 0; p < config_.playerCount; ++p) {
        if (rings_[p].tags[f % kRingFrames] != f) {
          missing = p;
          break;
        }
      }
      if (missing < 0) break;
      if (!waited) {
        // Set once for the frame, so the time covers the whole wait even when the missing player
        // changes.
        waited = true;
        waitStart_ = HostClock::Now();
      }
      waitingFor_ = missing;
      hooks_.waitForInput(lock, inputArrived_);
      const HostClock::TimePoint now = HostClock::Now();
      const auto w = now - waitStart_;
      // The host judges the missing player's own link; any other machine judges entry 0, whoever
      // is missing. A link heard within the last 12 seconds keeps the player from being marked
      // lost. Marking does not end the wait.
      const Peer& carrier = peers_[IsHost() ? static_cast<size_t>(missing) : 0];
      if (w > kLostAfter && lostPlayer_ < 0 && (!carrier.known || now - carrier.heard > kLostAfter)) {
        lostPlayer_ = missing;
        std::fprintf(stderr, "[runtime] netplay: lost player %d\n", missing + 1);
      }
      if (w > kStallAfter && hooks_.stall) {
        // The handler runs without the mutex, so code that needs the lock is not blocked
        // meanwhile. The tags may have changed afterwards, which is why the loop scans them all
        // again.
        lock.unlock();
        hooks_.stall();
        lock.lock();
      }
      if (w > kReportEvery && (!reported_ || now - lastReport_ > kReportEvery)) {
        reported_ = true;
        lastReport_ = now;
        std::fprintf(stderr, "[runtime] netplay: frame %u waiting for player %d (%lld ms)\n", f, missing + 1,
                     static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(w).count()));
      }
    }
  }
  waitingFor_ = -1;

  out = FrameInput::Frame{};
  for (uint8_t p = 0; p < config_.playerCount && p < out.size(); ++p) {
    // Frames below the delay have no sampled input from anyone, so every machine uses the same
    // neutral remote. Ports past the player count stay as the cleared frame left them.
    out[p] = f < config_.inputDelayFrames ? NeutralRemote() : RemoteOf(rings_[p].records[f % kRingFrames]);
  }
  if (autopilot_.enabled) RunAutopilotLocked(f, out);
  lock.unlock();
  // The clock must not rush to make up the time spent waiting.
  if (waited) hooks_.resetPacing();
}

// Works in cycles of 20 frames: a button is chosen on the first, held for four and released for
// sixteen, which separates one press from the next. A choice at frame 40 is held through 43; the
// next comes at 60.
void Session::RunAutopilotLocked(uint32_t f, FrameInput::Frame& out) {
  const MenuProbes& menus = hooks_.menus;
  const int state = menus.selectPlayersState();
  // An endFrame of 0 means not yet set. If the condition is first met at frame 100, neutral input
  // lasts through 129, and frame 130 returns early with the players' real input left in out.
  if (autopilot_.endFrame == 0 && autopilot_.countPicked && (state == 0 || state == 3)) {
    autopilot_.endFrame = f + 30;
  }
  uint32_t injected = 0;
  if (autopilot_.endFrame != 0) {
    if (f >= autopilot_.endFrame) {
      autopilot_.enabled = false;
      std::fprintf(stderr, "[runtime] netplay: player count picked; everyone has their remote now\n");
      return;
    }
  } else {
    if (f % 20 == 0) {
      uint32_t chosen = 0;
      if (state == 0) {
        if (menus.fileSelectWaiting()) {
          const int cursor = menus.fileSelectCursor();
          chosen = cursor == autopilot_.file ? WiiRemoteInput::kButtonTwo
                   : cursor < autopilot_.file ? WiiRemoteInput::kButtonDown
                                              : WiiRemoteInput::kButtonUp;
        } else if (menus.currentScene() != 10) {
          chosen = WiiRemoteInput::kButtonTwo;
        }
      } else if (state == 2 && menus.selectPlayersSettled()) {
        const int c = menus.selectPlayersCursor();
        const int lastChoice = config_.playerCount - 1;
        // The last choice is tested first, which matters with one player, where it is also entry
        // 0. With four players the target is 3: cursor 0 gives Left, 1 and 2 give Down, 3 gives
        // Two.
        if (c == lastChoice) {
          chosen = WiiRemoteInput::kButtonTwo;
          autopilot_.countPicked = true;
        } else if (c == 0) {
          chosen = WiiRemoteInput::kButtonLeft;
        } else if (c < lastChoice) {
          chosen = WiiRemoteInput::kButtonDown;
        } else {
          chosen = WiiRemoteInput::kButtonUp;
        }
      }
      autopilot_.chosen = chosen;
    }
    injected = f % 20 < 4 ? autopilot_.chosen : 0;
  }
  // All real input is replaced, so a player's own press cannot disturb the choice; only player 0
  // gets the button.
  for (uint8_t p = 0; p < config_.playerCount && p < out.size(); ++p) out[p] = NeutralRemote();
  out[0].sample.hold = injected;
}

}  // namespace NetplaySession
