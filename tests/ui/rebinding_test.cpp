// Rebinding through the "Rebind input" prompt, drawn by Dear ImGui without a
// renderer, over the input layer's keyboard seam and SDL2 virtual gamepads,
// on a clock the test moves; results read back from the input layer and the
// real "Config.toml" of a temporary home.
#include "runtime/ui/rebinding.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "easel/input/pad.h"
#include "runtime/config/runtime_config_file.h"
#include "runtime/ui/settings_overlay.h"
#include "tests/config/config_test_support.h"
#include "tests/easel/input/gamepad_test_support.h"
#include "tests/support/imgui_headless.h"

namespace {

namespace so = settings_overlay;
namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Kind = so::RebindKind;

// Must equal the title the prompt's window is drawn with: FindWindowByName matches on it, and with
// another name PromptShown would report false even while the prompt is up.
constexpr char kPrompt[] = "Rebind input";
constexpr int kLeftX = SDL_CONTROLLER_AXIS_LEFTX;
constexpr int kRightY = SDL_CONTROLLER_AXIS_RIGHTY;
constexpr int kLeftTrigger = SDL_CONTROLLER_AXIS_TRIGGERLEFT;

// Handing out a reference lets a test move time with "Now() += ...", while ReadNow gives the
// rebinding code the same value through a plain function pointer.
std::chrono::steady_clock::time_point& Now() {
  static std::chrono::steady_clock::time_point now;
  return now;
}
std::chrono::steady_clock::time_point ReadNow() { return Now(); }

class Rebind : public gamepad_test::GamepadTest {
 protected:
  void SetUp() override {
    GamepadTest::SetUp();
    test_support::CreateHeadlessImGuiContext();
    input_ = std::make_unique<gamepad_test::FakeInput>();
    // The clock is a function static that outlives a test, so it is set back here; otherwise a
    // test would start wherever the last one had moved it. The same goes for the globals g_rebind
    // and g_controllerPort below.
    Now() = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    so::SetRebindClock(&ReadNow);
    so::g_rebind = {};
    so::g_controllerPort = 0;
  }
  void TearDown() override {
    // Undoes SetUp in reverse: the test's clock is taken out first, then the fake input and the
    // ImGui context go, and the base fixture is torn down last.
    so::SetRebindClock(nullptr);
    input_.reset();
    ImGui::DestroyContext();
    GamepadTest::TearDown();
  }

  // Draws the prompt alone. DeltaTime feeds only ImGui; the countdown follows Now(), so drawing
  // frames does not bring the time-out nearer.
  static void Frame() {
    ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    so::DrawRebindPrompt();
    ImGui::Render();
  }
  static bool PromptShown() {
    const ImGuiWindow* window = ImGui::FindWindowByName(kPrompt);
    // ImGui keeps a window's record after it stops being drawn, so finding it by name is not
    // enough; Active tells whether the latest frame drew it.
    return window != nullptr && window->Active;
  }

  // The centre of one of the prompt's buttons on its last line, checked by
  // hovering it.
  static ImVec2 ButtonCentre(const char* label) {
    const ImGuiWindow* window = ImGui::FindWindowByName(kPrompt);
    EXPECT_NE(window, nullptr);
    // EXPECT_NE does not leave the function, and ASSERT cannot be used in one that returns a
    // value, so the null window needs its own return.
    if (window == nullptr) return {};
    const ImGuiStyle& style = ImGui::GetStyle();
    // A button is as wide as its text plus the frame padding on both sides. With a text of 91
    // pixels and a padding of 4, "Clear mapping" is 99 wide and its centre lies 49.5 from the
    // content edge.
    const float clearWidth = ImGui::CalcTextSize("Clear mapping").x + 2 * style.FramePadding.x;
    const float y = window->Pos.y + window->Size.y - style.WindowPadding.y - ImGui::GetFrameHeight() / 2;
    float x = window->Pos.x + style.WindowPadding.x + clearWidth / 2;
    if (std::string(label) == "Cancel") {
      // Steps from the centre of "Clear mapping" to its right edge, over the item spacing, then
      // half of "Cancel". Continuing the example with a spacing of 8 and a text of 42: 49.5 + 49.5
      // + 8 + 21 + 4 = 132, the middle of a button running from 107 to 157.
      x += clearWidth / 2 + style.ItemSpacing.x + ImGui::CalcTextSize("Cancel").x / 2 + style.FramePadding.x;
    }
    return {x, y};
  }
  static void Hover(const char* label) {
    ImGui::GetIO().MousePos = ButtonCentre(label);
    // HoveredId is worked out while a frame is built, so the new mouse position counts only after
    // this one. The position comes from the window's size in the previous frame, so the prompt
    // must already have settled.
    Frame();
    ImGuiWindow* window = ImGui::FindWindowByName(kPrompt);
    ASSERT_EQ(ImGui::GetCurrentContext()->HoveredId, window->GetIDNoKeepAlive(label)) << label;
  }

