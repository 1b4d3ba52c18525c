// The byte format: opcode dispatch on the upper five bits, the CP layouts,
// the vertex-size rule and the stream builder in both byte orders.
#include "tests/easel/gx/fifo/fifo_test_support.h"

#include <cstring>

namespace fifo_test {
namespace {

TEST_F(FifoTest, OpcodesDispatchOnTheirUpperFiveBits) {
  // 0x01-0x07 are no-operations, 0x09 a CP load, 0x62 a BP load and 0x88 a
  // quads draw: each is consumed with its own length, so the packets after
  // it decode where they should.
  for (uint8_t nop = 0x01; nop <= 0x07; ++nop) {
    stream.push_back(nop);
  }
  auto w = writer();
  w.u8(0x09).u8(kCpArrayStride).u32(0x20);  // array 9 stride
  w.u8(0x62).u32(0x41000018);              // blend: colour and alpha writes
  use_position_color_format(w);
  w.u8(0x88).u16(4);
  for (int i = 0; i < 4 * 16; ++i) {
    w.u8(static_cast<uint8_t>(i));
  }
  w.bp(0x4F, 0x0000FF);  // after the draw: clear colour red

  EXPECT_EQ(run(), stream.size());
  EXPECT_EQ(g_gxState.arrays[GX_VA_POS].stride, 0x20);
  EXPECT_TRUE(g_gxState.colorUpdate && g_gxState.alphaUpdate);
  EXPECT_EQ(g_gxState.bpRegs[0x41], 0x41000018u);
  ASSERT_EQ(services.draws.size(), 1u);
  EXPECT_EQ(services.draws[0].vertexCount, 4u);
  EXPECT_EQ(services.draws[0].indexCount, 6u);
  EXPECT_EQ(services.verts.size(), 64u);
  EXPECT_EQ(g_gxState.clearColor.x, 1.0f);
}

TEST_F(FifoTest, VertexSizeOfPositionAndColourIsSixteenBytesInBothOrders) {
  for (const bool bigEndian : {true, false}) {
    SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
    SetUp();
    auto w = writer(bigEndian);
    use_position_color_format(w);
    w.draw(GX_DRAW_TRIANGLES, 0, 3);
    const size_t drawStart = stream.size() - 3;
    for (int i = 0; i < 48; ++i) {
      w.u8(0);
    }
    EXPECT_EQ(stream.size() - drawStart, 51u);
    w.bp(0x51, 0x123456);
    EXPECT_EQ(run(bigEndian), stream.size());
    EXPECT_EQ(vertex_size(g_gxState.vtxDesc, g_gxState.vtxFmts[0]), 16u);
    EXPECT_EQ(g_gxState.clearDepth, 0x123456u) << "the packet after the 51-byte draw was not found";
  }
}

struct VertexCase {
  const char* name;
  uint32_t vcdLo;
  uint32_t vcdHi;
  uint32_t vatA;
  uint32_t vatB;
  uint32_t vatC;
  uint32_t size;
};

TEST(VertexSize, FollowsTheDescriptorAndFormats) {
  const VertexCase cases[] = {
      {"nothing present", 0, 0, 0, 0, 0, 0},
      {"matrix indices are one byte each", 0x1FF, 0, 0, 0, 0, 9},
      {"XY position of signed 16-bit", 1u << 9, 0, 3u << 1, 0, 0, 4},
      {"XYZ position of unsigned 8-bit", 1u << 9, 0, 1u, 0, 0, 3},
      {"normal XYZ of floats", 1u << 11, 0, 4u << 10, 0, 0, 12},
      {"normal NBT of signed 8-bit", 1u << 11, 0, 1u << 9 | 1u << 10, 0, 0, 9},
      {"normal NBT3 by bit 31, 8-bit index", 2u << 11, 0, 1u << 31, 0, 0, 3},
      {"normal NBT3 by bit 31, 16-bit index", 3u << 11, 0, 1u << 31, 0, 0, 6},
      {"normal NBT, 16-bit index (one index)", 3u << 11, 0, 1u << 9, 0, 0, 2},
      {"RGB565 colour", 1u << 13, 0, 0, 0, 0, 2},
      {"RGBA6 colour 1", 1u << 15, 0, 4u << 18, 0, 0, 3},
      {"RGBX8 colour", 1u << 13, 0, 2u << 14, 0, 0, 4},
      {"texture 0 ST floats", 0, 1u, 1u << 21 | 4u << 22, 0, 0, 8},
      {"texture 4 S of 16-bit from group B", 0, 1u << 8, 0, 2u << 28, 0, 2},
      {"texture 7 ST of 8-bit from group C", 0, 1u << 14, 0, 0, 1u << 23, 2},
      {"indexed textures 1 and 2", 0, 2u << 2 | 3u << 4, 0, 0, 0, 3},
  };
  for (const VertexCase& c : cases) {
    std::array<GXAttrType, kAttrCount> desc{};
    std::array<VertexAttrFormat, kAttrCount> format{};
    decode_vcd_lo(c.vcdLo, desc);
    decode_vcd_hi(c.vcdHi, desc);
    decode_vat_a(c.vatA, format);
    decode_vat_b(c.vatB, format);
    decode_vat_c(c.vatC, format);
    EXPECT_TRUE(vertex_layout_in_tables(desc, format)) << c.name;
    EXPECT_EQ(vertex_size(desc, format), c.size) << c.name;
  }
}

TEST(VertexSize, TypesOutsideTheTablesAreFound) {
  std::array<GXAttrType, kAttrCount> desc{};
  std::array<VertexAttrFormat, kAttrCount> format{};
  decode_vcd_lo(1u << 9, desc);  // direct position
  decode_vat_a(5u << 1, format);  // position type 5
  EXPECT_FALSE(vertex_layout_in_tables(desc, format));
  decode_vat_a(6u << 14, format);  // colour type 6, but colour 0 is absent
  EXPECT_TRUE(vertex_layout_in_tables(desc, format));
  // An indexed position's array elements have its component type too.
  decode_vcd_lo(2u << 9, desc);
  decode_vat_a(7u << 1, format);
  EXPECT_FALSE(vertex_layout_in_tables(desc, format));
  decode_vat_a(4u << 1, format);
  EXPECT_TRUE(vertex_layout_in_tables(desc, format));
}

TEST(VertexSizeDeathTest, ADirectTypeOutsideTheTablesEndsTheProgram) {
  easel::g_config.logCallback = easel_test::print_log_to_stderr;
  std::array<GXAttrType, kAttrCount> desc{};
  std::array<VertexAttrFormat, kAttrCount> format{};
  decode_vcd_lo(1u << 13, desc);
  decode_vat_a(6u << 14, format);
  EXPECT_DEATH(vertex_size(desc, format), "comp_type_size: Unsupported component type GXCompType\\(6\\)");
}

TEST(VatDecode, FieldsLandWhereTheLayoutSays) {
  std::array<VertexAttrFormat, kAttrCount> f{};
  // Position XYZ S16 frac 9; normal S8 (frac 6); texture 0 ST U16 frac 3.
  decode_vat_a(1u | 3u << 1 | 9u << 4 | 1u << 10 | 1u << 21 | 2u << 22 | 3u << 25, f);
  EXPECT_EQ(f[GX_VA_POS].compCount, GX_POS_XYZ);
  EXPECT_EQ(f[GX_VA_POS].compType, GX_S16);
  EXPECT_EQ(f[GX_VA_POS].frac, 9);
  EXPECT_EQ(f[GX_VA_NRM].compType, GX_S8);
  EXPECT_EQ(f[GX_VA_NRM].frac, 6);
  EXPECT_EQ(f[GX_VA_TEX0].compCount, GX_TEX_ST);
  EXPECT_EQ(f[GX_VA_TEX0].frac, 3);
  // Texture 4 takes count and type from group B and its fraction from C,
  // in either order.
  decode_vat_c(21u, f);
  decode_vat_b(1u << 27 | 3u << 28, f);
  EXPECT_EQ(f[GX_VA_TEX4].compCount, GX_TEX_ST);
  EXPECT_EQ(f[GX_VA_TEX4].compType, GX_S16);
  EXPECT_EQ(f[GX_VA_TEX4].frac, 21);
  // Colours carry no fraction, normals a fixed one.
  decode_vat_a(0x3Eu << 25 | 2u << 10 | 5u << 14, f);
  EXPECT_EQ(f[GX_VA_CLR0].frac, 0);
  EXPECT_EQ(f[GX_VA_NRM].frac, 15);
}

TEST_F(FifoTest, StrideRegisterKeepsTheLowByte) {
  writer().cp(0xB0, 0x1234).cp(0xBF, 0x77);
  run();
  EXPECT_EQ(g_gxState.arrays[GX_VA_POS].stride, 0x34);
  EXPECT_EQ(g_gxState.arrays[GX_LIGHT_ARRAY].stride, 0x77);
}

// The same commands written in either byte order and decoded in that order
// give the same state.
TEST_F(FifoTest, EitherByteOrderGivesTheSameState) {
  const auto build = [this](bool bigEndian) {
    stream.clear();
    auto w = writer(bigEndian);
    w.cp(kCpVcdLo, 0x0A01).cp(kCpVatA + 3, 0x8123456F).cp(kCpArrayStride + 2, 12);
    w.bp(0xC0, 0x08F2A1).bp(0x28, 0x3C1E4D);
    w.xf(0x1009, {2}).xf(0x101A, {0x43A00000, 0xC3700000, 0x4B7FFFFF, 0x44258000, 0x44118000, 0x4B7FFFFF});
    w.xf(0x0000, {0x3F800000, 0, 0, 0x40000000, 0, 0x3F800000, 0, 0, 0, 0, 0x3F800000, 0});
    w.render_scissor(1, 2, 300, 200);
    w.array(GX_VA_TEX0, arena.bytes.data() + 8, 64, true);
  };
  build(true);
  run(true);
  const GXState bigEndianState = g_gxState;
  const std::vector<std::string> bigEndianCalls = services.calls;

  SetUp();
  build(false);
  run(false);
  const GXState& s = g_gxState;
  EXPECT_EQ(s.vtxDesc, bigEndianState.vtxDesc);
  EXPECT_EQ(std::memcmp(&s.vtxFmts, &bigEndianState.vtxFmts, sizeof(s.vtxFmts)), 0);
  EXPECT_EQ(s.bpRegs, bigEndianState.bpRegs);
  EXPECT_EQ(s.xfRegs, bigEndianState.xfRegs);
  EXPECT_EQ(std::memcmp(&s.tevStages, &bigEndianState.tevStages, sizeof(s.tevStages)), 0);
  EXPECT_EQ(s.pnMtx[0].pos, bigEndianState.pnMtx[0].pos);
  EXPECT_EQ(s.pnMtx[0].pos.m[0].w, 2.0f);
  EXPECT_EQ(s.arrays[GX_VA_TEX0].data, bigEndianState.arrays[GX_VA_TEX0].data);
  EXPECT_EQ(s.arrays[GX_VA_TEX0].size, 64u);
  EXPECT_EQ(s.arrays[11].stride, 12);
  EXPECT_EQ(services.calls, bigEndianCalls);
}

}  // namespace
}  // namespace fifo_test
