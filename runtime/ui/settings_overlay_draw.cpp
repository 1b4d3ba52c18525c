// The overlay's frame: display-mode follow-up, cursor auto-hide, the corner
// windows, and while F10 has opened it the dimmed backdrop, the hint window
// and the menu bar whose menus are the settings pages; the quit dialog; the
// mapping wizard and the input block. Every control applies its change at
// once and writes its key to "Config.toml".
#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "easel/gfx/pipeline_cache.h"
#include "easel/gx/extensions.h"
#include "runtime/audio/audio_backend.h"
#include "runtime/audio/dsp_mailbox.h"
#include "runtime/audio/music_attenuation.h"
#include "runtime/config/runtime_config_file.h"
#include "runtime/config/runtime_game_graphics_options.h"
#include "runtime/cpu/process_exit.h"
#include "runtime/input/controller_mapping_wizard.h"
#include "runtime/input/wii_remote_input.h"
#include "runtime/ui/controller_mappings.h"
#include "runtime/ui/controller_settings_page.h"
#include "runtime/ui/lan_play_page.h"
#include "runtime/ui/netplay_ui.h"
#include "runtime/ui/rebinding.h"
#include "runtime/ui/settings_overlay.h"
#include "runtime/ui/settings_overlay_draw.h"
#include "runtime/ui/settings_overlay_side_windows.h"
#include "runtime/ui/settings_overlay_state.h"
#include "runtime/ui/startup_screen.h"
#include "runtime/video/display_settings.h"

