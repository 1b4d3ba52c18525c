/*
 * Turns a parsed layout into textured triangles in an ImGui draw list. Layout::Draw looks up one
 * pane by name and hands it to DrawPane, which walks that subtree with its own stack and works out
 * visibility, opacity, matrix and rectangle before a pane's content is drawn. Pictures, window
 * content and frame pieces go through QuadDrawer, which splits a quad where its texture repeats;
 * text goes to DrawTextLines. Pane space has y pointing up, and QuadDrawer::Screen flips it for
 * quads. GameView supplies the centre and scale that place layout units on the display.
 */
#include "runtime/ui/layout_draw.h"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "runtime/ui/layout_texture.h"
#include "runtime/video/display_settings.h"

namespace GameLayout {

namespace {

constexpr float kLayoutHeight = 456.0f;
constexpr float kWide = 16.0f / 9.0f;
constexpr float kCinematic = 2.39f;
constexpr float kDegreesToRadians = 0.017453294f;

// A repeating texture is cut at every whole texture coordinate. Coordinates
// come from the layout file, and a damaged one could ask for billions of
// cuts, more vertices than a draw list can index; past these limits the
// quad is drawn whole and the sampler decides the look, as for a clamped
// texture.
constexpr float kMaximumRepeats = 1024.0f;    // per axis
constexpr size_t kMaximumSubQuads = 4096;     // both axes together
// Past this, floats are too coarse to step from one whole coordinate to the
// next.
constexpr float kLargestRepeatingCoordinate = 1048576.0f;

Rgba Unpack(uint32_t colour) {
  return Rgba{static_cast<float>(colour >> 24) / 255.0f, static_cast<float>((colour >> 16) & 0xFF) / 255.0f,
              static_cast<float>((colour >> 8) & 0xFF) / 255.0f, static_cast<float>(colour & 0xFF) / 255.0f};
}

Rgba Times(const Rgba& x, const Rgba& y) { return Rgba{x.r * y.r, x.g * y.g, x.b * y.b, x.a * y.a}; }

Rgba Mix(const Rgba& x, const Rgba& y, float f) {
  return Rgba{x.r + (y.r - x.r) * f, x.g + (y.g - x.g) * f, x.b + (y.b - x.b) * f, x.a + (y.a - x.a) * f};
}

Rgba FromArray(const std::array<float, 4>& c) { return Rgba{c[0], c[1], c[2], c[3]}; }

// The result points into the map. Null means no entry, which keeps a stored false or 0 distinct
// from no override. Panes that share a name get the same override.
template <typename Map>
const typename Map::mapped_type* Override(const Map& map, const std::string& name) {
  if (map.empty()) return nullptr;
  const auto found = map.find(name);
  return found == map.end() ? nullptr : &found->second;
}

ImTextureID TextureId(uint64_t handle) { return reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(handle)); }

// The cut fractions of [from, to] at whole coordinates when the axis
// repeats; {0, 1} otherwise.
std::vector<float> Cuts(float from, float to, bool repeat) {
  // The fractions lie along the way from `from` to `to`. For -0.5 to 1.5 the whole coordinates 0
  // and 1 fall at 0.25 and 0.75, so the result is 0, 0.25, 0.75, 1.
  std::vector<float> cuts{0.0f, 1.0f};
  if (!repeat || to == from) return cuts;
  const float low = std::min(from, to);
  const float high = std::max(from, to);
  for (float k = std::floor(low) + 1.0f; k < high; k += 1.0f) cuts.push_back((k - from) / (to - from));
  // The ends were put in first, and a falling range yields falling cuts: 1.5 to -0.5 gives 0.75,
  // then 0.25. The drawing loop needs neighbours in rising order.
  std::sort(cuts.begin(), cuts.end());
  return cuts;
}

// Whether an axis of a textured quad repeats: its wrap mode repeats, the
// coordinates leave [0, 1], and the cut count stays sane.
bool Repeats(uint8_t wrap, float from, float to) {
  // The comparisons are negated so that a NaN coordinate, for which they are false, also counts as
  // not repeating.
  if (wrap == 0 || !(std::fabs(from) < kLargestRepeatingCoordinate) ||
      !(std::fabs(to) < kLargestRepeatingCoordinate)) {
    return false;
  }
  const float low = std::min(from, to);
  const float high = std::max(from, to);
  if (!(high > 1.001f || low < -0.001f)) return false;
  return high - std::floor(low) <= kMaximumRepeats;
}

// Both ends of a sub-quad's coordinate range brought back into one period,
// mirrored on odd periods of a mirrored repeat.
void Fold(float& a, float& b, bool repeat, uint8_t wrap) {
  if (!repeat) return;
  // The nudge is for cut points that rounding left just under a whole number: 0.99999 to 1.5
  // belongs to period 1, where a plain floor would pick period 0.
  const float n = std::floor(std::min(a, b) + 0.0001f);
  a -= n;
  b -= n;
  // Odd periods run backwards, so 0 to 0.5 becomes 1 to 0.5. fmod keeps the sign, and testing
  // against zero also catches -1.
  if (wrap == 2 && std::fmod(n, 2.0f) != 0.0f) {
    a = 1.0f - a;
    b = 1.0f - b;
  }
}

using TexCoords = std::array<std::array<float, 2>, 4>;

// Draws axis-aligned rectangles of a pane in pane space with a material's
// texture, colours and wrap modes.
class QuadDrawer {
 public:
  QuadDrawer(ImDrawList* list, const View& view, const Mtx& world, const Rgba& tint, float alpha)
      : list_(list), view_(view), world_(world), tint_(tint), alpha_(alpha) {}

