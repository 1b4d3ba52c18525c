// Immediate-mode vertices: conversions of every writer into the declared
// component types, colour encodings, index widths, the cursor's walk over
// the present attributes, GXBegin's flush and header, GXEnd's size check and
// drain, and the raw writers.
#include "tests/easel/gx/api/api_test_support.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>

namespace api_test {
namespace {

using easel::gx::api_test_seams::write_cursor;

// Shadow words of format 0: the cache reads them as they are.
struct Layout {
  // Two bits per attribute: 1 is direct, 2 an 8-bit index, 3 a 16-bit index, 0 absent. Position
  // starts at bit 9, the normal at 11, colour 0 at 13 and colour 1 at 15; bit 0 is the position
  // matrix index.
  uint32_t lo = 0;
  // Two bits per texture coordinate, with coordinate 0 at bit 0 and coordinate 2 at bit 4.
  uint32_t hi = 0;
  // Component counts and types of position, normal, both colours and texture 0. Texture 2 has its
  // count and type in group B, from bit 9.
  uint32_t a = 0;
  uint32_t b = 0;
  uint32_t c = 0;
  // Kept apart from the words above, so a layout with a normal has to set it by hand.
  uint8_t hasNrms = 0;
};

// Writing the shadow directly marks nothing dirty, so a following GXBegin emits its 3-byte header
// and no state packets. Only format 0 is filled in, so primitives that use this must name
// GX_VTXFMT0.
void declare(const Layout& layout) {
  sGXData.cpDescLo = layout.lo;
  sGXData.cpDescHi = layout.hi;
  sGXData.vatA[0] = layout.a;
  sGXData.vatB[0] = layout.b;
  sGXData.vatC[0] = layout.c;
  sGXData.hasNrms = layout.hasNrms;
}

// Position direct in group A: count, type, frac.
Layout position(uint32_t count, uint32_t type, uint32_t frac) {
  // The leading 1 << 9 makes the position direct. For example, count 1, S16 (3) and frac 4 give 1
  // | 3 << 1 | 4 << 4 = 0x47 in group A.
  return {1u << 9, 0, count | type << 1 | frac << 4};
}
// Colour 0 with an attribute type and a colour type.
Layout color0(uint32_t attrType, uint32_t type) { return {attrType << 13, 0, 1u << 13 | type << 14}; }

class ImmediateTest : public ApiTest {
 protected:
  // The vertex bytes the writes append inside a one-vertex primitive of
  // format 0 (the header is checked and dropped).
  std::vector<uint8_t> vertex_bytes(const Layout& layout, void (*writes)()) {
    declare(layout);
    GXBegin(GX_POINTS, GX_VTXFMT0, 1);
    writes();
    // The bytes are taken before GXEnd, because GXEnd drains the buffer.
    std::vector<uint8_t> bytes = take_bytes();
    EXPECT_GE(bytes.size(), 3u);
    // The opcode carries the format in its low bits; with format 0 it equals the primitive.
    EXPECT_EQ(bytes[0], GX_POINTS);
    GXEnd();
    return std::vector<uint8_t>(bytes.begin() + 3, bytes.end());
  }

