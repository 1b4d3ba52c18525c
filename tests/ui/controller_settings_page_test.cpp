// The "Controller settings" page clicked with the mouse in real overlay
// frames: SDL2 virtual gamepads and the input layer's keyboard bindings
// behind it, results read back from the input layer, the drawn text and the
// real "Config.toml" of the temporary home.
#include "runtime/ui/controller_settings_page.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "easel/input/pad.h"
#include "runtime/input/input_bindings.h"
#include "runtime/input/wii_remote_input.h"
#include "runtime/input/wii_remote_testing.h"
#include "tests/support/temporary_home.h"
#include "tests/ui/overlay_test_support.h"

namespace {

using overlay_test::Key;
using overlay_test::OverlayTest;
namespace so = settings_overlay;
using testing::HasSubstr;
using testing::Not;

// SDL scancodes: kF10 is the key whose event opens the overlay in OpenPage, and kReturn is the
// index into ImGui's KeysDown that TypeAndEnter presses.
constexpr int32_t kF10 = 67;
constexpr int kReturn = 40;
// ImGui names menu windows after their nesting depth, so this is the page itself, and a submenu
// opened from it is "##Menu_01".
constexpr char kPage[] = "##Menu_00";
// The native code of a slot with nothing bound; the presets leave it in every secondary mapping.
constexpr uint32_t kNone = 0xFFFFFFFF;
// An axis code carries its threshold in percent in bits 8 to 15: 0x13204 holds 0x32, which is 50.
// The remaining bits, 0x10004, give the axis and its direction.
constexpr uint32_t kLeftTrigger50 = 0x13204;

class ControllerPage : public OverlayTest {
 protected:
  // The page keeps its state in globals that outlive a test, so each test has to start from
  // cleared ones.
  void SetUp() override {
    // Has to come first, because ImGui::GetIO below needs a current context.
    OverlayTest::SetUp();
    // Tall enough that the whole page fits without scrolling.
    ImGui::GetIO().DisplaySize = ImVec2(1600, 2400);
    // ImGui looks up Enter through this map; without it, KeysDown[kReturn] in TypeAndEnter would
    // not commit a text field.
    ImGui::GetIO().KeyMap[ImGuiKey_Enter] = kReturn;
    so::g_controllerPage = {};
    so::g_controllerPort = 0;
    // Port 0 starts in keyboard mode; every test chooses its own.
    for (uint32_t port = 0; port < PAD_CHANMAX; ++port) {
      (void)PADGetKeyButtonBindings(port, nullptr);
      PADSetKeyboardActive(port, false);
    }
  }

  // Leaves the page open as window kPage, which PageId needs. A failed ASSERT in here returns from
  // this helper only, and the calling test carries on.
  void OpenPage() {
    Events({Key(kF10)});
    Frame();
    Frame();
    ASSERT_TRUE(OpenMenu("Controller settings"));
  }
  // An item of the page inside the ID scopes (PushID of ints) it is drawn in.
  static ImGuiID PageId(std::initializer_list<int> scopes, const char* label) {
    // The window exists only once the menu has been drawn, so OpenPage must run before any ID is
    // computed. Otherwise the result is 0, ImGui's value for no item.
    ImGuiWindow* window = ImGui::FindWindowByName(kPage);
    if (window == nullptr) return 0;
    ImGuiID seed = window->ID;
    // Same hash as ImGui's PushID(int): the bytes of the int, seeded with the ID so far. Scopes
    // therefore go from outermost to innermost, and their type must stay int, since another size
    // would hash differently.
    for (int scope : scopes) seed = ImHashData(&scope, sizeof scope, seed);
    // The label is hashed whole, including a "##" suffix that is never drawn, so callers must pass
    // "None##alt" and not just "None".
    return ImHashStr(label, 0, seed);
  }
  bool ClickPage(std::initializer_list<int> scopes, const char* label) { return Click(kPage, PageId(scopes, label)); }

