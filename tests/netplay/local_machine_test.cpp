// This machine as LAN play sees it: its usable IPv4 interfaces with their
// broadcast addresses, and the name it shows to others.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/network_interfaces.h"
#include "runtime/netplay/netplay_transport.h"
#include "runtime/netplay/netplay_transport_testing.h"

namespace {
using Netplay::LocalInterface;
using platform::Ipv4InterfaceAddress;

// Puts the system sources back whatever a test did.
class NetplayLocalMachine : public ::testing::Test {
 protected:
  // The sources and the device name outlive a single test, and gtest runs this even after a fatal
  // assertion, so no stub reaches the next test. A null source brings back the system's own.
  void TearDown() override {
    NetplayTransportTesting::SetInterfaceSource(nullptr);
    NetplayTransportTesting::SetComputerNameSource(nullptr);
    Netplay::SetDeviceName("");
  }

  // The lambda holds its own copy of the list, since the parameter is gone by the time
  // LocalInterfaces asks for it.
  static void UseInterfaces(std::vector<Ipv4InterfaceAddress> addresses) {
    NetplayTransportTesting::SetInterfaceSource([addresses](std::vector<Ipv4InterfaceAddress>& out) {
      out = addresses;
      return platform::Status::Ok();
    });
  }

  // Only the pointer is captured, so the text must outlive the source; the callers pass string
  // literals. With nullptr the source fails with EIO and leaves out as it was.
  static void UseComputerName(const char* name) {
    NetplayTransportTesting::SetComputerNameSource([name](std::string& out) {
      if (name == nullptr) return platform::Status::Error(EIO, "No name here.");
      out = name;
      return platform::Status::Ok();
    });
  }
};

TEST_F(NetplayLocalMachine, BroadcastIsTheHostBitsSetForPrefixesOneToThirty) {
  struct Case {
    const char* name;
    // The initializers below give the IP with its top octet first, the prefix length, then the up
    // and loopback flags.
    Ipv4InterfaceAddress address;
    uint32_t broadcast;
  };
  const Case cases[] = {
      {"10.0.0.5/8", {0x0A000005, 8, true, false}, 0x0AFFFFFF},
      {"192.168.1.20/24", {0xC0A80114, 24, true, false}, 0xC0A801FF},
      {"172.16.5.1/30", {0xAC100501, 30, true, false}, 0xAC100503},
      {"a /1 prefix", {0x0A000005, 1, true, false}, 0x7FFFFFFF},
      {"a /31 link", {0xC0A80114, 31, true, false}, 0},
      {"a /32 host route", {0xC0A80114, 32, true, false}, 0},
      {"no prefix at all", {0xC0A80114, 0, true, false}, 0},
      {"a Tailscale address", {0x64650101, 10, true, false}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseInterfaces({c.address});
    // An interface without a broadcast is still listed, with 0 in its place.
    EXPECT_EQ(Netplay::LocalInterfaces(), (std::vector<LocalInterface>{{c.address.ip, c.broadcast}}));
  }
}

TEST_F(NetplayLocalMachine, LoopbackAndDownInterfacesAreLeftOutAndTheOrderKept) {
  UseInterfaces({
      {0x7F000001, 8, true, true},      // loopback
      {0xC0A80105, 24, true, false},    // 192.168.1.5
      {0x0A000005, 8, false, false},    // down
      {0x64650101, 32, true, false},    // Tailscale
      {0xAC100001, 16, true, false},    // 172.16.0.1
  });
  // Five interfaces go in and three come out in their given order; the Tailscale one stays,
  // without a broadcast.
  const std::vector<LocalInterface> expected = {
      {0xC0A80105, 0xC0A801FF},
      {0x64650101, 0},
      {0xAC100001, 0xAC10FFFF},
  };
  EXPECT_EQ(Netplay::LocalInterfaces(), expected);
}

TEST_F(NetplayLocalMachine, AFailingInterfaceListIsEmpty) {
  // The source fills in a usable entry before it fails, so the test shows that the status decides
  // and a partial list is dropped.
  NetplayTransportTesting::SetInterfaceSource([](std::vector<Ipv4InterfaceAddress>& out) {
    out = {{0xC0A80105, 24, true, false}};
    return platform::Status::Error(ENOBUFS, "No list.");
  });
  EXPECT_TRUE(Netplay::LocalInterfaces().empty());
}

TEST_F(NetplayLocalMachine, TheRealLoopbackIsListedByTheSystemButNotUsable) {
  // The lambda runs at once, which lets the list be const while the call that fills it is still
  // checked.
  const std::vector<platform::Ipv4InterfaceAddress> raw = [] {
    std::vector<platform::Ipv4InterfaceAddress> addresses;
    EXPECT_TRUE(platform::Ipv4InterfaceAddresses(addresses).ok());
    return addresses;
  }();
  bool sawLoopback = false;
  for (const auto& address : raw) {
    if (address.ip != 0x7F000001) continue;
    sawLoopback = true;
    EXPECT_TRUE(address.loopback);
    EXPECT_TRUE(address.up);
    EXPECT_EQ(address.prefixLength, 8);
  }
  EXPECT_TRUE(sawLoopback) << "every Linux machine has lo with 127.0.0.1/8";
  for (const LocalInterface& usable : Netplay::LocalInterfaces()) {
    EXPECT_NE(usable.ip >> 24, 127u) << Netplay::IpToString(usable.ip);
  }
}

TEST_F(NetplayLocalMachine, DeviceNameIsTheSetNameThenTheComputerNameThenPlayer) {
  struct Case {
    const char* name;
    const char* set;       // "" = none set
    const char* computer;  // nullptr = cannot be read
    const char* expected;
  };
  const Case cases[] = {
      {"the computer's name", "", "DESK", "DESK"},
      {"a set name wins", "Living room", "DESK", "Living room"},
      {"unreadable computer name", "", nullptr, "Player"},
      {"empty computer name", "", "", "Player"},
      {"a long host name is cut to 15 bytes", "", "a-rather-long-linux-host", "a-rather-long-l"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set in every case, because the name from the case before would otherwise still win; ""
    // clears it.
    Netplay::SetDeviceName(c.set);
    UseComputerName(c.computer);
    EXPECT_EQ(Netplay::DeviceName(), c.expected);
  }
}

// Both names are read within one test, so a name cached at the first call would still give "OLD"
// at the second.
TEST_F(NetplayLocalMachine, TheComputerNameIsAskedAgainEveryTime) {
  UseComputerName("OLD");
  EXPECT_EQ(Netplay::DeviceName(), "OLD");
  UseComputerName("NEW");
  EXPECT_EQ(Netplay::DeviceName(), "NEW");
}

TEST_F(NetplayLocalMachine, TheRealComputerNameIsUsed) {
  std::string host;
  ASSERT_TRUE(platform::HostName(host).ok());
  // With an empty host name DeviceName falls back to "Player", and the comparison below would not
  // hold.
  if (host.empty()) GTEST_SKIP() << "this machine has no host name";
  // The same 15-byte cut as in the table above; substr returns a shorter name whole.
  EXPECT_EQ(Netplay::DeviceName(), host.substr(0, 15));
}

}  // namespace