  // Matches the fixed opening of the message, whatever numbers follow it.
  size_t gxend_warnings() const { return log_count("GXEnd: vertex data not evenly divisible"); }
};

// Takes ints so that byte lists need no casts; each value keeps its low eight bits.
std::vector<uint8_t> b(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) {
    out.push_back(static_cast<uint8_t>(v));
  }
  return out;
}

struct ConversionCase {
  const char* name;
  Layout layout;
  void (*writes)();
  std::vector<uint8_t> expected;
};

TEST_F(ImmediateTest, NumericValuesConvertToTheDeclaredTypeAndClamp) {
  // A float is multiplied by 2^frac: with frac 4, 1.5 becomes 24 (0x18), -2.03125 becomes -32.5
  // and rounds to -33 (0xFFDF), and 1000 becomes 16000 (0x3E80). Integer input is clamped but not
  // scaled, so frac 5 leaves 7 as 7. The U8 normal uses frac 7 although none is declared: 0.5 *
  // 128 = 64 (0x40), and 2.5 gives 320, which clamps to 255.
  const ConversionCase cases[] = {
      {"floats into S16 frac 4: scaled, halves away from zero", position(1, GX_S16, 4),
       [] { GXPosition3f32(1.5f, -2.03125f, 1000.0f); }, b({0x00, 0x18, 0xFF, 0xDF, 0x3E, 0x80})},
      {"floats into S16 frac 4: clamped at both ends", position(1, GX_S16, 4),
       [] { GXPosition3f32(4000.0f, -4000.0f, 0.0f); }, b({0x7F, 0xFF, 0x80, 0x00, 0x00, 0x00})},
      {"signed into U8: clamped, never scaled", position(1, GX_U8, 5), [] { GXPosition3s16(-5, 300, 7); },
       b({0x00, 0xFF, 0x07})},
      {"unsigned into U8: limited", position(1, GX_U8, 0), [] { GXPosition3u16(300, 255, 0); }, b({0xFF, 0xFF, 0x00})},
      {"unsigned into S8: limited to 127", position(1, GX_S8, 0), [] { GXPosition3u8(200, 127, 1); },
       b({0x7F, 0x7F, 0x01})},
      {"floats into S8 frac 0: 0.5 up, -0.5 down, clamped", position(1, GX_S8, 0),
       [] { GXPosition3f32(0.5f, -0.5f, -200.0f); }, b({0x01, 0xFF, 0x80})},
      {"signed into F32: singles", position(1, GX_F32, 0), [] { GXPosition3s16(-3, 0, 7); },
       b({0xC0, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0xE0, 0x00, 0x00})},
      {"signed 8-bit into U16: negative clamps to 0", position(1, GX_U16, 0), [] { GXPosition3s8(-1, 100, -128); },
       b({0x00, 0x00, 0x00, 0x64, 0x00, 0x00})},
      {"NaN has no integer: 0", position(1, GX_U16, 8), [] { GXPosition3f32(1.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()); },
       b({0x01, 0x00, 0x00, 0x00, 0x00, 0x00})},
      {"frac 31 scales past every range", position(1, GX_S16, 31), [] { GXPosition3f32(1.0f, -1.0f, 0.0f); },
       b({0x7F, 0xFF, 0x80, 0x00, 0x00, 0x00})},
      {"a type above F32 writes singles", position(1, 7, 0), [] { GXPosition3u8(1, 2, 3); },
       b({0x3F, 0x80, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x40, 0x40, 0x00, 0x00})},
      {"XY position: z is dropped", position(0, GX_F32, 0), [] { GXPosition3f32(1.0f, 2.0f, 3.0f); },
       b({0x3F, 0x80, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00})},
      {"XYZ from two two-value calls: the second completes it with one value", position(1, GX_U8, 0),
       [] {
         // The first call leaves room for one component, so the second writes 3 and its 4 is
         // dropped rather than starting another vertex.
         GXPosition2u8(1, 2);
         GXPosition2u8(3, 4);
       },
       b({0x01, 0x02, 0x03})},
      {"a normal of U8 takes its fixed frac 7", {1u << 11, 0, 0u << 10, 0, 0, 1},
       [] { GXNormal3f32(0.5f, 2.5f, -1.0f); }, b({0x40, 0xFF, 0x00})},
      {"an empty descriptor: nothing", {}, [] {
         // Value writers skip an absent attribute. The index writers tested further down do not,
         // and still write their bytes.
         GXPosition3f32(1.0f, 2.0f, 3.0f);
         GXNormal3s16(1, 2, 3);
         GXTexCoord2f32(1.0f, 2.0f);
         GXColor4u8(1, 2, 3, 4);
       },
       {}},
      {"an indexed position drops direct values", {2u << 9, 0, 1u}, [] { GXPosition3f32(1.0f, 2.0f, 3.0f); }, {}},
  };
  for (const ConversionCase& c : cases) {
    EXPECT_EQ(vertex_bytes(c.layout, c.writes), c.expected) << c.name;
  }
}

TEST_F(ImmediateTest, ColoursEncodeByTheDeclaredColourType) {
  // Narrow channels keep their high bits: (255, 128, 0) gives 31 << 11 | 32 << 5 = 0xFC00, and
  // RGBA6 packs 63, 0, 32 and 16 into 0xFC0810. Expansion repeats the high bits below: in 0x0841
  // the fields are 1, 2 and 1, and each becomes 8. For floats, 0.5 * 255 = 127.5 rounds up to
  // 0x80.
  const ConversionCase cases[] = {
      {"RGB565 (255, 128, 0)", color0(GX_DIRECT, GX_RGB565), [] { GXColor4u8(255, 128, 0, 255); }, b({0xFC, 0x00})},
      {"RGB8 drops alpha", color0(GX_DIRECT, GX_RGB8), [] { GXColor4u8(1, 2, 3, 4); }, b({1, 2, 3})},
      {"RGBX8 always ends in FF", color0(GX_DIRECT, GX_RGBX8), [] { GXColor4u8(1, 2, 3, 4); }, b({1, 2, 3, 0xFF})},
      {"RGBA4 (255, 0, 128, 255)", color0(GX_DIRECT, GX_RGBA4), [] { GXColor4u8(255, 0, 128, 255); },
       b({0xF0, 0x8F})},
      {"RGBA6 (255, 0, 128, 64): 24 bits", color0(GX_DIRECT, GX_RGBA6), [] { GXColor4u8(255, 0, 128, 64); },
       b({0xFC, 0x08, 0x10})},
      {"RGBA8", color0(GX_DIRECT, GX_RGBA8), [] { GXColor4u8(1, 2, 3, 4); }, b({1, 2, 3, 4})},
      {"a type above RGBA8 writes four bytes", color0(GX_DIRECT, 7), [] { GXColor4u8(1, 2, 3, 4); }, b({1, 2, 3, 4})},
      {"RGB565 0x0841 expands to (8, 8, 8, 255)", color0(GX_DIRECT, GX_RGBA8), [] { GXColor1u16(0x0841); },
       b({8, 8, 8, 0xFF})},
      {"RGB565 0xFFFF expands to white", color0(GX_DIRECT, GX_RGBA8), [] { GXColor1u16(0xFFFF); },
       b({0xFF, 0xFF, 0xFF, 0xFF})},
      {"one u32 is RRGGBBAA", color0(GX_DIRECT, GX_RGBA8), [] { GXColor1u32(0x11223344); }, b({0x11, 0x22, 0x33, 0x44})},
      {"three bytes get alpha 255", color0(GX_DIRECT, GX_RGBA8), [] { GXColor3u8(9, 8, 7); }, b({9, 8, 7, 0xFF})},
      {"floats round and clamp; NaN is 0", color0(GX_DIRECT, GX_RGBA8),
       [] { GXColor4f32(1.0f, 0.5f, -1.0f, std::numeric_limits<float>::quiet_NaN()); }, b({0xFF, 0x80, 0x00, 0x00})},
      {"indexed colour: direct values write nothing", color0(GX_INDEX8, GX_RGBA8), [] { GXColor4u8(1, 2, 3, 4); }, {}},
      {"indexed colour: a 16-bit index on an 8-bit attribute writes its low byte", color0(GX_INDEX8, GX_RGBA8),
       [] { GXColor1x16(0x1234); }, b({0x34})},
  };
  for (const ConversionCase& c : cases) {
    EXPECT_EQ(vertex_bytes(c.layout, c.writes), c.expected) << c.name;
  }
}

TEST_F(ImmediateTest, IndicesTakeTheDeclaredWidthAndAreWrittenWhateverTheType) {
  // An attribute declared as an index sets the width: a 16-bit argument loses its high byte for an
  // 8-bit index, and an 8-bit one gains a zero byte for a 16-bit index. On a direct or absent
  // attribute the argument keeps its own width.
  const ConversionCase cases[] = {
      {"16-bit entry on a direct position: two bytes", position(1, GX_F32, 0), [] { GXPosition1x16(0x1234); },
       b({0x12, 0x34})},
      {"16-bit entry on an 8-bit index", {2u << 9, 0, 0}, [] { GXPosition1x16(0x1234); }, b({0x34})},
      {"8-bit entry on a 16-bit index", {3u << 9, 0, 0}, [] { GXPosition1x8(0x56); }, b({0x00, 0x56})},
      {"8-bit entry on an absent position", {}, [] { GXPosition1x8(0x56); }, b({0x56})},
      {"a matrix index is one byte", {1u, 0, 0}, [] { GXMatrixIndex1u8(GX_VA_PNMTXIDX, 7); }, b({0x07})},
      {"a texture index with no coordinate present", {}, [] { GXTexCoord1x16(0x1234); }, b({0x12, 0x34})},
      {"an NBT3 normal index of 16 bits", {3u << 11, 0, 1u << 9 | 1u << 31 | 3u << 10, 0, 0, 1},
       [] {
         // Bit 31 of group A gives normal, binormal and tangent an index each, so the attribute
         // takes three calls, not one.
         GXNormal1x16(1);
         GXNormal1x16(2);
         GXNormal1x16(3);
       },
       b({0, 1, 0, 2, 0, 3})},
  };
  for (const ConversionCase& c : cases) {
    EXPECT_EQ(vertex_bytes(c.layout, c.writes), c.expected) << c.name;
  }
}

// Float XY position, an NBT normal of S8 (nine values), colours 0 (RGB8)
// and 1 (RGBA8), texture 0 as U8 ST and texture 2 as S16 S.
Layout CursorWalkLayout() {
  Layout layout;
  // Position, normal and both colours are direct, as are textures 0 and 2. Texture 1 is left out
  // so that the walk has a gap to step over.
  layout.lo = 1u << 9 | 1u << 11 | 1u << 13 | 1u << 15;
  layout.hi = 1u << 0 | 1u << 4;
  // A vertex of this layout takes 8 + 9 + 3 + 4 + 2 + 2 = 28 bytes; the tests below rely on that
  // size.
  layout.a = 0u | GX_F32 << 1 | 1u << 9 | GX_S8 << 10 | 0u << 13 | GX_RGB8 << 14 | 1u << 17 | GX_RGBA8 << 18 |
             1u << 21 | GX_U8 << 22;
  layout.b = 0u << 9 | GX_S16 << 10;
  layout.hasNrms = 1;
  return layout;
}

TEST_F(ImmediateTest, TheCursorWalksThePresentAttributesOfEachVertex) {
  const Layout layout = CursorWalkLayout();
  declare(layout);
  GXBegin(GX_LINES, GX_VTXFMT0, 2);
  // No matrix index is present, so the walk starts at the position.
  EXPECT_EQ(write_cursor().attr, GX_VA_POS);
  for (int vertex = 0; vertex < 2; ++vertex) {
    GXPosition3f32(1.0f, 2.0f, 3.0f);
    EXPECT_EQ(write_cursor().attr, GX_VA_NRM);
    // The nine-component normal needs three calls. The cursor stays on it and counts 3, then 6
    // components before moving on.
    GXNormal3s8(1, 2, 3);
    EXPECT_EQ(write_cursor().comps, 3u);
    GXNormal3s8(4, 5, 6);
    EXPECT_EQ(write_cursor().attr, GX_VA_NRM);
    EXPECT_EQ(write_cursor().comps, 6u);
    GXNormal3s8(7, 8, 9);
    EXPECT_EQ(write_cursor().attr, GX_VA_CLR0) << "the third call completes the normal";
    // Colour calls do not name a channel: the cursor sends the first to colour 0 and the second to
    // colour 1. Likewise the two texture calls below reach coordinates 0 and 2.
    GXColor4u8(0x10, 0x11, 0x12, 0x13);
    GXColor4u8(0x20, 0x21, 0x22, 0x23);
    GXTexCoord2u8(0x30, 0x31);
    GXTexCoord2u8(0x40, 0x41);
    EXPECT_EQ(write_cursor().attr, GX_VA_POS) << "the last attribute wraps to the next vertex";
  }
  const std::vector<uint8_t> vertex =
      b({0x3F, 0x80, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00,  // x, y (z dropped)
         1, 2, 3, 4, 5, 6, 7, 8, 9,                       // normal, binormal, tangent
         0x10, 0x11, 0x12,                                // colour 0 as RGB8
         0x20, 0x21, 0x22, 0x23,                          // colour 1 as RGBA8
         0x30, 0x31,                                      // texture 0
         0x00, 0x40});                                    // texture 2: s only
  // The header is the opcode and a big-endian vertex count of 2; it appears once, ahead of both
  // vertices.
  std::vector<uint8_t> expected = b({GX_LINES, 0x00, 0x02});
  expected.insert(expected.end(), vertex.begin(), vertex.end());
  expected.insert(expected.end(), vertex.begin(), vertex.end());
  EXPECT_EQ(take_bytes(), expected);
  GXEnd();
  EXPECT_FALSE(write_cursor().inBegin);
  // 0xFF stands for no current attribute once the primitive has ended.
  EXPECT_EQ(write_cursor().attr, 0xFFu);

  // Outside a primitive the writers use the last format without walking:
  // a texture coordinate goes to the lowest one present.
  GXTexCoord2u8(0x50, 0x51);
  EXPECT_EQ(take_bytes(), b({0x50, 0x51}));
}

// Whole vertices appended at once are the bytes the attribute calls write
// for the same values (the cursor walk's layout, two vertices of it here),
// and only between vertices of a primitive whose attributes are all direct,
// outside a recording, in whole vertices.
TEST_F(ImmediateTest, WholeVerticesAppendWhatTheirAttributeCallsWould) {
  const Layout layout = CursorWalkLayout();
  // One vertex written call by call. The normal loop runs with v = 1, 4 and 7, which yields the
  // nine values 1 to 9.
  const auto calls = [] {
    GXPosition2f32(1.0f, 2.0f);
    for (int8_t v = 1; v <= 7; v += 3) GXNormal3s8(v, static_cast<int8_t>(v + 1), static_cast<int8_t>(v + 2));
    GXColor3u8(0x10, 0x11, 0x12);
    GXColor4u8(0x20, 0x21, 0x22, 0x23);
    GXTexCoord2u8(0x30, 0x31);
    GXTexCoord1s16(0x40);
  };
  declare(layout);
  GXBegin(GX_LINES, GX_VTXFMT0, 2);
  calls();
  calls();
  // Taken before GXEnd drains it, this is the reference that both bulk paths are compared with,
  // header included.
  const std::vector<uint8_t> byCalls = take_bytes();
  GXEnd();
  const std::vector<uint8_t> vertices(byCalls.begin() + 3, byCalls.end());
  ASSERT_EQ(vertices.size(), 2u * 28u);

  declare(layout);
  GXBegin(GX_LINES, GX_VTXFMT0, 2);
  // The byte size must equal the count times the vertex size, here 2 * 28 = 56.
  EXPECT_TRUE(EaselAppendVertices(vertices.data(), static_cast<uint32_t>(vertices.size()), 2));
  EXPECT_EQ(write_cursor().attr, GX_VA_POS) << "the cursor stays between vertices";
  EXPECT_EQ(take_bytes(), byCalls);
  GXEnd();

  // The same vertices written in place into the room the buffer hands out.
  declare(layout);
  GXBegin(GX_LINES, GX_VTXFMT0, 2);
  // The reserved room lies in the buffer itself, but its bytes do not count until the commit, so
  // the copy has to come in between.
  uint8_t* room = EaselReserveVertices(static_cast<uint32_t>(vertices.size()), 2);
  ASSERT_NE(room, nullptr);
  std::memcpy(room, vertices.data(), vertices.size());
  EXPECT_TRUE(EaselCommitVertices(2));
  EXPECT_EQ(write_cursor().attr, GX_VA_POS) << "the cursor stays between vertices";
  EXPECT_EQ(take_bytes(), byCalls);
  GXEnd();

  struct Refusal {
    const char* what;
    // A std::function rather than a plain pointer, because two of the set-ups capture local
    // variables.
    std::function<void()> before;
    uint32_t size;
    uint32_t count;
  };
  // Storage for the case that records a display list; it has to outlive the recording.
  std::vector<uint8_t> list(256);
  Layout indexed = layout;
  indexed.lo = 1u << 9 | 1u << 11 | 2u << 13 | 1u << 15;  // colour 0 as an 8-bit index
  // Apart from the case about the size, each size fits its count, so the refusal has a single
  // cause. With colour 0 as a one-byte index in place of three bytes, a vertex is 28 - 2 = 26
  // bytes.
  const Refusal refusals[] = {
      {"outside a primitive", [] {}, 28, 1},
      {"inside a vertex", [] { GXBegin(GX_LINES, GX_VTXFMT0, 2); GXPosition2f32(1.0f, 2.0f); }, 28, 1},
      {"a size that is not the count's", [] { GXBegin(GX_LINES, GX_VTXFMT0, 2); }, 28, 2},
      {"an attribute that is not direct",
       [&indexed] { declare(indexed); GXBegin(GX_LINES, GX_VTXFMT0, 2); }, 26, 1},
      {"while a list records", [&list] { GXBeginDisplayList(list.data(), 256); GXBegin(GX_LINES, GX_VTXFMT0, 2); },
       28, 1},
  };
  for (const Refusal& r : refusals) {
    declare(layout);
    r.before();
    // Discards the header and any partial vertex, so the emptiness check below sees just what the
    // refused calls might have written.
    take_bytes();
    // During a recording, output goes to the list and an empty FIFO buffer would prove nothing, so
    // the list's write position is compared as well.
    const uint32_t recorded = easel::gx::fifo::in_display_list() ? easel::gx::fifo::detail::sDlWritePos : 0;
    EXPECT_FALSE(EaselAppendVertices(vertices.data(), r.size, r.count)) << r.what;
    EXPECT_EQ(EaselReserveVertices(r.size, r.count), nullptr) << r.what;
    EXPECT_FALSE(EaselCommitVertices(r.count)) << r.what << ": nothing reserved";
    EXPECT_TRUE(take_bytes().empty()) << r.what;
    if (easel::gx::fifo::in_display_list()) {
      EXPECT_EQ(easel::gx::fifo::detail::sDlWritePos, recorded) << r.what;
      // The recording is closed before GXEnd, so that the clean-up runs on the ordinary path and
      // the next case starts outside a list.
      GXEndDisplayList();
    }
    easel::gx::fifo::clear_buffer();
    GXEnd();
    take_bytes();
  }
}

// The room for whole vertices: a commit takes the first vertices written
// there and nothing else, also where the room needed the buffer to grow; it
// is refused once anything else moved the buffer's end or the primitive
// ended; and a room never committed leaves the buffer as it was.
TEST_F(ImmediateTest, ReservedVerticesCountOnlyOnceCommittedAndOnlyWhileTheRoomHolds) {
  const Layout layout = position(1, GX_U8, 0);  // three bytes a vertex
  // Consecutive byte values from a chosen start, so a shifted or missing vertex shows in the
  // comparison.
  const auto vertices = [](uint32_t count, uint8_t first) {
    std::vector<uint8_t> v(3 * count);
    std::iota(v.begin(), v.end(), first);
    return v;
  };
  // The count is 8 in every case, however many vertices get committed, because GXBegin writes it
  // up front.
  const std::vector<uint8_t> header{static_cast<uint8_t>(GX_POINTS), 0, 8};
  const auto cat = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* what;
    uint32_t reserved;
    std::function<void()> between;  // between the room's hand-out and the commit
    uint32_t committed;
    bool taken;
    std::vector<uint8_t> expected;  // the buffer after the commit
  };
  const std::vector<uint8_t> eight = vertices(8, 1);
  // Committing 0 vertices succeeds as long as a room is held. A second reservation replaces the
  // first but starts at the same place, since nothing was committed; the bytes copied into the
  // first room are still there, and the commit of one vertex picks up 1, 2, 3.
  const Case cases[] = {
      {"all of them", 8, [] {}, 8, true, cat(header, eight)},
      {"the first of them", 8, [] {}, 3, true, cat(header, vertices(3, 1))},
      {"none of them", 8, [] {}, 0, true, header},
      {"more than reserved", 2, [] {}, 3, false, header},
      {"after a vertex written by its calls", 8, [] { GXPosition3u8(9, 9, 9); }, 1, false,
       cat(header, {9, 9, 9})},
      {"after a raw write", 8, [] { GXCmd1u8(0); }, 1, false, cat(header, {0})},
      {"after the buffer was cleared", 8, [] { easel::gx::fifo::clear_buffer(); }, 1, false, {}},
      {"after the primitive ended", 8, [] { GXEnd(); }, 1, false, {}},
      {"after a second room", 8, [] { ASSERT_NE(EaselReserveVertices(3, 1), nullptr); }, 1, true,
       cat(header, vertices(1, 1))},
  };
  for (const Case& c : cases) {
    declare(layout);
    GXBegin(GX_POINTS, GX_VTXFMT0, 8);
    uint8_t* room = EaselReserveVertices(3 * c.reserved, c.reserved);
    ASSERT_NE(room, nullptr) << c.what;
    // The room is filled before the intervening step, so a refused commit must leave these bytes
    // out of the buffer even though they were written.
    std::memcpy(room, eight.data(), 3 * c.reserved);
    c.between();
    EXPECT_EQ(EaselCommitVertices(c.committed), c.taken) << c.what;
    // A commit of 0 is accepted while a room is held, so its refusal here shows that the first
    // commit gave the room up, whether it succeeded or not.
    EXPECT_FALSE(EaselCommitVertices(0)) << c.what << ": the room is gone once committed";
    EXPECT_EQ(take_bytes(), c.expected) << c.what;
    easel::gx::fifo::clear_buffer();
    GXEnd();
  }

