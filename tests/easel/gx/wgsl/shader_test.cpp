// The module text without a device: golden texts of whole modules and of
// the pieces each feature produces, the hash, label and dump name, the
// shader-debug rewrites, the dump, texture bindings, the uniform block's
// agreement with the analysis, and the generator's fatal texts.
#include "easel/config.h"
#include "easel/gfx/gfx_testing.h"
#include "easel/gx/shader_info.h"
#include "easel/gx/wgsl/library.h"
#include "easel/gx/wgsl/shader.h"
#include "easel/webgpu/gpu.h"
#include "tests/config/config_test_support.h"
#include "tests/easel/gx/wgsl/shader_keys.h"
#include "tests/easel/gx/wgsl/wgsl_golden.h"
#include "tests/easel/log_capture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

namespace wgsl_test {
namespace {

using namespace easel::gx;
namespace fs = std::filesystem;

// The generator reads process-wide switches and the log goes through a global callback, so each
// test starts from the same settings and puts them back, whatever the test before it left.
class ShaderText : public ::testing::Test {
 protected:
  void SetUp() override {
    easel::webgpu::g_safeVertexFetch = false;
    easel::webgpu::g_shaderDebug = 0;
    easel::gfx::test_seams::set_staging_alignments_for_testing(0, 0);
    easel_test::LogCapture::clear();
    easel::g_config.logCallback = &easel_test::LogCapture::callback;
  }
  void TearDown() override {
    easel::webgpu::g_safeVertexFetch = false;
    easel::webgpu::g_shaderDebug = 0;
    // The dump test points this at a string of its own, which is gone by now, so the pointer must
    // not outlive the test.
    easel::g_config.cachePath = nullptr;
    easel::g_config.logCallback = nullptr;
  }
};

// The text after the fixed library (the golden texts leave it out).
std::string after_library(const std::string& text) {
  const std::string_view library = shader_library();
  // An EXPECT rather than an ASSERT, since a failing ASSERT returns without a value and cannot be
  // used in a function with a result.
  EXPECT_EQ(text.compare(0, library.size(), library), 0) << "the module starts with the library";
  return text.substr(library.size());
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

// Golden cases: "key <name>" picks a corpus key, "safe 1" turns on safe
// fetch, "mode whole|contains|absent" says how the expected text is
// compared with the module after the library (whole by default).
TEST_F(ShaderText, GoldenTexts) {
  const std::vector<GoldenCase> cases = load_golden("shader_module.txt");
  // A file that loads empty would otherwise pass, because the loop below would check nothing.
  ASSERT_GE(cases.size(), 15u);
  for (const GoldenCase& golden : cases) {
    std::string key;
    std::string mode = "whole";
    bool safe = false;
    for (const std::string& line : golden.description) {
      if (line.rfind("key ", 0) == 0) {
        key = line.substr(4);
      } else if (line.rfind("mode ", 0) == 0) {
        mode = line.substr(5);
      } else if (line == "safe 1") {
        safe = true;
      } else {
        FAIL() << golden.name << ": unknown description line " << line;
      }
    }
    easel::webgpu::g_safeVertexFetch = safe;
    const std::string text = after_library(generate_shader(key_named(key)));
    easel::webgpu::g_safeVertexFetch = false;
    if (mode == "whole") {
      // The golden text is stored without the newline that ends the module.
      EXPECT_EQ(text, golden.expected + "\n") << golden.name << " (line " << golden.line << ")";
    } else if (mode == "contains") {
      EXPECT_NE(text.find(golden.expected), std::string::npos)
          << golden.name << " (line " << golden.line << ")\n" << text;
    } else if (mode == "absent") {
      EXPECT_EQ(text.find(golden.expected), std::string::npos) << golden.name << " (line " << golden.line << ")";
    } else {
      FAIL() << golden.name << ": unknown mode " << mode;
    }
  }
}

TEST_F(ShaderText, OneKeyGivesOneTextLabelAndDumpName) {
  for (const NamedKey& key : corpus_keys()) {
    // The copy lies at another address, so equal results show that text and hash depend on the
    // contents of the key and not on where it is stored.
    const ShaderConfig copy = key.config;
    EXPECT_EQ(generate_shader(key.config), generate_shader(copy)) << key.name;
    EXPECT_EQ(shader_hash(key.config), shader_hash(copy)) << key.name;
  }
  // The label drops leading zeros; the file name pads the same hash to sixteen digits.
  EXPECT_EQ(shader_label(0xABCull), "GX Shader abc");
  EXPECT_EQ(shader_label(0xFEDCBA9876543210ull), "GX Shader fedcba9876543210");
  EXPECT_EQ(shader_dump_path("/cache", 0xABCull), "/cache/wgsl/0000000000000abc.wgsl");
}

TEST_F(ShaderText, EveryByteOfTheKeyChangesTheHash) {
  const ShaderConfig base = base_key();
  const uint64_t hash = shader_hash(base);
  for (size_t i = 0; i < sizeof(ShaderConfig); ++i) {
    ShaderConfig changed = base;
    // Flipping the lowest bit changes the byte whatever it holds and keeps a bool at 0 or 1. The
    // loop runs over sizeof, so padding bytes would have to enter the hash as well.
    reinterpret_cast<uint8_t*>(&changed)[i] ^= 0x01;
    const uint64_t other = shader_hash(changed);
    ASSERT_NE(other, hash) << "byte " << i;
    ASSERT_NE(shader_label(other), shader_label(hash));
    ASSERT_NE(shader_dump_path("/c", other), shader_dump_path("/c", hash));
  }
  // A field change alters the text as well.
  ShaderConfig fogged = base;
  fogged.fogType = 2;
  EXPECT_NE(generate_shader(fogged), generate_shader(base));
}

TEST_F(ShaderText, TheDebugRewriteReplacesFourArgumentCallsOnly) {
  // The four lines are a call with nested parentheses, one with three arguments, one whose third
  // argument holds commas of its own and which has a swizzle behind it, and one that never closes.
  // The first and third are to be rewritten, so commas may count at the outer level alone.
  const std::string text =
      "let a = textureSampleBias(tex0, tex0_samp, f(x, (y)), ubuf.tex0_size_bias.z);\n"
      "let b = textureSampleBias(tex1, tex1_samp, uv);\n"
      "let c = textureSampleBias(tex2, tex2_samp, g(h(1, 2), 3), 0.5).abg;\n"
      "let d = textureSampleBias(tex3, tex3_samp, unterminated";
  const struct {
    const char* name;
    uint32_t flags;
    std::string expected;
  } cases[] = {
      {"no flag", 0, text},
      {"dumpwgsl alone rewrites nothing", kShaderDebugDumpWgsl, text},
      {"uvvis shows the coordinate",
       kShaderDebugUvVisual,
       "let a = vec4f(fract(f(x, (y))), 0.0, 1.0);\n"
       "let b = textureSampleBias(tex1, tex1_samp, uv);\n"
       "let c = vec4f(fract(g(h(1, 2), 3)), 0.0, 1.0).abg;\n"
       "let d = textureSampleBias(tex3, tex3_samp, unterminated"},
      {"notex paints grey",
       kShaderDebugNoTexture,
       "let a = vec4f(0.6, 0.6, 0.6, 1.0);\n"
       "let b = textureSampleBias(tex1, tex1_samp, uv);\n"
       "let c = vec4f(0.6, 0.6, 0.6, 1.0).abg;\n"
       "let d = textureSampleBias(tex3, tex3_samp, unterminated"},
      {"notex wins over uvvis",
       kShaderDebugNoTexture | kShaderDebugUvVisual,
       "let a = vec4f(0.6, 0.6, 0.6, 1.0);\n"
       "let b = textureSampleBias(tex1, tex1_samp, uv);\n"
       "let c = vec4f(0.6, 0.6, 0.6, 1.0).abg;\n"
       "let d = textureSampleBias(tex3, tex3_samp, unterminated"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(apply_shader_debug(text, c.flags), c.expected) << c.name;
  }
}

TEST_F(ShaderText, TheDebugFlagsReachEveryLookupOfAModule) {
  const ShaderConfig& key = key_named("sixteen stages lit fogged indirect");
  // Counted with the debug flags off, as the number of replacements to expect below. The count
  // runs over the library text too.
  const size_t lookups = count(generate_shader(key), "textureSampleBias(");
  ASSERT_GE(lookups, 10u);  // the indirect lookup and the stages' samples
  // With both flags set grey wins, so no lookup may be left and each one must have become the grey
  // constant.
  easel::webgpu::g_shaderDebug = kShaderDebugNoTexture | kShaderDebugUvVisual;
  const std::string grey = generate_shader(key);
  EXPECT_EQ(count(grey, "textureSampleBias("), 0u);
  EXPECT_EQ(count(grey, "vec4f(0.6, 0.6, 0.6, 1.0)"), lookups);
  easel::webgpu::g_shaderDebug = kShaderDebugUvVisual;
  const std::string uv = generate_shader(key);
  EXPECT_EQ(count(uv, "vec4f(fract("), lookups);
  // This lookup samples at a computed indirect coordinate; the rewrite must show that expression
  // and not the plain generator coordinate.
  EXPECT_NE(uv.find("var sampled1 = vec4f(fract(ind1_uv), 0.0, 1.0);"), std::string::npos);
}

TEST_F(ShaderText, TheDumpGoesToTheCacheFolderOnlyWhenAskedAndSet) {
  config_test::TempFolder temp;
  const fs::path cache = temp.path() / "cache dir";
  const std::string cachePath = cache.string();
  const uint64_t hash = 0x0123456789ABCDEFull;
  const fs::path file = cache / "wgsl" / "0123456789abcdef.wgsl";

  // The setting holds a bare pointer, so the string behind it has to stay alive and unchanged
  // while the dumps run.
  easel::g_config.cachePath = cachePath.c_str();
  // The path is set but the flag is not: not even the folder may appear.
  dump_shader("not asked", hash);
  EXPECT_FALSE(fs::exists(cache));

  easel::webgpu::g_shaderDebug = kShaderDebugDumpWgsl;
  dump_shader("the module text", hash);
  std::ifstream in(file, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), "the module text");

  // Without a cache folder nothing is written, not even relative to the
  // working folder.
  const fs::path work = temp.path() / "work";
  fs::create_directories(work);
  const fs::path before = fs::current_path();
  // Running inside an empty folder would expose a write to a relative path such as wgsl. The old
  // folder is restored before the check so that later tests are not moved.
  fs::current_path(work);
  easel::g_config.cachePath = nullptr;
  dump_shader("nowhere", hash);
  fs::current_path(before);
  EXPECT_TRUE(fs::is_empty(work));

  // A folder that cannot be made is silent.
  const fs::path blocker = temp.path() / "blocker";
  // The temporary stream closes at the end of the statement, so a plain file stands in the way
  // before the dump tries to create a folder beneath it.
  std::ofstream(blocker) << "a file";
  const std::string blocked = (blocker / "cache").string();
  easel::g_config.cachePath = blocked.c_str();
  dump_shader("nothing", hash);
  EXPECT_FALSE(fs::exists(blocker / "cache"));
}

TEST_F(ShaderText, TextureBindingsFollowTheMapNumber) {
  ShaderConfig config = base_key();
  config.tevStages[0].texMapId = 3;
  const std::string text = generate_shader(config);
  // Map n takes binding 2n for the texture and 2n + 1 for its sampler, however many maps are
  // unused: map 3 gets 6 and 7, and 0 to 5 stay empty.
  EXPECT_NE(text.find("@group(2) @binding(6)\nvar tex3: texture_2d<f32>;\n@group(2) @binding(7)\nvar tex3_samp: "
                      "sampler;"),
            std::string::npos);
  for (uint32_t binding = 0; binding < 6; ++binding) {
    EXPECT_EQ(text.find(fmt::format("@group(2) @binding({})", binding)), std::string::npos) << binding;
  }
  EXPECT_EQ(count(text, "@group(2)"), 2u);
  EXPECT_NE(text.find("tex3_size_bias: vec4f,"), std::string::npos);
}

TEST_F(ShaderText, ACoordinateUsedByThreeStagesIsDeclaredOnce) {
  const std::string text = generate_shader(key_named("three stages on coordinate 0"));
  EXPECT_EQ(count(text, "let tex0_fixed_uv = "), 1u);
  // The three uses include the third stage, whose coordinate 5 has no generator and falls back to
  // coordinate 0.
  EXPECT_EQ(count(text, "tev_s24_fixed_vec2i(tex0_fixed_uv)"), 3u);
}

// Byte size of a uniform member type as WGSL lays it out.
struct Layout {
  uint32_t size;
  uint32_t align;
};
Layout layout_of(const std::string& type) {
  static const std::vector<std::pair<std::regex, Layout>> table{
      {std::regex("u32|f32"), {4, 4}},
      {std::regex("vec2[fu]"), {8, 8}},
      {std::regex("vec4[fiu]"), {16, 16}},
      {std::regex("mat4x4f"), {64, 16}},
      {std::regex("Fog"), {96, 16}},
  };
  std::smatch match;
  if (std::regex_match(type, match, std::regex(R"(array<(\w+), (\d+)>)"))) {
    const std::string element = match[1].str();
    const uint32_t n = static_cast<uint32_t>(std::stoul(match[2].str()));
    // A mat3x4f is three 16-byte columns, hence 48. Other elements use their own size as stride,
    // which holds for the vec4 and mat4x4f types because those are multiples of 16 already.
    const uint32_t stride = element == "mat3x4f" ? 48 : element == "Light" ? 80 : layout_of(element).size;
    return {stride * n, 16};
  }
  for (const auto& [pattern, layout] : table) {
    if (std::regex_match(type, pattern)) {
      return layout;
    }
  }
  // The test is marked failed but runs on; an alignment of 1 keeps the caller from dividing by
  // zero.
  ADD_FAILURE() << "no layout for " << type;
  return {0, 1};
}

TEST_F(ShaderText, TheUniformBlockHasTheSizeTheAnalysisGivesIt) {
  for (const NamedKey& key : corpus_keys()) {
    const std::string text = generate_shader(key.config);
    const size_t begin = text.find("struct Uniform {\n");
    const size_t end = text.find("\n}\n", begin);
    ASSERT_NE(begin, std::string::npos);
    std::istringstream members(text.substr(begin + 17, end - begin - 17));
    uint32_t offset = 0;
    for (std::string line; std::getline(members, line);) {
      const size_t colon = line.find(": ");
      // Takes what lies between the colon and the trailing comma. In "fog: Fog," the colon is at 3
      // and the length is 9, so three characters from position 5 give Fog. A member without the
      // comma would lose its last letter.
      const std::string type = line.substr(colon + 2, line.size() - colon - 3);
      const Layout layout = layout_of(type);
      // Rounds up to the member's alignment, then adds its size: a vec4f after 4 bytes starts at
      // 16 and ends at 32.
      offset = (offset + layout.align - 1) / layout.align * layout.align + layout.size;
    }
    // The whole block is rounded up to 16 bytes, so 36 would become 48.
    EXPECT_EQ((offset + 15) / 16 * 16, build_shader_info(key.config).uniformSize) << key.name;
  }
}

TEST_F(ShaderText, UnusedGeneratorTypesAreDrawnAsType10WithOneWarningEach) {
  // A copy, because the corpus entry is shared between tests.
  ShaderConfig config = key_named("projective generators from every source");
  config.tcgs[1].type = 5;
  config.tcgs[2].type = 5;
  config.tcgs[3].type = 11;
  const std::string text = generate_shader(config);
  for (const uint32_t i : {1u, 2u, 3u}) {
    EXPECT_NE(text.find(fmt::format("var tc{0}_tmp = vec3f(tc{0}.xy, 1.0f);", i)), std::string::npos) << i;
  }
  size_t warnings = 0;
  for (const easel_test::LogLine& line : easel_test::LogCapture::lines()) {
    if (line.level == EASEL_LOG_WARNING && line.module == "easel::gfx::gx") {
      ++warnings;
    }
  }
  // Type 5 occurs twice and type 11 once, yet two warnings are expected: one per type and not one
  // per generator.
  EXPECT_EQ(warnings, 2u) << easel_test::LogCapture::dump();
  EXPECT_TRUE(easel_test::LogCapture::contains("easel::gfx::gx", "generator type 5"));
  EXPECT_TRUE(easel_test::LogCapture::contains("easel::gfx::gx", "generator type 11"));
}

TEST_F(ShaderText, MatricesPastTheBlockReadAsTheIdentity) {
  // Matrix 63 would index entry 21 of a 20-entry array: a module that does
  // not compile. It reads as the identity, like matrix 60.
  const std::string text = generate_shader(key_named("texture matrix 63"));
  EXPECT_NE(text.find("var tc0_tmp = tc0.xyz;"), std::string::npos);
  // The unfinished index catches 20 and 21, the first entries past the end, and also 2.
  EXPECT_EQ(text.find("ubuf.postex_mtx[2"), std::string::npos);
}

TEST(ShaderTextDeath, KeysTheGeneratorCannotExpressEndTheProgram) {
  struct Fatal {
    const char* name;
    std::function<void(ShaderConfig&)> change;
    const char* message;
  };
  // Sources 12 and 22 lie just past 11 and 21, which the corpus still draws. Fog type 8 is the gap
  // in the corpus's fog list and 16 the first value after it.
  const Fatal cases[] = {
      {"triangles without position", [](ShaderConfig& c) { c.attrs[GX_VA_POS] = AttrConfig{}; },
       "unmapped vtx attr 9"},
      {"points without position",
       [](ShaderConfig& c) {
         c.shaderFlags |= 3;
         c.attrs[GX_VA_POS] = AttrConfig{};
       },
       "unmapped vtx attr 9"},
      {"generator source 12", [](ShaderConfig& c) { c.tcgs[0].source = 12; }, "unhandled tcg src 12"},
      {"generator source 22", [](ShaderConfig& c) { c.tcgs[0].source = 22; }, "unhandled tcg src 22"},
      {"indirect scale S 9, tested before T",
       [](ShaderConfig& c) {
         // Replaces the base key as a whole to get an indirect stage in use. Both scales are bad,
         // so a message naming 9 shows that S is looked at first.
         c = key_named("indirect format 0 matrix 1 bias 7 wrap 1 2");
         c.indStages[0].scaleS = 9;
         c.indStages[0].scaleT = 10;
       },
       "unhandled indirect scale 9"},
      {"indirect scale T 12",
       [](ShaderConfig& c) {
         c = key_named("indirect format 0 matrix 1 bias 7 wrap 1 2");
         // S keeps its valid 0 from format 0, so the error can come from T alone.
         c.indStages[0].scaleT = 12;
       },
       "unhandled indirect scale 12"},
      {"indirect format 4",
       [](ShaderConfig& c) {
         c = key_named("indirect format 0 matrix 1 bias 7 wrap 1 2");
         c.tevStages[0].indTexFormat = 4;
       },
       "unhandled indirect format 4"},
      {"fog type 8", [](ShaderConfig& c) { c.fogType = 8; }, "invalid fog type 8"},
      {"fog type 16", [](ShaderConfig& c) { c.fogType = 16; }, "invalid fog type 16"},
  };
  for (const Fatal& c : cases) {
    ShaderConfig config = base_key();
    c.change(config);
    // The log prefix contains brackets, which a bare regular expression would read as character
    // classes.
    EXPECT_DEATH(generate_shader(config), regex_literal(std::string("[fatal] [easel::gfx::gx] ") + c.message))
        << c.name;
  }
}

}  // namespace
}  // namespace wgsl_test
