// The start-up screen (see startup_screen.h). The scene lives in layout
// space, the game picture's own coordinates (origin at the screen centre,
// y up, 456 units high), so the sign and its texts keep their place in the
// picture whatever the window's shape; sky, dots, clouds and hills fill the
// whole window instead.
#include "runtime/ui/startup_screen.h"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>

#include "easel/easel.h"
#include "runtime/config/runtime_config_file.h"
#include "runtime/ui/layout_draw.h"
#include "runtime/ui/layout_font.h"
#include "runtime/ui/layout_texture.h"

namespace settings_overlay {
namespace {

using GameLayout::Font;
using GameLayout::View;

// One twelfth of a turn in radians: the twelve outline copies at multiples of it close the circle
// (12 * 0.5236 = 6.283).
constexpr float kStep30Degrees = 0.5236f;
// Texts wider than this many layout units are shrunk to it.
constexpr float kFitWidth = 470.0f;
// Two colour orders meet here. DrawTextA takes red first and alpha last, while the ImDrawList
// calls take ImGui's alpha, blue, green, red, so a value cannot be moved from one kind of call to
// the other unchanged.
constexpr uint32_t kOutlineColour = 0x18120CFF;  // 0xRRGGBBAA, as DrawTextA takes it

// The window is a backdrop: it takes no mouse input or navigation, does not come forward when
// focused, and leaves nothing in ImGui's saved settings.
constexpr ImGuiWindowFlags kWindowFlags =
    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
    ImGuiWindowFlags_NoMouseInputs | ImGuiWindowFlags_NoFocusOnAppearing |
    ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNav;

constexpr const char* kTitle = "BRINDLECAP: RE-QUORVED";
constexpr const char* kAuthor = "Made by Orvelt";
constexpr const char* kCredit =
    "Brindlecap: Vesperine - a Brindlecap! Gloamhollow PC recomp. Built on Ferrowick's code.";
constexpr const char* kHotkeys = "F10 = settings menu   F11 = fullscreen / window";
constexpr const char* kPrompt = "Press A or 2 to start!";

// A picture of the screen; texture 0 when it could not be loaded.
struct Sprite {
  uint64_t texture = 0;
  // Size in the picture's own pixels. DrawSprite uses only the ratio of the two; the size on
  // screen comes from its caller.
  float width = 0;
  float height = 0;
};

struct ScreenState {
  std::string fontName = kStartupFontName;
  // Set before the load is tried, so a font that fails to load is not asked for again on each
  // frame.
  bool fontRequested = false;
  std::shared_ptr<Font> font;
  std::unordered_map<std::string, Sprite> sprites;

  ScreenState() { sprites.max_load_factor(1.0f); }
};

// Built at the first call and not during static initialisation; it then lives until exit.
ScreenState& State() {
  static ScreenState state;
  return state;
}

// Looks a picture up, loading it on first use. A failed load is kept too,
// so a missing file is looked for (and reported) once.
const Sprite& FindSprite(const std::string& name) {
  // The empty entry goes in before the load, so each early return below leaves a texture of 0
  // behind as the record of the failure. References into an unordered_map survive later
  // insertions, so the returned one stays good until the map is cleared.
  auto [entry, inserted] = State().sprites.try_emplace(name);
  if (!inserted) return entry->second;
  // The title's pictures sit in "startup" beside it, relative to the working
  // directory the program was started in.
  const std::string path = "startup/" + name + ".png";
  int width = 0;
  int height = 0;
  uint8_t* pixels = easel_load_png_rgba(path.c_str(), &width, &height);
  // The size is checked as well as the pointer. free accepts null, so one call serves both kinds
  // of failure.
  if (pixels == nullptr || width <= 0 || height <= 0) {
    std::free(pixels);
    std::fprintf(stderr, "[runtime] startup: the picture %s is missing or not a readable PNG file; it is left out\n",
                 path.c_str());
    return entry->second;
  }
  const uint64_t texture =
      GameLayout::UploadTexture(static_cast<uint32_t>(width), static_cast<uint32_t>(height), pixels);
  // The pixel buffer belongs to this function and ends here, on the failed upload's path too.
  std::free(pixels);
  if (texture == 0) {
    std::fprintf(stderr, "[runtime] startup: the picture %s could not be made a texture; it is left out\n",
                 path.c_str());
  }
  entry->second = Sprite{texture, static_cast<float>(width), static_cast<float>(height)};
  return entry->second;
}

// The screen's lines as the title's font draws them, converted once.
struct Lines {
  std::u16string title = GameLayout::Utf16(kTitle);
  std::u16string author = GameLayout::Utf16(kAuthor);
  std::u16string credit = GameLayout::Utf16(kCredit);
  std::u16string hotkeys = GameLayout::Utf16(kHotkeys);
  std::u16string prompt = GameLayout::Utf16(kPrompt);
};

// Converted to UTF-16 at the first call and reused, so drawing a frame does no conversion.
const Lines& ScreenLines() {
  static const Lines lines;
  return lines;
}

ImTextureID TextureId(uint64_t handle) { return reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(handle)); }

// What one frame's drawing shares: the list, layout space, the font and the
// sign's bob.
struct Scene {
  ImDrawList* list = nullptr;
  View view;
  const Font* font = nullptr;
  float bob = 0;