  // A room past the buffer's capacity grows it, the bytes before it kept.
  declare(layout);
  GXBegin(GX_POINTS, GX_VTXFMT0, 8);
  const uint32_t capacity = easel::gx::fifo::detail::sBufferCapacity;
  // With the 3-byte header, capacity - 5 bytes of filler leave 2 bytes free, too few for the 24
  // reserved below, so the buffer must grow.
  std::vector<uint8_t> filler(capacity - 5);
  // The pattern wraps at 256 and makes any byte lost or moved by the growth visible.
  std::iota(filler.begin(), filler.end(), uint8_t{7});
  for (const uint8_t b : filler) GXCmd1u8(b);
  uint8_t* room = EaselReserveVertices(3 * 8, 8);
  ASSERT_NE(room, nullptr);
  EXPECT_GT(easel::gx::fifo::detail::sBufferCapacity, capacity);
  std::memcpy(room, eight.data(), eight.size());
  EXPECT_TRUE(EaselCommitVertices(8));
  EXPECT_EQ(take_bytes(), cat(cat(header, filler), eight));
  easel::gx::fifo::clear_buffer();
  GXEnd();

  // A room left uncommitted: the next writes go where it was.
  declare(layout);
  GXBegin(GX_POINTS, GX_VTXFMT0, 8);
  // Nothing is written or committed here, so the vertex below must follow the header directly,
  // with no gap of 24 bytes.
  ASSERT_NE(EaselReserveVertices(3 * 8, 8), nullptr);
  GXPosition3u8(4, 5, 6);
  EXPECT_EQ(take_bytes(), cat(header, {4, 5, 6}));
  easel::gx::fifo::clear_buffer();
  GXEnd();
}