  // Corner colours and coordinates top-left, top-right, bottom-left,
  // bottom-right; the texture rectangle is read from the first corner's s
  // and t, the second's s and the third's t.
  void operator()(const Layout::Material* material, const std::array<uint32_t, 4>& colours, float x0, float y0,
                  float x1, float y1, const TexCoords& coords) const {
    float s0 = coords[0][0];
    float t0 = coords[0][1];
    float s1 = coords[1][0];
    float t1 = coords[2][1];
    if (material != nullptr && (material->textureScaleX != 1.0f || material->textureScaleY != 1.0f ||
                                material->textureTranslateX != 0.0f || material->textureTranslateY != 0.0f)) {
      // Scaling is about the texture's centre: scale 2 without translation turns 0 to 1 into -0.5
      // to 1.5. This comes first, because repeats and cuts are judged on the moved coordinates.
      const auto moveS = [&](float s) {
        return (s - 0.5f) * material->textureScaleX + 0.5f + material->textureTranslateX;
      };
      const auto moveT = [&](float t) {
        return (t - 0.5f) * material->textureScaleY + 0.5f - material->textureTranslateY;
      };
      s0 = moveS(s0);
      s1 = moveS(s1);
      t0 = moveT(t0);
      t1 = moveT(t1);
    }

    std::array<Rgba, 4> corner;
    const bool fromMaterial = material != nullptr && material->hasMaterialColour && material->colourFromMaterial;
    for (size_t i = 0; i < 4; ++i) corner[i] = fromMaterial ? FromArray(material->materialColour) : Unpack(colours[i]);
    const Rgba multiply{tint_.r, tint_.g, tint_.b, tint_.a * alpha_};
    for (Rgba& c : corner) c = Times(c, multiply);

    const bool textured = material != nullptr && material->hasTexture;
    const uint64_t texture = textured ? material->texture : WhiteTexture();
    // Without a texture the white colour is applied here. For a textured material AttachTexture
    // has already taken it into account when making the pixels.
    if (material != nullptr && !textured) {
      for (Rgba& c : corner) c = Times(c, FromArray(material->white));
    }
    const uint8_t wrapS = textured ? material->wrapS : 0;
    const uint8_t wrapT = textured ? material->wrapT : 0;
    bool repeatS = textured && Repeats(wrapS, s0, s1);
    bool repeatT = textured && Repeats(wrapT, t0, t1);
    std::vector<float> cutsS = Cuts(s0, s1, repeatS);
    std::vector<float> cutsT = Cuts(t0, t1, repeatT);
    // A list has one entry more than its pieces; 100 by 50 pieces make 5000, over the limit.
    // Folding is switched off with the cuts, since it expects a piece that lies within one period.
    if ((cutsS.size() - 1) * (cutsT.size() - 1) > kMaximumSubQuads) {
      repeatS = repeatT = false;
      cutsS = cutsT = {0.0f, 1.0f};
    }

    for (size_t j = 0; j + 1 < cutsT.size(); ++j) {
      const float fTop = cutsT[j];
      const float fBottom = cutsT[j + 1];
      float tTop = t0 + fTop * (t1 - t0);
      float tBottom = t0 + fBottom * (t1 - t0);
      Fold(tTop, tBottom, repeatT, wrapT);
      const float yTop = y0 + fTop * (y1 - y0);
      const float yBottom = y0 + fBottom * (y1 - y0);
      for (size_t i = 0; i + 1 < cutsS.size(); ++i) {
        const float fLeft = cutsS[i];
        const float fRight = cutsS[i + 1];
        float sLeft = s0 + fLeft * (s1 - s0);
        float sRight = s0 + fRight * (s1 - s0);
        Fold(sLeft, sRight, repeatS, wrapS);
        const float xLeft = x0 + fLeft * (x1 - x0);
        const float xRight = x0 + fRight * (x1 - x0);
        const auto colourAt = [&](float fs, float ft) {
          return ImGuiColour(Mix(Mix(corner[0], corner[1], fs), Mix(corner[2], corner[3], fs), ft));
        };
        // The texture is set before reserving, because a texture change can open a new draw
        // command and the reserved indices are counted on the current one.
        list_->PushTextureID(TextureId(texture));
        list_->PrimReserve(6, 4);
        // Read after PrimReserve, which can restart the vertex numbering when it moves to a new
        // vertex offset.
        const ImDrawIdx base = static_cast<ImDrawIdx>(list_->_VtxCurrentIdx);
        for (const int index : {0, 1, 2, 0, 2, 3}) list_->PrimWriteIdx(static_cast<ImDrawIdx>(base + index));
        list_->PrimWriteVtx(Screen(xLeft, yTop), ImVec2(sLeft, tTop), colourAt(fLeft, fTop));
        list_->PrimWriteVtx(Screen(xRight, yTop), ImVec2(sRight, tTop), colourAt(fRight, fTop));
        list_->PrimWriteVtx(Screen(xRight, yBottom), ImVec2(sRight, tBottom), colourAt(fRight, fBottom));
        list_->PrimWriteVtx(Screen(xLeft, yBottom), ImVec2(sLeft, tBottom), colourAt(fLeft, fBottom));
        list_->PopTextureID();
      }
    }
  }

