// The settings overlay driven through real Dear ImGui frames without a
// renderer (ImGui's own draw data, never drawn), over SDL2 on its dummy
// drivers with virtual gamepads, a real "Config.toml" in the temporary home,
// and fake window, clock and renderer services. Items are found the way a
// user finds them: by moving the mouse until ImGui reports the item hovered.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/config/runtime_config_file.h"
#include "easel/gfx/pipeline_cache.h"
#include "runtime/cpu/hooks.h"
#include "runtime/ui/controller_mappings.h"
#include "runtime/ui/rebinding.h"
#include "runtime/ui/settings_overlay.h"
#include "runtime/ui/settings_overlay_state.h"
#include "runtime/video/display_settings.h"
#include "tests/config/config_test_support.h"
#include "tests/easel/input/gamepad_test_support.h"
#include "tests/support/imgui_headless.h"

namespace overlay_test {

namespace so = settings_overlay;

// A user's file: the defaults plus a key and a comment the program does not
// know, which every write must keep.
inline std::string BaseConfigText() {
  return std::string(RuntimeConfigFile::DefaultConfigText()) +
         "\n# the user's own note\n[my_tools]\nfavourite = \"kept\"\n";
}

// The fake services' state, one per process (the table holds plain
// function pointers).
struct Fakes {
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  int32_t displayMode = EASEL_DISPLAY_BORDERLESS;  // what an unset display_mode asks for
  std::set<int32_t> refusedModes;  // requests of these leave the mode as it is
  std::vector<int32_t> modeRequests;
  std::vector<bool> cursorCalls;  // true: shown
  std::vector<uint32_t> sleeps;
  uint32_t waits = 0;
  EaselPresentTiming timing{};
  uint32_t queuedPipelines = 0;
  uint32_t exits = 0;
};

inline Fakes& TheFakes() {
  static Fakes fakes;
  return fakes;
}

inline so::OverlayServices FakeServices() {
  so::OverlayServices services;
  services.now = [] { return TheFakes().now; };
  services.sleepMilliseconds = [](uint32_t ms) { TheFakes().sleeps.push_back(ms); };
  services.setDisplayMode = [](int32_t mode) {
    TheFakes().modeRequests.push_back(mode);
    if (TheFakes().refusedModes.count(mode) == 0) TheFakes().displayMode = mode;
  };
  services.displayMode = [] { return TheFakes().displayMode; };
  services.showCursor = [](bool shown) { TheFakes().cursorCalls.push_back(shown); };
  services.waitForFrameWorker = [] { ++TheFakes().waits; };
  services.presentTiming = [](EaselPresentTiming* timing) { *timing = TheFakes().timing; };
  services.queuedPipelineCount = [] { return TheFakes().queuedPipelines; };
  services.exitForWindowClose = [] { ++TheFakes().exits; };
  return services;
}

// SDL key-down (or up) of a scancode, as one EaselEvent record.
inline EaselEvent Key(int32_t scancode, bool repeat = false, uint32_t type = SDL_KEYDOWN) {
  EaselEvent event{};
  event.type = EASEL_EVENT_SDL;
  event.sdl.type = type;
  event.sdl.key.type = type;
  event.sdl.key.repeat = repeat ? 1 : 0;
  event.sdl.key.keysym.scancode = static_cast<SDL_Scancode>(scancode);
  return event;
}

inline EaselEvent SdlOfType(uint32_t type) {
  EaselEvent event{};
  event.type = EASEL_EVENT_SDL;
  event.sdl.type = type;
  return event;
}

inline EaselEvent OfType(uint32_t type) {
  EaselEvent event{};
  event.type = type;
  return event;
}

class OverlayTest : public gamepad_test::GamepadTest {
 protected:
  void SetUp() override {
    GamepadTest::SetUp();
    file_ = RuntimeConfigFile::ResolveConfigPath();
    config_test::WriteFile(file_, BaseConfigText());
    RuntimeConfigFile::ReloadForTesting();
    TheFakes() = Fakes{};
    DisplaySettingsTesting::Reset();
    so::ResetInteractionStateForTesting();
    so::SeedSettings(RuntimeUserConfig{});
    so::g_rebind = {};
    so::ForgetConfiguredControllers();

    test_support::CreateHeadlessImGuiContext();
    input_ = std::make_unique<gamepad_test::FakeInput>();
  }
  void TearDown() override {
    input_.reset();
    ImGui::DestroyContext();
    so::g_rebind = {};
    GamepadTest::TearDown();
  }

  // One overlay frame, as the renderer runs it.
  void Frame(float deltaSeconds = 1.0f / 60.0f) {
    ImGui::GetIO().DeltaTime = deltaSeconds;
    ImGui::NewFrame();
    so::Draw();
    ImGui::Render();
  }