namespace settings_overlay {

namespace {

// The comparison in UpdateCursor is a strict "greater than", so on a nanosecond clock the cursor
// counts as idle from exactly 5,000,000,000 ns, five full seconds, after the last mouse event.
constexpr std::chrono::nanoseconds kCursorIdleAfter{4'999'999'999};
// ImGui's default packing puts alpha in the top byte: 0x46 is 70 of 255, so the game picture is
// darkened by about 27 percent and stays visible.
constexpr ImU32 kBackdropColour = 0x46000000;
// Far below the smallest gap between two presets (0.25), so a scale can match one row at most.
constexpr float kScaleTolerance = 0.001f;
// Doubles as the popup's ImGui identifier: IsPopupOpen, OpenPopup and BeginPopupModal must all get
// the same string, or the dialog is opened under one name and looked for under another.
constexpr char kExitPopup[] = "Exit";
// NoMouseInputs lets clicks pass through the hint, and NoFocusOnAppearing with NoNav keeps it from
// taking the focus away from an open menu.
constexpr ImGuiWindowFlags kHintWindowFlags =
    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar |
    ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
    ImGuiWindowFlags_NoMouseInputs | ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;

// The combo's index is passed to SetDisplayModeNow as the mode itself, so the order must follow
// the display mode numbers.
constexpr std::array<const char*, 3> kDisplayModes = {"Windowed", "Borderless fullscreen", "Exclusive fullscreen"};
// Indexed by the interpolation mode, in step with kFrameInterpolationTargetFps: an entry added or
// moved here needs the same change there.
constexpr std::array<const char*, 3> kFrameInterpolationLabels = {"Off", "120 FPS", "180 FPS"};
// Indexed by the number easel_get_backend returns, so the order has to stay that of the renderer's
// backend values.
constexpr std::array<const char*, 9> kBackendNames = {"Automatic", "Direct3D 11", "Direct3D 12",
                                                      "Metal",     "Vulkan",      "OpenGL",
                                                      "OpenGL ES", "WebGPU",      "Null"};

bool NearScale(float scale, float preset) { return std::fabs(scale - preset) <= kScaleTolerance; }

// The range check comes before the index, so a backend number without a name here reads "Unknown"
// instead of running past the table.
const char* BackendName(int32_t backend) {
  if (backend < 0 || backend >= static_cast<int32_t>(kBackendNames.size())) return "Unknown";
  return kBackendNames[static_cast<size_t>(backend)];
}

void ShowCursor(bool shown) {
  if (g_overlayServices.showCursor != nullptr) {
    g_overlayServices.showCursor(shown);
  } else {
    SDL_ShowCursor(shown ? SDL_ENABLE : SDL_DISABLE);
  }
}

// The ImGui flag has to change together with the cursor: without NoMouseCursorChange, ImGui's
// platform backend may set the cursor again on a later frame and bring it back. g_cursorHidden
// records the state, so UpdateCursor calls this on changes only.
void SetCursorHidden(bool hidden) {
  ImGuiIO& io = ImGui::GetIO();
  if (hidden) {
    io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
  } else {
    io.ConfigFlags &= ~ImGuiConfigFlags_NoMouseCursorChange;
  }
  ShowCursor(!hidden);
  g_cursorHidden = hidden;
}

// Catches mode changes that did not come through the overlay's own controls by comparing the
// renderer's mode with the last one seen. The early return limits the settings write to frames
// where the mode changed.
void FollowDisplayMode() {
  const int32_t mode = DisplayModeNow();
  if (mode == g_displayMode) return;
  // Stored even when the mode has no config name, so that such a mode is not handled again on
  // every frame.
  g_displayMode = mode;
  const std::string_view name = DisplayModeConfigName(mode);
  if (!name.empty()) RuntimeConfigFile::SetDisplayMode(name);
}

// With the menu bar open the cursor is always shown, but the idle time keeps running. Closing the
// bar by key after more than five seconds without mouse movement therefore hides the cursor on the
// next frame.
void UpdateCursor() {
  if (g_topBarVisible) {
    if (g_cursorHidden) SetCursorHidden(false);
    return;
  }
  const bool idle = Now() - g_lastMouseActivity > kCursorIdleAfter;
  if (idle != g_cursorHidden) SetCursorHidden(idle);
}

// The backdrop goes to the background draw list, which lies behind every ImGui window, so it dims
// the game but not the menus. The hint is anchored by its top centre, 10 pixels below a menu bar
// one frame height tall.
void DrawBackdropAndHint() {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::GetBackgroundDrawList()->AddRectFilled(
      viewport->Pos, ImVec2(viewport->Pos.x + viewport->Size.x, viewport->Pos.y + viewport->Size.y),
      kBackdropColour);
  ImGui::SetNextWindowPos(
      ImVec2(viewport->Pos.x + viewport->Size.x * 0.5f, viewport->Pos.y + ImGui::GetFrameHeight() + 10.0f),
      ImGuiCond_Always, ImVec2(0.5f, 0.0f));
  ImGui::SetNextWindowBgAlpha(0.55f);
  if (ImGui::Begin("Settings input hint", nullptr, kHintWindowFlags)) {
    for (const char* line : {"Settings open - game controls disabled.", "Press F10 to return to the game."}) {
      const float width = ImGui::GetWindowSize().x;
      // Centres the line within the window: at width 300, a text of 200 starts at 50. The window
      // sizes itself from earlier content and can still be narrower than the text when it first
      // appears; the lower bound then keeps the line from starting left of the window.
      ImGui::SetCursorPosX(std::max(0.0f, (width - ImGui::CalcTextSize(line).x) * 0.5f));
      ImGui::TextUnformatted(line);
    }
  }
  ImGui::End();
}

// The menu title names the first row within tolerance of the current scale, or "Custom" when a
// scale from the settings file fits no preset.
void DrawResolutionMenu() {
  const char* current = "Custom";
  for (const ResolutionRow& row : kResolutions) {
    if (NearScale(g_resolutionScale, row.scale)) {
      current = row.label;
      break;
    }
  }
  const std::string label = std::string("Resolution: ") + current;
  if (!ImGui::BeginMenu(label.c_str())) return;
  const bool interpolating = g_frameInterpolationMode == 1 || g_frameInterpolationMode == 2;
  for (const ResolutionRow& row : kResolutions) {
    // Exact comparison is fine here, as 6 and 8 are table constants that a float holds exactly.
    // The rows are greyed out, not dropped, so a current scale among them still shows its tick.
    const bool excluded = interpolating && (row.scale == 6.0f || row.scale == 8.0f);
    if (ImGui::MenuItem(row.label, nullptr, NearScale(g_resolutionScale, row.scale), !excluded)) {
      SetRenderScale(row.scale);
    }
  }
  ImGui::Separator();
  uint32_t width = 0;
  uint32_t height = 0;
  // Shows the real picture size in pixels, which the label cannot tell for "Auto" or a custom
  // scale.
  EaselGetPictureSize(&width, &height);
  ImGui::TextDisabled("Rendering %ux%u", width, height);
  ImGui::EndMenu();
}

// Reads the aspect from the display settings, not from an overlay variable, so the tick follows
// requests made elsewhere too. The range check guards the table index; a value outside 0 to 3 is
// titled "Custom" and ticks no row.
void DrawAspectMenu() {
  const int32_t aspect = DisplaySettings::Current().aspect;
  const bool known = aspect >= 0 && aspect < static_cast<int32_t>(kAspects.size());
  const std::string label = std::string("Aspect: ") + (known ? kAspects[static_cast<size_t>(aspect)].label : "Custom");
  if (!ImGui::BeginMenu(label.c_str())) return;
  for (const AspectRow& row : kAspects) {
    if (ImGui::MenuItem(row.label, nullptr, aspect == row.aspect)) SetAspect(row.aspect);
  }
  // Compares widescreen or not, not the exact aspect. With the game in 4:3, choosing 16:9 gives
  // true against false and shows the note; with the game in widescreen, going from 16:9 to "Fill
  // Window" gives true on both sides and shows nothing.
  if ((aspect != 0) != DisplaySettings::GameWidescreen()) {
    ImGui::Separator();
    ImGui::TextDisabled("Switching between 4:3 and widescreen takes effect after a restart.");
  }
  ImGui::EndMenu();
}

// The mode must be 0 to 2, because it indexes the rate table unchecked; the combo's loop
// guarantees that. The new rate goes to the renderer before exclusive full-screen is requested
// again, since that request picks its display mode by the rate.
void ChooseFrameInterpolation(int32_t mode) {
  g_frameInterpolationMode = mode;
  const uint32_t fps = kFrameInterpolationTargetFps[static_cast<size_t>(mode)];
  easel_set_frame_interpolation_fps(fps);
  RuntimeConfigFile::SetFrameInterpolationFps(fps);
  ApplyInterpolationResolutionRule();
  // Exclusive full-screen picks its display mode for the output rate.
  if (DisplayModeNow() == EASEL_DISPLAY_EXCLUSIVE) SetDisplayModeNow(EASEL_DISPLAY_EXCLUSIVE);
}

void DrawGraphicsMenu() {
  if (!ImGui::BeginMenu("Graphics")) return;
  g_displayMode = DisplayModeNow();

  bool bloomDisabled = (g_disabledPostProcessingPaths & kBloomPathBit) != 0;
  if (ImGui::Checkbox("Disable bloom", &bloomDisabled)) {
    // Only the bloom bit changes; other bits of the saved mask are kept, so paths disabled through
    // the settings file stay disabled.
    g_disabledPostProcessingPaths =
        bloomDisabled ? (g_disabledPostProcessingPaths | kBloomPathBit) : (g_disabledPostProcessingPaths & ~kBloomPathBit);
    RuntimeGameGraphicsOptions::SetDisabledPostProcessingPaths(g_disabledPostProcessingPaths);
    RuntimeConfigFile::SetDisabledPostProcessingPaths(g_disabledPostProcessingPaths);
  }
  ImGui::TextDisabled("Applied when the next scene renderer is created.");
  ImGui::Separator();

  // The clamp keeps the combo on one of its three labels if the renderer reports a mode outside
  // them; g_displayMode itself is left as it is.
  int32_t chosen = std::clamp(g_displayMode, 0, 2);
  if (ImGui::Combo("Display mode", &chosen, kDisplayModes.data(), static_cast<int>(kDisplayModes.size()))) {
    SetDisplayModeNow(chosen);
    // The request can be refused, so the mode is read back. Keeping the result in g_displayMode
    // also stops FollowDisplayMode from taking this switch for an outside change on the next frame
    // and handling it again.
    const int32_t inForce = DisplayModeNow();
    g_displayMode = inForce;
    // A refused mode is never written: the file names what is in force.
    if (inForce == chosen) RuntimeConfigFile::SetDisplayMode(DisplayModeConfigName(chosen));
  }
  if (g_displayMode == EASEL_DISPLAY_EXCLUSIVE) {
    ImGui::TextDisabled(
        "Requests the closest native-resolution display mode to the output frame rate (60 Hz, or the frame "
        "interpolation target).");
  }

  // Clamped because the value indexes the label table directly.
  const int32_t mode = std::clamp(g_frameInterpolationMode, 0, 2);
  if (ImGui::BeginCombo("Frame interpolation (experimental)", kFrameInterpolationLabels[static_cast<size_t>(mode)])) {
    for (int32_t entry = 0; entry < static_cast<int32_t>(kFrameInterpolationLabels.size()); ++entry) {
      const bool selected = entry == mode;
      // Choosing the current entry still applies and writes it again.
      if (ImGui::Selectable(kFrameInterpolationLabels[static_cast<size_t>(entry)], selected)) {
        ChooseFrameInterpolation(entry);
      }
      if (selected) ImGui::SetItemDefaultFocus();
    }
    ImGui::EndCombo();
  }
  // Wraps the note 380 pixels from the cursor; on one line it could stretch the whole menu to its
  // width.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 380.0f);
  ImGui::TextDisabled("Frame interpolation is experimental, you might find visual artifacts");
  ImGui::PopTextWrapPos();

  if (ImGui::Checkbox("Disable copy filter", &g_disableCopyFilter)) {
    easel_set_disable_copy_filter(g_disableCopyFilter);
    WriteBooleanSetting(&RuntimeUserConfig::disable_copy_filter, "video", "disable_copy_filter", g_disableCopyFilter);
  }
  if (ImGui::Checkbox("Skip draws while shaders compile", &g_skipUnreadyPipelines)) {
    easel_set_skip_unready_pipelines(g_skipUnreadyPipelines);
    WriteBooleanSetting(&RuntimeUserConfig::skip_unready_pipelines, "video", "skip_unready_pipelines",
                        g_skipUnreadyPipelines);
  }
  // Nothing has to be applied: DrawFpsWindow reads g_showFps on each frame. It runs before the
  // menu bar in Draw, so the change shows from the next frame.
  if (ImGui::Checkbox("Show FPS", &g_showFps)) {
    WriteBooleanSetting(&RuntimeUserConfig::show_fps, "video", "show_fps", g_showFps);
  }
  ImGui::Separator();
  ImGui::Text("Graphics API: %s", BackendName(static_cast<int32_t>(easel_get_backend())));
  ImGui::EndMenu();
}

// One volume slider; the change is applied and written while it is dragged.
void VolumeSlider(const char* label, int32_t& percent, void (*apply)(float), bool (*write)(float)) {
  if (!ImGui::SliderInt(label, &percent, 0, 100, "%d%%")) return;
  // A slider also accepts a typed value after Ctrl+click, and that may lie outside its range: 250
  // becomes 100 here, so a volume of 1.0 is applied and written. A setting of 37 gives 0.37.
  percent = std::clamp(percent, 0, 100);
  const float volume = static_cast<float>(percent) * 0.01f;
  apply(volume);
  write(volume);
}

void DrawAudioMenu() {
  // The title changes with the volume and the mute state. ImGui takes only the part from "###" on
  // as the menu's identifier, so the menu stays open while the Master slider rewrites the text
  // before it.
  const std::string label = (g_audioMuted ? std::string("Audio: Muted")
                                          : "Audio: " + std::to_string(g_audioVolumePercent) + "%") +
                            "###AudioSettingsMenu";
  if (!ImGui::BeginMenu(label.c_str())) return;
  ImGui::SetNextItemWidth(220.0f);
  // SetMasterVolume belongs to an object, so a lambda without captures turns it into the plain
  // function pointer VolumeSlider takes.
  VolumeSlider(
      "Master", g_audioVolumePercent, [](float volume) { AudioBackend::Instance().SetMasterVolume(volume); },
      &RuntimeConfigFile::SetAudioVolume);
  VolumeSlider("Music", g_musicVolumePercent, &MusicAttenuation::SetMusicVolume, &RuntimeConfigFile::SetMusicVolume);
  VolumeSlider("Sound Effects", g_soundEffectsVolumePercent, &MusicAttenuation::SetSoundEffectsVolume,
               &RuntimeConfigFile::SetSoundEffectsVolume);
  VolumeSlider("UI", g_uiVolumePercent, &MusicAttenuation::SetUiVolume, &RuntimeConfigFile::SetUiVolume);
  VolumeSlider("Voices", g_voicesVolumePercent, &MusicAttenuation::SetVoicesVolume,
               &RuntimeConfigFile::SetVoicesVolume);

  if (ImGui::Checkbox("Mute", &g_audioMuted)) {
    AudioBackend::Instance().SetMuted(g_audioMuted);
    WriteBooleanSetting(&RuntimeUserConfig::muted, "audio", "muted", g_audioMuted);
  }
  ImGui::SameLine();
  constexpr char kMuteShortcut[] = "Mute shortcut";
  // Gives the key button what is left of the row once its label and the gap between them are taken
  // off, but at least 60 pixels, so a narrow menu still leaves something to click.
  const float width = ImGui::GetContentRegionAvail().x - ImGui::GetStyle().ItemInnerSpacing.x -
                      ImGui::CalcTextSize(kMuteShortcut).x;
  DrawKeyBinding(kMuteShortcut, g_muteHotkey, RebindKind::kMuteShortcut, 0, std::max(width, 60.0f));

  ImGui::Separator();
  if (ImGui::Checkbox("Mix audio on a worker thread", &g_audioMixWorker)) {
    AxDspHle::SetMixWorkerEnabled(g_audioMixWorker);
    WriteBooleanSetting(&RuntimeUserConfig::mix_worker, "audio", "mix_worker", g_audioMixWorker);
  }
  if (ImGui::IsItemHovered()) {
    ImGui::SetTooltip(
        "Runs the AX/DSP voice mix off the game thread. Turn this off if you suspect an audio problem; the mix then "
        "runs inline as it used to.");
  }

  ImGui::Separator();
  if (ImGui::Checkbox("Mute game music while external media is playing", &g_attenuateMusicWhenMediaPlays)) {
    MusicAttenuation::SetEnabled(g_attenuateMusicWhenMediaPlays);
    WriteBooleanSetting(&RuntimeUserConfig::attenuate_music_when_media_plays, "audio",
                        "attenuate_music_when_media_plays", g_attenuateMusicWhenMediaPlays);
  }
  if (g_attenuateMusicWhenMediaPlays) {
    // The order decides the text: playing media wins at once, and "Checking" stays until the media
    // controls have finished starting, so that "unavailable" is not shown too early.
    const char* status = "Checking external audio...";
    if (MusicAttenuation::IsExternalMediaPlaying()) {
      status = "External media is playing; game music is muted.";
    } else if (MusicAttenuation::IsMediaControlInitializationComplete()) {
      status = MusicAttenuation::IsMediaControlAvailable() ? "No external media is currently playing."
                                                            : "Media controls are unavailable.";
    }
    ImGui::TextDisabled("%s", status);
  }
  // The mute shortcut's rebind starts in this menu, so its prompt is drawn here as well as in the
  // controller menu.
  DrawRebindPrompt();
  ImGui::EndMenu();
}

void DrawMenuBar() {
  if (!ImGui::BeginMainMenuBar()) return;
  ImGui::TextUnformatted("Brindlecap: Vesperine");
  ImGui::Separator();
  DrawResolutionMenu();
  DrawAspectMenu();
  DrawGraphicsMenu();
  if (ImGui::BeginMenu("Controller settings")) {
    DrawControllerSettings();
    DrawRebindPrompt();
    ImGui::EndMenu();
  }
  if (ImGui::BeginMenu("LAN Play")) {
    DrawLanPlaySettings();
    ImGui::EndMenu();
  }
  DrawAudioMenu();

  const ImGuiStyle& style = ImGui::GetStyle();
  const float rightItems = ImGui::CalcTextSize("Hide (F10)").x + ImGui::CalcTextSize("X").x;
  // Right-aligns the last two items by taking their texts, paddings, spacing and an 8 pixel margin
  // off the bar's width. With a bar of 1280, texts of 80, a padding of 4 and a spacing of 8, they
  // start at 1168. The maximum in the next line keeps them from covering the menus on a narrow
  // window.
  const float x = ImGui::GetWindowWidth() - 8.0f - rightItems - 4.0f * style.FramePadding.x - style.ItemSpacing.x;
  ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), x));
  if (ImGui::MenuItem("Hide (F10)")) g_topBarVisible = false;
  // Only raises the flag; DrawQuitDialog runs later in the same Draw and opens the popup.
  if (ImGui::MenuItem("X")) g_exitPromptOpen = true;
  ImGui::EndMainMenuBar();
}