TEST_F(ImmediateTest, GXBeginFlushesPendingStateAheadOfItsHeader) {
  GXSetVtxDesc(GX_VA_POS, GX_DIRECT);
  GXSetVtxAttrFmt(GX_VTXFMT5, GX_VA_POS, GX_POS_XYZ, GX_U8, 0);
  sGXData.bpSent = 1;
  GXBegin(GX_TRIANGLESTRIP, GX_VTXFMT5, 0x0102);
  EXPECT_EQ(pending_flush_word(sGXData), 0u);
  EXPECT_EQ(sGXData.dirtyState, 0u);
  // The descriptor words come first, then the XF word, then the three groups of format 5, and last
  // the header. The opcode is 0x98 | 5 = 0x9D, and the count 0x0102 is sent high byte first.
  EXPECT_EQ(take_packets(), (std::vector<std::string>{"CP 50 00000200", "CP 60 00000000", "XF 1008 00000000",
                                                      "CP 75 00000001", "CP 85 00000000", "CP 95 00000000",
                                                      "BYTE 9D", "BYTE 01", "BYTE 02"}));
  GXEnd();
}

TEST_F(ImmediateTest, GXBeginKeepsTheFormatInsideTheOpcode) {
  declare(position(1, GX_U8, 0));
  // The cast forces a format beyond the last one. Or-ed in unchecked, 0x90 | 8 would be 0x98, the
  // opcode of a triangle strip; it is ignored instead, and the opcode stays 0x90.
  GXBegin(GX_TRIANGLES, static_cast<GXVtxFmt>(8), 1);
  GXPosition3u8(1, 2, 3);
  EXPECT_EQ(take_bytes(), b({0x90, 0x00, 0x01, 1, 2, 3}));
  EXPECT_EQ(log_count("GXBegin: vertex format 8 out of range (max 7), ignoring"), 1u);
  GXEnd();
}

