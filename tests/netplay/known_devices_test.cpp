// Known devices: hosts.txt with its normalising, limits, cache and shared
// list; this device's own addresses; the Tailscale client's peers; the
// refresh that turns all of them into the lobby's targets.
#include "runtime/netplay/known_devices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <set>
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
constexpr char kLearnedEnd[] = "# End of the learned ones: yours go above them or below this line.\n";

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
    AddResult result;
    const char* stored;  // the entry in the file afterwards; null when none
  };
  const Case cases[] = {
      {"blanks around an address are dropped", " \t100.101.102.103 \r\n", AddResult::kAdded, "100.101.102.103"},
      {"a space inside a name is dropped", "desk pc", AddResult::kAdded, "deskpc"},
      {"a port stays", "100.64.0.9:5000", AddResult::kAdded, "100.64.0.9:5000"},
      {"253 characters is the longest name", std::string(253, 'a'), AddResult::kAdded, nullptr},
      {"an empty text", "", AddResult::kInvalid, nullptr},
      {"only blanks", " \t\r\n", AddResult::kInvalid, nullptr},
      {"a comment", "#desk", AddResult::kInvalid, nullptr},
      {"a comment after blanks", "  #desk", AddResult::kInvalid, nullptr},
      {"254 characters", std::string(254, 'b'), AddResult::kInvalid, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove(hosts_, ignored);
    NetplayLobbyTesting::SetAutomaticRefresh(false);  // counts from 0
    const bool added = c.result == AddResult::kAdded;
    EXPECT_EQ(AddKnownDevice(c.typed).result, c.result);
    EXPECT_EQ(NetplayLobbyTesting::RefreshRequests(), added ? 1 : 0);
    if (c.stored != nullptr) {
      EXPECT_EQ(ReadFile(hosts_), std::string(kHeader) + c.stored + "\n");
    }
    if (!added) {
      EXPECT_FALSE(fs::exists(hosts_));
    }
  }
}

TEST_F(KnownDeviceList, AKnownEntryIsNotAddedTwiceButStillAsksForARefresh) {
  ASSERT_EQ(AddKnownDevice("100.64.0.1").result, AddResult::kAdded);
  EXPECT_EQ(AddKnownDevice(" 100.64.0.1 ").result, AddResult::kAlreadyOwn);
  EXPECT_EQ(NetplayLobbyTesting::RefreshRequests(), 2);
  EXPECT_EQ(KnownDevices(), std::vector<std::string>{"100.64.0.1"});
}

TEST_F(KnownDeviceList, TheListHoldsSixtyFourEntries) {
  for (int i = 0; i < 64; ++i) ASSERT_EQ(AddKnownDevice("device" + std::to_string(i)).result, AddResult::kAdded) << i;
  EXPECT_EQ(AddKnownDevice("device64").result, AddResult::kListFull);
  EXPECT_FALSE(RememberHostText("100.64.0.64"));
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
  EXPECT_EQ(AddKnownDevice("desk"), (AddedDevice{AddResult::kAdded, "100.64.0.0"}));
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
  EXPECT_EQ(AddKnownDevice("100.64.0.9").result, AddResult::kMadeOwn) << "it was known as learned";
  lists = KnownDeviceLists();
  EXPECT_EQ(lists.own, (std::vector<std::string>{"desk", "100.64.0.9"}));
  for (uint32_t i = 2; i < kMaxKnownDevices; ++i) {
    ASSERT_EQ(AddKnownDevice("pc" + std::to_string(i)).result, AddResult::kAdded) << i;
  }
  lists = KnownDeviceLists();
  EXPECT_EQ(lists.own.size(), kMaxKnownDevices);
  EXPECT_TRUE(lists.learned.empty());
  EXPECT_EQ(lists.own[1], "100.64.0.9");
  EXPECT_EQ(AddKnownDevice("pc64").result, AddResult::kListFull) << "64 of the user's own fill it";
}

