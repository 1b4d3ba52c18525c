// Lobby tests: a loopback peer that plays the other device by hand, and a
// fixture that runs the lobby without its thread on a test clock.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/udp_socket.h"
#include "runtime/cpu/host_clock_testing.h"
#include "runtime/netplay/lobby.h"
#include "runtime/netplay/lobby_datagram.h"
#include "runtime/netplay/lobby_testing.h"
#include "runtime/netplay/netplay_transport.h"
#include "runtime/netplay/netplay_transport_testing.h"
#include "tests/config/config_test_support.h"

namespace lobby_test {
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using Netplay::Address;

constexpr uint32_t kLoopback = 0x7F000001;
// Long enough for loopback never to miss; waits end as soon as a datagram is there.
constexpr int kArrival = 5000;

inline uint16_t FreePort() {
  platform::UdpSocket probe;
  EXPECT_TRUE(probe.Open().ok());
  EXPECT_TRUE(probe.Bind(0).ok());
  uint16_t port = 0;
  EXPECT_TRUE(probe.LocalPort(port).ok());
  return port;
}

struct Datagram {
  NetplayLobby::Header header;
  Bytes body;
  Address from;
};

// One device on loopback, driven by the test.
class Peer {
 public:
  Peer() {
    EXPECT_TRUE(socket_.Open(FreePort()));
    address_ = {kLoopback, socket_.LocalPort()};
  }
  const Address& address() const { return address_; }

  void Send(const Address& to, NetplayLobby::Type type, uint64_t value, std::span<const uint8_t> body = {}) {
    const Bytes datagram = NetplayLobby::BuildDatagram(type, value, body);
    EXPECT_TRUE(socket_.SendTo(to, datagram.data(), datagram.size()));
  }
  void SendRaw(const Address& to, const Bytes& bytes) { EXPECT_TRUE(socket_.SendTo(to, bytes.data(), bytes.size())); }

  // Everything that arrived before now: a marker sent to itself closes the list.
  std::vector<Datagram> Collect() {
    static const Bytes kMarker = {'M', 'A', 'R', 'K'};
    SendRaw(address_, kMarker);
    std::vector<Datagram> received;
    for (;;) {
      Bytes buffer(4096);
      Address from;
      const int length = socket_.ReceiveFrom(from, buffer.data(), buffer.size(), kArrival);
      if (length <= 0) {
        ADD_FAILURE() << "the marker never came back";
        return received;
      }
      buffer.resize(static_cast<size_t>(length));
      if (buffer == kMarker && from == address_) return received;
      const auto header = NetplayLobby::ReadHeader(buffer);
      if (!header) continue;
      const auto body = NetplayLobby::BodyOf(buffer);
      received.push_back({*header, Bytes(body.begin(), body.end()), from});
    }
  }

  // The datagrams of one type among those collected.
  static std::vector<Datagram> OfType(const std::vector<Datagram>& all, NetplayLobby::Type type) {
    std::vector<Datagram> some;
    for (const Datagram& datagram : all) {
      if (datagram.header.type == type) some.push_back(datagram);
    }
    return some;
  }

 private:
  Netplay::UdpSocket socket_;
  Address address_;
};

// The lobby on a test clock and a test port, without its thread, with its
// files in a temporary folder and no network interfaces to broadcast on.
class LobbyFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Millisecond stamps count from this test's first reading of its clock.
    NetplayLobby::ResetNowMsOriginForTesting();
    NetplayLobbyTesting::SetManualPump(true);
    NetplayLobbyTesting::SetLobbyPort(port_);
    NetplayLobbyTesting::SetHostsFile(folder_ / "Netplay" / "hosts.txt");
    NetplayLobbyTesting::SetAutomaticRefresh(false);
    NetplayLobbyTesting::SetNandRoot(folder_ / "nand");
    NetplayLobbyTesting::SetTailscaleOnly(false);
    NetplayTransportTesting::SetInterfaceSource([](std::vector<platform::Ipv4InterfaceAddress>& out) {
      out.clear();
      return platform::Status::Ok();
    });
    Netplay::SetDeviceName("DESK");
  }
  void TearDown() override {
    NetplayLobbyTesting::Reset();
    NetplayLobbyTesting::SetManualPump(false);
    NetplayLobbyTesting::SetLobbyPort(0);
    NetplayLobbyTesting::SetHostsFile({});
    NetplayLobbyTesting::SetAutomaticRefresh(true);
    NetplayLobbyTesting::SetNandRoot({});
    NetplayLobbyTesting::SetTailscaleOnly(std::nullopt);
    NetplayTransportTesting::SetInterfaceSource(nullptr);
    Netplay::SetDeviceName("");
  }

  Address LobbyAddress() const { return {kLoopback, port_}; }
  // One lobby iteration that handles the datagram the test just sent.
  static void Deliver() { EXPECT_TRUE(NetplayLobbyTesting::Pump(kArrival)); }
  // One lobby iteration with nothing to receive.
  static void Tick() { NetplayLobbyTesting::Pump(0); }

  void WriteNandFile(const std::string& path, const Bytes& bytes) {
    const std::filesystem::path file = folder_ / "nand" / path;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
  }

  HostClock::ScopedManualClock clock_{HostClock::TimePoint{} + 1000s};
  config_test::TempFolder folder_;
  uint16_t port_ = FreePort();
};

inline Bytes Pattern(size_t size, uint8_t seed) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
  return bytes;
}
}  // namespace lobby_test