TEST_F(ImmediateTest, GXEndWarnsOfBytesThatDoNotDivideIntoTheVertexCount) {
  struct Case {
    const char* name;
    Layout layout;
    uint16_t count;
    int vertices;
    const char* warning;  // null: none
  };
  // Position XYZ of floats (12 bytes), or XY of floats with texture 0 as
  // U16 S (10 bytes).
  const Layout twelve = position(1, GX_F32, 0);
  // Texture 0 is present with a count of 0, a single S. U16 is 2, and 2 << 22 is the 0x00800000
  // seen in the expected warning.
  Layout ten = position(0, GX_F32, 0);
  ten.hi = 1;
  ten.a |= GX_U16 << 22;
  // Only the remainder is checked: three vertices of 12 bytes make 36, which 4 divides, so a
  // missing vertex goes unreported there. Three of 10 bytes make 30, which leaves 2. The prim=144
  // in the message is 0x90.
  const Case cases[] = {
      {"an empty descriptor: the header alone", {}, 3, 3, nullptr},
      {"36 bytes for 4 vertices divide", twelve, 4, 3, nullptr},
      {"30 bytes for 4 vertices do not", ten, 4, 3,
       "GXEnd: vertex data not evenly divisible: 30 bytes for 4 vertices prim=144 fmt=0 vcdLo=0x00000200 "
       "vcdHi=0x00000001 vatA=0x00800008 vatB=0x00000000 vatC=0x00000000"},
      {"a count of 0 is not checked", ten, 0, 3, nullptr},
  };
  for (const Case& c : cases) {
    // State and log start afresh for each case, so the warning count below belongs to this case
    // alone.
    init();
    LogCapture::clear();
    declare(c.layout);
    GXBegin(GX_TRIANGLES, GX_VTXFMT0, c.count);
    EXPECT_EQ(get_buffer_size(), 3u) << c.name;
    // Both writers run for all layouts; the one whose attribute is absent adds no bytes.
    for (int v = 0; v < c.vertices; ++v) {
      GXPosition3f32(1.0f, 2.0f, 3.0f);
      GXTexCoord1u16(7);
    }
    GXEnd();
    ASSERT_EQ(gxend_warnings(), c.warning != nullptr ? 1u : 0u) << c.name;
    if (c.warning != nullptr) {
      EXPECT_TRUE(LogCapture::contains("easel::gx", c.warning)) << LogCapture::dump();
    }
    EXPECT_EQ(get_buffer_size(), 0u) << c.name << ": GXEnd drains";
  }
}

