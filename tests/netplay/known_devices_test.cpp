// Known devices: hosts.txt with its normalising, limits, cache and shared
// list; this device's own addresses; the Tailscale client's peers; the
// refresh that turns all of them into the lobby's targets.
#include "runtime/netplay/known_devices.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/netplay/lobby.h"
#include "runtime/netplay/lobby_testing.h"
#include "runtime/netplay/netplay_transport_testing.h"
#include "tests/config/config_test_support.h"

namespace {
namespace fs = std::filesystem;
using namespace NetplayLobby;
using Netplay::Address;

constexpr char kHeader[] =
    "# Devices asked for LAN play rooms directly (Tailscale doesn't carry broadcasts).\n"
    "# One Tailscale name or address per line.\n";
constexpr char kLearnedHeader[] =
    "# Learned from players met before, oldest first; the oldest makes room when you add a device.\n";

uint32_t Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return uint32_t{a} << 24 | uint32_t{b} << 16 | uint32_t{c} << 8 | d;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

void UseInterfaces(std::vector<uint32_t> ips) {
  NetplayTransportTesting::SetInterfaceSource([ips](std::vector<platform::Ipv4InterfaceAddress>& out) {
    out.clear();
    for (uint32_t ip : ips) out.push_back({ip, 24, true, false});
    return platform::Status::Ok();
  });
}

class KnownDeviceList : public ::testing::Test {
 protected:
  void SetUp() override {
    hosts_ = folder_ / "Netplay" / "hosts.txt";
    NetplayLobbyTesting::SetHostsFile(hosts_);
    NetplayLobbyTesting::SetAutomaticRefresh(false);
    NetplayLobbyTesting::SetManualPump(true);
    UseInterfaces({});
  }
  void TearDown() override {
    NetplayLobbyTesting::Reset();
    NetplayLobbyTesting::SetHostsFile({});
    NetplayLobbyTesting::SetTailscaleRunner(nullptr);
    NetplayLobbyTesting::SetAutomaticRefresh(true);
    NetplayLobbyTesting::SetManualPump(false);
    NetplayTransportTesting::SetInterfaceSource(nullptr);
  }