  // Layout units to screen pixels, with y turned over because layout y points up. With the view's
  // centre at (800, 450) and scale 2, the point (10, 20) lands on (820, 410).
  ImVec2 Map(float x, float y) const { return ImVec2(view.x + x * view.scale, view.y - y * view.scale); }

  // The size at which the text's widest line is at most kFitWidth units.
  float Fitted(const std::u16string& text, float size) const {
    // Takes the width to grow in proportion to the size: a text 940 units wide at size 40 comes
    // back as 40 * 470 / 940 = 20. Narrower texts keep their size; nothing is enlarged.
    const float width = GameLayout::MeasureText(font, text, size);
    return width > kFitWidth ? size * kFitWidth / width : size;
  }

  // Text centred on (x, y) over twelve copies in the outline colour around it.
  void OutlinedAt(const std::u16string& text, float x, float y, float size, float radius, uint32_t outline,
                  uint32_t top, uint32_t bottom) const {
    // The copies stand at 0, 30, ... 330 degrees and must be drawn before the face, which would
    // otherwise be covered by them.
    for (int k = 0; k < 12; ++k) {
      const float angle = static_cast<float>(k) * kStep30Degrees;
      GameLayout::DrawTextA(list, view, font, text, x + radius * std::cos(angle), y + radius * std::sin(angle), size,
                            outline, outline, 1.0f, 1, 1);
    }
    GameLayout::DrawTextA(list, view, font, text, x, y, size, top, bottom, 1.0f, 1, 1);
  }

  // The sign's outlined lines: centred on the sign, riding its bob.
  void OutlinedText(const std::u16string& text, float y, float size, uint32_t top, uint32_t bottom) const {
    // The font is dereferenced only after FontReady has accepted it. If either test fails, the
    // size passes through unfitted.
    if (GameLayout::FontReady(font) && font->width != 0) size = Fitted(text, size);
    // Only the bob is added. The sign's slight tilt is not applied to the text, which stays level.
    OutlinedAt(text, 0.0f, y + bob, size, 3.0f, kOutlineColour, top, bottom);
  }