TEST_F(ImmediateTest, WhileRecordingGXEndNeitherWarnsNorDrains) {
  Layout ten = position(0, GX_F32, 0);
  ten.hi = 1;
  ten.a |= GX_U16 << 22;
  declare(ten);
  // This byte must still be waiting at the end, which shows that neither the recording nor GXEnd
  // touched the FIFO buffer.
  write(uint8_t{0x00});  // a byte waiting in the FIFO buffer
  std::vector<uint8_t> list(128);
  GXBeginDisplayList(list.data(), 128);
  GXBegin(GX_TRIANGLES, GX_VTXFMT0, 4);
  // Three vertices of 10 bytes for a count of 4, the same mismatch that draws the warning outside
  // a recording.
  for (int v = 0; v < 3; ++v) {
    GXPosition2f32(1.0f, 2.0f);
    GXTexCoord1u16(7);
  }
  GXEnd();
  // The header and vertices take 3 + 30 = 33 bytes, and the list is padded to a multiple of 32.
  EXPECT_EQ(GXEndDisplayList(), 64u);
  EXPECT_EQ(gxend_warnings(), 0u);
  EXPECT_EQ(services.count("wait_for_frame_worker_sealed"), 0u);
  EXPECT_EQ(get_buffer_size(), 1u) << "the FIFO buffer was not drained";
  EXPECT_EQ(list[0], 0x90);
  EXPECT_EQ(list[2], 4);
}