// The program wrote 63 learned addresses, and the user appended a device of
// their own at the end of the file, below them: it is the user's, and the
// user's later adds never push it out.
TEST_F(KnownDeviceList, AnEntryAppendedByHandBelowTheLearnedOnesStaysTheUsers) {
  std::string text = std::string(kHeader) + kLearnedHeader;
  for (int i = 0; i < 63; ++i) text += "100.64.0." + std::to_string(i) + "\n";
  text += "desk\n";
  WriteFile(hosts_, text);
  EXPECT_EQ(KnownDeviceLists().own, std::vector<std::string>{"desk"});
  testing::internal::CaptureStderr();
  for (int i = 0; i < 63; ++i) ASSERT_EQ(AddKnownDevice("pc" + std::to_string(i)).result, AddResult::kAdded) << i;
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(AddKnownDevice("pc63").result, AddResult::kListFull) << "64 of the user's own fill the list";
  const std::vector<std::string> known = KnownDevices();
  EXPECT_EQ(known.size(), kMaxKnownDevices);
  EXPECT_EQ(std::count(known.begin(), known.end(), "desk"), 1);
  EXPECT_NE(ReadFile(hosts_).find("\ndesk\n"), std::string::npos);
}

// Splits a text into its lines without their endings ("\n" or "\r\n").
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::set<std::string> Set(const std::vector<std::string>& entries) { return {entries.begin(), entries.end()}; }

// True when every line of `before` is in `after`, in the same order.
bool KeepsLinesInOrder(const std::string& before, const std::string& after) {
  const std::vector<std::string> kept = Lines(before);
  const std::vector<std::string> now = Lines(after);
  size_t at = 0;
  for (const std::string& line : now) {
    if (at < kept.size() && line == kept[at]) ++at;
  }
  return at == kept.size();
}

// A file the user wrote with comments, blank lines, Windows line ends, a
// repeated entry, one with leading blanks and no line end at the end: the
// program's own writes (a learned address, an added device) keep every line
// of it, and the list holds each entry once.
TEST_F(KnownDeviceList, WritesKeepEveryLineTheUserWrote) {
  const std::string mine =
      "# my devices\r\n"
      "desk\r\n"
      "\r\n"
      "  100.64.1.2\r\n"
      "desk\r\n"
      "# the laptop is off on weekends\n"
      "laptop";
  WriteFile(hosts_, mine);
  ASSERT_TRUE(RememberHostText("100.64.0.7"));
  std::string now = ReadFile(hosts_);
  EXPECT_TRUE(KeepsLinesInOrder(mine, now)) << now;
  ASSERT_EQ(AddKnownDevice("tv").result, AddResult::kAdded);
  now = ReadFile(hosts_);
  EXPECT_TRUE(KeepsLinesInOrder(mine, now)) << now;
  const HostsLists lists = KnownDeviceLists();
  EXPECT_EQ(lists.own, (std::vector<std::string>{"desk", "  100.64.1.2", "laptop", "tv"}));
  EXPECT_EQ(lists.learned, std::vector<std::string>{"100.64.0.7"});
  EXPECT_EQ(ParseHostsLists(now), lists) << "the file says what the list holds";

  // Removing is the user's own wish: only the lines of that entry go.
  RemoveKnownDevice("desk");
  now = ReadFile(hosts_);
  std::string without = mine;
  for (size_t at; (at = without.find("desk\r\n")) != std::string::npos;) without.erase(at, 6);
  EXPECT_TRUE(KeepsLinesInOrder(without, now)) << now;
  const std::vector<std::string> lines = Lines(now);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "desk"), 0) << now;
}