  config_test::TempFolder folder_;
  fs::path hosts_;
};

TEST_F(KnownDeviceList, AddingNormalisesTheTextAndRefusesWhatCannotBeADevice) {
  struct Case {
    const char* name;
    std::string typed;
    bool added;
    const char* stored;  // the entry in the file afterwards; null when none
  };
  const Case cases[] = {
      {"blanks around an address are dropped", " \t100.101.102.103 \r\n", true, "100.101.102.103"},
      {"a space inside a name is dropped", "desk pc", true, "deskpc"},
      {"a port stays", "100.64.0.9:5000", true, "100.64.0.9:5000"},
      {"253 characters is the longest name", std::string(253, 'a'), true, nullptr},
      {"an empty text", "", false, nullptr},
      {"only blanks", " \t\r\n", false, nullptr},
      {"a comment", "#desk", false, nullptr},
      {"a comment after blanks", "  #desk", false, nullptr},
      {"254 characters", std::string(254, 'b'), false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove(hosts_, ignored);
    NetplayLobbyTesting::SetAutomaticRefresh(false);  // counts from 0
    EXPECT_EQ(AddKnownDevice(c.typed), c.added);
    EXPECT_EQ(NetplayLobbyTesting::RefreshRequests(), c.added ? 1 : 0);
    if (c.stored != nullptr) {
      EXPECT_EQ(ReadFile(hosts_), std::string(kHeader) + c.stored + "\n");
    }
    if (!c.added) {
      EXPECT_FALSE(fs::exists(hosts_));
    }
  }
}

TEST_F(KnownDeviceList, AKnownEntryIsNotAddedTwiceButStillAsksForARefresh) {
  ASSERT_TRUE(AddKnownDevice("100.64.0.1"));
  EXPECT_FALSE(AddKnownDevice(" 100.64.0.1 "));
  EXPECT_EQ(NetplayLobbyTesting::RefreshRequests(), 2);
  EXPECT_EQ(KnownDevices(), std::vector<std::string>{"100.64.0.1"});
}

TEST_F(KnownDeviceList, TheListHoldsSixtyFourEntries) {
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(AddKnownDevice("device" + std::to_string(i))) << i;
  EXPECT_FALSE(AddKnownDevice("device64"));
  EXPECT_FALSE(RememberHostText("device64"));
  const std::vector<std::string> known = KnownDevices();
  ASSERT_EQ(known.size(), 64u);
  EXPECT_EQ(known.back(), "device63");
}

// Learned entries never keep the user's out: in a list that 64 learned
// addresses filled, each of the user's adds takes the place of the oldest
// learned one, and learning stops while the list is full. Only 64 of the
// user's own fill the list for the user.
TEST_F(KnownDeviceList, LearnedEntriesMakeRoomForTheUsersOwn) {
  for (uint32_t i = 0; i < kMaxKnownDevices; ++i) {
    ASSERT_TRUE(RememberHostText("100.64.0." + std::to_string(i))) << i;
  }
  EXPECT_FALSE(RememberHostText("100.64.1.1")) << "the list is full";
  testing::internal::CaptureStderr();
  EXPECT_TRUE(AddKnownDevice("desk"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[runtime] netplay: no longer asking 100.64.0.0 (learned from players met before) to make room\n");
  HostsLists lists = KnownDeviceLists();
  EXPECT_EQ(lists.own, std::vector<std::string>{"desk"});
  ASSERT_EQ(lists.learned.size(), kMaxKnownDevices - 1);
  EXPECT_EQ(lists.learned.front(), "100.64.0.1");
  EXPECT_EQ(KnownDevices().front(), "desk") << "the user's own come first";
  EXPECT_FALSE(RememberHostText("100.64.1.1")) << "learning still finds no room";

  // The file keeps them apart, and an older reader still reads every entry.
  const std::string text = ReadFile(hosts_);
  EXPECT_EQ(text.rfind(std::string(kHeader) + "desk\n" + kLearnedHeader + "100.64.0.1\n", 0), 0u) << text;
  EXPECT_EQ(ParseHostsText(text).size(), kMaxKnownDevices);
  EXPECT_EQ(ParseHostsLists(text), lists);

  // A learned entry the user adds becomes the user's and is never forgotten.
  EXPECT_FALSE(AddKnownDevice("100.64.0.9")) << "it was known";
  lists = KnownDeviceLists();
  EXPECT_EQ(lists.own, (std::vector<std::string>{"desk", "100.64.0.9"}));
  for (uint32_t i = 2; i < kMaxKnownDevices; ++i) ASSERT_TRUE(AddKnownDevice("pc" + std::to_string(i))) << i;
  lists = KnownDeviceLists();
  EXPECT_EQ(lists.own.size(), kMaxKnownDevices);
  EXPECT_TRUE(lists.learned.empty());
  EXPECT_EQ(lists.own[1], "100.64.0.9");
  EXPECT_FALSE(AddKnownDevice("pc64")) << "64 of the user's own fill it";
}

TEST_F(KnownDeviceList, ReadingCutsTrailingBlanksKeepsLeadingOnesAndSkipsComments) {
  WriteFile(hosts_, "# mine\n\n  100.64.1.2   \r\ndesk\t\r\n   \n#100.64.9.9\nlaptop");
  EXPECT_EQ(KnownDevices(), (std::vector<std::string>{"  100.64.1.2", "desk", "laptop"}));
}

TEST_F(KnownDeviceList, OnlyLiteralTailscaleAddressesAreShared) {
  std::string text = "desk\n100.70.1.2\n  100.64.1.2\n192.168.1.2\n100.64.0.3:7000\n";
  for (int i = 0; i < 20; ++i) text += "100.100.0." + std::to_string(i + 1) + "\n";
  WriteFile(hosts_, text);

  const std::vector<uint32_t> shared = SharedDevices();
  ASSERT_EQ(shared.size(), 16u);
  EXPECT_EQ(shared[0], Ip(100, 70, 1, 2));
  EXPECT_EQ(shared[1], Ip(100, 64, 0, 3));
  EXPECT_EQ(shared[15], Ip(100, 100, 0, 14));

  WriteFile(hosts_, "desk\n100.70.1.2\n");
  Writer writer;
  WriteSharedDevices(writer);
  EXPECT_EQ(writer.bytes(), (std::vector<uint8_t>{1, 0x02, 0x01, 0x46, 0x64}));
}

TEST_F(KnownDeviceList, RemovingDropsEveryEqualEntryAndRewritesTheFile) {
  WriteFile(hosts_, "desk\nlaptop\ndesk\n");
  RemoveKnownDevice("desk");
  EXPECT_EQ(ReadFile(hosts_), std::string(kHeader) + "laptop\n");
  RemoveKnownDevice("nothing");
  EXPECT_EQ(ReadFile(hosts_), std::string(kHeader) + "laptop\n");
}

TEST_F(KnownDeviceList, AFileChangedOutsideIsReadAgain) {
  WriteFile(hosts_, "desk\n");
  ASSERT_EQ(KnownDevices(), std::vector<std::string>{"desk"});
  WriteFile(hosts_, "laptop\n");
  fs::last_write_time(hosts_, fs::last_write_time(hosts_) + std::chrono::seconds(5));
  EXPECT_EQ(KnownDevices(), std::vector<std::string>{"laptop"});
}

// On a file system with coarse timestamps two quick writes can leave the same
// time behind; the list written last must still be the one the next change
// starts from, or that change writes an older list back.
TEST_F(KnownDeviceList, TwoWritesWithinOneTimestampLoseNothing) {
  ASSERT_TRUE(RememberHostText("first"));
  const fs::file_time_type stamp = fs::last_write_time(hosts_);
  ASSERT_TRUE(RememberHostText("second"));
  fs::last_write_time(hosts_, stamp);
  ASSERT_TRUE(RememberHostText("third"));
  EXPECT_EQ(ReadFile(hosts_), std::string(kHeader) + kLearnedHeader + "first\nsecond\nthird\n");
}

TEST_F(KnownDeviceList, AFileThatCannotBeWrittenIsNotReportedAsAdded) {
  WriteFile(folder_ / "blocker", "a file where the folder should be");
  NetplayLobbyTesting::SetHostsFile(folder_ / "blocker" / "hosts.txt");
  EXPECT_FALSE(AddKnownDevice("desk"));
  EXPECT_TRUE(KnownDevices().empty());
}

TEST_F(KnownDeviceList, OwnAddressesPutTailscaleFirstAndLeaveLoopbackOut) {
  UseInterfaces({Ip(192, 168, 1, 5), Ip(127, 0, 0, 1), Ip(100, 101, 1, 1), Ip(10, 0, 0, 2)});
  EXPECT_EQ(OwnAddresses(), (std::vector<std::string>{"100.101.1.1", "192.168.1.5", "10.0.0.2"}));
  EXPECT_EQ(OwnIps(), (std::vector<uint32_t>{Ip(100, 101, 1, 1), Ip(192, 168, 1, 5), Ip(10, 0, 0, 2)}));
}

TEST_F(KnownDeviceList, LearningTakesNewTailscaleAddressesOnly) {
  std::vector<Address> targets;
  const std::vector<uint32_t> own = {Ip(100, 64, 0, 1)};
  LearnAddress(targets, own, Ip(192, 168, 1, 9));  // not Tailscale
  LearnAddress(targets, own, Ip(100, 64, 0, 1));   // this device
  LearnAddress(targets, own, Ip(100, 64, 0, 7));
  LearnAddress(targets, own, Ip(100, 64, 0, 7));
  EXPECT_EQ(targets, (std::vector<Address>{{Ip(100, 64, 0, 7), kLobbyPort}}));
  EXPECT_EQ(KnownDevices(), std::vector<std::string>{"100.64.0.7"});
}

TEST(TailscaleStatus, PeersAreTheTailscaleAddressesOutsideTheSelfEntry) {
  struct Case {
    const char* name;
    const char* status;
    std::vector<uint32_t> peers;
  };
  const Case cases[] = {
      {"self and one peer with an IPv6 address",
       R"({"Self": {"TailscaleIPs": ["100.64.0.1", "fd7a::1"]}, "Peer": {"k": {"TailscaleIPs": ["100.64.0.2", "fd7a::2"]}}})",
       {Ip(100, 64, 0, 2)}},
      {"no self entry: every list counts", R"({"A": {"TailscaleIPs": ["100.64.0.5"]}, "B": {"TailscaleIPs": ["100.64.0.6"]}})",
       {Ip(100, 64, 0, 5), Ip(100, 64, 0, 6)}},
      {"a list without its closing bracket ends the search",
       R"({"A": {"TailscaleIPs": ["100.64.0.5"]}, "B": {"TailscaleIPs": ["100.64.0.6")", {Ip(100, 64, 0, 5)}},
      {"a name without a list", R"({"A": {"TailscaleIPs": null}})", {}},
      {"no status at all", "", {}},
      {"the client's error text", "failed to connect to local tailscaled", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> ips;
    for (const Address& peer : TailscalePeerAddresses(c.status)) {
      EXPECT_EQ(peer.port, kLobbyPort);
      ips.push_back(peer.ip);
    }
    EXPECT_EQ(ips, c.peers);
  }
}

TEST(TailscaleOnlySwitch, OnlyTheExactValueOneSwitchesItOn) {
  EXPECT_TRUE(TailscaleOnlyValue("1"));
  for (const char* value : {"yes", "true", "10", " 1", "", "0"}) EXPECT_FALSE(TailscaleOnlyValue(value)) << value;
  EXPECT_FALSE(TailscaleOnlyValue(nullptr));
}

class TargetRefresh : public KnownDeviceList {
 protected:
  std::vector<std::vector<std::string>> commands_;
  void UseStatus(std::string installed, std::string onPath) {
    NetplayLobbyTesting::SetTailscaleRunner([this, installed, onPath](const std::vector<std::string>& command) {
      commands_.push_back(command);
      return commands_.size() == 1 ? installed : onPath;
    });
  }
};

TEST_F(TargetRefresh, KnownDevicesThenPeersBecomeTargetsWithoutThisDevice) {
  UseInterfaces({Ip(100, 64, 0, 1)});
  WriteFile(hosts_, "localhost\n100.70.1.2\nno-such-device.invalid\n100.64.0.1\n");
  UseStatus("", R"({"Self": {"TailscaleIPs": ["100.64.0.1"]}, "Peer": {"x": {"TailscaleIPs": ["100.64.0.2", "100.70.1.2"]}}})");
  Browse();
  NetplayLobbyTesting::SetTargets({{Ip(100, 64, 0, 99), kLobbyPort}});
  NetplayLobbyTesting::RunRefreshNow();

  // The installed client printed nothing useful, so the one on the path was asked.
  ASSERT_EQ(commands_.size(), 2u);
  EXPECT_EQ(commands_[0], (std::vector<std::string>{"/usr/bin/tailscale", "status", "--json"}));
  EXPECT_EQ(commands_[1], (std::vector<std::string>{"tailscale", "status", "--json"}));
  const std::vector<Address> expected = {{Ip(127, 0, 0, 1), kLobbyPort},
                                         {Ip(100, 70, 1, 2), kLobbyPort},
                                         {Ip(100, 64, 0, 2), kLobbyPort},
                                         {Ip(100, 64, 0, 99), kLobbyPort}};
  EXPECT_EQ(NetplayLobbyTesting::Targets(), expected);
}

TEST_F(TargetRefresh, AnInstalledClientWithASelfEntryIsTheOnlyOneAsked) {
  UseStatus(R"({"Self": {"TailscaleIPs": ["100.64.0.1"]}, "P": {"TailscaleIPs": ["100.64.0.3"]}})", "");
  Browse();
  NetplayLobbyTesting::RunRefreshNow();
  EXPECT_EQ(commands_.size(), 1u);
  EXPECT_EQ(NetplayLobbyTesting::Targets(), (std::vector<Address>{{Ip(100, 64, 0, 3), kLobbyPort}}));
}

TEST_F(TargetRefresh, AStoppedLobbyKeepsItsTargets) {
  UseStatus(R"({"Self": {"TailscaleIPs": []}, "P": {"TailscaleIPs": ["100.64.0.3"]}})", "");
  const std::vector<Address> before = {{Ip(100, 64, 0, 9), kLobbyPort}};
  NetplayLobbyTesting::SetTargets(before);
  NetplayLobbyTesting::RunRefreshNow();
  EXPECT_EQ(NetplayLobbyTesting::Targets(), before);
}

TEST_F(TargetRefresh, TheBackgroundRefreshRunsOnItsOwnThread) {
  UseStatus(R"({"Self": {"TailscaleIPs": []}, "P": {"TailscaleIPs": ["100.64.0.3"]}})", "");
  NetplayLobbyTesting::SetAutomaticRefresh(true);
  Browse();
  NetplayLobbyTesting::WaitForRefresh();
  EXPECT_EQ(NetplayLobbyTesting::Targets(), (std::vector<Address>{{Ip(100, 64, 0, 3), kLobbyPort}}));
}
}  // namespace