TEST_F(ImmediateTest, GXEndHandsTheDrawToTheCommandProcessor) {
  // The public setters are used here, not declare(), because the command processor learns the
  // layout from the packets that GXBegin flushes.
  GXSetVtxDesc(GX_VA_POS, GX_DIRECT);
  GXSetVtxDesc(GX_VA_CLR0, GX_DIRECT);
  GXSetVtxAttrFmt(GX_VTXFMT1, GX_VA_POS, GX_POS_XYZ, GX_F32, 0);
  GXSetVtxAttrFmt(GX_VTXFMT1, GX_VA_CLR0, GX_CLR_RGBA, GX_RGBA8, 0);
  GXBegin(GX_TRIANGLES, GX_VTXFMT1, 3);
  for (int v = 0; v < 3; ++v) {
    GXPosition3f32(static_cast<float>(v), 0.0f, 1.0f);
    GXColor4u8(255, 0, 0, 255);
  }
  GXEnd();
  EXPECT_EQ(get_buffer_size(), 0u);
  ASSERT_EQ(services.draws.size(), 1u);
  EXPECT_EQ(services.draws[0].vertexCount, 3u);
  // A vertex is 12 bytes of position and 4 of colour.
  EXPECT_EQ(services.verts.size(), 3u * 16u);
  EXPECT_EQ(gxend_warnings(), 0u);
}

