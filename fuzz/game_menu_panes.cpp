// A title's menu objects and layout panes in guest memory, as the LAN menu's
// game-menu integration reads and writes them: the world-map menu's panes
// found, moved and given room for the Settings row, the cursor's panes read
// for their rectangle and hidden, taps turned into presses, remote samples
// filtered. The panes come from the input as records that name panes the
// integration looks for and link parents, children and siblings by index,
// so lists that end, skip, share nodes and loop all occur; raw words may
// then overwrite any of it with any pointer. Nothing may crash, hang or be
// undefined behaviour.
//
// Input: a flags byte, the scene, then the pane records, then (flags bit 0)
// raw (offset, word) pairs over the pane area, then taps and samples.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_reader.h"
#include "runtime/cpu/memory.h"
#include "runtime/input/wii_remote_input.h"
#include "runtime/ui/netplay_ui.h"
#include "runtime/ui/netplay_ui_state.h"
#include "runtime/ui/netplay_ui_testing.h"
#include "tests/support/imgui_headless.h"

namespace {

constexpr uint32_t kPanes = 0x80500000;
constexpr uint32_t kPaneSize = 0x100;
constexpr uint32_t kPaneCount = 48;
constexpr uint32_t kCourseMenu = 0x80400000;  // 0x800 bytes scanned
constexpr uint32_t kCursorMenu = 0x80401000;  // 0x1000 bytes scanned
constexpr uint8_t kNone = 0xFF;

// Names the integration looks for, and one it does not.
constexpr const char* kNames[] = {"RootPane",  "W_corseSelect_01", "P_winbg_01", "P_SBBase_01", "P_shadow_04",
                                  "T_back",    "P_line_00",        "N_LU_00",    "N_RU_00",     "N_LD_00",
                                  "N_RD_00",   "N_cursor_00",      "N_other"};

struct Probes {
  uint16_t scene = 0;
  int pauseKind = 0;
  bool courseMenu = false;
  bool cursorMenu = false;
};
Probes g_probes;

uint32_t PaneAt(uint8_t index) { return kPanes + (index % kPaneCount) * kPaneSize; }

void Put32(uint32_t address, uint32_t value) { Memory::Write32(address, value); }

// One pane record: name, parent, first child and next sibling (each an index
// or none), flags word and the floats the integration reads.
void WritePane(FuzzReader& in, uint32_t pane) {
  const char* name = kNames[in.Byte() % std::size(kNames)];
  const uint8_t parent = in.Byte();
  const uint8_t child = in.Byte();
  const uint8_t sibling = in.Byte();
  Put32(pane + 0x0C, parent == kNone ? 0 : PaneAt(parent));
  // A list ends where a node points back at its head.
  Put32(pane + 0x14, child == kNone ? pane + 0x14 : PaneAt(child) + 4);
  Put32(pane + 0x04, sibling == kNone ? (parent == kNone ? 0 : PaneAt(parent) + 0x14) : PaneAt(sibling) + 4);
  Put32(pane + 0xB8, in.Word());
  for (const uint32_t offset : {0x30u, 0x50u, 0x90u, 0xA0u}) Put32(pane + offset, in.Word());
  uint8_t* text = Memory::GetPointer(pane + 0xBC, 18);
  std::memset(text, 0, 18);
  std::memcpy(text, name, std::strlen(name));
}

NetplayUi::Services FuzzServices() {
  NetplayUi::Services s = NetplayUi::DefaultServices();
  s.sessionActive = [] { return false; };
  s.currentScene = [] { return g_probes.scene; };
  s.fileSelectWaiting = [] { return g_probes.scene == 10; };
  s.fileSelectCursor = [] { return 0; };
  s.fileSelectRawCursor = [] { return 0; };
  s.selectPlayersState = [] { return 0; };
  s.selectPlayersSettled = [] { return true; };
  s.selectPlayersCursor = [] { return 0; };
  s.pauseMenuKind = [] { return g_probes.pauseKind; };
  s.pauseMenuOpen = [] { return false; };
  s.courseSelectMenuObject = [] { return g_probes.courseMenu ? kCourseMenu : 0u; };
  s.selectCursorObject = [] { return g_probes.cursorMenu ? kCursorMenu : 0u; };
  s.courseMenuCursor = [] { return 2; };
  s.hasProfile = [](uint16_t) { return false; };
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    Memory::Init(0x01800000);
    // Taps are placed on the screen the overlay's frames see.
    test_support::CreateHeadlessImGuiContext();
    return true;
  }();
  (void)ready;
  FuzzReader in(data, size);
  NetplayUiTesting::Reset();
  NetplayUiTesting::ResetGameMenus();
  NetplayUi::g_services = FuzzServices();
  std::memset(Memory::GetPointer(kCourseMenu, 0x2000), 0, 0x2000);
  std::memset(Memory::GetPointer(kPanes, kPaneCount * kPaneSize), 0, kPaneCount * kPaneSize);

  const uint8_t flags = in.Byte();
  constexpr uint16_t kScenes[] = {3, 5, 10, 0};
  g_probes = Probes{kScenes[flags >> 6], (flags >> 4) & 3, (flags & 2) != 0, (flags & 4) != 0};
  // The menu objects hold their root panes at chosen word offsets.
  Put32(kCourseMenu + (in.Byte() & 0x1FC), PaneAt(in.Byte()));
  Put32(kCursorMenu + ((in.Byte() << 2) & 0xFFC), PaneAt(in.Byte()));
  Put32(kCursorMenu + ((in.Byte() << 2) & 0xFFC), PaneAt(in.Byte()));
  const uint32_t records = in.Byte() % (kPaneCount + 1);
  for (uint32_t i = 0; i < records; ++i) WritePane(in, PaneAt(static_cast<uint8_t>(i)));
  if ((flags & 1) != 0) {
    // Any word anywhere in the panes: pointers past memory, into the
    // middle of a pane, at hardware registers.
    for (uint32_t n = in.Byte(); n > 0; --n) {
      const uint32_t offset = (uint32_t{in.Byte()} << 8 | in.Byte()) % (kPaneCount * kPaneSize) & ~3u;
      Put32(kPanes + offset, in.Word());
    }
  }

  for (int frame = 0; frame < 3; ++frame) NetplayUi::TrackGameMenus();
  while (!in.Done()) {
    float tap[2];
    for (float& value : tap) {
      const uint32_t word = in.Word();
      std::memcpy(&value, &word, sizeof value);
    }
    NetplayUi::GameScreenTap(tap[0], tap[1], 1.0f);
    WiiRemoteInput::KpadSample sample{};
    sample.hold = in.Word();
    NetplayUi::FilterGameInput(in.Byte() & 3, sample);
    NetplayUi::TrackGameMenus();
  }
  return 0;
}
