// The overlay's "LAN Play" page driven through real ImGui frames: the menu
// opened with the mouse, the add field clicked and typed into, "Remove"
// clicked; hosts.txt is the real one in the temporary home, the interfaces
// and the clock are fakes, and the target refresh only counts its requests.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "runtime/netplay/known_devices.h"
#include "runtime/netplay/lobby_testing.h"
#include "runtime/netplay/netplay_transport_testing.h"
#include "runtime/ui/lan_play_page.h"
#include "tests/ui/overlay_test_support.h"

namespace {

using overlay_test::Key;
using overlay_test::OverlayTest;
using overlay_test::TheFakes;
namespace so = settings_overlay;
namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;

constexpr int32_t kF10 = 67;
constexpr int kEnterKey = 40;  // where the fixture maps ImGuiKey_Enter in io.KeysDown
// ImGui names an open menu's window after its nesting depth, so this is the first-level menu
// whichever title was clicked. Item IDs are hashed from the window name, which is why Click and
// ItemId get the same one.
constexpr const char* kMenu = "##Menu_00";
constexpr const char* kEmptyList = "none yet: playing together adds them";

// The first octet goes into the top byte: Ip(192, 168, 1, 5) is 0xC0A80105.
constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }

// Counts calls of the fake interface source. UseInterfaces does not set it back, so a test that
// swaps the addresses clears it by hand before counting again.
int g_interfaceQueries = 0;

// Replaces the source of the PC's own addresses. The list is captured by value because the source
// is called during later frames, long after the argument is gone. TearDown takes the source out
// again, as it is shared by the whole process.
void UseInterfaces(std::vector<uint32_t> ips) {
  NetplayTransportTesting::SetInterfaceSource([ips](std::vector<platform::Ipv4InterfaceAddress>& out) {
    ++g_interfaceQueries;
    // The vector belongs to the caller and may still hold an earlier answer, so it is emptied
    // before it is filled.
    out.clear();
    // The other fields are the same for all addresses, so whatever the page lists differently or
    // leaves out must be decided by the address itself.
    for (uint32_t ip : ips) out.push_back({ip, 24, true, false});
    return platform::Status::Ok();
  });
}

class LanPlayPage : public OverlayTest {
 protected:
  // The base fixture goes first: the ImGui context used by the last line has to exist by then. The
  // remaining steps clear what outlives a test, namely the hosts file, the page's own state and
  // the query counter.
  void SetUp() override {
    OverlayTest::SetUp();
    std::error_code error;
    // With the error_code overload a failed removal does not throw, and a file that does not exist
    // is no error.
    fs::remove(NetplayLobby::HostsFile(), error);
    NetplayLobbyTesting::SetHostsFile({});
    NetplayLobbyTesting::SetAutomaticRefresh(false);
    // The request counter runs on from test to test, so its value here is the zero point for
    // Refreshes().
    refreshesBefore_ = NetplayLobbyTesting::RefreshRequests();
    UseInterfaces({Ip(192, 168, 1, 5)});
    g_interfaceQueries = 0;
    // The page keeps its message and the addresses it last asked for between frames. Without the
    // reset a test could see those of the test before, and the first frame might not query the
    // interfaces.
    so::ResetLanPlayPage();
    // ImGui looks up Enter through this map. Without the entry, setting KeysDown in TypeAndEnter
    // would go unnoticed.
    ImGui::GetIO().KeyMap[ImGuiKey_Enter] = kEnterKey;
  }
  // Undoes the process-wide switches of SetUp, then lets the base fixture finish.
  void TearDown() override {
    NetplayLobbyTesting::SetHostsFile({});
    NetplayLobbyTesting::SetAutomaticRefresh(true);
    NetplayTransportTesting::SetInterfaceSource(nullptr);
    so::ResetLanPlayPage();
    OverlayTest::TearDown();
  }