  // The texts one frame draws, read back from its draw data: every glyph
  // quad is looked up in the font atlas by its texture coordinates, a gap of
  // whole advances is spaces and a new baseline a new line. Two frames: a
  // window that appears, or whose text grows, takes one to fit its size.
  std::string FrameText(float deltaSeconds = 1.0f / 60.0f) {
    Frame(deltaSeconds);
    Frame(deltaSeconds);
    return DrawnText();
  }
  static std::string DrawnText() {
    const ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
    const ImFontGlyph* space = font->FindGlyphNoFallback(' ');
    std::string text;
    const ImDrawData* data = ImGui::GetDrawData();
    if (data == nullptr) return text;
    for (int list = 0; list < data->CmdListsCount; ++list) {
      const ImVector<ImDrawVert>& vertices = data->CmdLists[list]->VtxBuffer;
      bool first = true;
      float lineY = 0.0f;
      float nextX = 0.0f;  // where the glyph after the last one would start
      for (int i = 0; i + 3 < vertices.Size;) {
        const ImFontGlyph* glyph = GlyphAt(font, vertices[i], vertices[i + 2]);
        if (glyph == nullptr) {
          ++i;
          continue;
        }
        const float scale = (vertices[i + 2].pos.y - vertices[i].pos.y) / (glyph->Y1 - glyph->Y0);
        const float originX = vertices[i].pos.x - glyph->X0 * scale;
        const float originY = vertices[i].pos.y - glyph->Y0 * scale;
        if (!first && std::fabs(originY - lineY) > 1.0f) {
          text += '\n';
        } else if (!first && space != nullptr) {
          const float gap = (originX - nextX) / (space->AdvanceX * scale);
          for (int n = 0; n < static_cast<int>(gap + 0.5f); ++n) text += ' ';
        }
        text += static_cast<char>(glyph->Codepoint);
        first = false;
        lineY = originY;
        nextX = originX + glyph->AdvanceX * scale;
        i += 4;
      }
      if (!first) text += '\n';
    }
    return text;
  }
  static const ImFontGlyph* GlyphAt(const ImFont* font, const ImDrawVert& topLeft, const ImDrawVert& bottomRight) {
    for (const ImFontGlyph& glyph : font->Glyphs) {
      if (glyph.Visible && glyph.U0 == topLeft.uv.x && glyph.V0 == topLeft.uv.y && glyph.U1 == bottomRight.uv.x &&
          glyph.V1 == bottomRight.uv.y) {
        return &glyph;
      }
    }
    return nullptr;
  }

  void Events(std::initializer_list<EaselEvent> records) {
    std::vector<EaselEvent> events(records);
    events.push_back(EaselEvent{});
    so::HandleEvents(events.data());
  }

  static ImGuiWindow* Window(const char* name) {
    ImGuiWindow* window = ImGui::FindWindowByName(name);
    return window != nullptr && window->Active ? window : nullptr;
  }

  // The identity of an item of the main menu bar (its items live under the
  // "##menubar" scope of the bar's window).
  static ImGuiID MenuBarItemId(const char* label) {
    ImGuiWindow* bar = ImGui::FindWindowByName("##MainMenuBar");
    if (bar == nullptr) return 0;
    const ImGuiID scope = ImHashStr("##menubar", 0, bar->ID);
    return ImHashStr(label, 0, scope);
  }
  static ImGuiID ItemId(const char* windowName, const char* label) {
    ImGuiWindow* window = ImGui::FindWindowByName(windowName);
    return window != nullptr ? window->GetIDNoKeepAlive(label) : 0;
  }
  // An entry of ImGui::Combo's list, which scopes each entry by its index.
  static ImGuiID ComboEntryId(const char* windowName, int index, const char* label) {
    ImGuiWindow* window = ImGui::FindWindowByName(windowName);
    if (window == nullptr) return 0;
    return ImHashStr(label, 0, ImHashData(&index, sizeof index, window->ID));
  }

  // Moves the mouse over the window until the item is hovered; false when
  // no position hovers it.
  bool HoverItem(const char* windowName, ImGuiID id) {
    for (int pass = 0; pass < 2; ++pass) {
      ImGuiWindow* window = Window(windowName);
      if (window == nullptr) {
        Frame();
        continue;
      }
      const ImRect rect = window->Rect();
      // A bar's items are narrow; a list's span its width.
      const float xStep = rect.GetHeight() < 40.0f ? 5.0f : 24.0f;
      for (float y = rect.Min.y + 2.0f; y < rect.Max.y; y += 4.0f) {
        for (float x = rect.Min.x + 4.0f; x < rect.Max.x; x += xStep) {
          ImGui::GetIO().MousePos = ImVec2(x, y);
          Frame();
          if (ImGui::GetCurrentContext()->HoveredId == id) return true;
          if (Window(windowName) == nullptr) break;
        }
      }
    }
    return false;
  }
  // Presses and releases the left button where the mouse is.
  void ClickHere() {
    ImGui::GetIO().MouseDown[0] = true;
    Frame();
    ImGui::GetIO().MouseDown[0] = false;
    Frame();
  }
  bool Click(const char* windowName, ImGuiID id) {
    if (!HoverItem(windowName, id)) return false;
    ClickHere();
    return true;
  }
  // Opens a menu of the menu bar (the bar must show).
  bool OpenMenu(const char* label) {
    if (!Click("##MainMenuBar", MenuBarItemId(label))) return false;
    Frame();
    return Window("##Menu_00") != nullptr;
  }
  bool ClickInMenu(const char* label) { return Click("##Menu_00", ItemId("##Menu_00", label)); }

  std::string ConfigText() const { return config_test::ReadFile(file_); }
  // The one line of a key in the file ("" when none).
  std::string KeyLine(const std::string& key) const {
    std::istringstream lines(ConfigText());
    std::string found;
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind(key + " =", 0) == 0) found = line;
    }
    return found;
  }
  bool KeepsUserLines() const {
    const std::string text = ConfigText();
    return text.find("# the user's own note\n[my_tools]\nfavourite = \"kept\"") != std::string::npos;
  }

  std::filesystem::path file_;
  std::unique_ptr<gamepad_test::FakeInput> input_;
  runtime_hooks::ScopedHooks<so::OverlayServices> services_{so::g_overlayServices, FakeServices()};
};

}  // namespace overlay_test