  // Looks a pad button up in the port's table. A missing entry is reported as a test failure,
  // because the 0 returned then says nothing by itself.
  static int32_t KeyButton(uint32_t port, uint16_t padBit) {
    uint32_t count = 0;
    const PADKeyButtonBinding* bindings = PADGetKeyButtonBindings(port, &count);
    for (uint32_t i = 0; bindings != nullptr && i < count; ++i) {
      if (bindings[i].padButton == padBit) return bindings[i].key;
    }
    ADD_FAILURE() << "no key binding of " << padBit;
    return 0;
  }
  static int32_t KeyAxis(uint32_t port, uint16_t direction) {
    uint32_t count = 0;
    const PADKeyAxisBinding* bindings = PADGetKeyAxisBindings(port, &count);
    for (uint32_t i = 0; bindings != nullptr && i < count; ++i) {
      if (bindings[i].direction == direction) return bindings[i].key;
    }
    ADD_FAILURE() << "no key axis binding of " << direction;
    return 0;
  }
  static uint32_t Mapping(uint32_t port, uint16_t padBit, bool secondary = false) {
    // The two tables have the same layout and are both scanned for PAD_BUTTON_MAPPING_COUNT
    // entries, so the count pointer can be null.
    const PADButtonMapping* table = secondary ? PADGetAltButtonMappings(port, nullptr) : PADGetButtonMappings(port, nullptr);
    for (size_t i = 0; table != nullptr && i < PAD_BUTTON_MAPPING_COUNT; ++i) {
      if (table[i].padButton == padBit) return table[i].native;
    }
    ADD_FAILURE() << "no mapping of " << padBit;
    return 0;
  }
  static std::string ConfigText() { return config_test::ReadFile(RuntimeConfigFile::ResolveConfigPath()); }

  // Keyboard bindings of every port readable.
  static void UseKeyboard() {
    for (uint32_t port = 0; port < PAD_CHANMAX; ++port) {
      (void)PADGetKeyButtonBindings(port, nullptr);  // reads "keyboard_bindings.dat" first
      PADSetKeyboardActive(port, true);
    }
  }
  // A rebind of port 0's key for A, which is Space, with the prompt open.
  void RebindKeyOfA() {
    UseKeyboard();
    PADSetKeyButtonBinding(0, {gamepad_test::kKeySpace, PAD_BUTTON_A});
    so::BeginRebind(Kind::kKeyboardButton, PAD_BUTTON_A, "A", false);
    // The first frame makes the prompt appear and the second lets it take its final size, which
    // ButtonCentre relies on.
    Frame();
    Frame();
  }
  // One ImGui gamepad-navigation press: a frame held, a frame released.
  void NavPress(ImGuiNavInput input) {
    ImGui::GetIO().NavInputs[input] = 1.0f;
    Frame();
    ImGui::GetIO().NavInputs[input] = 0.0f;
    Frame();
  }
  // The left mouse button as ImGui and the input layer see it, for a frame.
  void SetLeftMouse(bool down) {
    // ImGui's buttons read the IO state, while the capture reads the input layer. Both change
    // before the same frame, so a click is seen by the two at once, as with a real mouse.
    ImGui::GetIO().MouseDown[0] = down;
    input_->set_mouse(down ? 1 : 0);
    Frame();
  }
  // A pad on port 0 whose A has the primary `primary` and no secondary.
  gamepad_test::VirtualPad& PadOnPortZero(uint32_t primary = 0) {
    gamepad_test::VirtualPad& pad = connect();
    EXPECT_EQ(PADGetIndexForPort(0), 0);
    // Reading the mappings makes the input layer load the controller's mapping file now. If that
    // happened after the two calls below, the load would replace what they set.
    EXPECT_NE(PADGetButtonMappings(0, nullptr), nullptr) << "its mapping file is read";
    PADSetButtonMapping(0, {primary, PAD_BUTTON_A});
    PADSetAltButtonMapping(0, {0xFFFFFFFF, PAD_BUTTON_A});
    return pad;
  }