  // F10 brings up the overlay, and the menu is clicked once it has been drawn. An ASSERT in a
  // helper leaves just the helper, so the test itself runs on after a failure here.
  void OpenPage() {
    Events({Key(kF10)});
    Frame();
    Frame();
    ASSERT_TRUE(OpenMenu("LAN Play"));
  }
  // Clicks the add field, types the text and presses Enter.
  void TypeAndEnter(const std::string& text) {
    ASSERT_TRUE(Click(kMenu, ItemId(kMenu, "##add-device")));
    // Typed characters wait in a queue that the focused field takes in during the next frame. The
    // cast keeps bytes above 127 from turning into huge code points through sign extension.
    for (char c : text) ImGui::GetIO().AddInputCharacter(static_cast<unsigned char>(c));
    Frame();
    // A press is the change from up to down between two frames. The key is therefore released and
    // one more frame drawn, or the next TypeAndEnter would find it still held and send nothing.
    ImGui::GetIO().KeysDown[kEnterKey] = true;
    Frame();
    ImGui::GetIO().KeysDown[kEnterKey] = false;
    Frame();
  }
  // Types as TypeAndEnter does but submits with the button, the page's other way to add a device.
  void TypeAndClickAdd(const std::string& text) {
    ASSERT_TRUE(Click(kMenu, ItemId(kMenu, "##add-device")));
    for (char c : text) ImGui::GetIO().AddInputCharacter(static_cast<unsigned char>(c));
    Frame();
    ASSERT_TRUE(Click(kMenu, ItemId(kMenu, "Add")));
  }
  // Clicks the "Remove" of the line that shows the device, found where the
  // drawn text says (not by the button's ID, which is what could go wrong).
  bool ClickRemove(const std::string& device) {
    // The search below reads the geometry of the last frame drawn, so fresh frames are needed for
    // a list that an earlier click has changed.
    Frame();
    Frame();
    const ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
    std::vector<std::pair<std::string, ImVec2>> lines;  // text, where its first glyph starts
    const ImDrawData* data = ImGui::GetDrawData();
    for (int list = 0; list < data->CmdListsCount; ++list) {
      const ImVector<ImDrawVert>& vertices = data->CmdLists[list]->VtxBuffer;
      // Text is drawn as four vertices a glyph, but other shapes may use any number. After a
      // non-glyph the scan moves on by one vertex to find the next glyph wherever it starts. The
      // bound keeps i + 2 inside the buffer: with 6 vertices, i stops at 2.
      for (int i = 0; i + 3 < vertices.Size;) {
        const ImFontGlyph* glyph = GlyphAt(font, vertices[i], vertices[i + 2]);
        if (glyph == nullptr) {
          ++i;
          continue;
        }
        const ImVec2 at = vertices[i].pos;
        // Glyph tops differ within a line, so a new line starts when the top is more than half the
        // font size away from the line's first glyph. With a 13-pixel font, tops up to 6.5 pixels
        // apart stay together.
        if (lines.empty() || std::fabs(at.y - lines.back().second.y) > font->FontSize / 2) lines.push_back({"", at});
        lines.back().first += static_cast<char>(glyph->Codepoint);
        i += 4;
      }
    }
    for (const auto& [text, at] : lines) {
      // ImGui draws no quad for a blank, so the button's label and the device run together: the
      // line of "desk" is collected as "Removedesk".
      if (text != "Remove" + device) continue;
      // Two pixels in from the first glyph's corner is on the "R" of the label, hence on the
      // button.
      ImGui::GetIO().MousePos = ImVec2(at.x + 2.0f, at.y + 2.0f);
      Frame();
      // ImGui sets the hovered ID while the frame is built. Zero means that no widget lies under
      // the mouse, so the click would be lost.
      if (ImGui::GetCurrentContext()->HoveredId == 0) return false;
      ClickHere();
      return true;
    }
    return false;
  }
  // Writes the entries in the file's own format without passing them through the page's checks,
  // which lets a test put in texts such as "a###x" that a user could only add by hand.
  static void WriteHosts(const std::vector<std::string>& entries) {
    config_test::WriteFile(NetplayLobby::HostsFile(), NetplayLobby::HostsText(entries));
  }
  int Refreshes() const { return NetplayLobbyTesting::RefreshRequests() - refreshesBefore_; }

  int refreshesBefore_ = 0;
};

