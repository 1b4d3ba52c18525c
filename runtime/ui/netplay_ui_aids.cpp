// Aids for testing the LAN menu and finding a served title's menu data, each
// switched on by an environment variable: a headless lobby test, scripted
// taps, and dumps of the profile list, menu states and layout pane
// rectangles. Most switches are read once; the menu-state switch on every
// frame, and the layout switch on every frame until it is first found.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "runtime/netplay/lobby_records.h"
#include "runtime/ui/netplay_ui.h"
#include "runtime/ui/netplay_ui_state.h"
#include "runtime/ui/netplay_ui_testing.h"

namespace NetplayUi {
namespace {

// Keeps an unset variable apart from one set to nothing: DumpStates asks just whether its switch
// is set, while ReadOnce turns an unset one into empty text.
std::optional<std::string> Environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// What the aids remember between frames. ResetAids replaces the whole object, so a new field needs
// its starting value here.
struct Aids {
  bool read = false;
  std::string mode;       // HALVQ_LOBBY_TEST
  bool begun = false;
  std::string lastMessage;
  std::vector<ScriptTap> taps;  // HALVQ_TAP_SCRIPT
  bool tapsStarted = false;
  // Script times count from this moment, the first ScriptedTaps call, not from process start.
  std::chrono::steady_clock::time_point tapStart;
  size_t nextTap = 0;
  bool profilesOn = false;  // HALVQ_DUMP_PROFILES
  uint64_t profileCalls = 0;
  std::vector<uint16_t> lastProfiles;
  bool layoutsDone = false;  // HALVQ_DUMP_LAYOUT was found and dumped
  std::string lastStates;    // HALVQ_DUMP_STATES
};
Aids g_aids;

Aids& ReadOnce() {
  // The flag spares later calls the environment lookup and keeps these three switches fixed until
  // ResetAids clears it.
  if (!g_aids.read) {
    g_aids.read = true;
    g_aids.mode = Environment("HALVQ_LOBBY_TEST").value_or("");
    g_aids.taps = ParseTapScript(Environment("HALVQ_TAP_SCRIPT").value_or(""));
    const std::string profiles = Environment("HALVQ_DUMP_PROFILES").value_or("");
    // Looks at the first character alone, so "1" and "10" both switch the dump on.
    g_aids.profilesOn = !profiles.empty() && profiles[0] == '1';
  }
  return g_aids;
}

}  // namespace

// Splits the text at commas and reads each entry as ms:x:y. An entry without all three numbers is
// dropped: "500:0.5:0.25,oops,900:1:0" gives two taps, at 500 and 900 ms, in script order.
std::vector<ScriptTap> ParseTapScript(const std::string& text) {
  std::vector<ScriptTap> taps;
  size_t at = 0;
  // Runs once more when at equals the size, as after a trailing comma; that empty entry fails the
  // scan. After the last entry at is size + 1, which ends the loop.
  while (at <= text.size()) {
    size_t end = text.find(',', at);
    if (end == std::string::npos) end = text.size();
    const std::string entry = text.substr(at, end - at);
    long long ms = 0;
    float x = 0, y = 0;
    if (std::sscanf(entry.c_str(), "%lld:%f:%f", &ms, &x, &y) == 3) taps.push_back({ms, x, y});
    at = end + 1;
  }
  return taps;
}

// Steps the lobby by polling: the first call hosts or browses, and each later call takes at most
// one step that the snapshot's phase allows. Returns true while the test is switched on, even when
// a call had nothing to do.
bool LobbyTest() {
  Aids& aids = ReadOnce();
  if (aids.mode != "host" && aids.mode != "join") return false;
  if (!aids.begun) {
    aids.begun = true;
    std::fprintf(stderr, "[runtime] netplay test: %s\n", aids.mode.c_str());
    if (aids.mode == "host") {
      g_services.lobbyHost(2, 0);
    } else {
      g_services.lobbyBrowse();
    }
    return true;
  }
  const NetplayLobby::Snapshot snapshot = g_services.lobbyGet();
  using NetplayLobby::Phase;
  const auto phase = static_cast<Phase>(snapshot.phase);
  if (aids.mode == "host" && phase == Phase::Hosting && snapshot.members.size() > 1) {
    g_services.lobbyStart();
  } else if (aids.mode == "join" && phase == Phase::Browsing && !snapshot.rooms.empty()) {
    const NetplayLobby::Room& room = snapshot.rooms.front();
    std::fprintf(stderr, "[runtime] netplay test: joining '%s' at %s%s\n", room.name.c_str(), room.address.c_str(),
                 room.viaTailscale != 0 ? " (Tailscale)" : "");
    g_services.lobbyJoin(room.id);
  } else if (phase == Phase::Message) {
    // The phase can stay at Message over many calls; the same text is printed once.
    if (snapshot.message == aids.lastMessage) return true;
    aids.lastMessage = snapshot.message;
    std::fprintf(stderr, "[runtime] netplay test: failed: %s\n", snapshot.message.c_str());
  } else if (phase == Phase::Restarting && !g_ui.restarting) {
    NetplayLobby::Plan plan;
    // The flag is set after a plan is in hand, so a failed take is tried again on the next call
    // and a successful one asks for a single restart.
    if (g_services.lobbyTakePlan(plan)) {
      g_ui.restarting = true;
      (void)g_services.restart(plan);
    }
  }
  return true;
}

void ScriptedTaps() {
  Aids& aids = ReadOnce();
  if (!aids.tapsStarted) {
    aids.tapsStarted = true;
    aids.tapStart = g_services.now();
  }
  const int64_t elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(g_services.now() - aids.tapStart).count();
  // Taps run in script order: an entry with an earlier time than its predecessor waits for it. Tap
  // holds one pending tap, so entries that fall due in the same call replace each other and the
  // last one counts.
  while (aids.nextTap < aids.taps.size() && elapsed >= aids.taps[aids.nextTap].at) {
    const ScriptTap& tap = aids.taps[aids.nextTap];
    std::fprintf(stderr, "[runtime] tap script: %.2f, %.2f\n", static_cast<double>(tap.x), static_cast<double>(tap.y));
    Tap(tap.x, tap.y);
    ++aids.nextTap;
  }
}

void DumpProfiles() {
  Aids& aids = ReadOnce();
  if (!aids.profilesOn) return;
  // Compares on every 30th call, so a profile that comes and goes in between isn't reported.
  if (++aids.profileCalls % 30 != 0) return;
  const std::vector<uint16_t> profiles = g_services.profiles();
  if (profiles == aids.lastProfiles) return;
  std::string text;
  for (const uint16_t profile : profiles) {
    // Four hex digits, a space and the terminator take six bytes at most.
    char entry[8];
    std::snprintf(entry, sizeof entry, "%03X ", profile);
    text += entry;
  }
  std::fprintf(stderr, "[runtime] profiles (scene %03X, %zu): %s\n", g_services.currentScene(), profiles.size(),
               text.c_str());
  aids.lastProfiles = profiles;
}

void DumpLayouts() {
  Aids& aids = ReadOnce();
  if (aids.layoutsDone) return;
  const std::optional<std::string> paths = Environment("HALVQ_DUMP_LAYOUT");
  if (!paths) return;
  // Set before loading, so a path that fails is reported once and not retried on each frame.
  aids.layoutsDone = true;
  size_t at = 0;
  while (at <= paths->size()) {
    size_t end = paths->find(';', at);
    if (end == std::string::npos) end = paths->size();
    const std::string path = paths->substr(at, end - at);
    at = end + 1;
    GameLayout::Layout layout;
    if (!layout.Load(path, "")) {
      std::fprintf(stderr, "[runtime] layout dump: can't load %s\n", path.c_str());
      continue;
    }
    for (const std::string& name : layout.PaneNames()) {
      float x = 0, y = 0, w = 0, h = 0;
      if (!layout.PaneWorldRect(name, x, y, w, h)) continue;
      std::fprintf(stderr, "[runtime] layout %s %s: x %.0f y %.0f w %.0f h %.0f\n", path.c_str(), name.c_str(),
                   static_cast<double>(x), static_cast<double>(y), static_cast<double>(w), static_cast<double>(h));
    }
  }
}

void DumpStates() {
  Aids& aids = ReadOnce();
  if (!Environment("HALVQ_DUMP_STATES")) return;
  std::string states = g_services.dumpStates();
  if (states == aids.lastStates) return;
  std::fprintf(stderr, "[runtime] states: %s\n", states.c_str());
  aids.lastStates = std::move(states);
}

void Warp() {}

}  // namespace NetplayUi

namespace NetplayUiTesting {
// Clearing the read flag makes the next aid read the environment again; the tap clock and the
// lobby test start over too.
void ResetAids() { NetplayUi::g_aids = {}; }
}  // namespace NetplayUiTesting
