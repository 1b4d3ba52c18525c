// A served title's 2D layout ("RLYT" file inside a U8 archive of the game
// folder) as an in-memory tree of panes with their materials, textures and
// fonts, and geometry questions about named panes.
//
// Layout files are outside input: every offset, count and size is checked
// against the section it lies in, and a damaged layout keeps the panes read
// before the damage. Loading runs on the caller's thread; one Layout is not
// loaded from two threads at once.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/ui/layout_font.h"

namespace GameLayout {

struct DrawParams;

class Layout {
 public:
  enum PaneKind : uint32_t { kPane = 0, kPicture = 1, kText = 2, kWindow = 3, kBounding = 4 };

  struct Frame {
    int32_t material = -1;
    uint8_t flip = 0;
  };

  struct Pane {
    uint32_t kind = kPane;
    std::string name;      // at most 16 characters
    uint8_t flags = 1;     // bit 0 visible, bit 1 children take this pane's alpha
    uint8_t origin = 4;    // mod 3: left, centre, right; div 3: top, middle, bottom
    uint8_t alpha = 255;
    float translateX = 0, translateY = 0;
    float rotate = 0;      // degrees about the view axis
    float scaleX = 1, scaleY = 1;
    float width = 0, height = 0;
    std::vector<Pane*> children;
    // Top-left, top-right, bottom-left, bottom-right; 0xRRGGBBAA.
    std::array<uint32_t, 4> vertexColours{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    int32_t material = -1;
    std::array<std::array<float, 2>, 4> texCoords{{{0, 0}, {1, 0}, {0, 1}, {1, 1}}};
    std::u16string text;
    int32_t font = -1;
    uint8_t textPosition = 4;
    uint8_t textAlignment = 0;
    uint32_t topColour = 0xFFFFFFFF, bottomColour = 0xFFFFFFFF;
    float fontSizeX = 32, fontSizeY = 32;
    float characterSpacing = 0, lineSpacing = 0;
    float insetLeft = 0, insetRight = 0, insetTop = 0, insetBottom = 0;
    std::vector<Frame> frames;
  };

  struct Material {
    std::string name;  // at most 20 characters
    std::array<float, 4> black{0, 0, 0, 0};
    std::array<float, 4> white{1, 1, 1, 1};
    bool hasTexture = false;
    uint64_t texture = 0;
    uint32_t textureWidth = 0, textureHeight = 0;
    uint8_t wrapS = 0, wrapT = 0;  // 0 clamp, 1 repeat, 2 mirrored repeat
    float textureTranslateX = 0, textureTranslateY = 0;
    float textureScaleX = 1, textureScaleY = 1;
    bool hasMaterialColour = false;
    std::array<float, 4> materialColour{1, 1, 1, 1};
    bool colourFromMaterial = false;
  };

  // How the fonts a layout names are had; LoadFont outside tests.
  using FontLoader = std::function<std::shared_ptr<Font>(const std::string& name)>;

  Layout();
  ~Layout();
  Layout(const Layout&) = delete;
  Layout& operator=(const Layout&) = delete;

  // Reads the archive (relative to the game folder's "files"), takes its
  // first ".brlyt" file whose path contains `layoutName` (any, when empty)
  // and appends its panes, materials and fonts. Returns `loaded`.
  bool Load(const std::string& archivePath, const std::string& layoutName);
  // The same from archive bytes already read; `archivePath` names the
  // archive in messages.
  bool LoadFromArchive(const std::string& archivePath, std::span<const uint8_t> archive,
                       const std::string& layoutName, const FontLoader& fontLoader);

  // A named pane's translation and scaled size in its parent's space.
  bool PaneRect(const std::string& name, float& x, float& y, float& w, float& h) const;
  // The same in the root pane's space (rotation ignored).
  bool PaneWorldRect(const std::string& name, float& x, float& y, float& w, float& h) const;
  std::vector<std::string> PaneNames() const;

  // Draws the named pane and its subtree (layout_draw.cpp); nothing when the
  // list is null, the layout is not loaded or the name is unknown.
  void Draw(ImDrawList* list, const View& view, const std::string& paneName, const DrawParams& params) const;
  // One pane and its subtree below a parent's matrix and opacity; the root
  // of a Draw takes the params' offset and scale.
  void DrawPane(ImDrawList* list, const View& view, const Pane& pane, const Mtx& parent, float parentAlpha,
                bool takeParentAlpha, const DrawParams& params, bool isRoot) const;

  bool loaded = false;
  std::vector<std::unique_ptr<Pane>> panes;  // file order; the first is the root
  std::unordered_map<std::string, Pane*> paneIndex;
  std::vector<std::unique_ptr<Material>> materials;
  std::vector<std::shared_ptr<Font>> fonts;
};

}  // namespace GameLayout
