// The one live session of netplay_session.h as an object: its input rings,
// peer records and memory hashes under one mutex, the network step its
// thread repeats, and the frame source the retrace latch calls.
//
// Everything the frame source asks of other subsystems (the audio mix
// worker, local remotes, guest memory, pacing, the game's menus, the wait
// for input) comes through FrameHooks, so tests run two sessions over
// loopback sockets on one thread, stepping the network by hand on a manual
// host clock (runtime/cpu/host_clock_testing.h).
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "runtime/cpu/host_clock.h"
#include "runtime/netplay/frame_input.h"
#include "runtime/netplay/netplay_session.h"
#include "runtime/netplay/netplay_transport.h"
#include "runtime/netplay/session_packet.h"

namespace NetplaySession {

constexpr uint32_t kRingFrames = 512;

// What the autopilot asks of the game's menus.
struct MenuProbes {
  int (*selectPlayersState)();
  bool (*selectPlayersSettled)();
  int (*selectPlayersCursor)();
  bool (*fileSelectWaiting)();
  int (*fileSelectCursor)();
  uint16_t (*currentScene)();
};
// The menus installed in g_netplayHooks (runtime/netplay/netplay_hooks.h), a
// member left null answering as when no such menu shows.
MenuProbes InstalledMenus();

// A guest memory range as host bytes; null when it is not mapped.
using MemoryView = std::function<const uint8_t*(uint32_t address, uint64_t length)>;
constexpr uint32_t kHashSliceBytes = 0x160000;
constexpr uint32_t kHashSlices = 64;
// XXH3-64 (seed 0) of slice (frame mod 64) of the 88 MiB formed by MEM1 and
// the first 64 MiB of MEM2; a part that is not mapped is left out.
uint64_t SliceHash(uint32_t frame, const MemoryView& memory);
// Guest memory through Memory::Contains and Memory::GetPointer.
MemoryView GuestMemory();

struct FrameHooks {
  std::function<void()> joinMixWorker;
  std::function<FrameInput::Frame()> sampleLocal;
  std::function<void()> resetPacing;
  std::function<uint64_t(uint32_t frame)> memoryHash;
  // One wait round for missing input: at most 50 ms on the condition
  // variable, with the lock held on entry and on return.
  std::function<void(std::unique_lock<std::mutex>& lock, std::condition_variable& arrived)> waitForInput;
  // Called with the session unlocked while a frame waits over 1 s.
  std::function<void()> stall;
  MenuProbes menus;
};
// The program's: AxDspHle::JoinMixWorker, FrameInput::SampleLocal,
// DetClock::ResetPacing, guest memory, a 50 ms timed wait, the stall handler
// set with SetStallHandler, the installed menus.
FrameHooks ProgramFrameHooks();

class Session {
 public:
  Session(const Config& config, FrameHooks hooks);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Resolves the host (guests) and opens the UDP port, retrying a busy one;
  // false, logged, when either fails.
  bool Open();
  // The network thread: ServiceOnce with a 2 ms receive wait, until the
  // session is destroyed.
  void StartNetworkThread();
  // One round of the network thread: at most one datagram received (waiting
  // up to `timeoutMs`) and handled, hellos and resends when due.
  void ServiceOnce(int timeoutMs);
  // Called by the frame input latch at every retrace; see
  // session_frame_source.cpp.
  void FrameSource(uint32_t frame, FrameInput::Frame& out);

  Status GetStatus();
  // The player's highest frame such that every frame from the delay up to
  // it is held (kNoFrame before any).
  uint32_t ContiguousFrame(uint8_t player);
  uint16_t LocalPort();
  const Config& config() const { return config_; }
  // The host as this guest resolved it.
  Netplay::Address HostAddress() const { return host_; }

 private:
  using TimePoint = HostClock::TimePoint;
  struct Ring {
    std::array<InputRecord, kRingFrames> records{};
    std::array<uint32_t, kRingFrames> tags{};
    uint32_t contiguous = kNoFrame;  // every frame from the delay up to it is held
  };
  struct Peer {
    Netplay::Address address;
    bool known = false;
    TimePoint heard{};
    std::array<uint32_t, 4> acks{kNoFrame, kNoFrame, kNoFrame, kNoFrame};
    uint32_t clock = 0;  // the last clock value it sent
    TimePoint clockReceived{};
    uint32_t roundTripMs = 0;
    TimePoint lastSend{};
  };
  struct Autopilot {
    bool enabled = false;
    int32_t file = 0;
    uint32_t chosen = 0;
    bool countPicked = false;
    uint32_t endFrame = 0;
  };

  bool IsHost() const { return config_.slot == 0; }
  uint32_t MillisecondsSinceStart(TimePoint now) const;
  void StoreLocked(uint8_t player, uint32_t frame, const InputRecord& record);
  void AdvanceContiguousLocked(uint8_t player);
  void HandleDatagramLocked(const Netplay::Address& from, std::span<const uint8_t> datagram);
  void HandleInputLocked(uint8_t sender, size_t peer, std::span<const uint8_t> body, const Netplay::Address& from);
  void SendInputLocked(size_t peer);
  void SendAllLocked();
  void SendHelloLocked();
  void ResendWhenBehindLocked(TimePoint now);
  void NoteHashLocked(uint32_t frame, uint64_t hash, uint8_t sender);
  void LogDrop(const Netplay::Address& from, const char* why);
  void RunAutopilotLocked(uint32_t frame, FrameInput::Frame& out);
  InputRecord LocalRecord(const FrameInput::Frame& local) const;

  const Config config_;
  FrameHooks hooks_;
  Netplay::UdpSocket socket_;
  Netplay::Address host_;
  std::mutex mutex_;
  std::condition_variable inputArrived_;
  std::array<Ring, 4> rings_{};
  std::array<Peer, 4> peers_{};
  std::array<uint64_t, kRingFrames> hashes_{};
  std::array<uint32_t, kRingFrames> hashTags_{};
  uint32_t latestHashed_ = kNoFrame;
  uint32_t desyncFrame_ = 0;
  uint32_t currentFrame_ = 0;
  int32_t waitingFor_ = -1;
  TimePoint waitStart_{};
  int32_t lostPlayer_ = -1;
  const TimePoint start_;
  bool helloSent_ = false;
  TimePoint lastHello_{};
  bool ticked_ = false;
  TimePoint lastTick_{};
  bool reported_ = false;
  TimePoint lastReport_{};
  bool dropLogged_ = false;
  TimePoint lastDropLog_{};
  uint32_t dropsSinceLog_ = 0;
  Autopilot autopilot_;
  std::vector<uint8_t> receiveBuffer_;  // the network step's only
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace NetplaySession