// A replacement service does the whole exit itself, controller release included, so the steps
// below it are the fallback only.
void ExitForWindowClose() {
  if (g_overlayServices.exitForWindowClose != nullptr) {
    g_overlayServices.exitForWindowClose();
    return;
  }
  // The process's own road out, so that an ending under way on another
  // thread keeps its code and what must stop first stops.
  ReleaseControllers();
  ProcessExit::Exit(0);
}

// g_exitPromptOpen decides and the popup follows it. When Escape clears the flag between frames,
// BeginPopupModal finds it false and closes the popup itself.
void DrawQuitDialog() {
  // Opens the popup only when it is not open yet; opening it again on each frame would keep
  // restarting it.
  if (g_exitPromptOpen && !ImGui::IsPopupOpen(kExitPopup)) ImGui::OpenPopup(kExitPopup);
  // The close button clears the flag, as "Cancel" does.
  if (!ImGui::BeginPopupModal(kExitPopup, &g_exitPromptOpen, ImGuiWindowFlags_AlwaysAutoResize)) return;
  ImGui::TextUnformatted("Quit the game?");
  if (ImGui::Button("Exit", ImVec2(120.0f, 0.0f))) ExitForWindowClose();
  ImGui::SameLine();
  if (ImGui::Button("Cancel", ImVec2(120.0f, 0.0f))) g_exitPromptOpen = false;
  // Must run between BeginPopupModal and EndPopup, as it closes the popup being built.
  if (!g_exitPromptOpen) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

}  // namespace