// The raw-draw path flushes the API's pending state before it drains, so a
// draw the game wrote into its pipe is measured with the layout just set.
TEST_F(ImmediateTest, ARawDrawTakesTheLayoutPendingInTheShadow) {
  GXSetVtxDesc(GX_VA_POS, GX_DIRECT);
  GXSetVtxAttrFmt(GX_VTXFMT2, GX_VA_POS, GX_POS_XYZ, GX_S16, 0);
  // Makes sure the layout is still unsent, otherwise the check after the draw would show nothing.
  ASSERT_NE(sGXData.dirtyState, 0u);
  // Three S16 components make 6 bytes a vertex, so three vertices match the size of 18 passed
  // below.
  const std::vector<uint8_t> vertices(3 * 6, 0);
  EXPECT_TRUE(submit_raw_draw(GX_TRIANGLES, GX_VTXFMT2, vertices.data(), 3, 18));
  EXPECT_EQ(sGXData.dirtyState, 0u);
  ASSERT_EQ(services.draws.size(), 1u);
  EXPECT_EQ(services.draws[0].vertexCount, 3u);
}

TEST_F(ImmediateTest, RawWritersAppendTheirArgumentBigEndian) {
  // These run outside a primitive and ignore the declared layout: no header, scaling or clamping.
  GXCmd1u8(0x61);
  GXCmd1u16(0x0102);
  GXCmd1u32(0x03040506);
  GXCmd1u64(0x0708090A0B0C0D0Eull);
  GXParam1u8(0xF0);
  GXParam1u16(0xF1F2);
  GXParam1u32(0xF3F4F5F6);
  GXParam1s8(-1);
  GXParam1s16(-2);
  GXParam1s32(-3);
  GXParam1f32(1.0f);
  GXParam3f32(2.0f, -2.0f, 0.5f);
  GXParam4f32(1.0f, 2.0f, 4.0f, 8.0f);
  // Signed values appear in two's complement at their own width: -1 as FF, -2 as FF FE, -3 as FF
  // FF FF FD. Floats appear as their IEEE single bits, so 1.0 is 3F 80 00 00.
  const std::vector<uint8_t> expected =
      b({0x61, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0xF0, 0xF1, 0xF2,
         0xF3, 0xF4, 0xF5, 0xF6, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFD, 0x3F, 0x80, 0x00, 0x00, 0x40, 0x00, 0x00,
         0x00, 0xC0, 0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0x3F, 0x80, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x40,
         0x80, 0x00, 0x00, 0x41, 0x00, 0x00, 0x00});
  EXPECT_EQ(take_bytes(), expected);
  // Raw writes must leave no state marked for a later flush.
  EXPECT_EQ(sGXData.dirtyState, 0u);
}

}  // namespace
}  // namespace api_test