TEST_F(LanPlayPage, ShowsOwnAddressesTailscaleFirstAndAnEmptyDeviceList) {
  UseInterfaces({Ip(192, 168, 1, 5), Ip(100, 101, 1, 1), Ip(127, 0, 0, 1), Ip(100, 1, 2, 3)});
  OpenPage();
  const std::string text = FrameText();
  EXPECT_THAT(text, HasSubstr("Rooms are found on your Wi-Fi by themselves, and over Tailscale through\n"
                              "the devices in `tailscale status` and the ones below.\n"
                              "This PC (tell other players one of these):\n"
                              "100.101.1.1  (Tailscale)\n"
                              "192.168.1.5\n"
                              "100.1.2.3\n"
                              "Devices asked for rooms directly:\n" +
                              std::string(kEmptyList)));
  EXPECT_THAT(text, Not(HasSubstr("127.0.0.1")));
  EXPECT_THAT(text, HasSubstr("Tailscale name or address")) << "the field's hint";
}

// The page reuses its last answer while it is at most 2000 ms old. At exactly 2000 ms the old
// address is still shown with no query; one millisecond later the source is asked once and the new
// address replaces the old.
TEST_F(LanPlayPage, OwnAddressesAreAskedForAgainOnlyAfterTwoSeconds) {
  OpenPage();
  EXPECT_EQ(g_interfaceQueries, 1) << "however many frames were drawn";
  UseInterfaces({Ip(10, 0, 0, 7)});
  g_interfaceQueries = 0;
  TheFakes().now += std::chrono::milliseconds(2000);
  EXPECT_THAT(FrameText(), HasSubstr("192.168.1.5"));
  EXPECT_EQ(g_interfaceQueries, 0);
  TheFakes().now += std::chrono::milliseconds(1);
  const std::string text = FrameText();
  EXPECT_THAT(text, HasSubstr("10.0.0.7"));
  EXPECT_THAT(text, Not(HasSubstr("192.168.1.5")));
  EXPECT_EQ(g_interfaceQueries, 1);
}

// An accepted text empties the field whether or not the device was new. Pressing "Add" again shows
// this: a field still holding the address would change the message or raise the refresh count.
TEST_F(LanPlayPage, AddingTheSameDeviceTwiceAddsItOnceAndEmptiesTheFieldBothTimes) {
  OpenPage();
  TypeAndEnter(" 100.101.102.103 ");
  EXPECT_EQ(NetplayLobby::KnownDevices(), std::vector<std::string>{"100.101.102.103"});
  std::string text = FrameText();
  EXPECT_THAT(text, HasSubstr("Remove  100.101.102.103"));
  EXPECT_THAT(text, HasSubstr("Added 100.101.102.103"));
  EXPECT_THAT(text, Not(HasSubstr(kEmptyList)));
  EXPECT_EQ(Refreshes(), 1);

  // An emptied field: "Add" does nothing, the message stays.
  ASSERT_TRUE(Click(kMenu, ItemId(kMenu, "Add")));
  EXPECT_THAT(FrameText(), HasSubstr("Added 100.101.102.103"));
  EXPECT_EQ(Refreshes(), 1);

  TypeAndClickAdd("100.101.102.103");
  EXPECT_THAT(FrameText(), HasSubstr("Already in your list"));
  EXPECT_EQ(NetplayLobby::KnownDevices(), std::vector<std::string>{"100.101.102.103"});
  EXPECT_EQ(Refreshes(), 2) << "a known device is still asked again";
  ASSERT_TRUE(Click(kMenu, ItemId(kMenu, "Add")));
  EXPECT_THAT(FrameText(), HasSubstr("Already in your list")) << "emptied this time too";

  // A name with a port is one entry, stored as typed, and a second entry goes below the first.
  TypeAndEnter("my-desk.tail1234.ts.net:52131");
  EXPECT_EQ(NetplayLobby::KnownDevices(),
            (std::vector<std::string>{"100.101.102.103", "my-desk.tail1234.ts.net:52131"}));
  // The line breaks on both sides show that the entries stand on lines of their own, in the order
  // they were added.
  EXPECT_THAT(config_test::ReadFile(NetplayLobby::HostsFile()),
              HasSubstr("\n100.101.102.103\nmy-desk.tail1234.ts.net:52131\n"));
  EXPECT_TRUE(KeepsUserLines()) << "Config.toml is not touched";
}