  // A picture `size` units high, centred on (x, y) and turned by `angle`
  // radians counter-clockwise; nothing when it could not be loaded.
  void DrawSprite(const std::string& name, float x, float y, float size, float angle, bool flip,
                  ImU32 tint = 0xFFFFFFFF) const {
    const Sprite& sprite = FindSprite(name);
    // Written as a negated comparison so that a NaN height is turned away along with zero, before
    // the division below.
    if (sprite.texture == 0 || !(sprite.height > 0.0f)) return;
    // The width follows the picture's shape: 200 by 100 pixels at size 60 gives 120 by 60 units,
    // so the halves are 60 and 30.
    const float halfWidth = size * sprite.width / sprite.height * 0.5f;
    const float halfHeight = size * 0.5f;
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    // The offset is turned about the picture's centre while y still points up, and only then
    // mapped to pixels. Mapping first would reverse the direction of the turn.
    const auto corner = [&](float dx, float dy) { return Map(x + dx * c - dy * s, y + dx * s + dy * c); };
    // Mirroring swaps the horizontal texture coordinates alone, so the corners and the turn are
    // the same for both facings. The corners run top left, top right, bottom right, bottom left,
    // and the coordinates must keep that order.
    const float left = flip ? 1.0f : 0.0f;
    const float right = flip ? 0.0f : 1.0f;
    list->AddImageQuad(TextureId(sprite.texture), corner(-halfWidth, halfHeight), corner(halfWidth, halfHeight),
                       corner(halfWidth, -halfHeight), corner(-halfWidth, -halfHeight), ImVec2(left, 0.0f),
                       ImVec2(right, 0.0f), ImVec2(right, 1.0f), ImVec2(left, 1.0f), tint);
  }

