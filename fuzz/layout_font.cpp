// Any bytes as a bitmap font of either format: parsing reads only inside the
// bytes and ends on looping tables, a ready font has sheets and glyphs, and
// measuring and wrapping text with whatever was read stay inside the font.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "runtime/ui/layout_font.h"
#include "runtime/ui/layout_texture.h"

namespace {
uint64_t CountUpload(uint32_t width, uint32_t height, const void* rgba) {
  if (width == 0 || height == 0 || rgba == nullptr) __builtin_trap();
  return 7;
}

void Exercise(const GameLayout::Font& font) {
  if (font.ready && (font.sheets.empty() || font.glyphs.empty())) __builtin_trap();
  const std::u16string text = GameLayout::Utf16("Ab 1\n\xC3\xA9 xyz");
  GameLayout::MeasureText(&font, text, 24);
  GameLayout::LineHeight(&font, 24);
  GameLayout::WrapText(&font, text, 24, 40);
  for (const char16_t unit : text) {
    const GameLayout::Font::Glyph* glyph = font.Find(static_cast<uint16_t>(unit));
    if (glyph != nullptr && (glyph < font.glyphs.data() || glyph >= font.glyphs.data() + font.glyphs.size())) {
      __builtin_trap();
    }
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  GameLayout::SetTextureUploaderForTesting(&CountUpload);
  const std::span<const uint8_t> file(data, size);
  GameLayout::Font rfnt;
  GameLayout::ParseRfntFont(file, rfnt);
  Exercise(rfnt);
  GameLayout::Font bfn;
  GameLayout::ParseBfnFont(file, bfn);
  Exercise(bfn);
  return 0;
}