// Generated hosts.txt files (the program's comment lines, the user's
// comments, blank lines, names, addresses with and without a port or leading
// blanks, repeats, both line ends, a last line without one) and generated
// runs of learning, adding and removing through the real file, against a
// model of the list and its rules: the list the model says after every step,
// every result, and at the end every line the user wrote that no removal
// took, in its order.
TEST_F(KnownDeviceList, GeneratedFilesAndChangesFollowTheModel) {
  std::mt19937 random(77);
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
  const auto address = [&] { return "100.64.0." + std::to_string(pick(90)); };
  const auto name = [&] { return "pc" + std::to_string(pick(90)); };
  const std::string learnedHeader(kLearnedHeader, std::strlen(kLearnedHeader) - 1);
  const std::string learnedEnd(kLearnedEnd, std::strlen(kLearnedEnd) - 1);
  testing::internal::CaptureStderr();
  for (int run = 0; run < 150; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    // The file, and the model's reading of it.
    struct Line {
      std::string text;
      bool users;  // a line the user wrote (not the program's learned ones or their comments)
      std::string entry;
    };
    std::vector<Line> lines;
    HostsLists model;
    bool inLearned = false;
    const int count = pick(4) == 0 ? 60 + pick(20) : pick(20);
    for (int i = 0; i < count; ++i) {
      Line line;
      switch (pick(10)) {
        case 0: line = {learnedHeader, false, ""}; break;
        case 1: line = {learnedEnd, !inLearned, ""}; break;
        case 2: line = {pick(2) ? "# mine" : "", true, ""}; break;
        case 3: line = {"  " + address(), true, "  "}; break;
        case 4: line = {address() + ":5000", true, ""}; break;
        case 5: case 6: line = {name(), true, ""}; break;
        default: line = {address(), !inLearned, ""}; break;
      }
      if (line.text == learnedHeader) inLearned = true;
      if (line.text == learnedEnd) inLearned = false;
      const bool entry = !line.text.empty() && line.text[0] != '#';
      if (entry) {
        line.entry = line.text;
        std::vector<std::string>& list = line.users ? model.own : model.learned;
        if (std::find(list.begin(), list.end(), line.entry) == list.end()) list.push_back(line.entry);
      }
      lines.push_back(line);
    }
    for (const std::string& own : model.own) std::erase(model.learned, own);
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
      text += lines[i].text;
      if (pick(2)) text += '\r';
      // A last line may go without its line end, unless it would vanish or end in a CR.
      if (i + 1 < lines.size() || lines[i].text.empty() || text.back() == '\r' || pick(2)) text += '\n';
    }
    WriteFile(hosts_, text);
    fs::last_write_time(hosts_, fs::last_write_time(hosts_) - std::chrono::seconds(run + 10));
    ASSERT_EQ(Set(KnownDeviceLists().own), Set(model.own)) << text;
    ASSERT_EQ(KnownDeviceLists().learned, model.learned) << text;

    std::vector<std::string> removed;
    for (int step = 0; step < 30; ++step) {
      const auto holds = [](const std::vector<std::string>& list, const std::string& entry) {
        return std::find(list.begin(), list.end(), entry) != list.end();
      };
      const bool full = model.own.size() + model.learned.size() >= kMaxKnownDevices;
      switch (pick(3)) {
        case 0: {
          const std::string entry = address();
          const bool adds = !holds(model.own, entry) && !holds(model.learned, entry) && !full;
          if (adds) model.learned.push_back(entry);
          ASSERT_EQ(RememberHostText(entry), adds) << entry << "\n" << ReadFile(hosts_);
          break;
        }
        case 1: {
          const std::string entry = pick(2) ? address() : name();
          AddedDevice expected{AddResult::kAdded, ""};
          if (holds(model.own, entry)) {
            expected.result = AddResult::kAlreadyOwn;
          } else if (holds(model.learned, entry)) {
            expected.result = AddResult::kMadeOwn;
            std::erase(model.learned, entry);
            model.own.push_back(entry);
          } else if (model.own.size() >= kMaxKnownDevices) {
            expected.result = AddResult::kListFull;
          } else {
            if (full) {
              expected.madeRoom = model.learned.front();
              model.learned.erase(model.learned.begin());
            }
            model.own.push_back(entry);
          }
          ASSERT_EQ(AddKnownDevice(entry), expected) << entry;
          break;
        }
        default: {
          const std::vector<std::string> all = model.All();
          const std::string entry = all.empty() || pick(4) == 0 ? name() : all[pick(static_cast<int>(all.size()))];
          std::erase(model.own, entry);
          std::erase(model.learned, entry);
          removed.push_back(entry);
          RemoveKnownDevice(entry);
          break;
        }
      }
      const HostsLists now = KnownDeviceLists();
      ASSERT_EQ(Set(now.own), Set(model.own)) << "step " << step << "\n" << text << "\n----\n" << ReadFile(hosts_);
      ASSERT_EQ(now.learned, model.learned) << "step " << step;
      ASSERT_EQ(ParseHostsLists(ReadFile(hosts_)), now) << "the cache is the file";
    }
    std::string users;
    for (const Line& line : lines) {
      if (line.users && std::find(removed.begin(), removed.end(), line.entry) == removed.end()) {
        users += line.text + "\n";
      }
    }
    EXPECT_TRUE(KeepsLinesInOrder(users, ReadFile(hosts_))) << text << "\n---\n" << ReadFile(hosts_);
  }
  testing::internal::GetCapturedStderr();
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