  // A flat, half-transparent ellipse of 24 points, 15 degrees apart. It takes no bob or hop, so it
  // stays on the ground while the figure above it moves.
  void ShadowEllipse(float x, float y, float radiusX, float radiusY) const {
    std::array<ImVec2, 24> points;
    for (size_t i = 0; i < points.size(); ++i) {
      const float angle = static_cast<float>(i) * 15.0f * 3.14159265f / 180.0f;
      points[i] = Map(x + radiusX * std::cos(angle), y + radiusY * std::sin(angle));
    }
    list->AddConvexPolyFilled(points.data(), static_cast<int>(points.size()), 0x5A143214);
  }
};

// Works in screen pixels, with s as the pixels per layout unit and t in seconds. Later shapes
// cover earlier ones, so the order sky, dots, clouds, hills is the depth order.
void DrawBackground(ImDrawList* list, float left, float top, float width, float height, float s, float t) {
  list->AddRectFilledMultiColor(ImVec2(left, top), ImVec2(left + width, top + height), 0xFFE69640, 0xFFE69640,
                                0xFFFFDEAA, 0xFFFFDEAA);

  // The floor of 6 pixels bounds the number of dots in a small window and keeps the step above
  // zero, without which the loops below would not end. At scale 1 the spacing is 14 and the step
  // 22.4.
  const float spacing = std::max(14.0f * s, 6.0f);
  const float step = 1.6f * spacing;
  for (float y = top + 0.3f * height; y < top + height; y += step) {
    // Dots start 30% down the window and grow with depth, from 0.06 of the spacing to nearly 0.2
    // of it at the bottom.
    const float radius = 0.2f * spacing * (y - top) / height;
    // Rows are exactly one step apart, so the remainder is the same for each row apart from
    // rounding, and the dots line up in columns.
    for (float x = left + std::fmod(y, step); x < left + width; x += step) {
      list->AddCircleFilled(ImVec2(x, y), radius, 0x37FFFFFF, 8);
    }
  }

  for (int j = 0; j < 5; ++j) {
    const float jf = static_cast<float>(j);
    const float r = s * (j % 2 == 1 ? 33.0f : 26.0f);
    const float span = width + 400.0f * s;
    // Each cloud drifts right at its own speed, 12 to 28 units a second, from 200 units left of
    // the window to 200 units right of it, then wraps. A cloud reaches about 72 units from its
    // centre, so the jump happens out of sight. The term in 0.2 spreads the starting places.
    const float x = left - 200.0f * s + std::fmod((12.0f + 4.0f * jf) * s * t + 0.2f * jf * span, span);
    const float y = top + height * (0.08f + 0.06f * static_cast<float>(j < 3 ? j : j - 3));
    const std::array<ImVec2, 3> puffs{ImVec2(x - 1.1f * r, y), ImVec2(x, y - 0.35f * r), ImVec2(x + 1.1f * r, y)};
    // The three shadows go down before the puffs; drawn in turn with them, a shadow would darken
    // the neighbouring puff.
    for (const ImVec2& puff : puffs) {
      list->AddCircleFilled(ImVec2(puff.x + 3.0f * s, puff.y + 3.0f * s), r, 0x3C8C5028, 24);
    }
    for (const ImVec2& puff : puffs) list->AddCircleFilled(puff, r, 0xF0FFFFFF, 24);
  }

  // How far each size's centre lies below the window's bottom edge. What shows is radius less
  // drop: 71.5, 97.5 and 123.5 units.
  constexpr std::array<float, 3> kHillDrop{38.5f, 52.5f, 66.5f};
  constexpr std::array<float, 3> kHillRadius{110.0f, 150.0f, 190.0f};
  for (int k = 0; k <= 8; ++k) {
    const size_t size = static_cast<size_t>(k % 3);
    const ImVec2 centre(left + width * static_cast<float>(k) / 8.0f, top + height + s * kHillDrop[size]);
    // The outline is a darker circle 4 units larger, laid under the hill. Each hill is finished
    // before the next, so a later one hides part of its neighbour's outline.
    list->AddCircleFilled(centre, s * (kHillRadius[size] + 4.0f), 0xFF142814, 48);
    list->AddCircleFilled(centre, s * kHillRadius[size], k % 2 == 0 ? 0xFF409640 : 0xFF4AB256, 48);
  }
}

void DrawSign(const Scene& scene, float tilt) {
  const float s = scene.view.scale;
  const float c = std::cos(tilt);
  const float sn = std::sin(tilt);
  // Turns a point about the layout origin, then adds the bob and the offset. The offset is not
  // turned, so the sheet's shadow falls 12 units right and 12 down whatever the tilt.
  const auto at = [&](float x, float y, float dx = 0.0f, float dy = 0.0f) {
    return scene.Map(x * c - y * sn + dx, x * sn + y * c + scene.bob + dy);
  };
  ImDrawList* list = scene.list;
  list->AddQuadFilled(at(-270, 160, 12, -12), at(270, 160, 12, -12), at(270, -120, 12, -12), at(-270, -120, 12, -12),
                      0x50000000);
  list->AddQuadFilled(at(-270, 160), at(270, 160), at(270, -120), at(-270, -120), 0xFFF0FCFF);
  for (const float y : {110.0f, 70.0f, 30.0f, -10.0f, -50.0f, -90.0f}) {
    // Line widths are in pixels, so they are multiplied by the scale to stay in proportion to the
    // sheet.
    list->AddLine(at(-250, y), at(250, y), 0x6EE6C8AA, 2.0f * s);
  }
  list->AddQuad(at(-270, 160), at(270, 160), at(270, -120), at(-270, -120), 0xFF0C1218, 6.0f * s);
  list->AddTriangleFilled(at(230, -120), at(270, -80), at(230, -80), 0xFFBACED6);
  list->AddTriangle(at(230, -120), at(270, -80), at(230, -80), 0xFF0C1218, 3.0f * s);
}

void DrawTexts(const Scene& scene, float t) {
  const float b = scene.bob;
  const Lines& lines = ScreenLines();
  scene.OutlinedText(lines.title, 108.0f, 40.0f, 0xFFF26BFF, 0xFF9A1EFF);
  scene.OutlinedText(lines.author, 52.0f, 48.0f, 0xFF5A4AFF, 0xC81E1EFF);

  const std::u16string& credit = lines.credit;
  GameLayout::DrawTextA(scene.list, scene.view, scene.font, credit, 0.0f, b - 2.0f, scene.Fitted(credit, 17.0f),
                        0x3A2A18FF, 0x3A2A18FF, 1.0f, 1, 1);
  const std::u16string& hotkeys = lines.hotkeys;
  GameLayout::DrawTextA(scene.list, scene.view, scene.font, hotkeys, 0.0f, b - 104.0f, scene.Fitted(hotkeys, 12.0f),
                        0x6A5A48FF, 0x6A5A48FF, 1.0f, 1, 1);

  const std::u16string& prompt = lines.prompt;
  const float pulse = 1.0f + 0.06f * std::sin(5.0f * t);
  // The pulse is applied after fitting. Fitting the pulsed size instead would hold a long prompt
  // at a constant width. At size 26 it swings between 24.44 and 27.56.
  const float size = pulse * scene.Fitted(prompt, 26.0f);
  // Measured at the pulsed size, so the button's centre stays 36 units left of the text's edge as
  // both grow and shrink: the text is centred on 14, the button on -22 less half the width.
  const float width = GameLayout::MeasureText(scene.font, prompt, size);
  scene.DrawSprite("button2", -22.0f - width * 0.5f, b - 60.0f, 34.0f * pulse, 0.0f, false);
  // Drawn through OutlinedAt because the size is already fitted and the text is centred beside the
  // button, not on the sign.
  scene.OutlinedAt(prompt, 14.0f, b - 60.0f, size, 2.5f, 0xFFFFFFFF, 0x3D8BFFFF, 0x1A3FA0FF);
}

// Each pose is worked out from t alone, with nothing kept between frames. The order of the calls
// decides who stands in front.
void DrawCharacters(const Scene& scene, float t) {
  scene.ShadowEllipse(-345.0f, -118.0f, 62.0f, 11.16f);
  const float pellam = std::sin(2.2f * t);
  // The absolute value of the sine makes a hop that rebounds at the ground, here from -32 up to
  // -22. The plain sine leans the figure to alternate sides of its resting angle of -0.06.
  scene.DrawSprite("pellam", -345.0f, -32.0f + 10.0f * std::fabs(pellam), 170.0f, 0.03f * pellam - 0.06f, false);
  scene.ShadowEllipse(345.0f, -118.0f, 58.0f, 10.44f);
  const float quorin = std::sin(2.2f * t + 1.3f);
  scene.DrawSprite("quorin", 345.0f, -36.0f + 12.0f * std::fabs(quorin), 160.0f, 0.06f + 0.03f * quorin, false);
  const float merrith = std::sin(1.4f * t);
  scene.DrawSprite("merrith", -150.0f, -175.0f + 4.0f * merrith, 110.0f, 0.04f * merrith, false);
  scene.ShadowEllipse(200.0f, -232.0f, 70.0f, 12.6f);
  const float grumbard = std::sin(1.3f * t);
  scene.DrawSprite("grumbard", 200.0f, -160.0f + 6.0f * std::fabs(grumbard), 150.0f, 0.03f * grumbard - 0.04f,
                   false);
  // Height and rocking run at different rates, so the two movements drift in and out of step.
  scene.DrawSprite("dorrin", 40.0f, -185.0f + 8.0f * std::sin(2.6f * t), 60.0f, 0.15f * std::sin(1.9f * t), false);

  constexpr std::array<float, 5> kTrailSize{30.0f, 26.0f, 22.0f, 18.0f, 14.0f};
  constexpr std::array<uint32_t, 5> kTrailAlpha{0xB9, 0x96, 0x73, 0x50, 0x2D};
  // The trail is the flyer's own path evaluated 0.12 to 0.60 seconds ago, smaller and fainter with
  // age. The path is written out again in the call after this loop, so a change to one must be
  // made to both.
  for (size_t k = 1; k <= 5; ++k) {
    const float u = t - 0.12f * static_cast<float>(k);
    scene.DrawSprite("glimmet", 330.0f * std::sin(0.7f * u), 200.0f + 30.0f * std::sin(1.4f * u), kTrailSize[k - 1],
                     2.0f * u, false, kTrailAlpha[k - 1] << 24 | 0xFFFFFFu);
  }
  // Height swings twice for each swing across, which draws a figure of eight. The cosine has the
  // sign of the sideways speed, so the picture is mirrored while it moves left.
  scene.DrawSprite("lunessa", 330.0f * std::sin(0.7f * t), 200.0f + 30.0f * std::sin(1.4f * t) + 3.0f * std::sin(9.0f * t),
                   64.0f, 0.25f * std::cos(0.7f * t), std::cos(0.7f * t) < 0.0f);

  constexpr std::array<std::array<float, 2>, 6> kTwinkles{
      {{-330, 165}, {-210, 230}, {250, 235}, {360, 150}, {-60, 245}, {110, 175}}};
  for (size_t k = 0; k < kTwinkles.size(); ++k) {
    const float kf = static_cast<float>(k);
    // q runs from 0 to 1, so the alpha stays within 120 to 255 and fits its byte, and the size
    // within 6 to 32. The 1.7 keeps the stars from twinkling together.
    const float q = 0.5f + 0.5f * std::sin(2.4f * t + 1.7f * kf);
    const uint32_t alpha = static_cast<uint32_t>(120.0f + 135.0f * q);
    scene.DrawSprite("glimmet", kTwinkles[k][0], kTwinkles[k][1], 6.0f + 26.0f * q, t + kf, false,
                     alpha << 24 | 0xFFFFFFu);
  }
}

// Without the title's font: the author and the credit line in ImGui's font.
void DrawPlainText(float width, float height) {
  // Must precede CalcTextSize, which measures at the window's current scale.
  ImGui::SetWindowFontScale(1.25f);
  const ImVec2 author = ImGui::CalcTextSize(kAuthor);
  const float y = std::max(0.0f, 0.3f * height);
  ImGui::SetCursorPos(ImVec2(std::max(0.0f, (width - author.x) * 0.5f), y));
  ImGui::TextUnformatted(kAuthor);
  ImGui::SetWindowFontScale(1.0f);
  // At most 640 pixels, with 24 free on each side in narrower windows: a width of 1280 gives 640
  // starting at 320, a width of 500 gives 452 starting at 24.
  const float wrap = std::min(width - 48.0f, 640.0f);
  const float x = (width - wrap) * 0.5f;
  ImGui::SetCursorPos(ImVec2(x, y + 2.0f * author.y));
  // ImGui wants the position at which to wrap, not a width, hence the added x.
  ImGui::PushTextWrapPos(x + wrap);
  ImGui::TextUnformatted(kCredit);
  ImGui::PopTextWrapPos();
}

void DrawScene() {
  ScreenState& state = State();
  if (!state.fontRequested) {
    state.fontRequested = true;
    state.font = GameLayout::LoadFont(state.fontName);
  }
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const float width = viewport->Size.x;
  const float height = viewport->Size.y;
  // Returns before the first DrawSprite, so without a font no picture is loaded either.
  if (!GameLayout::FontReady(state.font.get())) {
    DrawPlainText(width, height);
    return;
  }
  const float t = static_cast<float>(ImGui::GetTime());
  Scene scene;
  scene.list = ImGui::GetWindowDrawList();
  // Fetched for each frame, so the scene follows a resized window.
  scene.view = GameLayout::GameView();
  scene.font = state.font.get();
  scene.bob = 3.0f * std::sin(1.6f * t);

  DrawBackground(scene.list, viewport->Pos.x, viewport->Pos.y, width, height, scene.view.scale, t);
  DrawSign(scene, -0.025f + 0.006f * std::sin(0.9f * t));
  DrawTexts(scene, t);
  DrawCharacters(scene, t);
}

}  // namespace

void DrawStartupScreen() {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // Position and size are set on each frame, which keeps the window over the whole viewport when
  // that moves or changes size.
  ImGui::SetNextWindowPos(viewport->Pos, ImGuiCond_Always);
  ImGui::SetNextWindowSize(viewport->Size, ImGuiCond_Always);
  ImGui::SetNextWindowBgAlpha(1.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, 0xFF000000);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
  // ImGui requires End whatever Begin returned; only the drawing depends on the result.
  if (ImGui::Begin(kStartupWindowName, nullptr, kWindowFlags)) DrawScene();
  ImGui::End();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
}

// Clearing the map ends the references FindSprite gave out, and the reset may free the font a
// Scene points at, so call this between frames.
void ResetStartupScreenForTesting(const std::string& fontName) {
  ScreenState& state = State();
  state.fontName = fontName;
  state.fontRequested = false;
  state.font.reset();
  state.sprites.clear();
}

}  // namespace settings_overlay