 private:
  // Pane space to pixels: the pane's matrix first, then the view. Layout y grows upwards and
  // screen y downwards, hence the subtraction.
  ImVec2 Screen(float x, float y) const {
    const float lx = world_.a * x + world_.b * y + world_.tx;
    const float ly = world_.c * x + world_.d * y + world_.ty;
    return ImVec2(view_.x + lx * view_.scale, view_.y - ly * view_.scale);
  }

  ImDrawList* list_;
  const View& view_;
  Mtx world_;
  Rgba tint_;
  float alpha_;
};

const Layout::Material* MaterialAt(const Layout& layout, int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= layout.materials.size()) return nullptr;
  return layout.materials[static_cast<size_t>(index)].get();
}

// The four frame pieces of a window around its rectangle, in the order
// top-left, top-right, bottom-right, bottom-left.
void DrawFrames(const QuadDrawer& quad, const Layout& layout, const Layout::Pane& pane, float left, float top,
                float w, float h) {
  const size_t count = pane.frames.size();
  if (count == 0) return;
  // Compared with the flip value from the file as a whole, not bit by bit: both directions is 4,
  // and a value outside this list, such as 3, leaves the piece unflipped.
  enum Flip : uint8_t { kNone = 0, kMirrorS = 1, kMirrorT = 2, kMirrorBoth = 4 };
  struct Piece {
    const Layout::Material* material;
    uint8_t flip;
    float width, height;  // texture size in texels
  };
  // Frames are stored as top-left, top-right, bottom-left, bottom-right. With fewer than four, the
  // missing corners reuse the last one, and a single frame is mirrored by corner instead of by its
  // own flip value.
  const auto piece = [&](size_t wanted, uint8_t oneFrameFlip) {
    const Layout::Frame& frame = pane.frames[std::min(wanted, count - 1)];
    Piece result{MaterialAt(layout, frame.material), count == 1 ? oneFrameFlip : frame.flip, 16.0f, 16.0f};
    if (result.material != nullptr && result.material->hasTexture) {
      result.width = static_cast<float>(result.material->textureWidth);
      result.height = static_cast<float>(result.material->textureHeight);
    }
    return result;
  };
  const Piece topLeft = piece(0, kNone);
  const Piece topRight = piece(1, kMirrorS);
  const Piece bottomLeft = piece(2, kMirrorT);
  const Piece bottomRight = piece(3, kMirrorBoth);

  const float l = left;
  const float r = left + w;
  const float t = top;
  const float b = top - h;
  const float tlH = std::min(h, topLeft.height);
  const float trW = std::min(w, topRight.width);
  const float blW = std::min(w, bottomLeft.width);
  const float brH = std::min(h, bottomRight.height);

  const auto draw = [&](const Piece& p, float x0, float y0, float x1, float y1, float sA, float sB, float tA,
                        float tB) {
    if (p.flip == kMirrorS || p.flip == kMirrorBoth) {
      sA = 1.0f - sA;
      sB = 1.0f - sB;
    }
    if (p.flip == kMirrorT || p.flip == kMirrorBoth) {
      tA = 1.0f - tA;
      tB = 1.0f - tB;
    }
    const TexCoords coords{{{sA, tA}, {sB, tA}, {sA, tB}, {sB, tB}}};
    quad(p.material, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, x0, y0, x1, y1, coords);
  };
  // Each piece covers one corner and the edge that follows it clockwise, with coordinates counted
  // from that corner. In a window 100 wide with 16-texel pieces, the top-left one is 84 wide and
  // runs from s = 0 to 5.25, the bottom-right one from -4.25 to 1, so the wrap mode decides how
  // the edge is filled.
  draw(topLeft, l, t, r - trW, t - tlH, 0, (w - trW) / topLeft.width, 0, tlH / topLeft.height);
  draw(topRight, r - trW, t, r, b + brH, 1 - trW / topRight.width, 1, 0, (h - brH) / topRight.height);
  draw(bottomRight, l + blW, b + brH, r, b, 1 - (w - blW) / bottomRight.width, 1, 1 - brH / bottomRight.height, 1);
  draw(bottomLeft, l, t - tlH, l + blW, b, 0, blW / bottomLeft.width, 1 - (h - tlH) / bottomLeft.height, 1);
}

