// Both caches under a started renderer on the CPU device (Dawn on OpenGL
// ES, headless): Dawn's blob traffic through the installed callbacks, and
// a prewarm from a file with rows that must not be built.
#include "easel/config.h"
#include "easel/easel.h"
#include "easel/gfx/gfx_testing.h"
#include "easel/gfx/pipeline_cache.h"
#include "easel/gx/gx_state.h"
#include "easel/gx/shader_config.h"
#include "easel/webgpu/gpu_cache.h"
#include "tests/config/config_test_support.h"
#include "tests/easel/gfx/pipeline_cache_db_fixture.h"
#include "tests/easel/log_capture.h"
#include "tests/easel/sqlite/sqlite_file.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using easel_test::LogCapture;
using easel_test::SqliteFile;
using easel::gfx::ShaderType;
namespace gx = easel::gx;

class CachesOnTheDevice : public ::testing::Test {
 protected:
  EaselInitResult start() {
    EaselInitConfig config{};
    config.appName = "EaselCacheTest";
    config.msaa = 1;
    config.configPath = dir_.c_str();
    config.cachePath = dir_.c_str();
    config.basePath = dir_.c_str();
    config.windowWidth = 320;
    config.windowHeight = 240;
    config.logCallback = &LogCapture::callback;
    config.logLevel = EASEL_LOG_DEBUG;
    return easel_initialize(0, nullptr, &config);
  }
  // The counters start at zero, and a device an earlier test made without a
  // cache folder leaves the cache off: both are the process's.
  void SetUp() override {
    LogCapture::clear();
    easel::webgpu::test_seams::reset_blob_cache_for_testing();
    easel::webgpu::test_seams::reset_blob_cache_stats_for_testing();
  }

  config_test::TempFolder folder_;
  std::string dir_ = folder_.path().string();
};

TEST_F(CachesOnTheDevice, DawnOnOpenGLESStoresBlobsAndFindsThemAtTheNextStart) {
  ASSERT_EQ(start().failed, 0u) << LogCapture::dump();
  easel_shutdown();
  const easel::webgpu::BlobCacheStats first = easel::webgpu::blob_cache_stats();
  EXPECT_GT(first.stores, 0u);
  {
    SqliteFile db(folder_ / "dawn_cache.db");
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM cache"), static_cast<int64_t>(first.stores));
  }
  ASSERT_EQ(start().failed, 0u) << LogCapture::dump();
  easel_shutdown();
  const easel::webgpu::BlobCacheStats second = easel::webgpu::blob_cache_stats();
  // The same start-up pipelines are asked for again and found.
  EXPECT_GT(second.hits, first.hits);
  EXPECT_GT(second.loadedBytes, first.loadedBytes);
  EXPECT_EQ(second.stores, first.stores);
}

TEST_F(CachesOnTheDevice, APrewarmSkipsRowsItCannotBuildAndFinishes) {
  // A key of a real draw: a position of three floats, one TEV stage.
  gx::GXState& state = gx::g_gxState;
  const gx::GXState saved = state;
  state.vtxDesc[GX_VA_POS] = GX_DIRECT;
  state.vtxFmts[0][GX_VA_POS] = {GX_POS_XYZ, GX_F32, 0};
  state.numTevStages = 1;
  gx::PipelineConfig good;
  gx::populate_pipeline_config(good, GX_TRIANGLES, GX_VTXFMT0);
  state = saved;
  good.msaaSamples = 1;
  ASSERT_TRUE(gx::valid_pipeline_config(good));

  gx::PipelineConfig tevOp5 = good;
  tevOp5.shaderConfig.tevStages[0].colorOp.op = 5;
  gx::PipelineConfig konst9 = good;
  konst9.shaderConfig.tevStages[0].kcSel = 9;
  konst9.shaderConfig.tevStages[0].colorPass.d = 14;  // reads the konst selection
  gx::PipelineConfig samples2 = good;
  samples2.msaaSamples = 2;
  {
    SqliteFile db(folder_ / "pipeline_cache.db");
    db.exec("CREATE TABLE easel_schema(value INTEGER); INSERT INTO easel_schema VALUES (1);");
    db.exec(std::string(easel_test::kPipelineCacheTableSql) + ";");
    easel_test::insert_rows(db, {easel_test::row_of(ShaderType::GX, tevOp5, 1),
                                 easel_test::row_of(ShaderType::GX, konst9, 2),
                                 easel_test::row_of(ShaderType::GX, samples2, 3),
                                 easel_test::row_of(ShaderType::GX, good, 4)});
  }
  ASSERT_EQ(start().failed, 0u) << LogCapture::dump();
  EXPECT_EQ(easel_test::count_lines(easel_test::kCacheModule, "Skipping invalid cached GX pipeline configuration"),
            3u)
      << LogCapture::dump();
  easel::webgpu::RenderPipeline pipeline;
  EXPECT_TRUE(easel::gfx::wait_pipeline(easel_test::key_hash(ShaderType::GX, good), pipeline));
  EXPECT_TRUE(pipeline);
  EXPECT_EQ(easel_get_queued_pipeline_count(), 0u);
  EXPECT_TRUE(LogCapture::contains(easel_test::kCacheModule, "Pipeline prewarm finished: 1 pipelines in "))
      << LogCapture::dump();
  pipeline.reset();
  easel_shutdown();
}

}  // namespace