// An address learned from players met before, typed in by the user, becomes
// the user's own (never dropped to make room): the page says that is what was
// done, not that nothing was.
TEST_F(LanPlayPage, TypingALearnedAddressSaysItIsTheUsersNow) {
  // The first list holds the user's own devices, the second the learned ones.
  config_test::WriteFile(NetplayLobby::HostsFile(), NetplayLobby::HostsText(NetplayLobby::HostsLists{{"desk"}, {"100.70.1.2"}}));
  OpenPage();
  TypeAndEnter("100.70.1.2");
  const std::string text = FrameText();
  EXPECT_THAT(text, HasSubstr("100.70.1.2 is yours now: it was learned from players met before and is no longer "
                              "dropped to make room"));
  EXPECT_THAT(text, Not(HasSubstr("Already in")));
  const NetplayLobby::HostsLists lists = NetplayLobby::KnownDeviceLists();
  // The address moves from one list to the other and goes to the end, behind "desk".
  EXPECT_EQ(lists.own, (std::vector<std::string>{"desk", "100.70.1.2"}));
  EXPECT_TRUE(lists.learned.empty());
  EXPECT_EQ(Refreshes(), 1);
}

// In a list full with learned addresses among the user's own, an add takes
// the oldest learned one's place, and the page says which.
TEST_F(LanPlayPage, AnAddThatMakesRoomSaysWhichDeviceWent) {
  NetplayLobby::HostsLists lists{{"desk"}, {}};
  for (uint32_t i = 1; i < NetplayLobby::kMaxKnownDevices; ++i) lists.learned.push_back("100.64.0." + std::to_string(i));
  config_test::WriteFile(NetplayLobby::HostsFile(), NetplayLobby::HostsText(lists));
  ImGui::GetIO().DisplaySize = ImVec2(1280, 2400);  // the whole list in view
  OpenPage();
  TypeAndEnter("laptop");
  EXPECT_THAT(FrameText(), HasSubstr("Added laptop in place of 100.64.0.1 (learned from players met before)"));
  EXPECT_EQ(NetplayLobby::KnownDeviceLists().own, (std::vector<std::string>{"desk", "laptop"}));
}

TEST_F(LanPlayPage, TypedTextThatIsNoNameOrAddressIsRefusedWithItsReason) {
  OpenPage();
  struct Case {
    const char* name;
    const char* typed;
    const char* shown;
  } cases[] = {
      {"only blanks", "   ", "the field holds only blanks"},
      {"a comment mark", "#desk", "use letters, digits, '-' and '.'"},
      {"a character no name has", "desk_1;rm", "use letters, digits, '-' and '.'"},
      {"an address with an octet past 255", "100.64.1.256", "Not an IPv4 address"},
      {"a short address a resolver would complete", "10.1", "Not an IPv4 address"},
      {"a port past 65535", "desk:65536", "Not a port"},
      {"an empty part", "desk..lan", "each part between dots"},
  };
  for (const Case& c : cases) {
    TypeAndEnter(c.typed);
    EXPECT_THAT(FrameText(), HasSubstr(c.shown)) << c.name;
  }
  EXPECT_TRUE(NetplayLobby::KnownDevices().empty());
  EXPECT_FALSE(fs::exists(NetplayLobby::HostsFile())) << "nothing was written";
  EXPECT_EQ(Refreshes(), 0);
}

// Checks the function behind the field directly, which also allows bytes that are hard to type.
// The longest name accepted is made of parts of 63, 63, 63 and 61 characters with three dots, 253
// in all. The NUL case passes its length, since the text would otherwise end at "desk".
TEST_F(LanPlayPage, DeviceTextsAreCheckedStrictly) {
  struct Case {
    const char* name;
    std::string typed;
    std::string text;  // without blanks
    bool usable;
  } cases[] = {
      {"an address", "100.64.0.1", "100.64.0.1", true},
      {"an address with a port", "192.168.1.9:52131", "192.168.1.9:52131", true},
      {"blanks anywhere are removed", " my desk\t\r\n", "mydesk", true},
      {"a dotted name with digits and hyphens", "pc-2.tail-net.ts.net", "pc-2.tail-net.ts.net", true},
      {"a name of 253 characters", std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
       std::string(61, 'd'), "", true},
      {"a name of 254 characters", std::string(254, 'a'), "", false},
      {"a part of 64 characters", std::string(64, 'a') + ".lan", "", false},
      {"a hyphen ending a part", "desk-.lan", "", false},
      {"a hyphen starting a name", "-desk", "", false},
      {"a trailing dot", "desk.", "", false},
      {"the any address", "0.0.0.0", "", false},
      {"port 0", "desk:0", "", false},
      {"an empty port", "100.64.0.1:", "", false},
      {"two colons", "desk:1:2", "", false},
      {"an IPv6 address", "fd7a:115c::1", "", false},
      {"a byte past ASCII", "d\xc3\xa9sk", "", false},
      {"a NUL inside", std::string("desk\0x", 6), "", false},
      {"a percent sign", "%s%n", "", false},
  };
  for (const Case& c : cases) {
    const so::DeviceTextCheck check = so::CheckDeviceText(c.typed);
    EXPECT_EQ(check.problem.empty(), c.usable) << c.name << ": " << check.problem;
    // An empty expected text means that only the verdict is checked for this case.
    if (!c.text.empty()) {
      EXPECT_EQ(check.text, c.text) << c.name;
    }
  }
}