  // A pad on port 0 whose mapping file has been read.
  gamepad_test::VirtualPad& PadOnPortZero() {
    gamepad_test::VirtualPad& pad = connect();
    // EXPECT rather than ASSERT, because gtest's fatal assertions only compile in functions that
    // return void.
    EXPECT_EQ(PADGetIndexForPort(0), 0);
    EXPECT_NE(PADGetButtonMappings(0, nullptr), nullptr);
    return pad;
  }
  // Finds the native code bound to a GameCube button in the primary or the secondary table. The 0
  // returned on a miss is also a real code (the default of A), so a miss is told apart only by the
  // failure it records.
  static uint32_t Mapping(uint32_t port, uint16_t padBit, bool secondary = false) {
    const PADButtonMapping* table =
        secondary ? PADGetAltButtonMappings(port, nullptr) : PADGetButtonMappings(port, nullptr);
    // A null table skips the loop and ends in the same failure as a button that is not listed.
    for (size_t i = 0; table != nullptr && i < PAD_BUTTON_MAPPING_COUNT; ++i) {
      if (table[i].padButton == padBit) return table[i].native;
    }
    ADD_FAILURE() << "no mapping of " << padBit;
    return 0;
  }
  // Works only while the port is in keyboard mode: otherwise the bindings come back null, the loop
  // is skipped and a failure is recorded.
  static int32_t KeyButton(uint32_t port, uint16_t padBit) {
    uint32_t count = 0;
    const PADKeyButtonBinding* bindings = PADGetKeyButtonBindings(port, &count);
    for (uint32_t i = 0; bindings != nullptr && i < count; ++i) {
      if (bindings[i].padButton == padBit) return bindings[i].key;
    }
    ADD_FAILURE() << "no key binding of " << padBit;
    return 0;
  }
  // Like KeyButton, but for the stick and trigger bindings, which are looked up by direction
  // number instead of a button bit.
  static int32_t KeyAxis(uint32_t port, uint16_t direction) {
    uint32_t count = 0;
    const PADKeyAxisBinding* bindings = PADGetKeyAxisBindings(port, &count);
    for (uint32_t i = 0; bindings != nullptr && i < count; ++i) {
      if (bindings[i].direction == direction) return bindings[i].key;
    }
    ADD_FAILURE() << "no key axis binding of " << direction;
    return 0;
  }
  // Clears the button keys only; the stick and trigger keys of the port keep whatever they had.
  static void UnbindAllKeys(uint32_t port) {
    for (const auto& button : ControllerNames::kGameCubeButtons) {
      PADSetKeyButtonBinding(port, {PAD_KEY_NONE, button.padBit});
    }
  }
  // Types into the active text field and presses Enter.
  void TypeAndEnter(const char* text) {
    // Only queues the characters. The focused field takes them in during the next frame, which
    // therefore has to run before Enter goes down.
    ImGui::GetIO().AddInputCharactersUTF8(text);
    Frame();
    ImGui::GetIO().KeysDown[kReturn] = true;
    Frame();
    // Released again, so that the next call produces a fresh key press instead of a held key.
    ImGui::GetIO().KeysDown[kReturn] = false;
    Frame();
  }
  std::filesystem::path KeyboardFile() const { return file("keyboard_bindings.dat"); }
  // One frame's text with each run of spaces as one: a row's buttons are
  // wide and centre their labels.
  std::string SqueezedText() {
    // Only spaces are merged, other characters pass unchanged: "West    (X / Square)" becomes
    // "West (X / Square)". Each call draws a new frame, so it shows changes made just before it.
    std::string squeezed;
    for (char c : FrameText()) {
      if (c == ' ' && !squeezed.empty() && squeezed.back() == ' ') continue;
      squeezed += c;
    }
    return squeezed;
  }
};

// Ticking the box fills in the preset only when the port has no button bound. Port index 1 has
// none and gets the preset; index 2 has a single key on A, which is enough to keep its bindings as
// they are.
TEST_F(ControllerPage, KeyboardModeOnAnUnboundPortAppliesTheWasdPresetAtOnce) {
  UnbindAllKeys(1);
  UnbindAllKeys(2);
  PADSetKeyButtonBinding(2, {gamepad_test::kKeyQ, PAD_BUTTON_A});
  PADSetKeyboardActive(1, false);
  OpenPage();

  struct Case {
    int radio;
    int32_t expectedA;  // A's key after ticking the box
  } cases[] = {{1, PAD_KEY_MOUSE_LEFT}, {2, gamepad_test::kKeyQ}};
  for (const Case& c : cases) {
    // Ports are counted from 0 in the code and from 1 on the page, so index 1 is the radio button
    // "Port 2".
    const std::string radio = "Port " + std::to_string(c.radio + 1);
    ASSERT_TRUE(ClickInMenu(radio.c_str())) << radio;
    EXPECT_EQ(so::g_controllerPort, c.radio);
    ASSERT_TRUE(ClickInMenu("Keyboard and mouse")) << radio;
    EXPECT_EQ(KeyButton(static_cast<uint32_t>(c.radio), PAD_BUTTON_A), c.expectedA) << radio;
  }
  // The whole preset on the unbound port.
  EXPECT_EQ(KeyButton(1, PAD_BUTTON_B), 44);
  EXPECT_EQ(KeyButton(1, PAD_TRIGGER_Z), PAD_KEY_MOUSE_MIDDLE);
  EXPECT_EQ(KeyButton(1, PAD_BUTTON_RIGHT), 79);
  EXPECT_EQ(KeyAxis(1, 0), 7);
  EXPECT_EQ(KeyAxis(1, 2), 26);
  EXPECT_EQ(KeyAxis(1, 9), PAD_KEY_MOUSE_RIGHT);
  // The bound port kept the rest of its keys (all unbound).
  EXPECT_EQ(KeyButton(2, PAD_BUTTON_B), PAD_KEY_NONE);
  EXPECT_TRUE(std::filesystem::exists(KeyboardFile())) << "the bindings were saved";

  // The loop ended on port index 2, so this is the page of a port in keyboard mode: the
  // gamepad-only sections must be gone.
  const std::string text = FrameText();
  EXPECT_THAT(text, HasSubstr("Replaces the gamepad on this port. F10 opens settings."));
  EXPECT_THAT(text, HasSubstr("Stick and trigger mapping"));
  EXPECT_THAT(text, Not(HasSubstr("Presets")));
  EXPECT_THAT(text, Not(HasSubstr("Expressions (Dolphin syntax)")));
  EXPECT_THAT(text, Not(HasSubstr("Controller vibration")));

  // Unticking leaves keyboard mode.
  ASSERT_TRUE(ClickInMenu("Keyboard and mouse"));
  // Null bindings are how the input layer reports that the port is not in keyboard mode.
  EXPECT_EQ(PADGetKeyButtonBindings(2, nullptr), nullptr);
}

TEST_F(ControllerPage, KeyRowsStartRebindsOfTheirOwnKindAndTheWasdButtonResetsTheKeys) {
  PADSetKeyboardActive(0, true);
  // The same key goes on a button and on an axis direction, so both rows carry an identical label
  // and only the row's ID scope tells them apart.
  PADSetKeyButtonBinding(0, {gamepad_test::kKeyQ, PAD_BUTTON_B});
  PADSetKeyAxisBinding(0, {gamepad_test::kKeyQ, 3});
  OpenPage();
  // Buttons are rows 0 to 11, the stick and trigger rows 12 to 21.
  const std::string keyQ = so::KeyBindingName(gamepad_test::kKeyQ) + "##binding";
  ASSERT_TRUE(ClickPage({1}, keyQ.c_str()));
  EXPECT_TRUE(so::g_rebind.active);
  EXPECT_EQ(so::g_rebind.kind, so::RebindKind::kKeyboardButton);
  EXPECT_EQ(so::g_rebind.value, PAD_BUTTON_B);
  // Ends the rebind without binding anything, so Q is still on the axis row for the next click.
  so::g_rebind = {};
  Frame();
  Frame();

  // Axis rows continue after the 12 button rows, so direction 3 is drawn in scope 15.
  ASSERT_TRUE(ClickPage({12 + 3}, keyQ.c_str()));
  EXPECT_EQ(so::g_rebind.kind, so::RebindKind::kKeyboardAxis);
  EXPECT_EQ(so::g_rebind.value, 3);
  EXPECT_EQ(so::g_rebind.label, std::string(PADGetAxisName(3)) + " " + PADGetAxisDirectionLabel(3));
  so::g_rebind = {};
  Frame();
  Frame();

  // Both keys moved to Q above must be overwritten: unlike ticking the box, this button replaces
  // existing bindings.
  ASSERT_TRUE(ClickInMenu("Use WASD + mouse preset"));
  EXPECT_EQ(KeyButton(0, PAD_BUTTON_B), 44);
  EXPECT_EQ(KeyAxis(0, 3), 22);
  EXPECT_TRUE(std::filesystem::exists(KeyboardFile()));
}

TEST_F(ControllerPage, WithoutAControllerThePageEndsAfterTheWiiRemoteMenu) {
  OpenPage();
  const std::string text = FrameText();
  EXPECT_THAT(text, HasSubstr("Every connected gamepad controls Pellam (player 1), mapped for its type."));
  EXPECT_THAT(text, HasSubstr("Pick the controller type or remap buttons in the launcher's Controls page."));
  EXPECT_THAT(text, HasSubstr("Assigned: None"));
  EXPECT_THAT(text, HasSubstr("Wii Remotes (Bluetooth)"));
  EXPECT_THAT(text, HasSubstr("No controller connected"));
  EXPECT_THAT(text, Not(HasSubstr("Assign connected controller")));
  EXPECT_THAT(text, Not(HasSubstr("Presets")));
  EXPECT_THAT(text, Not(HasSubstr("Controller vibration")));
}

// The pad sits on port index 0 while the page shows index 1, so the page can offer to assign it
// but has no mapping to edit.
TEST_F(ControllerPage, AControllerOnAnotherPortLeavesThisOneWithoutButtons) {
  PadOnPortZero();
  so::g_controllerPort = 1;
  OpenPage();
  const std::string text = FrameText();
  EXPECT_THAT(text, HasSubstr("Assign connected controller"));
  EXPECT_THAT(text, HasSubstr("Assign a controller to edit its buttons"));
  EXPECT_THAT(text, Not(HasSubstr("Presets")));
}

TEST_F(ControllerPage, RowsShowTheMappedControlsAndAThresholdOnlyForAxes) {
  PadOnPortZero();
  OpenPage();
  // A trigger at 30 %: still named by its control.
  PADSetButtonMapping(0, {0x11E04, PAD_BUTTON_A});
  // Code 3 is the north button. B keeps its default east as primary, so its row must name both
  // controls.
  PADSetAltButtonMapping(0, {3, PAD_BUTTON_B});
  const std::string text = SqueezedText();
  EXPECT_THAT(text, HasSubstr("Assigned: Test Pad"));
  EXPECT_THAT(text, HasSubstr("Left trigger (LT / L2) Threshold: 30%"));
  EXPECT_THAT(text, HasSubstr("East (B / Circle) or North (Y / Triangle)"));
  EXPECT_THAT(text, HasSubstr("LT / L2 = left trigger. RT / R2 = right trigger."));
  // First and last match at the same position mean exactly one occurrence, as the text was already
  // found above. Mapping a second axis in this test would break the check.
  EXPECT_EQ(text.find("Threshold"), text.rfind("Threshold")) << "one slider: A's";
  EXPECT_TRUE(HoverItem(kPage, PageId({0}, "##primaryThreshold")));
}

// While the mouse is held the new threshold reaches the input layer in each frame, but the config
// file is written only on release.
TEST_F(ControllerPage, DraggingAThresholdSetsItAtOnceAndWritesItWhenReleased) {
  PadOnPortZero();
  OpenPage();
  PADSetButtonMapping(0, {kLeftTrigger50, PAD_TRIGGER_L});
  PADSetAltButtonMapping(0, {kNone, PAD_TRIGGER_L});
  // Row 6 is L. This also places the mouse on the slider, so the button press below grabs it and
  // sets the value from the mouse position.
  ASSERT_TRUE(HoverItem(kPage, PageId({6}, "##primaryThreshold")));
  ImGui::GetIO().MouseDown[0] = true;
  Frame();
  const uint32_t code = Mapping(0, PAD_TRIGGER_L);
  const uint32_t threshold = (code >> 8) & 0xFF;
  // Masks out the threshold byte: 0x13204 becomes 0x10004, which dragging must not change.
  EXPECT_EQ(code & ~0xFF00u, kLeftTrigger50 & ~0xFF00u) << "same axis and direction";
  EXPECT_NE(threshold, 50u) << "the left end of the slider";
  EXPECT_GE(threshold, 1u);
  EXPECT_EQ(KeyLine("l"), "") << "not written while dragged";
  ImGui::GetIO().MouseDown[0] = false;
  Frame();
  EXPECT_EQ(KeyLine("l"), "l = \"left_trigger@" + std::to_string(threshold) + "\"");
  EXPECT_TRUE(KeepsUserLines());
}

TEST_F(ControllerPage, PresetsSetEveryRowClearSecondariesAndWriteTheirKeys) {
  struct Case {
    const char* button;
    const so::ButtonPreset& preset;
  } cases[] = {{"Classic Controller Pro", so::kClassicProPreset}, {"PlayStation", so::kPlayStationPreset}};
  PadOnPortZero();
  OpenPage();
  for (const Case& c : cases) {
    // A secondary mapping and an expanded row are set up again on each pass, so that every preset
    // has something to clear.
    PADSetAltButtonMapping(0, {5, PAD_BUTTON_A});
    so::g_controllerPage.altRowExpanded[3] = true;
    ASSERT_TRUE(ClickInMenu(c.button)) << c.button;
    for (size_t row = 0; row < ControllerNames::kGameCubeButtons.size(); ++row) {
      const auto& button = ControllerNames::kGameCubeButtons[row];
      // A preset is parallel to kGameCubeButtons and stores config names, which FindNativeButton
      // turns into codes. The order of both tables has to stay in step.
      EXPECT_EQ(Mapping(0, button.padBit), ControllerNames::FindNativeButton(c.preset[row])->code)
          << c.button << " " << button.key;
      EXPECT_EQ(Mapping(0, button.padBit, true), kNone) << c.button << " " << button.key;
      EXPECT_EQ(KeyLine(button.key), std::string(button.key) + " = \"" + c.preset[row] + "\"") << c.button;
    }
    EXPECT_FALSE(so::g_controllerPage.altRowExpanded[3]);
  }
  EXPECT_TRUE(KeepsUserLines());
}

TEST_F(ControllerPage, TheGameCubePresetRestoresTheDefaultsAndWritesBareKeys) {
  PadOnPortZero();
  OpenPage();
  // The defaults leave L and R unmapped; a trigger stands in for A's.
  PADSetButtonMapping(0, {7, PAD_BUTTON_A});
  PADSetAltButtonMapping(0, {kLeftTrigger50, PAD_BUTTON_A});
  ASSERT_TRUE(ClickInMenu("GameCube"));
  // Code 0 is the south button, not an empty slot; an empty one is kNone, as in the next line.
  EXPECT_EQ(Mapping(0, PAD_BUTTON_A), 0u);
  EXPECT_EQ(Mapping(0, PAD_BUTTON_A, true), kNone);
  EXPECT_EQ(KeyLine("a"), "a = \"south\"");
  EXPECT_EQ(KeyLine("z"), "z = \"right_shoulder\"");
  EXPECT_EQ(KeyLine("l"), "l = \"unmapped\"");

  // A trigger among the defaults is written without its threshold.
  PADSetButtonMapping(0, {kLeftTrigger50, PAD_TRIGGER_L});
  // Index 6 is L, as in the page's rows. The file now holds a trigger with a threshold, which the
  // second click has to replace.
  RuntimeConfigFile::SetControllerButton(6, "left_trigger@50");
  ASSERT_TRUE(ClickInMenu("GameCube"));
  EXPECT_EQ(KeyLine("l"), "l = \"unmapped\"") << "the defaults have none";
  EXPECT_TRUE(KeepsUserLines());
}

// The secondary button of a row stays hidden while nothing is bound to it. Clicking "+" expands
// the row and starts the rebind in one step.
TEST_F(ControllerPage, ThePlusButtonOpensASecondaryRebindAndTheRowThenShowsNone) {
  PadOnPortZero();
  connect({.name = "Second Pad"});
  ASSERT_NE(PADGetButtonMappings(1, nullptr), nullptr);
  OpenPage();
  PADSetAltButtonMapping(0, {kNone, PAD_BUTTON_X});
  EXPECT_FALSE(HoverItem(kPage, PageId({2}, "None##alt")));
  ASSERT_TRUE(ClickPage({2}, "+"));
  EXPECT_TRUE(so::g_controllerPage.altRowExpanded[2]);
  EXPECT_TRUE(so::g_rebind.active);
  EXPECT_TRUE(so::g_rebind.secondary);
  EXPECT_EQ(so::g_rebind.kind, so::RebindKind::kGamepadButton);
  EXPECT_EQ(so::g_rebind.value, PAD_BUTTON_X);
  EXPECT_EQ(so::g_rebind.label, "X");
  EXPECT_THAT(SqueezedText(), HasSubstr("West (X / Square) or None"));
  EXPECT_NE(Window("Rebind input"), nullptr);

  // Another port clears the expanded rows.
  so::g_rebind = {};
  Frame();
  // The port is switched through the global, and a frame has to be drawn after each change for the
  // page to notice it. Back on the first port, the row must still be collapsed.
  so::g_controllerPort = 1;
  Frame();
  so::g_controllerPort = 0;
  Frame();
  EXPECT_FALSE(so::g_controllerPage.altRowExpanded[2]);
}

TEST_F(ControllerPage, ThePrimaryButtonStartsAPrimaryRebindThatBindsThePressedButton) {
  gamepad_test::VirtualPad& pad = PadOnPortZero();
  OpenPage();
  // The label shows the control bound at the moment, so this ID is valid only while Start has its
  // default mapping.
  ASSERT_TRUE(ClickPage({4}, "Start / Options##primary"));
  EXPECT_TRUE(so::g_rebind.active);
  EXPECT_FALSE(so::g_rebind.secondary);
  EXPECT_EQ(so::g_rebind.value, PAD_BUTTON_START);
  // One frame passes with nothing held, so the shoulder button goes down while the rebind is
  // already waiting.
  Frame();
  pad.set_button(9, true);  // left shoulder
  Frame();
  EXPECT_FALSE(so::g_rebind.active);
  EXPECT_EQ(Mapping(0, PAD_BUTTON_START), 9u);
  EXPECT_EQ(KeyLine("start"), "start = \"left_shoulder\"");
}

TEST_F(ControllerPage, AssigningAndUnassigningAControllerReappliesTheConfiguredButtons) {
  PadOnPortZero();
  OpenPage();
  ASSERT_TRUE(ClickInMenu("Unassign controller"));
  EXPECT_EQ(PADGetIndexForPort(0), -1);
  for (int32_t index : so::g_configuredControllerIndices) EXPECT_EQ(index, so::kUnsetControllerIndex);
  // A menu item closes the menu, as every ImGui menu item does.
  ASSERT_TRUE(OpenMenu("Controller settings"));
  const std::string text = FrameText();
  EXPECT_THAT(text, HasSubstr("Assigned: None"));
  EXPECT_THAT(text, HasSubstr("Assign a controller to edit its buttons"));

  // Changed while the port has no pad, so the new value can reach the mapping only when the
  // controller is assigned again.
  RuntimeConfigFile::SetControllerButton(0, "north");
  ASSERT_TRUE(ClickInMenu("Assign connected controller"));
  Frame();
  // The ID below is seeded from this window, so the test must stop here if the submenu did not
  // open.
  ASSERT_NE(ImGui::FindWindowByName("##Menu_01"), nullptr);
  const int firstIndex = 0;
  // Each entry is drawn in the scope of its controller index, so two pads of the same name would
  // still have different IDs.
  const ImGuiID entry =
      ImHashStr("Test Pad", 0, ImHashData(&firstIndex, sizeof firstIndex, ImGui::FindWindowByName("##Menu_01")->ID));
  ASSERT_TRUE(Click("##Menu_01", entry));
  EXPECT_EQ(PADGetIndexForPort(0), 0);
  EXPECT_EQ(Mapping(0, PAD_BUTTON_A), 3u) << "the configured button applied at once";
  EXPECT_EQ(so::g_configuredControllerIndices[0], 0);
}

TEST_F(ControllerPage, ExpressionsCommitOnEnterAndShowTheParsersError) {
  PadOnPortZero();
  connect({.name = "Second Pad"});
  ASSERT_EQ(PADGetIndexForPort(1), 1);
  ASSERT_NE(PADGetButtonMappings(1, nullptr), nullptr);
  InputBindings::Reload();
  OpenPage();
  // Expression rows use scopes from 2000 upwards, which keeps them apart from the button rows that
  // start at 0.
  ASSERT_TRUE(ClickPage({2000 + 0}, "A"));
  TypeAndEnter("foo(1)");
  EXPECT_EQ(InputBindings::GetExpression(0, 0), "") << "not stored";
  EXPECT_FALSE(so::g_controllerPage.errors[0].empty());
  EXPECT_THAT(FrameText(), HasSubstr(so::g_controllerPage.errors[0]));

  // Longer than the string's own room: the buffer grows as it is typed.
  ASSERT_TRUE(ClickPage({2000 + 1}, "B"));
  // The constant 1 at the end makes the whole expression true with no button held, which the check
  // for "active" further down relies on.
  TypeAndEnter("`Button B` | `Shoulder L` | 1");
  EXPECT_EQ(InputBindings::GetExpression(0, 1), "`Button B` | `Shoulder L` | 1");
  // The key counts ports from 1, while GetExpression counts them from 0.
  EXPECT_EQ(KeyLine("expr_1_buttons_b"), "expr_1_buttons_b = \"`Button B` | `Shoulder L` | 1\"");
  EXPECT_FALSE(so::g_controllerPage.errors[0].empty()) << "A's error stays until A commits";

  // What the last read pressed shows as "active".
  EXPECT_THAT(FrameText(), Not(HasSubstr("active")));
  InputBindings::SetInputBlocked(false);
  PADStatus statuses[PAD_CHANMAX] = {};
  // Evaluates the expressions and records which are pressed; the page only shows the result of
  // this last read.
  InputBindings::Apply(statuses);
  ASSERT_TRUE(InputBindings::IsActive(0, 1));
  EXPECT_THAT(FrameText(), HasSubstr("active"));

  // Another port reloads the texts and clears the errors.
  ASSERT_TRUE(ClickInMenu("Port 2"));
  EXPECT_EQ(so::g_controllerPage.loadedPort, 1);
  EXPECT_TRUE(so::g_controllerPage.errors[0].empty());
  EXPECT_EQ(so::g_controllerPage.buffers[1], "");
  EXPECT_TRUE(KeepsUserLines());
}

TEST_F(ControllerPage, ImportFromDolphinReloadsTheTextsOrShowsTheError) {
  PadOnPortZero();
  OpenPage();
  ASSERT_TRUE(ClickInMenu("Import from Dolphin"));
  EXPECT_FALSE(so::g_controllerPage.importStatus.empty()) << "no profile yet";
  EXPECT_THAT(FrameText(), HasSubstr(so::g_controllerPage.importStatus));

  // Needs XDG_CONFIG_HOME to be set, since a path cannot be built from a null pointer.
  const std::filesystem::path profile = std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "dolphin-emu" /
                                        "GCPadNew.ini";
  config_test::WriteFile(profile, "[GCPad1]\nDevice = SDL/0/Test Pad\nButtons/Z = `Button X`\n");
  // Expression 4 is Z, although row 4 of the button list is Start: the two lists are ordered
  // differently, so their indices must not be mixed.
  so::g_controllerPage.errors[4] = "old error";
  ASSERT_TRUE(ClickInMenu("Import from Dolphin"));
  EXPECT_THAT(so::g_controllerPage.importStatus, HasSubstr("Imported 1 controls from SDL/0/Test Pad"));
  EXPECT_TRUE(so::g_controllerPage.errors[4].empty());
  Frame();
  EXPECT_EQ(so::g_controllerPage.buffers[4], "`Button X`") << "reloaded on the next frame";
  std::filesystem::remove(profile);
}

TEST_F(ControllerPage, SwitchingVibrationOffStopsEveryMotorAndWritesTheSwitch) {
  gamepad_test::VirtualPad& pad = PadOnPortZero();
  OpenPage();
  // Starts the motor first, so that the last recorded rumble is not zero and the stop can be seen
  // as a new (0, 0) entry.
  PADControlMotor(0, PAD_MOTOR_RUMBLE);
  ASSERT_FALSE(pad.rumbles.empty());
  ASSERT_NE(pad.rumbles.back(), (std::pair<uint16_t, uint16_t>{0, 0}));
  ASSERT_TRUE(ClickInMenu("Controller vibration"));
  EXPECT_FALSE(so::g_rumbleEnabled);
  EXPECT_EQ(pad.rumbles.back(), (std::pair<uint16_t, uint16_t>{0, 0})) << "stopped hard";
  EXPECT_EQ(KeyLine("rumble"), "rumble = false");
  EXPECT_EQ(RuntimeConfigFile::Get().rumble, false);

  // An unchanged count shows that no rumble command at all was sent, not even another stop.
  const size_t rumbles = pad.rumbles.size();
  ASSERT_TRUE(ClickInMenu("Controller vibration"));
  EXPECT_TRUE(so::g_rumbleEnabled);
  EXPECT_EQ(pad.rumbles.size(), rumbles) << "switching on starts nothing";
  EXPECT_EQ(KeyLine("rumble"), "rumble = true");
  EXPECT_TRUE(KeepsUserLines());
}

// SDL's HIDAPI driver names its Wii gamepads so; 26 joystick buttons.
gamepad_test::PadOptions WiiPad(const char* name) {
  gamepad_test::PadOptions options;
  options.name = name;
  options.vendor = gamepad_test::kNintendoVendor;
  // The same for every pad made here, so the tests distinguish the Wii controller kinds by name
  // alone.
  options.product = 0x0306;
  options.buttons = 26;
  return options;
}

TEST_F(ControllerPage, AWiiUProControllerShowsItsRawButtonsInCapitalsWhileHeld) {
  gamepad_test::VirtualPad& pad = connect(WiiPad("Nintendo Wii U Pro Controller"));
  OpenPage();
  ASSERT_TRUE(ClickInMenu("Wii Remotes (Bluetooth)"));
  std::string text = SqueezedText();
  EXPECT_THAT(text, HasSubstr("Port 1: Wii U Pro Controller"));
  EXPECT_THAT(text, HasSubstr("Raw D-pad: up down left right"));
  EXPECT_THAT(text, HasSubstr("Raw face buttons: a b x y"));
  EXPECT_THAT(text, HasSubstr("Raw ZL/ZR: 0 / 0 (pressed above 0)"));
  EXPECT_THAT(text, HasSubstr("button mapping above does not apply to it."));
  EXPECT_THAT(text, Not(HasSubstr("Accelerometer")));

  pad.set_button(11, true);  // up
  pad.set_button(1, true);   // a
  pad.set_trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 200);
  // The text has to be drawn anew: the earlier string still describes the pad with nothing held.
  text = SqueezedText();
  EXPECT_THAT(text, HasSubstr("Raw D-pad: UP down left right"));
  EXPECT_THAT(text, HasSubstr("Raw face buttons: A b x y"));
  EXPECT_THAT(text, HasSubstr("Raw ZL/ZR: 0 / 200 (pressed above 0)"));
}

