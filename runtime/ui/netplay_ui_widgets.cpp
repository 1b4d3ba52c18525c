// The LAN menu's widgets: drawn with the served title's dialog and cursor
// layouts and fonts through the layout renderer, and with plain ImGui
// shapes. Every widget is drawn anew each frame; only the assets persist.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "runtime/ui/netplay_ui_state.h"
#include "runtime/ui/netplay_ui_testing.h"

namespace NetplayUi {
namespace {

// Turns menu elements given in layout units into draw calls on the canvas's ImGui list. Window and
// Button draw panes of one shared dialog layout with sizes and visibility overridden per call,
// Text and Title use the two fonts, and Arrow, Gear, Veil and HintBox add plain shapes. The assets
// sit in one slot that GetAssets fills on first use and ResetAssets empties. Later calls paint
// over earlier ones, so a window or veil has to be drawn before what lies on it. ButtonPair also
// records click areas in g_hits beside the drawing they belong to.
constexpr float kTickRate = 0.12f;

// An ImGui colour from RGB and an alpha 0 to 255 (rounded, clamped).
ImU32 Colour(uint32_t r, uint32_t g, uint32_t b, float alpha) {
  // Clamping comes before the cast because a negative float has no defined unsigned value; 255 +
  // 0.5 still truncates to 255.
  const float clamped = std::clamp(alpha, 0.0f, 255.0f);
  return IM_COL32(r, g, b, static_cast<uint32_t>(clamped + 0.5f));
}

}  // namespace

// Layout y grows upwards and screen y downwards, hence the minus. With the view at (960, 540) and
// scale 2, the point (10, 20) lands on (980, 500).
ImVec2 ToScreen(const GameLayout::View& view, float x, float y) {
  return ImVec2(view.x + x * view.scale, view.y - y * view.scale);
}

namespace {
// ResetAssets empties this slot, so a reference from GetAssets must not be kept across a reset.
std::unique_ptr<Assets>& AssetsSlot() {
  static std::unique_ptr<Assets> assets;
  return assets;
}
}  // namespace

Assets& GetAssets() {
  std::unique_ptr<Assets>& slot = AssetsSlot();
  if (slot == nullptr) slot = std::make_unique<Assets>();
  Assets& assets = *slot;
  if (!assets.loaded) {
    // Set whatever the loads below return, so missing files are tried once and not on every frame.
    assets.loaded = true;
    // A title without these files still runs the menu: empty windows and
    // buttons, no text.
    (void)assets.dialog.Load("/Layout/yesnoWindow/yesnoWindow.arc", "");
    (void)assets.cursor.Load("/Layout/select_cursor/select_cursor.arc", "");
    assets.messageFont = GameLayout::LoadFont("tq9r00_MessageFont_32_I4.brfnt");
    assets.titleFont = GameLayout::LoadFont("tq9r01_pellamFont_64_IA4.brfnt");
  }
  return assets;
}

void Window(const Canvas& canvas, float height, float width) {
  const Assets& assets = GetAssets();
  GameLayout::DrawParams params;
  params.alpha = canvas.alpha;
  for (const char* hidden : {"T_questionS_00", "N_button_00", "N_otehonText_00"}) {
    params.visibilityOverrides[hidden] = false;
  }
  // The three panes must grow together: a 400 by 200 window gets a 400 by 200 background, a 402 by
  // 200 stripe and a 414 by 208 frame.
  params.sizeOverrides["P_bg_00"] = {width, height};
  params.sizeOverrides["P_stripe_00"] = {width + 2, height};
  params.sizeOverrides["W_yesnoWindow_00"] = {width + 14, height + 8};
  assets.dialog.Draw(canvas.list, canvas.view, "N_yesnoWindow_00", params);
}

void Text(const Canvas& canvas, const std::string& text, float x, float y, float size, int align, uint32_t colour) {
  const Assets& assets = GetAssets();
  const GameLayout::Font* font = assets.messageFont.get();
  if (!GameLayout::FontReady(font)) return;
  const std::u16string utf16 = GameLayout::Utf16(text);
  constexpr uint32_t kShadow = 0x30200AFF;
  // The shadow goes first so that the text covers it; since y points up, y - 2.5 puts it below the
  // text.
  GameLayout::DrawTextA(canvas.list, canvas.view, font, utf16, x + 2.5f, y - 2.5f, size, kShadow, kShadow,
                        0.55f * canvas.alpha, align, 1);
  GameLayout::DrawTextA(canvas.list, canvas.view, font, utf16, x, y, size, colour, colour, canvas.alpha, align, 1);
}

// Draws no shadow and passes two different colours where Text passes one twice. It too draws
// nothing until its font is ready.
void Title(const Canvas& canvas, const std::string& text, float x, float y, float size) {
  const Assets& assets = GetAssets();
  const GameLayout::Font* font = assets.titleFont.get();
  if (!GameLayout::FontReady(font)) return;
  GameLayout::DrawTextA(canvas.list, canvas.view, font, GameLayout::Utf16(text), x, y, size, 0xFFFF00FF, 0xFF8C00FF,
                        canvas.alpha, 1, 1);
}

void Button(const Canvas& canvas, const std::string& label, float x, float y, float width, bool selected, bool enabled,
            int32_t tick, float textSize, float height) {
  const Assets& assets = GetAssets();
  // One wave drives both the size and the cursor, so they pulse together; a full cycle takes 2 pi
  // / 0.12, about 52 ticks.
  const float wave = std::sin(kTickRate * static_cast<float>(tick));
  const float alpha = (enabled ? 1.0f : 0.55f) * canvas.alpha;
  // A selected button swings between 1.00 and 1.04 of its size, while the others rest at 0.94.
  const float scale = selected ? 1.02f + 0.02f * wave : 0.94f;

  GameLayout::DrawParams params;
  params.offsetX = x;
  params.offsetY = y + 118;
  params.scale = scale;
  params.alpha = alpha;
  params.scaleOverrides["P_centerBase_00"] = 1;
  params.sizeOverrides["P_centerBase_00"] = {width, height};
  params.sizeOverrides["W_button_02"] = {width + 5, height + 10};
  params.sizeOverrides["P_shadow_02"] = {width, height};
  params.visibilityOverrides["T_center_00"] = false;
  params.visibilityOverrides["T_center_01"] = false;
  if (!enabled) params.colourOverrides["P_centerBase_00"] = 0xB0B0B0FF;
  assets.dialog.Draw(canvas.list, canvas.view, "P_centerBase_00", params);

  Canvas labelCanvas = canvas;
  labelCanvas.alpha = alpha;
  // The label takes the button's scale and dimmed alpha, so it pulses and fades with it.
  Text(labelCanvas, label, x, y, textSize * scale, 1, 0xFFFFFFFF);

  if (!selected) return;
  const float bounce = 4.5f + 1.5f * wave;
  // Half the scaled button plus a gap of 3 to 6 units. At width 232 and wave 0 this is 116 * 1.02
  // + 4.5 = 122.82.
  const float hw = width / 2 * scale + bounce;
  const float hh = height / 2 * scale + bounce;
  struct Corner {
    const char* pane;
    float x, y;
  };
  const Corner corners[] = {{"N_LU_00", x - hw + 67, y + hh - 42},
                            {"N_RU_00", x + hw - 67, y + hh - 42},
                            {"N_LD_00", x - hw + 67, y - hh + 42},
                            {"N_RD_00", x + hw - 67, y - hh + 42}};
  for (const Corner& corner : corners) {
    GameLayout::DrawParams cornerParams;
    cornerParams.offsetX = corner.x;
    cornerParams.offsetY = corner.y;
    // Uses the canvas's alpha, not the dimmed one, so the cursor stays fully visible on a disabled
    // button.
    cornerParams.alpha = canvas.alpha;
    assets.cursor.Draw(canvas.list, canvas.view, corner.pane, cornerParams);
  }
}

void ButtonPair(const Canvas& canvas, const std::string& left, const std::string& right, float windowHeight,
                int32_t selection, bool leftEnabled, bool rightEnabled) {
  // Places the buttons' centres 43 units above the lower edge of a window centred on 0: a height
  // of 200 gives -57.
  const float y = 43 - windowHeight / 2;
  Button(canvas, left, -126, y, 232, selection == 0, leftEnabled, g_ui.tick, 30, 53);
  Button(canvas, right, 126, y, 232, selection == 1, rightEnabled, g_ui.tick, 30, 53);
  // The areas are slightly larger than the 232 by 53 buttons but do not overlap: they end at -6
  // and start at 6. They are added even for a disabled button, as the enabled flags affect only
  // the drawing.
  g_hits.push_back({-126, y, 240, 60, 0, kConfirm});
  g_hits.push_back({126, y, 240, 60, 1, kConfirm});
}

void Arrow(const Canvas& canvas, float x, float y, bool pointsRight, bool selected, bool enabled) {
  const float s = canvas.view.scale;
  const float z = selected ? s * (1.06f + 0.06f * std::sin(kTickRate * static_cast<float>(g_ui.tick))) : s;
  const float alpha = (enabled ? 1.0f : 0.45f) * canvas.alpha;
  const ImVec2 p = ToScreen(canvas.view, x, y);
  // The sign mirrors the triangle horizontally: the tip lies 14 units ahead of the centre and the
  // base 10 behind it.
  const float d = pointsRight ? z : -z;
  const ImVec2 a(p.x + 14 * d, p.y);
  const ImVec2 b(p.x - 10 * d, p.y - 15 * z);
  const ImVec2 c(p.x - 10 * d, p.y + 15 * z);
  const ImU32 fill = enabled ? Colour(0xFF, 0xE6, 0x3C, 255 * alpha) : Colour(0xAA, 0xAA, 0xAA, 255 * alpha);
  canvas.list->AddTriangleFilled(a, b, c, fill);
  canvas.list->AddTriangle(a, b, c, Colour(0x30, 0x20, 0x0A, 220 * alpha), 2.5f * s);
}

void Gear(const Canvas& canvas, float x, float y, float size) {
  const ImVec2 centre = ToScreen(canvas.view, x, y);
  const float r = size * canvas.view.scale;
  const ImU32 colour = Colour(0x46, 0x3E, 0x28, 235 * canvas.alpha);
  for (int i = 0; i < 8; ++i) {
    const float angle = static_cast<float>(i) * std::numbers::pi_v<float> / 4;
    const float c = std::cos(angle);
    const float n = std::sin(angle);
    const float inner = 0.36f * r, outer = 0.59f * r, half = 0.13f * r;
    // Each tooth is a rectangle along the direction (c, n), widened by `half` along the
    // perpendicular (-n, c).
    canvas.list->AddQuadFilled(ImVec2(centre.x + inner * c - half * n, centre.y + inner * n + half * c),
                               ImVec2(centre.x + outer * c - half * n, centre.y + outer * n + half * c),
                               ImVec2(centre.x + outer * c + half * n, centre.y + outer * n - half * c),
                               ImVec2(centre.x + inner * c + half * n, centre.y + inner * n - half * c), colour);
  }
  // The stroke covers radii 0.205 r to 0.415 r, so it overlaps the teeth, which start at 0.36 r,
  // and leaves no gap.
  canvas.list->AddCircle(centre, 0.31f * r, colour, 24, 0.21f * r);
}

void Veil(const Canvas& canvas) {
  // Works in display coordinates rather than the view's, so it also covers the area outside the
  // layout.
  canvas.list->AddRectFilled(ImVec2(0, 0), ImGui::GetIO().DisplaySize, Colour(0, 0, 0, 110 * canvas.alpha));
}

namespace {
// `top` is the larger value because y points up. The text's x of 140 is the middle of -38 and 318,
// and callers pass the middle height as textY, such as 148 for 167 and 129.
void HintBox(const Canvas& canvas, float top, float bottom, float textY, const std::string& text, uint32_t colour) {
  canvas.list->AddRectFilled(ToScreen(canvas.view, -38, top), ToScreen(canvas.view, 318, bottom),
                             Colour(0x14, 0x28, 0x5A, 185 * canvas.alpha), 10 * canvas.view.scale);
  Text(canvas, text, 140, textY, 24, 1, colour);
}
}  // namespace

void DrawChooseFileHint(const Canvas& canvas) {
  HintBox(canvas, 167, 129, 148, "Pick the save for your room.", 0xFFFFFFFF);
}

void DrawCountHint(const Canvas& canvas) {
  if (g_ui.countWarning > 0) {
    HintBox(canvas, 211, 173, 192, "A LAN room needs 2 to 4 players.", 0xFFE040FF);
  } else {
    HintBox(canvas, 211, 173, 192, "How many can join your room?", 0xFFFFFFFF);
  }
}

std::string SlotName(int32_t slot) {
  const std::vector<std::string>& names = g_services.sessionNames();
  if (slot >= 0 && static_cast<size_t>(slot) < names.size()) return names[static_cast<size_t>(slot)];
  // Slots count from 0 and shown numbers from 1, so an unnamed slot 2 reads "player 3". Widening
  // first keeps the + 1 from overflowing at the largest int32_t.
  return "player " + std::to_string(static_cast<int64_t>(slot) + 1);
}

}  // namespace NetplayUi

namespace NetplayUiTesting {
void ResetAssets() { NetplayUi::AssetsSlot().reset(); }
}  // namespace NetplayUiTesting