// Seeding comes first because everything below reads the setting variables. The quit dialog is
// drawn outside the menu bar's condition, so hiding the bar does not take it away.
void Draw() {
  // Only inside a frame the renderer began: ImGui aborts on a window drawn
  // outside one (a frame whose begin failed still reaches the callers).
  const ImGuiContext* context = ImGui::GetCurrentContext();
  if (context == nullptr || !context->WithinFrameScope) return;
  EnsureSeeded();
  if (g_overlayServices.waitForFrameWorker != nullptr) {
    g_overlayServices.waitForFrameWorker();
  } else {
    easel_wait_for_frame_worker();
  }
  WiiRemoteInput::Poll();
  ApplyConfiguredMappings();

  FollowDisplayMode();
  UpdateCursor();

  DrawShaderCompilationStatus();
  NetplayUi::Draw();
  // Sampled before the FPS window so the graph includes this frame, and sampled even while the
  // graph is off, so that it has a history as soon as it is switched on.
  RecordFrameTimeSample();
  DrawFpsWindow();

  if (g_topBarVisible) {
    DrawBackdropAndHint();
    DrawMenuBar();
  }
  DrawQuitDialog();

  controller_mapping_wizard::Draw();
  // Comes after the menus, the dialog and the wizard, so a bar hidden or a prompt closed in this
  // frame already counts for the input block.
  ApplyInputBlocking();
  if (StartupScreenVisible()) DrawStartupScreen();
}

}  // namespace settings_overlay