TEST_F(ControllerPage, WiiRemotesShowTheAccelerometerBlockAndAClassicControllerItsButtons) {
  struct Case {
    const char* name;
    const char* kind;
    bool classic;
  } cases[] = {{"Nintendo Wii Remote", "Port 1: Wii Remote", false},
               {"Nintendo Wii Remote Nunchuk", "Port 1: Wii Remote + Nunchuk", false},
               {"Nintendo Wii Remote Classic Controller", "Port 1: Wii Remote + Classic Controller", true}};
  for (const Case& c : cases) {
    gamepad_test::VirtualPad& pad = connect(WiiPad(c.name));
    // Lets the Wii input see the new pad before the page is drawn.
    WiiRemoteInput::Poll();
    OpenPage();
    ASSERT_TRUE(ClickInMenu("Wii Remotes (Bluetooth)")) << c.name;
    const std::string text = SqueezedText();
    EXPECT_THAT(text, HasSubstr(c.kind));
    EXPECT_THAT(text, HasSubstr("Accelerometer")) << c.name;
    EXPECT_THAT(text, HasSubstr("No accelerometer data yet.")) << c.name;
    EXPECT_THAT(text, HasSubstr("Calibrate (remote lying flat, buttons up)")) << c.name;
    EXPECT_THAT(text, HasSubstr("Not calibrated (using SDL's zero point; see console.log for \"fallback "
                                "accelerometer calibration\").")) << c.name;
    // Compares presence with the expected flag, so the button line must appear for the Classic
    // Controller and be absent for the other two.
    EXPECT_EQ(text.find("Classic: a b x y l r zl zr plus minus up down left right") != std::string::npos, c.classic)
        << c.name << "\n" << text;
    // Frees the port, so the pad of the next pass is listed as "Port 1" again. The F10 after it
    // lets the next OpenPage start over.
    disconnect(pad);
    Events({Key(kF10)});
    Frame();
  }
}