  std::unique_ptr<gamepad_test::FakeInput> input_;
};

// The text the prompt shows in one frame: logged to the "clipboard", which
// the end of the prompt's window hands over.
std::string PromptText() {
  // Static because the clipboard callback is a plain function pointer and its lambda can capture
  // nothing. It is cleared on each call so that an earlier prompt's text cannot satisfy a later
  // check.
  static std::string text;
  text.clear();
  ImGuiIO& io = ImGui::GetIO();
  io.SetClipboardTextFn = [](void*, const char* logged) { text += logged; };
  io.DeltaTime = 1.0f / 60.0f;
  ImGui::NewFrame();
  ImGui::LogToClipboard();
  so::DrawRebindPrompt();
  // Ending the prompt's window already finishes the log, and then this does nothing; it matters
  // when no prompt was drawn and logging would otherwise stay on.
  ImGui::LogFinish();
  ImGui::Render();
  io.SetClipboardTextFn = nullptr;
  return text;
}

TEST_F(Rebind, ThePromptNamesTheBindingItsInputAndTheSecondsLeft) {
  const struct {
    Kind kind;
    const char* input;
  } kinds[] = {
      {Kind::kKeyboardButton, "Press a keyboard key or click a mouse button."},
      {Kind::kKeyboardAxis, "Press a keyboard key or click a mouse button."},
      {Kind::kGamepadButton, "Press a controller button, pull a trigger, or move a stick."},
      {Kind::kMuteShortcut, "Press a keyboard key."},
  };
  for (const auto& k : kinds) {
    // The kind's number is part of the label, so each pass can only match its own prompt. Starting
    // again while a rebind runs also restarts the ten seconds.
    so::BeginRebind(k.kind, 0, "Label " + std::to_string(static_cast<int>(k.kind)), false);
    const std::string text = PromptText();
    EXPECT_NE(text.find("Rebind: Label " + std::to_string(static_cast<int>(k.kind))), std::string::npos) << text;
    EXPECT_NE(text.find(k.input), std::string::npos) << text;
    EXPECT_NE(text.find("Release any held input first. Backspace or Delete clears the mapping."), std::string::npos);
    EXPECT_NE(text.find("Escape can be bound. F10 is reserved for settings."), std::string::npos);
    EXPECT_NE(text.find("Unmapped in 10 seconds"), std::string::npos) << text;
  }
  // After 0.5 s there are 9.5 s left, shown as 10. The next step brings the total to 9.1 s,
  // leaving 0.9 s, shown as 1 with the rebind still running.
  Now() += milliseconds(500);
  EXPECT_NE(PromptText().find("Unmapped in 10 seconds"), std::string::npos) << "rounded up";
  Now() += seconds(8) + milliseconds(600);
  EXPECT_NE(PromptText().find("Unmapped in 1 seconds"), std::string::npos);
  EXPECT_TRUE(so::g_rebind.active);
}

TEST_F(Rebind, AKeyHeldAtTheStartBindsOnlyOncePressedAgain) {
  UseKeyboard();
  // BeginRebind copies the port from g_controllerPort, so the key must end up in port 2's table,
  // not port 0's.
  so::g_controllerPort = 2;
  input_->press_now({gamepad_test::kKeyA});
  so::BeginRebind(Kind::kKeyboardButton, PAD_BUTTON_B, "B", false);
  EXPECT_EQ(so::g_rebind.port, 2);
  Frame();
  EXPECT_TRUE(PromptShown());
  EXPECT_TRUE(so::g_rebind.active) << "A was held";

  // The release needs a frame of its own: a key that was down at the start counts only after a
  // frame has seen it up.
  input_->press_now({});
  Frame();
  input_->press_now({gamepad_test::kKeyA});
  Frame();
  EXPECT_FALSE(so::g_rebind.active);
  EXPECT_EQ(KeyButton(2, PAD_BUTTON_B), gamepad_test::kKeyA);
  EXPECT_TRUE(fs::exists(file("keyboard_bindings.dat"))) << "the bindings are saved";
  // The frame that captured the key may still have drawn the prompt, so its closing is checked one
  // frame later.
  Frame();
  EXPECT_FALSE(PromptShown()) << "the prompt closes";
}

TEST_F(Rebind, F10NeverBindsAndEscapeDoes) {
  UseKeyboard();
  so::BeginRebind(Kind::kKeyboardAxis, PAD_AXIS_LEFT_X_NEG, "Left X- Left", false);
  Frame();
  input_->press_now({so::kScancodeF10});
  Frame();
  EXPECT_TRUE(so::g_rebind.active);
  // F10 is still down and must be passed over without hiding the Escape pressed beside it.
  input_->press_now({so::kScancodeF10, so::kScancodeEscape});
  Frame();
  EXPECT_FALSE(so::g_rebind.active);
  EXPECT_EQ(KeyAxis(0, PAD_AXIS_LEFT_X_NEG), so::kScancodeEscape);
}

TEST_F(Rebind, MouseButtonsBindKeyBindingsOnly) {
  UseKeyboard();
  ImGui::GetIO().MousePos = ImVec2(4, 4);  // away from the prompt's widgets
  const struct {
    // Bit n of the mouse mask becomes key -(n + 2): bit 0, the left button, gives -2, and bit 3,
    // the first side button, gives -5. Negative values keep mouse buttons apart from scancodes.
    uint32_t mask;
    int32_t key;
  } cases[] = {{1u << 0, -2}, {1u << 1, -3}, {1u << 2, -4}, {1u << 3, -5}, {1u << 4, -6}};
  for (const auto& c : cases) {
    // The button of the previous pass must be up before the next rebind starts, or it would count
    // as held at the start.
    input_->set_mouse(0);
    so::BeginRebind(Kind::kKeyboardButton, PAD_BUTTON_X, "X", false);
    Frame();
    input_->set_mouse(c.mask);
    Frame();
    EXPECT_FALSE(so::g_rebind.active) << c.mask;
    EXPECT_EQ(KeyButton(0, PAD_BUTTON_X), c.key) << c.mask;
  }

  input_->set_mouse(0);
  so::BeginRebind(Kind::kMuteShortcut, 0, "Mute shortcut", false);
  Frame();
  input_->set_mouse(1);
  Frame();
  EXPECT_TRUE(so::g_rebind.active) << "the mute shortcut takes keys only";
  // The mouse button is still down here, so this also shows that an ignored button does not block
  // a key. Q is SDL scancode 20, the number expected in the file.
  input_->press_now({gamepad_test::kKeyQ});
  Frame();
  EXPECT_FALSE(so::g_rebind.active);
  EXPECT_EQ(so::g_muteHotkey, gamepad_test::kKeyQ);
  EXPECT_EQ(RuntimeConfigFile::Get().mute_key, gamepad_test::kKeyQ);
  EXPECT_NE(ConfigText().find("mute_key = 20"), std::string::npos);
}

TEST_F(Rebind, AMouseButtonHeldAtTheStartBindsOnlyOncePressedAgain) {
  UseKeyboard();
  ImGui::GetIO().MousePos = ImVec2(4, 4);
  input_->set_mouse(1);
  so::BeginRebind(Kind::kKeyboardButton, PAD_BUTTON_Y, "Y", false);
  Frame();
  Frame();
  EXPECT_TRUE(so::g_rebind.active);
  input_->set_mouse(0);
  Frame();
  input_->set_mouse(1);
  Frame();
  EXPECT_EQ(KeyButton(0, PAD_BUTTON_Y), PAD_KEY_MOUSE_LEFT);
}

TEST_F(Rebind, ClickingClearMappingClearsWithoutBindingTheMouse) {
  RebindKeyOfA();
  Hover("Clear mapping");
  // An ImGui button acts on release, so between press and release the rebind is still open while
  // the input layer already reports the left button. The capture must leave that press alone, or
  // the key would become "Mouse left" instead of unmapped.
  SetLeftMouse(true);
  EXPECT_TRUE(so::g_rebind.active) << "a press on the button binds nothing";
  SetLeftMouse(false);
  EXPECT_FALSE(so::g_rebind.active);
  EXPECT_EQ(KeyButton(0, PAD_BUTTON_A), PAD_KEY_NONE);
  EXPECT_EQ(so::KeyBindingName(KeyButton(0, PAD_BUTTON_A)), "Unmapped");
}

TEST_F(Rebind, APressOnAButtonOfThePromptBindsNothingWhenTheMouseSlidesOff) {
  RebindKeyOfA();
  Hover("Cancel");
  SetLeftMouse(true);
  // Sliding off before the release also keeps ImGui from firing "Cancel", so the rebind stays open
  // and the old key stays in place for the second half.
  ImGui::GetIO().MousePos = ImVec2(4, 4);  // held, away from the prompt's widgets
  Frame();
  Frame();
  EXPECT_TRUE(so::g_rebind.active) << "the press began on the prompt's button";
  EXPECT_EQ(KeyButton(0, PAD_BUTTON_A), gamepad_test::kKeySpace);

  SetLeftMouse(false);
  SetLeftMouse(true);
  EXPECT_FALSE(so::g_rebind.active) << "a press that begins away from the widgets binds";
  EXPECT_EQ(KeyButton(0, PAD_BUTTON_A), PAD_KEY_MOUSE_LEFT);
}

TEST_F(Rebind, CancelAndTheCloseButtonKeepTheBinding) {
  RebindKeyOfA();
  Hover("Cancel");
  // Only ImGui's mouse state changes here, not the input layer's, so the capture has no button to
  // bind and the click exercises "Cancel" alone.
  ImGui::GetIO().MouseDown[0] = true;
  Frame();
  ImGui::GetIO().MouseDown[0] = false;
  Frame();
  EXPECT_FALSE(so::g_rebind.active);
  Frame();
  EXPECT_FALSE(PromptShown());

  so::BeginRebind(Kind::kKeyboardButton, PAD_BUTTON_A, "A", false);
  Frame();
  Frame();
  const ImGuiWindow* window = ImGui::FindWindowByName(kPrompt);
  // The close button sits at the right end of the title bar, one frame padding in and one font
  // size wide. With a padding of 4 and a font size of 13, its centre is 10.5 pixels from the edge.
  const ImRect title = window->TitleBarRect();
  ImGui::GetIO().MousePos =
      ImVec2(title.Max.x - ImGui::GetStyle().FramePadding.x - ImGui::GetFontSize() / 2, title.GetCenter().y);
  Frame();
  ImGui::GetIO().MouseDown[0] = true;
  Frame();
  ImGui::GetIO().MouseDown[0] = false;
  Frame();
  EXPECT_FALSE(so::g_rebind.active);
  EXPECT_EQ(KeyButton(0, PAD_BUTTON_A), gamepad_test::kKeySpace);
}

TEST_F(Rebind, TenSecondsWithoutInputClearTheBindingEvenWithoutFocus) {
  UseKeyboard();
  PADSetKeyButtonBinding(0, {gamepad_test::kKeySpace, PAD_BUTTON_A});
  so::BeginRebind(Kind::kKeyboardButton, PAD_BUTTON_A, "A", false);
  Frame();
  input_->set_focus(false);
  input_->press_now({gamepad_test::kKeyD});
  // At 9.999 s the rebind still runs; the millisecond added below makes exactly 10 s, which
  // already counts as timed out. D stays down throughout and must not be bound, as the window has
  // no focus.
  Now() += seconds(9) + milliseconds(999);
  Frame();
  EXPECT_TRUE(so::g_rebind.active) << "nothing is captured without focus";
  Now() += milliseconds(1);
  Frame();
  EXPECT_FALSE(so::g_rebind.active);
  EXPECT_EQ(KeyButton(0, PAD_BUTTON_A), PAD_KEY_NONE);
}

TEST_F(Rebind, AGamepadCaptureSetsTheMappingAndItsConfigurationValue) {
  const struct {
    const char* name;
    void (*act)(gamepad_test::VirtualPad&);
    // The expected codes agree with the values beside them: the 0x32 in 0x13204 is 50, as in
    // "left_trigger@50", and the two negative stick directions differ from a positive one by 0x80.
    uint32_t code;
    const char* value;
  } cases[] = {
      {"pressing east", [](gamepad_test::VirtualPad& p) { p.set_button(SDL_CONTROLLER_BUTTON_B, true); }, 1, "east"},
      {"pulling the left trigger fully",
       [](gamepad_test::VirtualPad& p) { p.set_trigger(kLeftTrigger, 32767); }, 0x13204, "left_trigger@50"},
      {"pushing the left stick left", [](gamepad_test::VirtualPad& p) { p.set_axis(kLeftX, -32768); }, 0x13280,
       "left_stick_left@50"},
      {"pushing the right stick up to 16384", [](gamepad_test::VirtualPad& p) { p.set_axis(kRightY, -16384); },
       0x13283, "right_stick_up@50"},
  };
  for (const auto& c : cases) {
    pads_.clear();
    // The old primary, 3, is none of the expected codes, so a capture that wrote nothing would
    // fail the check.
    gamepad_test::VirtualPad& pad = PadOnPortZero(3);
    so::BeginRebind(Kind::kGamepadButton, PAD_BUTTON_A, "A", false);
    // This frame sees the pad at rest. Without it the input would already be active at the first
    // poll and be taken as held from the start.
    Frame();
    c.act(pad);
    Frame();
    EXPECT_FALSE(so::g_rebind.active) << c.name;
    EXPECT_EQ(Mapping(0, PAD_BUTTON_A), c.code) << c.name;
    EXPECT_EQ(RuntimeConfigFile::Get().controller_buttons[0], c.value) << c.name;
    EXPECT_NE(ConfigText().find(std::string("a = \"") + c.value + "\""), std::string::npos) << c.name;
    // Frees port 0, where the next pass expects its own pad.
    disconnect(pad);
  }
}

// A gamepad user reaches the mapping buttons with ImGui's gamepad navigation;
// the prompt's own buttons must not take the press that is to be bound.
TEST_F(Rebind, AGamepadPressBindsAlsoWhileNavigatingTheOverlayWithTheGamepad) {
  ImGuiIO& io = ImGui::GetIO();
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
  io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
  gamepad_test::VirtualPad& pad = PadOnPortZero(3);
  so::BeginRebind(Kind::kGamepadButton, PAD_BUTTON_A, "A", false);
  Frame();
  Frame();
  NavPress(ImGuiNavInput_DpadRight);
  NavPress(ImGuiNavInput_DpadLeft);
  ASSERT_TRUE(so::g_rebind.active);
  // One press arrives by two routes, as the pad's A for the capture and as ImGui's Activate for
  // the focused prompt button. The result tells who took it: 0 if it was bound, 0xFFFFFFFE if
  // "Clear mapping" fired, 3 if "Cancel" did.
  pad.set_button(SDL_CONTROLLER_BUTTON_A, true);
  io.NavInputs[ImGuiNavInput_Activate] = 1.0f;
  Frame();
  io.NavInputs[ImGuiNavInput_Activate] = 0.0f;
  EXPECT_FALSE(so::g_rebind.active);
  EXPECT_EQ(Mapping(0, PAD_BUTTON_A), 0u) << "south is bound, not cleared or left as it was";
  EXPECT_EQ(RuntimeConfigFile::Get().controller_buttons[0], "south");

  // A key rebind awaits no gamepad input: the gamepad reaches "Cancel".
  RebindKeyOfA();
  NavPress(ImGuiNavInput_DpadRight);
  NavPress(ImGuiNavInput_Activate);
  EXPECT_FALSE(so::g_rebind.active);
  EXPECT_EQ(KeyButton(0, PAD_BUTTON_A), gamepad_test::kKeySpace) << "cancelled, not cleared";
}

// The first read of a controller's mappings loads its mapping file; done
// after the capture was set, that load would put the old mapping back.
TEST_F(Rebind, ACaptureOnAControllerWhoseMappingsWereNeverReadSticks) {
  // Connects directly instead of through PadOnPortZero, since that helper reads the mappings and
  // would remove the very condition under test.
  gamepad_test::VirtualPad& pad = connect();
  ASSERT_EQ(PADGetIndexForPort(0), 0);
  so::BeginRebind(Kind::kGamepadButton, PAD_BUTTON_A, "A", false);
  Frame();
  pad.set_button(SDL_CONTROLLER_BUTTON_START, true);
  Frame();
  EXPECT_FALSE(so::g_rebind.active);
  EXPECT_EQ(Mapping(0, PAD_BUTTON_A), 6u);
  // Only the start is compared: the secondary mapping was not emptied here, so the value may go on
  // with a comma and a second input.
  EXPECT_EQ(RuntimeConfigFile::Get().controller_buttons[0].value_or("").substr(0, 5), "start");
}

TEST_F(Rebind, AStickMustPassTheCentreFirst) {
  gamepad_test::VirtualPad& pad = PadOnPortZero();
  // Both the stick and the A button are down before the rebind starts. A is never released in this
  // test, so it must not be captured at any step.
  pad.set_axis(kLeftX, -20000);
  pad.set_button(SDL_CONTROLLER_BUTTON_A, true);
  so::BeginRebind(Kind::kGamepadButton, PAD_BUTTON_A, "A", false);
  Frame();
  Frame();
  EXPECT_TRUE(so::g_rebind.active) << "held at the start";
  // 12000 is below the 16384 that captures but not below the 8000 that counts as centred, so
  // returning to -20000 is still the old push. Only -7999 releases the stick; after that 16383
  // falls one short and 30000 binds.
  pad.set_axis(kLeftX, -12000);
  Frame();
  pad.set_axis(kLeftX, -20000);
  Frame();
  EXPECT_TRUE(so::g_rebind.active) << "not back below 8000 yet";
  pad.set_axis(kLeftX, -7999);
  Frame();
  pad.set_axis(kLeftX, 16383);
  Frame();
  EXPECT_TRUE(so::g_rebind.active) << "short of 16384";
  pad.set_axis(kLeftX, 30000);
  Frame();
  EXPECT_FALSE(so::g_rebind.active);
  EXPECT_EQ(Mapping(0, PAD_BUTTON_A), 0x13200u) << "the positive direction";
}

TEST_F(Rebind, ASecondaryCaptureKeepsThePrimaryInTheValue) {
  gamepad_test::VirtualPad& pad = PadOnPortZero(0x11E04);
  so::BeginRebind(Kind::kGamepadButton, PAD_BUTTON_A, "A", true);
  Frame();
  pad.set_button(SDL_CONTROLLER_BUTTON_Y, true);
  Frame();
  // The secondary capture must leave the primary's code alone, yet the configuration value holds
  // both, primary first: 0x11E04 is "left_trigger@30" and 3 is "north".
  EXPECT_EQ(Mapping(0, PAD_BUTTON_A), 0x11E04u);
  EXPECT_EQ(Mapping(0, PAD_BUTTON_A, true), 3u);
  EXPECT_EQ(RuntimeConfigFile::Get().controller_buttons[0], "left_trigger@30,north");
}

TEST_F(Rebind, TheTimeOutDisablesAGamepadMapping) {
  PadOnPortZero(0);
  so::BeginRebind(Kind::kGamepadButton, PAD_BUTTON_A, "A", false);
  Frame();
  Now() += seconds(10);
  Frame();
  EXPECT_FALSE(so::g_rebind.active);
  // Disabled is a value of its own, different from the 0xFFFFFFFF that PadOnPortZero uses for an
  // empty secondary.
  EXPECT_EQ(Mapping(0, PAD_BUTTON_A), 0xFFFFFFFEu);
  EXPECT_EQ(RuntimeConfigFile::Get().controller_buttons[0], "disabled");
}

TEST_F(Rebind, AReplacedGamepadIsLeftAsItWas) {
  const std::optional<std::string> valueBefore = RuntimeConfigFile::Get().controller_buttons[0];
  gamepad_test::VirtualPad& first = PadOnPortZero(0);
  so::BeginRebind(Kind::kGamepadButton, PAD_BUTTON_A, "A", false);
  Frame();
  disconnect(first);
  Frame();
  EXPECT_TRUE(so::g_rebind.active) << "nothing to poll";
  gamepad_test::VirtualPad& second = PadOnPortZero(0);
  // The new pad takes over port 0, so the port alone cannot tell the two apart; the ids must
  // differ for the test to mean anything.
  ASSERT_NE(second.id(), first.id());
  second.set_button(SDL_CONTROLLER_BUTTON_B, true);
  Frame();
  EXPECT_TRUE(so::g_rebind.active) << "the new pad is not polled";
  // Completes by hand with the code for east. The rebind ends, but since its pad is gone neither
  // the new pad's mapping nor the configuration value may change.
  so::CompleteRebind(1);
  EXPECT_FALSE(so::g_rebind.active);
  EXPECT_EQ(Mapping(0, PAD_BUTTON_A), 0u);
  EXPECT_EQ(RuntimeConfigFile::Get().controller_buttons[0], valueBefore);

  // Started on a port without a controller: the time-out changes nothing.
  so::g_controllerPort = 3;
  // The second pad is still on port 0, so a time-out that fell back to another controller would
  // show up in the configuration value.
  so::BeginRebind(Kind::kGamepadButton, PAD_BUTTON_A, "A", false);
  EXPECT_FALSE(so::g_rebind.hasGamepad);
  Frame();
  Now() += seconds(11);
  Frame();
  EXPECT_FALSE(so::g_rebind.active);
  EXPECT_EQ(RuntimeConfigFile::Get().controller_buttons[0], valueBefore);
}

TEST_F(Rebind, ANewRebindReplacesTheRunningOne) {
  UseKeyboard();
  so::BeginRebind(Kind::kKeyboardButton, PAD_BUTTON_A, "A", false);
  Frame();
  so::BeginRebind(Kind::kKeyboardButton, PAD_BUTTON_B, "B", false);
  Frame();
  input_->press_now({gamepad_test::kKeyD});
  Frame();
  EXPECT_EQ(KeyButton(0, PAD_BUTTON_B), gamepad_test::kKeyD);
  // Only the later rebind may receive the key; the first one is dropped without being completed.
  EXPECT_NE(KeyButton(0, PAD_BUTTON_A), gamepad_test::kKeyD);
}

TEST_F(Rebind, ClearingValuesByKind) {
  EXPECT_EQ(so::RebindClearingValue(Kind::kGamepadButton), 0xFFFFFFFEu);
  for (Kind kind : {Kind::kKeyboardButton, Kind::kKeyboardAxis, Kind::kMuteShortcut}) {
    EXPECT_EQ(so::RebindClearingValue(kind), 0xFFFFFFFFu);
  }
  // The event handler's Backspace on a mute rebind: no mute key.
  so::BeginRebind(Kind::kMuteShortcut, 0, "Mute shortcut", false);
  // The clearing value 0xFFFFFFFF becomes -1 once stored as a signed key, the same number that
  // KeyBindingName calls "Unmapped".
  so::CompleteRebind(so::RebindClearingValue(Kind::kMuteShortcut));
  EXPECT_EQ(so::g_muteHotkey, -1);
  EXPECT_EQ(RuntimeConfigFile::Get().mute_key, -1);
}

TEST_F(Rebind, KeyBindingNames) {
  // The last two cases lie just outside the known ranges: -7 is one below the last mouse button,
  // and 512 is SDL's scancode count, one past the largest index.
  const struct {
    int32_t key;
    const char* name;
  } cases[] = {{-6, "Mouse side 2"}, {-5, "Mouse side 1"}, {-4, "Mouse right"}, {-3, "Mouse middle"},
               {-2, "Mouse left"},   {-1, "Unmapped"},     {4, "A"},            {41, "Escape"},
               {-7, "Unknown"},      {512, "Unknown"}};
  for (const auto& c : cases) EXPECT_EQ(so::KeyBindingName(c.key), c.name) << c.key;
}

TEST_F(Rebind, TheBindingButtonStartsARebindOfItsKind) {
  so::g_controllerPort = 1;
  // Draws the binding's button and the prompt in the same frame, so that a click on the first can
  // bring up the second.
  const auto draw = [] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::Begin("Audio");
    so::DrawKeyBinding("Mute shortcut", 49, Kind::kMuteShortcut, 0, 120.0f);
    ImGui::End();
    so::DrawRebindPrompt();
  };
  const auto frame = [&draw] {
    ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    draw();
    ImGui::Render();
  };
  frame();
  frame();
  ImGuiWindow* window = ImGui::FindWindowByName("Audio");
  // ImGui hashes the whole string, including the part after "##" that it does not show, so the id
  // depends on the name of the bound key and is built from the same name here.
  const ImGuiID button = window->GetIDNoKeepAlive((so::KeyBindingName(49) + "##binding").c_str());
  // Aims 60 pixels in from the content edge, half the width of 120 passed to DrawKeyBinding, and a
  // little below the title bar. The assertion on HoveredId proves the aim before the click.
  ImGui::GetIO().MousePos = ImVec2(window->Pos.x + ImGui::GetStyle().WindowPadding.x + 60.0f,
                                   window->Pos.y + window->TitleBarHeight() + ImGui::GetStyle().WindowPadding.y + 4.0f);
  frame();
  ASSERT_EQ(ImGui::GetCurrentContext()->HoveredId, button);
  ImGui::GetIO().MouseDown[0] = true;
  frame();
  ImGui::GetIO().MouseDown[0] = false;
  frame();
  EXPECT_TRUE(so::g_rebind.active);
  EXPECT_EQ(so::g_rebind.kind, Kind::kMuteShortcut);
  EXPECT_EQ(so::g_rebind.label, "Mute shortcut");
  EXPECT_EQ(so::g_rebind.port, 1);
  EXPECT_FALSE(so::g_rebind.secondary);
  frame();
  EXPECT_TRUE(PromptShown());
}

}  // namespace