// A text pane's text in its rectangle, coloured by its gradient, the tint,
// its material's white colour and its opacity.
void DrawTextPane(ImDrawList* list, const View& view, const Mtx& world, const Layout& layout,
                  const Layout::Pane& pane, const Rgba& tint, float alpha, float left, float top, float w, float h,
                  const DrawParams& params) {
  if (pane.font < 0 || static_cast<size_t>(pane.font) >= layout.fonts.size()) return;
  const Font* font = layout.fonts[static_cast<size_t>(pane.font)].get();
  if (font == nullptr) return;
  const std::u16string* text = Override(params.textOverrides, pane.name);
  const Layout::Material* material = MaterialAt(layout, pane.material);
  const auto colourOf = [&](uint32_t packed) {
    const Rgba own = Unpack(packed);
    Rgba c = Times(tint, own);
    if (material != nullptr) {
      c.r *= material->white[0];
      c.g *= material->white[1];
      c.b *= material->white[2];
    }
    c.a = alpha * tint.a * own.a;
    return c;
  };
  DrawTextLines(list, view, world, font, text != nullptr ? *text : pane.text, left, top, w, h, pane.textPosition,
                pane.textAlignment, pane.fontSizeX, pane.fontSizeY, pane.characterSpacing, pane.lineSpacing,
                colourOf(pane.topColour), colourOf(pane.bottomColour));
}