TEST_F(ControllerPage, AStoredOffsetIsShownAndClearedWithItsButton) {
  connect(WiiPad("Nintendo Wii Remote"));
  ASSERT_TRUE(RuntimeConfigFile::SetWiiAccelOffset(0.125, 0.0, -0.25));
  OpenPage();
  ASSERT_TRUE(ClickInMenu("Wii Remotes (Bluetooth)"));
  EXPECT_THAT(SqueezedText(), HasSubstr("Stored offset: x +0.125 y +0.000 z -0.250 g"));
  ASSERT_TRUE(Click("##Menu_01", ItemId("##Menu_01", "Clear calibration")));
  // The fallback 1.0 makes a missing key fail: clearing has to store an explicit 0, not remove the
  // value.
  EXPECT_EQ(RuntimeConfigFile::Get().wii_accel_offset_x.value_or(1.0), 0.0);
  EXPECT_EQ(RuntimeConfigFile::Get().wii_accel_offset_z.value_or(1.0), 0.0);
  const std::string text = SqueezedText();
  EXPECT_THAT(text, HasSubstr("Calibration cleared."));
  EXPECT_TRUE(KeepsUserLines());

  // With nothing stored the button does nothing.
  WiiRemoteInput::testing::Reset();
  EXPECT_THAT(SqueezedText(), HasSubstr("Not calibrated"));
  // The offsets are already zero, which counts as nothing stored. Reset also dropped the earlier
  // message, so an empty message afterwards proves that this click did nothing.
  ASSERT_TRUE(Click("##Menu_01", ItemId("##Menu_01", "Clear calibration")));
  EXPECT_EQ(WiiRemoteInput::AccelCalibrationMessage(), std::nullopt);
}

