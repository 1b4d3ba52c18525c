// The per-draw dump of a chosen frame: silent without its switch, bounded by
// its call limit and its line families' limits, texture files of the right
// length written once per texture, and indices past an array counted, never
// read.
#include "tests/config/config_test_support.h"
#include "tests/easel/gx/fifo/fifo_test_support.h"

#include "easel/gx/fifo/dump.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <span>

namespace fifo_test {
namespace {

namespace fs = std::filesystem;
using config_test::TempFolder;

constexpr uint8_t kStrip0 = 0x98;  // triangle strip, vertex format 0
constexpr uint8_t kQuads0 = 0x80;
constexpr uint8_t kTriangles0 = 0x90;

// Big-endian 16-bit position indices, one vertex each.
std::vector<uint8_t> index_vertices(std::initializer_list<uint16_t> indices) {
  std::vector<uint8_t> bytes;
  for (const uint16_t index : indices) {
    bytes.push_back(static_cast<uint8_t>(index >> 8));
    bytes.push_back(static_cast<uint8_t>(index));
  }
  return bytes;
}

class DumpTest : public FifoTest {
 protected:
  void SetUp() override {
    FifoTest::SetUp();
    test_seams::reset_draw_dump();
    test_seams::set_draw_dump_folder(folder.path().string());
    identity_transform();
    // Four big-endian signed 16-bit XYZ positions at the corners of the
    // screen, six bytes apart.
    positions = {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0};
    for (size_t i = 0; i < arena.bytes.size(); ++i) {
      arena.bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    use_indexed_positions(positions.data(), static_cast<uint32_t>(positions.size()));
    settle();
    g_qlnDrawDump = 1;
  }
  void TearDown() override {
    g_qlnDrawDump = 0;
    test_seams::set_draw_dump_folder("");
    test_seams::reset_draw_dump();
    FifoTest::TearDown();
  }

  // Vertex format 0: a 16-bit index into the position array, nothing else.
  static void use_indexed_positions(const uint8_t* data, uint32_t size) {
    GXState& s = g_gxState;
    s.vtxDesc = {};
    s.vtxDesc[GX_VA_POS] = GX_INDEX16;
    s.vtxFmts[0][GX_VA_POS] = VertexAttrFormat{GX_POS_XYZ, GX_S16, 0};
    s.arrays[GX_VA_POS] = ArrayState{data, size, 6, false, {}};
    s.lastVtxFmt = 8;
  }

  // Texture map 0 as a compressed texture at data, mode-0 filter field 5.
  static void bind_cmpr(const void* data, uint32_t width, uint32_t height, bool mipmap) {
    GXTexObj& obj = g_gxState.loadedTexObjs[0];
    obj.data = data;
    obj.width = width;
    obj.height = height;
    obj.format = GX_TF_CMPR;
    obj.flags = mipmap ? 1 : 0;
    obj.mode0 = 5u << 4;
    obj.image0 = (width - 1) | (height - 1) << 10 | uint32_t{GX_TF_CMPR} << 20;
  }

  static void dump(uint8_t command, const std::vector<uint8_t>& vertices) {
    qln_dump_draw("fifo", command, command & 7u, static_cast<uint32_t>(vertices.size() / 2), 2, vertices.data(),
                  true);
  }

  // The files in the dump folder with their sizes.
  std::map<std::string, uintmax_t> files() const {
    std::map<std::string, uintmax_t> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder.path())) {
      found[entry.path().filename().string()] = entry.file_size();
    }
    return found;
  }
  std::vector<uint8_t> file_bytes(const std::string& name) const {
    std::ifstream in(folder / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // The captured messages that start with tag, in order.
  static std::vector<std::string> lines_with(const std::string& tag) {
    std::vector<std::string> found;
    for (const easel_test::LogLine& line : LogCapture::lines()) {
      if (line.message.starts_with(tag)) {
        found.push_back(line.message);
      }
    }
    return found;
  }

  TempFolder folder;
  std::vector<uint8_t> positions;
  const std::vector<uint8_t> strip = index_vertices({0, 1, 2, 3});
};

// A frame's draws through the command processor and the raw path: a quad and
// a strip sampling a wide compressed texture, a triangle list, a raw strip.
// Without the switch they leave no line and no file; with it, both.
TEST_F(DumpTest, WithTheSwitchClearNoDrawWritesALineOrAFile) {
  bind_cmpr(arena.bytes.data(), 256, 8, false);
  auto w = writer();
  w.draw(GX_DRAW_QUADS, 0, 4).bytes(strip);
  w.draw(GX_DRAW_TRIANGLE_STRIP, 0, 4).bytes(strip);
  w.draw(GX_DRAW_TRIANGLES, 0, 3).bytes(index_vertices({0, 1, 2}));
  const auto frame = [&] {
    EXPECT_EQ(run(), stream.size());
    EXPECT_TRUE(submit_raw_draw(GX_TRIANGLESTRIP, 0, strip.data(), 4, 8));
  };

  g_qlnDrawDump = 0;
  frame();
  EXPECT_TRUE(LogCapture::lines().empty()) << LogCapture::dump();
  EXPECT_TRUE(files().empty());

  g_qlnDrawDump = 1;
  frame();
  EXPECT_FALSE(lines_with("[qlnquadtex]").empty());
  EXPECT_EQ(lines_with("[gloamvtx] fifo prim 0x90").size(), 1u) << LogCapture::dump();
  EXPECT_EQ(lines_with("[qlnst] raw be 1").size(), 1u) << LogCapture::dump();
  EXPECT_EQ(files(),
            (std::map<std::string, uintmax_t>{{"qlnquad_00_256x8.bin", 1024}, {"qlntex_00_256x8_m5.bin", 1024}}));
}

TEST_F(DumpTest, AfterSixThousandAndOneCallsTheDumpStaysSilentForTheProcess) {
  const std::vector<uint8_t> triangle = index_vertices({0, 1, 2});
  for (int i = 0; i < 6001; ++i) {
    dump(kTriangles0, triangle);
  }
  EXPECT_EQ(lines_with("[gloamvtx] fifo prim 0x90").size(), 6001u);
  LogCapture::clear();

  dump(kTriangles0, triangle);
  dump(kQuads0, strip);
  // A later dump frame.
  g_qlnDrawDump = 0;
  dump(kTriangles0, triangle);
  g_qlnDrawDump = 1;
  dump(kTriangles0, triangle);
  dump(kStrip0, strip);
  EXPECT_TRUE(LogCapture::lines().empty()) << LogCapture::dump();
}

// The strips' stage dump: ((width x height x 2) & ~3) / 3 + 64 bytes, capped
// at the texture's own size with its levels (without mipmaps that length runs
// a third past it).
TEST_F(DumpTest, ACompressedStripTextureIsDumpedOnceAtMostItsOwnSize) {
  struct Case {
    const char* name;
    uint32_t width;
    uint32_t height;
    bool mipmap;
    const char* file;
    uintmax_t length;
    const char* line;
  };
  const Case cases[] = {
      {"64x64 without mipmaps", 64, 64, false, "qlntex_00_64x64_m5.bin", 2048, "image0 00e0fc3f"},
      {"64x64 with mipmaps (2,816 bytes)", 64, 64, true, "qlntex_00_64x64_m5.bin", 2794, "image0 00e0fc3f"},
      {"8x8", 8, 8, false, "qlntex_00_8x8_m5.bin", 32, "image0 00e01c07"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_seams::reset_draw_dump();
    fs::remove_all(folder.path());
    fs::create_directories(folder.path());
    LogCapture::clear();
    bind_cmpr(arena.bytes.data() + 64, c.width, c.height, c.mipmap);
    for (int i = 0; i < 12; ++i) {
      dump(kStrip0, strip);
    }
    EXPECT_EQ(files(), (std::map<std::string, uintmax_t>{{c.file, c.length}}));
    const std::vector<uint8_t> expected(arena.bytes.begin() + 64, arena.bytes.begin() + 64 + c.length);
    EXPECT_EQ(file_bytes(c.file), expected);
    EXPECT_EQ(lines_with(std::string("[qlntexdump] 0 mode0 00000050 mode1 00000000 ") + c.line).size(), 1u)
        << LogCapture::dump();
  }
}

TEST_F(DumpTest, OnlyTheFirstFortyStripTexturesAreDumped) {
  for (uint32_t t = 0; t < 41; ++t) {
    bind_cmpr(arena.bytes.data() + 32 * t, 8, 8, false);
    dump(kStrip0, strip);
  }
  const std::map<std::string, uintmax_t> written = files();
  EXPECT_EQ(written.size(), 40u);
  EXPECT_EQ(written.count("qlntex_39_8x8_m5.bin"), 1u);
  EXPECT_EQ(lines_with("[qlntexdump]").size(), 40u);
  EXPECT_EQ(file_bytes("qlntex_07_8x8_m5.bin"),
            std::vector<uint8_t>(arena.bytes.begin() + 7 * 32, arena.bytes.begin() + 8 * 32));
}

// Quads dump compressed textures at least 256 texels wide, width x height / 2
// bytes, eight files at most.
TEST_F(DumpTest, WideCompressedQuadTexturesAreDumpedUpToEightFiles) {
  std::vector<uint8_t> textures(10 * 1024);
  const EaselHostRange range{textures.data(), textures.size()};
  const ScopedReadableRanges readableTextures(std::span<const EaselHostRange>(&range, 1));
  bind_cmpr(textures.data(), 128, 8, false);
  dump(kQuads0, strip);
  EXPECT_TRUE(files().empty()) << "narrower than 256";
  for (uint32_t t = 0; t < 9; ++t) {
    bind_cmpr(textures.data() + 1024 * t, 256, 4, false);
    dump(kQuads0, strip);
    dump(kQuads0, strip);
  }
  const std::map<std::string, uintmax_t> written = files();
  EXPECT_EQ(written.size(), 8u);
  EXPECT_EQ(written.at("qlnquad_00_256x4.bin"), 512u);
  EXPECT_EQ(written.at("qlnquad_07_256x4.bin"), 512u);
}

// A format-0 strip: [qlnarr] for four attributes during the first 30 such
// draws; [qlntex] (three lines) and the TEV lines during the first four.
TEST_F(DumpTest, StripLineFamiliesStopAtTheirLimits) {
  g_gxState.numTevStages = 2;
  for (int i = 0; i < 31; ++i) {
    dump(kStrip0, strip);
  }
  const std::vector<std::string> arrays = lines_with("[qlnarr]");
  ASSERT_EQ(arrays.size(), 120u);
  EXPECT_EQ(arrays[0],
            "[qlnarr] attr 9 desc 3 fmt cnt 1 type 3 frac 0 array size 24 stride 6 le 0 first16 "
            "00000000000000010000000000010001");
  EXPECT_TRUE(arrays[3].starts_with("[qlnarr] attr 13 desc 0")) << arrays[3];
  EXPECT_EQ(lines_with("[qlntex] alpha").size(), 4u);
  EXPECT_EQ(lines_with("[qlntex] map").size(), 8u);
  EXPECT_EQ(lines_with("[qlntev] st").size(), 4u * 2u);
  EXPECT_EQ(lines_with("[qlntev] regs").size(), 4u);
  EXPECT_EQ(lines_with("[qlnq] n 4 oob 0 ndc 0.000 0.000 1.000 1.000").size(), 31u) << LogCapture::dump();
  // A strip of another vertex format is no format-0 strip.
  LogCapture::clear();
  qln_dump_draw("fifo", 0x99, 1, 4, 2, strip.data(), true);
  EXPECT_TRUE(lines_with("[qlnarr]").empty());
  EXPECT_TRUE(lines_with("[qlntev]").empty());
}

// A quad looks up the copy texture of its map 0 (copy 1 when one matches),
// then writes one TEV line per stage in use, at most four, and the registers.
TEST_F(DumpTest, AQuadNamesItsCopyTextureAndItsFirstFourStages) {
  GXState& s = g_gxState;
  s.numTevStages = 6;
  s.colorRegs[1] = {0.25f, 0.5f, 0.75f, 1.0f};
  bind_cmpr(arena.bytes.data(), 64, 64, false);
  GXState::CopyTextureRef copy;
  struct Case {
    const char* name;
    GXState::CopyTextureRef* found;
    const char* copyField;
  };
  const Case cases[] = {{"a copy matches", &copy, "copy 1"}, {"none matches", nullptr, "copy 0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture::clear();
    services.clear();
    services.copyTexture = c.found;
    dump(kQuads0, strip);
    EXPECT_EQ(services.count("find_copy_texture_for_texobj"), 1u);
    std::vector<std::string> lines;
    for (const easel_test::LogLine& line : LogCapture::lines()) {
      if (line.message.starts_with("[qlnquadtex]") || line.message.starts_with("[qlntev]")) {
        lines.push_back(line.message);
      }
    }
    ASSERT_EQ(lines.size(), 6u) << LogCapture::dump();
    const std::string expected =
        std::string("64x64 fmt 14 ") + c.copyField + " c0 0.25,0.50,0.75,1.00 c1 0.00,0.00,0.00,0.00";
    EXPECT_NE(lines[0].find(expected), std::string::npos)
        << lines[0];
    for (int stage = 0; stage < 4; ++stage) {
      EXPECT_TRUE(lines[1 + stage].starts_with("[qlntev] st" + std::to_string(stage) + " c ")) << lines[1 + stage];
    }
    EXPECT_TRUE(lines[5].starts_with("[qlntev] regs prev 0.00,0.00,0.00,0.00 r0 0.25,0.50,0.75,1.00")) << lines[5];
  }
  EXPECT_EQ(LogCapture::lines().front().module, "easel::gx::fifo");
  EXPECT_EQ(LogCapture::lines().front().level, EASEL_LOG_WARNING);
}

// The colour check of a draw coloured only by its vertices: the first
// vertex's colour-0 entry is examined ([qlnclr]), a white one also shown with
// the array's head ([qlnraw], six draws at most); an index past the array
// (held in a buffer of exactly its size) is not read.
TEST_F(DumpTest, TheColourCheckExaminesTheFirstVertexEntryInsideTheArray) {
  GXState& s = g_gxState;
  s.tevStages[0].colorPass.d = 10;  // the rasterised colour
  s.tevStages[0].texMapId = 0xFF;
  s.vtxDesc[GX_VA_CLR0] = GX_INDEX8;
  const uint8_t entries[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x10, 0x20, 0x30, 0x40, 0xFF, 0xFF, 0xFF};
  const auto colours = std::make_unique<uint8_t[]>(sizeof(entries));
  std::copy(std::begin(entries), std::end(entries), colours.get());
  s.arrays[GX_VA_CLR0] = ArrayState{colours.get(), sizeof(entries), 4, false, {}};
  // Position index (16 bits), then the colour index.
  const auto triangle = [](uint8_t colour) { return std::vector<uint8_t>{0, 0, colour, 0, 1, colour, 0, 2, colour}; };
  struct Case {
    const char* name;
    uint8_t colour;
    const char* examined;  // null: not examined
    const char* verts;     // null: not white
  };
  const Case cases[] = {
      {"white", 0, "[qlnclr] clr0 idx 0 stride 4 le 0 bytes ff ff ff ff", "000000000100000200"},
      {"coloured", 1, "[qlnclr] clr0 idx 1 stride 4 le 0 bytes 10 20 30 40", nullptr},
      {"white, three bytes left", 2, "[qlnclr] clr0 idx 2 stride 4 le 0 bytes ff ff ff 00", "000002000102000202"},
      {"past the array", 3, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture::clear();
    qln_dump_draw("fifo", kTriangles0, 0, 3, 3, triangle(c.colour).data(), true);
    const std::vector<std::string> examined = lines_with("[qlnclr]");
    ASSERT_EQ(examined.size(), c.examined != nullptr ? 1u : 0u) << LogCapture::dump();
    if (c.examined != nullptr) {
      EXPECT_TRUE(examined[0].starts_with(c.examined)) << examined[0];
      EXPECT_NE(examined[0].find(fmt::format("size 11 white 1/2 pos {}", 4 * c.colour)), std::string::npos)
          << examined[0];
    }
    const std::vector<std::string> shown = lines_with("[qlnraw]");
    ASSERT_EQ(shown.size(), c.verts != nullptr ? 1u : 0u) << LogCapture::dump();
    if (c.verts != nullptr) {
      EXPECT_EQ(shown[0], std::string("[qlnraw] desc p3 n0 c2 t0 vsz 3 off 2 table[0..7] ffffffff 10203040  verts ") +
                              c.verts);
    }
  }
  LogCapture::clear();
  for (int i = 0; i < 7; ++i) {
    qln_dump_draw("fifo", kTriangles0, 0, 3, 3, triangle(0).data(), true);
  }
  EXPECT_EQ(lines_with("[qlnclr]").size(), 7u);
  EXPECT_EQ(lines_with("[qlnraw]").size(), 4u) << "six in all, two of them above";
}

// With the real copy-texture cache, a quad whose map 0 is a copy marks that
// copy sampled, the one change the dump makes to the GX state.
TEST_F(DumpTest, AQuadsLookUpMarksItsCopySampledAndChangesNothingElse) {
  const ScopedServices real(kDefaultServices);
  GXState& s = g_gxState;
  bind_cmpr(arena.bytes.data(), 64, 64, false);
  GXState::CopyTextureRef copy;
  copy.texture = std::make_shared<easel::gfx::TextureRef>();
  copy.width = 64;
  copy.height = 64;
  copy.format = GX_TF_CMPR;
  s.copyTextures[GXState::CopyTextureKey{arena.bytes.data(), 64, 64, GX_TF_CMPR}] = copy;
  const uint32_t epoch = s.stateEpoch;
  dump(kQuads0, strip);
  EXPECT_EQ(lines_with("[qlnquadtex]").size(), 1u);
  EXPECT_NE(lines_with("[qlnquadtex]").at(0).find("copy 1"), std::string::npos);
  EXPECT_EQ(s.copyTextures.begin()->second.sampled, 1);
  EXPECT_EQ(s.stateEpoch, epoch);
  EXPECT_FALSE(s.stateDirty);
}

// Indices past the position array (held in a buffer of exactly its size, so
// that a read past it trips the address sanitizer) are counted, not read.
TEST_F(DumpTest, PositionIndicesPastTheArrayAreCountedAndNeverRead) {
  const auto exact = std::make_unique<uint8_t[]>(positions.size());
  std::copy(positions.begin(), positions.end(), exact.get());
  use_indexed_positions(exact.get(), static_cast<uint32_t>(positions.size()));
  test_seams::set_switches(Switches{.vtxIdx = 0});
  g_qlnDrawIdx = 0;
  // Index 4 would start exactly at the array's end, 65535 far past it.
  dump(kStrip0, index_vertices({0, 1, 4, 2, 65535, 3, 7}));
  EXPECT_EQ(lines_with("[qlnq] n 7 oob 3 ndc 0.000 0.000 1.000 1.000").size(), 1u) << LogCapture::dump();
  EXPECT_EQ(lines_with("[gloampos] pos stride 6 size 24 maxIdx 65535").size(), 1u);
  const std::string traced = lines_with("[gloampos]").at(0);
  EXPECT_NE(traced.find(" 0:0.0,0.0,0.0 1:1.0,0.0,0.0 [4 OOB] 2:1.0,1.0,0.0 [65535 OOB] 3:0.0,1.0,0.0 [7 OOB]"),
            std::string::npos)
      << traced;
}

}  // namespace
}  // namespace fifo_test
