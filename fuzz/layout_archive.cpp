// Any bytes as a layout archive: the U8 index gives only entries whose bytes
// it can hand out inside the archive, and a layout built from it answers
// every pane question without reading outside the bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "runtime/ui/layout_archive.h"
#include "runtime/ui/layout_file.h"
#include "runtime/ui/layout_texture.h"

namespace {
uint64_t CountUpload(uint32_t width, uint32_t height, const void* rgba) {
  if (width == 0 || height == 0 || rgba == nullptr) __builtin_trap();
  return 1;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  GameLayout::SetTextureUploaderForTesting(&CountUpload);
  const std::span<const uint8_t> archive(data, size);
  GameLayout::ArchiveIndex index;
  if (GameLayout::ParseU8Archive(archive, index)) {
    for (const auto& [path, entry] : index) {
      const auto bytes = GameLayout::ArchiveFileBytes(archive, entry);
      if (bytes && (bytes->data() < data || bytes->data() + bytes->size() > data + size)) __builtin_trap();
    }
  }
  GameLayout::Layout layout;
  const bool loaded = layout.LoadFromArchive("fuzz.arc", archive, "", [](const std::string&) {
    return std::make_shared<GameLayout::Font>();
  });
  if (loaded != !layout.panes.empty()) __builtin_trap();
  float x = 0, y = 0, w = 0, h = 0;
  for (const std::string& name : layout.PaneNames()) {
    if (!name.empty() && !layout.PaneRect(name, x, y, w, h)) __builtin_trap();
    layout.PaneWorldRect(name, x, y, w, h);
  }
  for (const auto& material : layout.materials) {
    if (material->hasTexture && (material->textureWidth == 0 || material->textureHeight == 0)) __builtin_trap();
  }
  return 0;
}