// Runs without a pad, since both switches work with no controller present. Remotes start enabled
// and continuous scanning starts off, so one click each flips them to the values checked here.
TEST_F(ControllerPage, TheWiiRemoteMenuWritesItsSwitchesAndNamesThePortsKind) {
  OpenPage();
  ASSERT_TRUE(ClickInMenu("Wii Remotes (Bluetooth)"));
  Frame();
  ASSERT_NE(Window("##Menu_01"), nullptr);
  const std::string text = FrameText();
  EXPECT_THAT(text, HasSubstr("Port 1: Not a Wii controller"));
  EXPECT_THAT(text, HasSubstr("Not scanning"));
  ASSERT_TRUE(Click("##Menu_01", ItemId("##Menu_01", "Use Wii Remotes / Wii U Pro Controllers")));
  EXPECT_FALSE(so::g_wiiRemotesEnabled);
  EXPECT_EQ(KeyLine("wii_remotes"), "wii_remotes = false");
  ASSERT_TRUE(Click("##Menu_01",
                    ItemId("##Menu_01", "Keep scanning for Wii Remotes (like Dolphin's Continuous Scanning)")));
  EXPECT_TRUE(so::g_wiiContinuousScan);
  EXPECT_EQ(KeyLine("wii_continuous_scan"), "wii_continuous_scan = true");
  EXPECT_EQ(RuntimeConfigFile::Get().wii_continuous_scan, true);
  EXPECT_TRUE(KeepsUserLines());
}

}  // namespace
