// Any bytes as a layout archive, loaded and then drawn: every named pane's
// subtree into a real ImGui frame's draw list, with plain and with changed
// call parameters, and with a font that can draw for its text panes. Damaged
// numbers (NaN, huge sizes, wild texture coordinates, deep trees) may draw
// nonsense but must not crash, hang or be undefined behaviour.
#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "runtime/ui/layout_draw.h"
#include "runtime/ui/layout_texture.h"

namespace {
uint64_t CountUpload(uint32_t width, uint32_t height, const void* rgba) {
  if (width == 0 || height == 0 || rgba == nullptr) __builtin_trap();
  return 1;
}

// Glyphs for "A" and the blank, one sheet.
std::shared_ptr<GameLayout::Font> DrawingFont() {
  auto font = std::make_shared<GameLayout::Font>();
  font->ready = true;
  font->lineFeed = 12;
  font->height = 10;
  font->width = 10;
  font->cellWidth = 10;
  font->cellHeight = 10;
  font->sheets = {7};
  font->glyphs = {GameLayout::Font::Glyph{0, 10, 10, 0, 0, 0, 1, 1}, GameLayout::Font::Glyph{1, 4, 6, 0, 0, 0, 1, 1}};
  font->codeMap = {{u'A', 0}, {u' ', 1}};
  return font;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1280, 720);
    io.IniFilename = nullptr;
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    return true;
  }();
  (void)ready;
  GameLayout::SetTextureUploaderForTesting(&CountUpload);
  static const std::shared_ptr<GameLayout::Font> font = DrawingFont();

  GameLayout::Layout layout;
  layout.LoadFromArchive("fuzz.arc", std::span<const uint8_t>(data, size), "",
                         [](const std::string&) { return font; });

  ImGui::NewFrame();
  ImDrawList* list = ImGui::GetForegroundDrawList();
  const GameLayout::View view = GameLayout::GameView();
  GameLayout::DrawParams changed;
  changed.offsetX = 12;
  changed.scale = 1.5f;
  changed.alpha = 0.5f;
  for (const auto& [name, pane] : layout.paneIndex) {
    layout.Draw(list, view, name, GameLayout::DrawParams{});
    changed.textOverrides[name] = u"A A\nAA";
    changed.colourOverrides[name] = 0x80FF40C0;
    changed.sizeOverrides[name] = {pane->height, pane->width};
    layout.Draw(list, view, name, changed);
  }
  ImGui::EndFrame();
  return 0;
}
