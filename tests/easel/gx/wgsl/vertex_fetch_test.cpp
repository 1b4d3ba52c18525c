// Vertex attribute fetch expressions: the golden table of attribute loads,
// the fetch forms by component type, attribute names and defaults, and the
// fatal texts.
#include "easel/gx/wgsl/vertex_fetch.h"

#include "easel/config.h"
#include "easel/webgpu/gpu.h"
#include "tests/easel/gx/wgsl/wgsl_golden.h"
#include "tests/easel/log_capture.h"

#include <gtest/gtest.h>

#include <functional>

namespace wgsl_test {
namespace {

using namespace easel::gx;

// The safe-fetch flag is a process-wide global that fetch_attr consults, so it is forced off both
// before and after each test. Tests that toggle it then neither inherit a value nor pass one on,
// and the log callback is dropped in the same way.
class SafeFetchOff : public ::testing::Test {
 protected:
  void SetUp() override { easel::webgpu::g_safeVertexFetch = false; }
  void TearDown() override {
    easel::webgpu::g_safeVertexFetch = false;
    easel::g_config.logCallback = nullptr;
  }
};

TEST(AttrLoadGolden, EveryFixtureCaseGivesItsText) {
  const std::vector<GoldenCase> cases = load_golden("attr_load.txt");
  // The loop below would pass on a shorter list, so the size is pinned first. Adding a case to the
  // fixture means raising this number.
  ASSERT_EQ(cases.size(), 24u) << "a case was lost to the fixture's format";
  for (const GoldenCase& golden : cases) {
    EXPECT_EQ(run_golden(golden), golden.expected) << golden.name << " (line " << golden.line << ")";
  }
  // run_golden switches the global on for cases that ask for it, and this checks that the last one
  // left it off.
  EXPECT_FALSE(easel::webgpu::g_safeVertexFetch);
}

TEST(ArrayStart, ElementKIsRowKDiv4ColumnKMod4) {
  const struct {
    uint32_t k;
    const char* text;
  } cases[] = {
      {0, "ubuf.array_start[0][0]"},  // position
      {1, "ubuf.array_start[0][1]"},  // normal
      {2, "ubuf.array_start[0][2]"},  // colour 0
      {3, "ubuf.array_start[0][3]"},  // colour 1
      {4, "ubuf.array_start[1][0]"},  // texture coordinate 0
      {11, "ubuf.array_start[2][3]"},  // texture coordinate 7
  };
  // The index is split by four because the starts are packed in vec4 rows: k = 11 gives row 11 / 4
  // = 2 and column 11 % 4 = 3, the last slot of three rows.
  for (const auto& c : cases) {
    EXPECT_EQ(array_start_element(c.k), c.text) << c.k;
  }
}

// Fields that are not set here keep the defaults of AttrConfig.
AttrConfig attr(uint8_t compType, uint8_t compCount, uint8_t frac = 0) {
  AttrConfig config;
  config.attrType = GX_DIRECT;
  config.compType = compType;
  config.compCount = compCount;
  config.frac = frac;
  return config;
}

TEST_F(SafeFetchOff, FetchAttrFormsByComponentType) {
  // With safe off, the component count becomes the suffix of one vector call. With safe on, two to
  // four components become separate one-component loads whose byte offsets step by the component
  // size: four U16 values are read at 0, 2, 4 and 6.
  const struct {
    const char* name;
    AttrConfig config;
    // Zero means that compCount decides. Any other value replaces it, as in the S16 row, where 3
    // wins over a compCount of 9.
    uint8_t count;
    bool safe;
    // Byte order ends up as the last argument of the fetch call; the type 5 rows show no trace of
    // it, nor of the count.
    bool le;
    const char* text;
  } cases[] = {
      {"U8 vector with frac and byte order", attr(0, 2, 3), 0, false, true, "fetch_u8_2(&abuf, A, 3, true)"},
      {"S8 vector", attr(1, 3, 6), 0, false, false, "fetch_s8_3(&abuf, A, 6, false)"},
      {"U16 vector", attr(2, 2, 0), 0, false, false, "fetch_u16_2(&abuf, A, 0, false)"},
      {"S16, a count overrides compCount", attr(3, 9, 14), 3, false, false, "fetch_s16_3(&abuf, A, 14, false)"},
      {"F32 vector has no frac", attr(4, 3, 5), 0, false, true, "fetch_f32_3(&abuf, A, true)"},
      {"U8 scalar", attr(0, 2, 1), 0, true, false,
       "vec2f(fetch_u8_1(&abuf, (A) + 0u, 1, false), fetch_u8_1(&abuf, (A) + 1u, 1, false))"},
      {"U16 scalar, four components", attr(2, 4, 0), 0, true, true,
       "vec4f(fetch_u16_1(&abuf, (A) + 0u, 0, true), fetch_u16_1(&abuf, (A) + 2u, 0, true), "
       "fetch_u16_1(&abuf, (A) + 4u, 0, true), fetch_u16_1(&abuf, (A) + 6u, 0, true))"},
      {"F32 scalar", attr(4, 2, 0), 0, true, false,
       "vec2f(fetch_f32_1(&abuf, (A) + 0u, false), fetch_f32_1(&abuf, (A) + 4u, false))"},
      {"one component stays a vector call with safe fetch", attr(1, 1, 2), 0, true, false,
       "fetch_s8_1(&abuf, A, 2, false)"},
      {"nine components stay a vector call with safe fetch", attr(3, 9, 0), 0, true, false,
       "fetch_s16_9(&abuf, A, 0, false)"},
      {"type 5 is four normalised bytes, vector form", attr(5, 3, 0), 0, false, true,
       "unpack4x8unorm(load_u32_raw(&abuf, A))"},
      {"type 5 ignores safe fetch", attr(5, 3, 0), 0, true, true, "unpack4x8unorm(load_u32_raw(&abuf, A))"},
  };
  for (const auto& c : cases) {
    // The flag has to be set before the call, since it is an input that does not appear among the
    // arguments. TearDown clears it after the last row.
    easel::webgpu::g_safeVertexFetch = c.safe;
    EXPECT_EQ(fetch_attr(c.config, "abuf", "A", c.le, c.count), c.text) << c.name;
  }
}

TEST(FetchScalarComponents, JoinsOneLoadPerComponent) {
  // The second argument is the component size in bytes and the third the number of components, so
  // 2 and 3 give offsets 0, 2 and 4. The last argument is pasted unchanged after each offset.
  EXPECT_EQ(fetch_scalar_components("fetch_s16", 2, 3, "vbuf", "X", ", 0, false"),
            "vec3f(fetch_s16_1(&vbuf, (X) + 0u, 0, false), fetch_s16_1(&vbuf, (X) + 2u, 0, false), "
            "fetch_s16_1(&vbuf, (X) + 4u, 0, false))");
  // An address that is itself a sum shows why the parentheses matter: the offset is added to the
  // whole of a + b, whatever operators the address contains.
  EXPECT_EQ(fetch_scalar_components("fetch_f32", 4, 2, "abuf", "a + b", ", true"),
            "vec2f(fetch_f32_1(&abuf, (a + b) + 0u, true), fetch_f32_1(&abuf, (a + b) + 4u, true))");
}

TEST(FetchColorAttr, OneFetchPerColourLayout) {
  const char* const texts[] = {
      "fetch_rgb565(&vbuf, A, false)", "fetch_rgb8(&vbuf, A, false)",  "fetch_rgbx8(&vbuf, A, false)",
      "fetch_rgba4(&vbuf, A, false)",  "fetch_rgba6(&vbuf, A, false)", "fetch_rgba8(&vbuf, A, false)",
  };
  // The component type doubles as the index into texts, so the order of that array is the
  // numbering of the colour layouts.
  for (uint8_t type = 0; type < 6; ++type) {
    EXPECT_EQ(fetch_color_attr(attr(type, 4), "vbuf", "A", false), texts[type]) << int(type);
  }
  // A compCount of 3 selects the same function as the 4 used in the loop: the layout alone decides
  // it. Buffer, address and byte order also differ here, to show that they are passed through.
  EXPECT_EQ(fetch_color_attr(attr(1, 3), "abuf", "B", true), "fetch_rgb8(&abuf, B, true)");
}

TEST(VtxAttr, NamesOfPresentAttributesAndDefaultsOfAbsentOnes) {
  const struct {
    GXAttr attr;
    const char* present;
    const char* absent;  // null: absent is fatal
  } cases[] = {
      {GX_VA_PNMTXIDX, "in_pnmtxidx", "ubuf.current_pnmtx"},
      {GX_VA_TEX0MTXIDX, "in_texmtxidx0", nullptr},
      {GX_VA_TEX7MTXIDX, "in_texmtxidx7", nullptr},
      {GX_VA_POS, "in_pos", nullptr},
      {GX_VA_NRM, "in_nrm", "vec3f(1.0, 0.0, 0.0)"},
      {GX_VA_CLR0, "in_clr0", "vec4f(1.0)"},
      {GX_VA_CLR1, "in_clr1", "vec4f(1.0)"},
      {GX_VA_TEX0, "in_tex0_uv", "vec2f(0.0, 0.0)"},
      {GX_VA_TEX7, "in_tex7_uv", "vec2f(0.0, 0.0)"},
  };
  for (const auto& c : cases) {
    // A fresh config has no attribute present. The same object is then changed in one field, so
    // attrType alone accounts for the switch from default to variable name.
    ShaderConfig config;
    if (c.absent != nullptr) {
      EXPECT_EQ(vtx_attr(config, c.attr), c.absent) << c.attr;
    }
    config.attrs[c.attr].attrType = GX_INDEX8;
    EXPECT_EQ(vtx_attr(config, c.attr), c.present) << c.attr;
  }
}

// The call is wrapped in a function object so that nothing runs while the table is built; it runs
// only inside EXPECT_DEATH. The message is plain text, not a pattern.
struct Fatal {
  const char* name;
  std::function<void()> call;
  const char* message;
};

TEST(VertexFetchDeathTest, UnsupportedAttributesAndTypesEndTheProgram) {
  // In this style GoogleTest starts the test binary anew for each death check and runs this test
  // again up to that point, so the setup below must be repeatable.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // EXPECT_DEATH matches what the dying process writes to stderr, so the log has to be sent there
  // for the message to be seen.
  easel::g_config.logCallback = &easel_test::print_log_to_stderr;
  ShaderConfig nbt;
  nbt.attrs[GX_VA_NBT].attrType = GX_DIRECT;
  ShaderConfig bigNormal;
  bigNormal.attrs[GX_VA_NRM] = attr(5, 9);
  const Fatal cases[] = {
      {"a present attribute the stream does not carry", [&] { attr_load(nbt, GX_VA_NBT, "vidx"); },
       "attr_load: Unimplemented GX_VA_NBT"},
      {"an attribute beyond the key, before it is read",
       [] { attr_load(ShaderConfig(), static_cast<GXAttr>(40), "vidx"); }, "attr_load: Unimplemented GXAttr(40)"},
      {"an absent position has no default", [] { vtx_attr(ShaderConfig(), GX_VA_POS); }, "unmapped vtx attr 9"},
      {"an absent texture-matrix index has no default", [] { vtx_attr(ShaderConfig(), GX_VA_TEX2MTXIDX); },
       "unmapped vtx attr 3"},
      {"a present attribute without a variable", [&] { vtx_attr(nbt, GX_VA_NBT); }, "unhandled vtx attr 25"},
      {"an attribute beyond the key has no entry", [] { vtx_attr(ShaderConfig(), static_cast<GXAttr>(26)); },
       "unmapped vtx attr 26"},
      {"a number type the GX does not have", [] { fetch_attr(attr(6, 3), "vbuf", "A", false, 0); },
       "fetch_attr: Unimplemented GXCompType(6)"},
      {"a colour layout the GX does not have", [] { fetch_color_attr(attr(6, 4), "vbuf", "A", false); },
       "fetch_color_attr: Unimplemented GXCompType(6)"},
      {"a normal group of packed colours", [&] { normal_group_load(bigNormal, 1, "vidx"); },
       "attr_comp_type_size: Unimplemented GX_RGBA8"},
  };
  for (const Fatal& c : cases) {
    // Messages such as GXAttr(40) contain parentheses, which a regular expression would read as a
    // group, so the whole text is escaped before matching.
    EXPECT_DEATH(c.call(), regex_literal(std::string("module=easel::gfx::gx message=") + c.message)) << c.name;
  }
}

}  // namespace
}  // namespace wgsl_test
