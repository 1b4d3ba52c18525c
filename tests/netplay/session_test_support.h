// Two (or more) lockstep sessions in one test: real sockets on loopback, the
// host clock replaced by a manual one, and the network stepped by hand, so
// that every exchange happens in an order the test chooses.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/udp_socket.h"
#include "runtime/cpu/host_clock_testing.h"
#include "runtime/netplay/lockstep_session.h"

namespace session_test {
using namespace std::chrono_literals;
using NetplaySession::Config;
using NetplaySession::FrameHooks;
using NetplaySession::Session;

constexpr uint32_t kLoopback = 0x7F000001;

// A port nothing is bound to right now.
inline uint16_t FreePort() {
  platform::UdpSocket probe;
  EXPECT_TRUE(probe.Open().ok());
  EXPECT_TRUE(probe.Bind(0).ok());
  uint16_t port = 0;
  EXPECT_TRUE(probe.LocalPort(port).ok());
  return port;
}

// Loopback delivers within the send, so a few rounds take every datagram
// that is there.
inline void Drain(Session& session) {
  for (int i = 0; i < 32; ++i) session.ServiceOnce(0);
}

// One copy of the program: its session, its local input and memory hash per
// frame, and what the frame source asked of it.
struct Machine {
  std::function<FrameInput::Remote(uint32_t frame)> input = [](uint32_t) { return FrameInput::Remote{}; };
  std::function<uint64_t(uint32_t frame)> hash = [](uint32_t frame) { return 0x1000 + frame; };
  // Runs with the session unlocked on every wait round, after the clock
  // moved 50 ms.
  std::function<void()> onWait;
  std::function<void()> onStall;
  NetplaySession::MenuProbes menus = NetplaySession::InstalledMenus();
  uint32_t sampling = 0;  // the frame being sampled
  int paceResets = 0;
  int stalls = 0;
  int waits = 0;
  std::unique_ptr<Session> session;

  FrameHooks Hooks(HostClock::ScopedManualClock* clock) {
    return FrameHooks{
        .joinMixWorker = [] {},
        .sampleLocal =
            [this] {
              FrameInput::Frame frame{};
              frame[0] = input(sampling);
              return frame;
            },
        .resetPacing = [this] { ++paceResets; },
        .memoryHash = [this](uint32_t frame) { return hash(frame); },
        .waitForInput =
            [this, clock](std::unique_lock<std::mutex>& lock, std::condition_variable& arrived) {
              ++waits;
              if (clock == nullptr) {
                arrived.wait_for(lock, 50ms);
                return;
              }
              lock.unlock();
              clock->Advance(50ms);
              if (onWait) onWait();
              lock.lock();
            },
        .stall =
            [this] {
              ++stalls;
              if (onStall) onStall();
            },
        .menus = menus,
    };
  }
  bool Start(const Config& config, HostClock::ScopedManualClock* clock) {
    session = std::make_unique<Session>(config, Hooks(clock));
    return session->Open();
  }
  FrameInput::Frame Frame(uint32_t frame) {
    sampling = frame;
    FrameInput::Frame out{};
    session->FrameSource(frame, out);
    return out;
  }
};

inline Config HostConfig(uint16_t port, uint8_t players = 2, uint32_t delay = 2) {
  Config config;
  config.sessionId = 77;
  config.slot = 0;
  config.playerCount = players;
  config.inputDelayFrames = delay;
  config.port = port;
  return config;
}

inline Config GuestConfig(uint16_t hostPort, uint8_t slot, uint8_t players = 2, uint32_t delay = 2) {
  Config config = HostConfig(0, players, delay);
  config.slot = slot;
  config.host = "127.0.0.1:" + std::to_string(hostPort);
  return config;
}

// A peer played by a bare socket.
struct BarePeer {
  Netplay::UdpSocket socket;
  uint8_t slot = 1;
  uint64_t sessionId = 77;
  BarePeer() { EXPECT_TRUE(socket.Open(FreePort())); }
  void Send(uint16_t port, const std::vector<uint8_t>& bytes) {
    ASSERT_TRUE(socket.SendTo({kLoopback, port}, bytes.data(), bytes.size()));
  }
  std::vector<uint8_t> Hello() const {
    const auto header = NetplaySession::HeaderBytes({NetplaySession::PacketType::Hello, slot, sessionId});
    return {header.begin(), header.end()};
  }
  // An input packet of this peer's frames [first, first + count), frame g
  // pressing 0x0100 + g.
  std::vector<uint8_t> Input(uint32_t first, uint32_t count, uint8_t player = 0xFF) const {
    constexpr uint32_t kNone = NetplaySession::kNoFrame;
    NetplaySession::InputPacketWriter writer(slot, sessionId, {kNone, kNone, kNone, kNone});
    writer.BeginBlock(player == 0xFF ? slot : player, first);
    for (uint32_t g = first; g < first + count; ++g) {
      NetplaySession::InputRecord record;
      record.present = 1;
      record.sample.hold = 0x0100 + g;
      writer.AddFrame(record);
    }
    return writer.Finish({});
  }
  // Every input packet waiting on the socket, decoded.
  std::vector<NetplaySession::InputPacket> Received() {
    std::vector<NetplaySession::InputPacket> packets;
    std::vector<uint8_t> buffer(2048);
    Netplay::Address from;
    for (int length; (length = socket.ReceiveFrom(from, buffer.data(), buffer.size(), 0)) > 0;) {
      const std::span<const uint8_t> datagram(buffer.data(), static_cast<size_t>(length));
      const NetplaySession::HeaderRead read = NetplaySession::ReadHeader(datagram);
      if (read.header && read.header->type == NetplaySession::PacketType::Input) {
        packets.push_back(NetplaySession::ReadInputPacket(datagram.subspan(NetplaySession::kHeaderBytes)));
      }
    }
    return packets;
  }
};

// Every field equal (the records' padding aside).
inline bool SameRemote(const FrameInput::Remote& a, const FrameInput::Remote& b) {
  NetplaySession::InputRecord x{1, 0, a.sample};
  NetplaySession::InputRecord y{1, 0, b.sample};
  return a.present == b.present && a.kind == b.kind && NetplaySession::SameInput(x, y);
}
inline bool SameFrame(const FrameInput::Frame& a, const FrameInput::Frame& b) {
  for (size_t p = 0; p < a.size(); ++p) {
    if (!SameRemote(a[p], b[p])) return false;
  }
  return true;
}

// A remote alone, its buttons telling the machine and the frame apart.
inline FrameInput::Remote Pressing(uint32_t hold) {
  FrameInput::Remote remote;
  remote.present = 1;
  remote.kind = WiiRemoteInput::kRemote;
  remote.sample.hold = hold;
  remote.sample.acc[1] = -1.0f;
  return remote;
}
}  // namespace session_test