// One pane still to draw, with what its parent hands down.
struct PendingPane {
  const Layout::Pane* pane;
  Mtx parent;
  float parentAlpha;
  // From bit 1 of the parent's flags, not the pane's own; for the first pane the caller of
  // DrawPane decides.
  bool takeParentAlpha;
  bool isRoot;
};

}  // namespace

View GameView() {
  const ImGuiIO& io = ImGui::GetIO();
  const float width = io.DisplaySize.x;
  const float height = io.DisplaySize.y;
  const float screen = width / std::max(height, 1.0f);
  const DisplaySettings::Settings settings = DisplaySettings::Current();
  float aspect = 4.0f / 3.0f;
  if (settings.aspect != 0 && DisplaySettings::GameWidescreen()) {
    // Fill (2), and any other mode, which the renderer treats as fill: the
    // whole height when the screen is wider than 16:9, else a 16:9 picture.
    aspect = settings.aspect == 3 ? kCinematic : kWide;
  }
  // The height is the display's when the display is wider than the picture, else it follows from
  // the width. 1920 by 1080 at 4:3 gives 1080, a scale of about 2.37; 1280 by 1024 at 16:9 gives
  // 720, about 1.58.
  const float picture = screen > aspect ? height : width / aspect;
  const float scale = picture / kLayoutHeight;
  return View{width * 0.5f, height * 0.5f, scale, scale};
}

void Layout::Draw(ImDrawList* list, const View& view, const std::string& paneName, const DrawParams& params) const {
  if (list == nullptr || !loaded) return;
  const auto found = paneIndex.find(paneName);
  if (found == paneIndex.end()) return;
  // The requested opacity goes in as the parent's with inheritance switched on, so it counts
  // whatever the flags say. Transforms and visibility of the pane's ancestors play no part.
  DrawPane(list, view, *found->second, Mtx{}, params.alpha, true, params, true);
}