// Removing takes every line of that entry, the user's or learned, and leaves
// every other line as it is.
TEST_F(KnownDeviceList, RemovingDropsEveryLineOfThatEntryAndNoOther) {
  WriteFile(hosts_, std::string("desk\n# mine\nlaptop\ndesk\n") + kLearnedHeader + "100.64.0.1\n" + kLearnedEnd);
  RemoveKnownDevice("desk");
  EXPECT_EQ(ReadFile(hosts_), std::string("# mine\nlaptop\n") + kLearnedHeader + "100.64.0.1\n" + kLearnedEnd);
  RemoveKnownDevice("nothing");
  EXPECT_EQ(ReadFile(hosts_), std::string("# mine\nlaptop\n") + kLearnedHeader + "100.64.0.1\n" + kLearnedEnd);
  RemoveKnownDevice("100.64.0.1");
  EXPECT_EQ(ReadFile(hosts_), "# mine\nlaptop\n") << "no learned entry left: their comment lines go too";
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
  ASSERT_TRUE(RememberHostText("100.64.0.1"));
  const fs::file_time_type stamp = fs::last_write_time(hosts_);
  ASSERT_TRUE(RememberHostText("100.64.0.2"));
  fs::last_write_time(hosts_, stamp);
  ASSERT_TRUE(RememberHostText("100.64.0.3"));
  EXPECT_EQ(ReadFile(hosts_),
            std::string(kHeader) + kLearnedHeader + "100.64.0.1\n100.64.0.2\n100.64.0.3\n" + kLearnedEnd);

  // A line the user adds within the same time is not lost to the next change,
  // which starts from the file, not from the list read before.
  const fs::file_time_type last = fs::last_write_time(hosts_);
  WriteFile(hosts_, "desk\n" + ReadFile(hosts_));
  fs::last_write_time(hosts_, last);
  ASSERT_EQ(AddKnownDevice("laptop").result, AddResult::kAdded);
  EXPECT_EQ(KnownDeviceLists().own, (std::vector<std::string>{"desk", "laptop"}));
  EXPECT_EQ(ReadFile(hosts_).rfind("desk\nlaptop\n", 0), 0u);
}

TEST_F(KnownDeviceList, AFileThatCannotBeWrittenIsNotReportedAsAdded) {
  WriteFile(folder_ / "blocker", "a file where the folder should be");
  NetplayLobbyTesting::SetHostsFile(folder_ / "blocker" / "hosts.txt");
  EXPECT_EQ(AddKnownDevice("desk").result, AddResult::kNotWritten);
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
