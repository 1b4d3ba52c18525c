// Every module of the key corpus, with safe vertex fetch off and on, is
// created on the CPU device inside a validation error scope: no error and
// not a single compilation message (no warning either). A broken text shows
// that the check sees errors.
#include "easel/config.h"
#include "easel/gx/wgsl/shader.h"
#include "easel/webgpu/gpu.h"
#include "tests/config/config_test_support.h"
#include "tests/easel/gfx/renderer_session.h"
#include "tests/easel/gx/wgsl/module_check.h"
#include "tests/easel/gx/wgsl/shader_keys.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace wgsl_test {
namespace {

using namespace easel::gx;

// Builds real shader modules on the renderer session's device and expects check_module to report
// them valid, for the whole key corpus and for the debug rewrites. The tests steer the generator
// through process-wide settings: safe vertex fetch, the debug flags and the cache path. Each
// setting has to be in place before build_shader runs and be put back afterwards, or it would leak
// into later tests.
class ShaderCompile : public easel_test::RendererSession {
 protected:
  // The reset sits here because a failed ASSERT leaves the corpus test early, possibly with safe
  // fetch still on.
  void TearDown() override {
    easel::webgpu::g_safeVertexFetch = false;
    RendererSession::TearDown();
  }
};

TEST_F(ShaderCompile, EveryCorpusKeyMakesAValidModule) {
  // A lower bound, so the corpus may grow freely but cannot shrink to a loop that checks next to
  // nothing.
  ASSERT_GE(corpus_keys().size(), 40u);
  for (const bool safe : {false, true}) {
    easel::webgpu::g_safeVertexFetch = safe;
    for (const NamedKey& key : corpus_keys()) {
      const ModuleCheck check = check_module([&] { return build_shader(key.config); });
      const std::string where = fmt::format("key \"{}\", safe fetch {}", key.name, safe);
      // An unanswered check has an empty error and no messages, which the expectations below would
      // accept, so the test stops here.
      ASSERT_TRUE(check.completed) << where;
      EXPECT_TRUE(check.module) << where;
      EXPECT_EQ(check.error, "") << where << "\n" << generate_shader(key.config);
      EXPECT_TRUE(check.messages.empty()) << where << ": " << fmt::format("{}", fmt::join(check.messages, "\n"));
    }
  }
}

TEST_F(ShaderCompile, TheDebugRewritesStillCompile) {
  for (const uint32_t debug : {kShaderDebugNoTexture, kShaderDebugUvVisual}) {
    easel::webgpu::g_shaderDebug = debug;
    for (const char* name : {"sixteen stages lit fogged indirect", "projective generators from every source"}) {
      const ModuleCheck check = check_module([&] { return build_shader(key_named(name)); });
      // EXPECT does not leave the test, so the reset of g_shaderDebug after the loops is still
      // reached.
      EXPECT_TRUE(check.completed && check.error.empty() && check.messages.empty())
          << name << " debug " << debug << ": " << check.error;
    }
  }
  easel::webgpu::g_shaderDebug = 0;
}

TEST_F(ShaderCompile, TheDumpHoldsTheRewrittenTextUnderTheHashName) {
  config_test::TempFolder temp;
  const std::string cache = temp.path().string();
  const char* const before = easel::g_config.cachePath;
  // The config holds a bare pointer into the local string, so the old path must be restored before
  // cache goes out of scope.
  easel::g_config.cachePath = cache.c_str();
  easel::webgpu::g_shaderDebug = kShaderDebugNoTexture | kShaderDebugDumpWgsl;
  const ShaderConfig& key = key_named("base");
  const ModuleCheck check = check_module([&] { return build_shader(key); });
  easel::webgpu::g_shaderDebug = 0;
  easel::g_config.cachePath = before;
  EXPECT_TRUE(check.completed && check.error.empty());
  // The name is computed from the same key that was built. If no file was written, the content
  // stays empty and the search below fails.
  std::ifstream in(shader_dump_path(cache, shader_hash(key)), std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_NE(content.str().find("var sampled0 = vec4f(0.6, 0.6, 0.6, 1.0);"), std::string::npos) << content.str();
}

TEST_F(ShaderCompile, TheCheckSeesABrokenModule) {
  std::string text = generate_shader(base_key());
  const size_t at = text.find("return prev;");
  ASSERT_NE(at, std::string::npos);
  // The 12 is the length of "return prev;". The new text still parses but returns a value of
  // another type, so the error must come from validation beyond the grammar.
  text.replace(at, 12, "return prev.rgb;");
  const ModuleCheck check = check_module([&] { return create_wgsl_module(text); });
  EXPECT_TRUE(check.completed);
  EXPECT_NE(check.error, "");
  EXPECT_FALSE(check.messages.empty());
}

}  // namespace
}  // namespace wgsl_test