// After the last removal the file stays and holds what HostsText writes for an empty list, so it
// is rewritten and not deleted.
TEST_F(LanPlayPage, RemovingTheLastDeviceShowsTheEmptyList) {
  WriteHosts({"100.70.1.2", "desk"});
  OpenPage();
  EXPECT_THAT(FrameText(), HasSubstr("Remove  100.70.1.2\nRemove  desk\n"));
  ASSERT_TRUE(ClickRemove("desk"));
  EXPECT_EQ(NetplayLobby::KnownDevices(), std::vector<std::string>{"100.70.1.2"});
  ASSERT_TRUE(ClickRemove("100.70.1.2"));
  EXPECT_TRUE(NetplayLobby::KnownDevices().empty());
  EXPECT_THAT(FrameText(), HasSubstr(kEmptyList));
  EXPECT_EQ(config_test::ReadFile(NetplayLobby::HostsFile()), NetplayLobby::HostsText(std::vector<std::string>{}));
}

TEST_F(LanPlayPage, HandEditedEntriesAreShownAsTheyAreAndRemovedOneByOne) {
  // ImGui would give both the same ID from their "###" on, and format
  // directives in a shown text would be read as such.
  WriteHosts({"a###x", "b###x", "%s%n%s"});
  OpenPage();
  EXPECT_THAT(FrameText(), HasSubstr("Remove  a###x\nRemove  b###x\nRemove  %s%n%s\n"));
  // The middle entry goes and its neighbours stay, which would fail if the buttons shared an ID.
  ASSERT_TRUE(ClickRemove("b###x"));
  EXPECT_EQ(NetplayLobby::KnownDevices(), (std::vector<std::string>{"a###x", "%s%n%s"}));
}

// The list holds desk0 to desk63, all the user's own, so there is no learned address to give way
// and "desk64" is refused. It is a new name, so the refusal cannot come from a duplicate.
TEST_F(LanPlayPage, AFullListAndAnUnwritableFileSayWhyNothingWasAdded) {
  std::vector<std::string> full;
  for (size_t i = 0; i < NetplayLobby::kMaxKnownDevices; ++i) full.push_back("desk" + std::to_string(i));
  WriteHosts(full);
  ImGui::GetIO().DisplaySize = ImVec2(1280, 2400);  // the whole list in view
  OpenPage();
  TypeAndEnter("desk64");
  EXPECT_THAT(FrameText(), HasSubstr("The list is full (64 devices): remove one first"));
  EXPECT_EQ(NetplayLobby::KnownDevices(), full);

  config_test::TempFolder folder;
  // A plain file in place of the folder makes the write fail even for a user whom file permissions
  // would not stop.
  config_test::WriteFile(folder / "Netplay", "a file where the folder would be");
  NetplayLobbyTesting::SetHostsFile(folder / "Netplay" / "hosts.txt");
  TypeAndEnter("desk");
  EXPECT_THAT(FrameText(), HasSubstr("Couldn't write hosts.txt: the device was not added"));
}

// The lower bound on the count keeps the test from passing on an empty folder, where the loop
// checks nothing.
TEST(LanDeviceTextFuzzSeeds, AreUsableDeviceTexts) {
  size_t seeds = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(FERROWICK_SOURCE_DIR) / "fuzz" / "corpus" / "lan_device_text")) {
    EXPECT_EQ(so::CheckDeviceText(config_test::ReadFile(entry.path())).problem, "") << entry.path();
    ++seeds;
  }
  EXPECT_GE(seeds, 5u);
}

}  // namespace