void Layout::DrawPane(ImDrawList* list, const View& view, const Pane& first, const Mtx& parentMatrix,
                      float parentAlpha, bool takeParentAlpha, const DrawParams& params, bool isRoot) const {
  if (list == nullptr) return;
  // Depth first, children in order, without recursion: a damaged file can
  // nest panes as deep as it has sections.
  std::vector<PendingPane> pending{{&first, parentMatrix, parentAlpha, takeParentAlpha, isRoot}};
  while (!pending.empty()) {
    const PendingPane visit = pending.back();
    pending.pop_back();
    const Pane& pane = *visit.pane;

    const bool* visibility = Override(params.visibilityOverrides, pane.name);
    // Bit 0 of the flags means visible, and an override beats it both ways. Skipping here drops
    // the whole subtree, because children are pushed at the end of the loop body.
    if (!(visibility != nullptr ? *visibility : (pane.flags & 1) != 0)) continue;

    const float* alphaOverride = Override(params.alphaOverrides, pane.name);
    float alpha = alphaOverride != nullptr ? *alphaOverride : static_cast<float>(pane.alpha) / 255.0f;
    if (visit.takeParentAlpha) alpha *= visit.parentAlpha;

    const float* scaleOverride = Override(params.scaleOverrides, pane.name);
    float sx = scaleOverride != nullptr ? *scaleOverride : pane.scaleX;
    float sy = scaleOverride != nullptr ? *scaleOverride : pane.scaleY;
    float x = pane.translateX;
    float y = pane.translateY;
    if (visit.isRoot) {
      x += params.offsetX;
      y += params.offsetY;
      sx *= params.scale;
      sy *= params.scale;
    }

    const float theta = pane.rotate * kDegreesToRadians;
    const float cosine = std::cos(theta);
    const float sine = std::sin(theta);
    const Mtx& p = visit.parent;
    // Parent matrix times translation, rotation and scale, so a point is scaled first. Under a
    // parent that changes nothing, a rotation of 90 with scale 1 takes (1, 0) to (0, 1),
    // counter-clockwise with y up.
    Mtx world;
    world.a = p.a * cosine * sx + p.b * sine * sx;
    world.b = -p.a * sine * sy + p.b * cosine * sy;
    world.c = p.c * cosine * sx + p.d * sine * sx;
    world.d = -p.c * sine * sy + p.d * cosine * sy;
    world.tx = p.a * x + p.b * y + p.tx;
    world.ty = p.c * x + p.d * y + p.ty;

    // An overridden size changes this pane's rectangle only; children are placed by the matrix,
    // which does not contain the size.
    const std::pair<float, float>* size = Override(params.sizeOverrides, pane.name);
    const float w = size != nullptr ? size->first : pane.width;
    const float h = size != nullptr ? size->second : pane.height;
    // Origins 0 to 8 number a 3 by 3 grid row by row, from top left to bottom right. Origin 4 of a
    // 100 by 40 pane gives left = -50 and top = 20, centring it on its translation.
    const int column = pane.origin % 3;
    const float left = column == 0 ? 0.0f : column == 1 ? -w / 2.0f : -w;
    const float top = pane.origin < 3 ? 0.0f : pane.origin < 6 ? h / 2.0f : h;

    const uint32_t* colour = Override(params.colourOverrides, pane.name);
    const Rgba tint = Unpack(colour != nullptr ? *colour : 0xFFFFFFFF);

    // A nearly transparent pane draws nothing itself, yet its children are still visited, since
    // they may not inherit its opacity.
    if (alpha > 0.001f) {
      const Material* material = MaterialAt(*this, pane.material);
      const QuadDrawer quad(list, view, world, tint, alpha);
      if (pane.kind == kPicture) {
        quad(material, pane.vertexColours, left, top, left + w, top - h, pane.texCoords);
      } else if (pane.kind == kWindow) {
        // Positive insets push the content outwards past the pane's rectangle; a left inset of 5
        // moves the left edge 5 units further left. The frames come afterwards and lie on top.
        quad(material, pane.vertexColours, left - pane.insetLeft, top + pane.insetTop, left + w + pane.insetRight,
             top - h - pane.insetBottom, pane.texCoords);
        DrawFrames(quad, *this, pane, left, top, w, h);
      } else if (pane.kind == kText) {
        DrawTextPane(list, view, world, *this, pane, tint, alpha, left, top, w, h, params);
      }
    }

    // Pushed last to first, so the first child and its subtree are drawn before the second, and
    // later siblings paint over earlier ones. Matrix and opacity are handed down, the tint is not.
    for (auto child = pane.children.rbegin(); child != pane.children.rend(); ++child) {
      pending.push_back({*child, world, alpha, (pane.flags & 2) != 0, false});
    }
  }
}

}  // namespace GameLayout
