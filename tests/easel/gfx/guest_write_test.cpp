// Guest-write hooks, the statistics record and the debug-group entry points,
// without a device.
#include "easel/config.h"
#include "easel/gfx/bind_group_cache.h"
#include "easel/gfx/debug_group.h"
#include "easel/gfx/gfx.h"
#include "easel/gfx/guest_write.h"
#include "easel/gfx/render_pass.h"
#include "easel/gfx/staging.h"
#include "easel/gfx/stats.h"
#include "easel/gx/pipeline.h"
#include "tests/easel/log_capture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

namespace gfx = easel::gfx;

// One call as a hook saw it; both recorders below store their arguments in this form.
struct NotifyCall {
  const void* pointer;
  uint64_t count;
};
// The hooks are plain function pointers with no context argument, so what they record has to live
// in globals.
std::vector<NotifyCall> g_notified;
std::vector<NotifyCall> g_asked;

void record_notify(const void* pointer, uint64_t count) { g_notified.push_back({pointer, count}); }
uint64_t generation_of(const void* pointer, uint64_t count) {
  g_asked.push_back({pointer, count});
  // The answer depends on the count, so a test can tell that the count arrived: 4 bytes give 45.
  return 41 + count;
}

class GuestWriteHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    g_notified.clear();
    g_asked.clear();
    // The hooks belong to the whole process. They are removed before and after each test, so none
    // carries over in either direction.
    easel_set_guest_write_hooks(nullptr, nullptr);
  }
  void TearDown() override { easel_set_guest_write_hooks(nullptr, nullptr); }
};

TEST_F(GuestWriteHooks, WithoutHooksNothingIsCalledAndEveryRangeIsUntracked) {
  const uint8_t bytes[8] = {};
  easel::notify_guest_write(bytes, sizeof(bytes));
  EXPECT_EQ(easel::guest_write_generation(bytes, sizeof(bytes)), easel::kUntrackedGuestWriteGeneration);
  EXPECT_TRUE(g_notified.empty());
}

TEST_F(GuestWriteHooks, NotifyCallsTheHookOnlyForANonEmptyRangeAtAnAddress) {
  easel_set_guest_write_hooks(&generation_of, &record_notify);
  // Hooks are passed as generation first, notification second; this confirms which of the two
  // landed in the notify slot.
  EXPECT_EQ(easel::g_guestWriteNotifyHook.load(), &record_notify);
  const uint8_t bytes[8] = {};
  struct Case {
    const char* name;
    const void* pointer;
    uint64_t count;
    bool called;
  };
  const Case cases[] = {
      {"a range is passed on", bytes, 8, true},
      {"a null pointer is not", nullptr, 8, false},
      {"a count of 0 is not", bytes, 0, false},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so the size checked below counts this case's calls only.
    g_notified.clear();
    easel::notify_guest_write(c.pointer, c.count);
    // An ASSERT, because the lines below read element 0, which must exist.
    ASSERT_EQ(g_notified.size(), c.called ? 1u : 0u) << c.name;
    if (c.called) {
      EXPECT_EQ(g_notified[0].pointer, c.pointer) << c.name;
      EXPECT_EQ(g_notified[0].count, c.count) << c.name;
    }
  }
  // The range starts inside the array, and the hook must get that very address, not one rounded
  // down. The result is 41 + 4 = 45.
  EXPECT_EQ(easel::guest_write_generation(bytes + 2, 4), 45u);
  ASSERT_EQ(g_asked.size(), 1u);
  EXPECT_EQ(g_asked[0].pointer, bytes + 2);

  // One hook can be absent while the other stays. The last case above called nothing and left the
  // list empty, so the 0 expected below shows that this notification went nowhere.
  easel_set_guest_write_hooks(&generation_of, nullptr);  // notifications off
  easel::notify_guest_write(bytes, 8);
  EXPECT_EQ(g_notified.size(), 0u);
}

// After a batch in which 7 draws were pushed and 3 merged into earlier ones,
// the flushed batch's counts read 7 and 3 at byte offsets 8 and 12 of the
// record the C interface hands out.
TEST(RendererStats, TheFlushedBatchShowsItsPushedAndMergedDraws) {
  // The log callback is replaced for this test, so the whole config is kept and put back at the
  // end.
  const EaselInitConfig saved = easel::g_config;
  easel::g_config.logCallback = &easel_test::LogCapture::callback;
  // Empties the list first, so that the pass pushed next is pass 0, the index set by hand below.
  // No begin_frame runs here to do that.
  gfx::release_render_passes(gfx::g_renderPasses);
  gfx::push_render_pass(gfx::RenderPass{});
  gfx::g_currentRenderPass = 0;
  gfx::g_drawCallCount = 0;
  gfx::g_mergedDrawCallCount = 0;
  for (int i = 0; i < 7; ++i) {
    gfx::push_draw_command(easel::gx::DrawData{});
  }
  for (int i = 0; i < 3; ++i) {
    ++gfx::g_mergedDrawCallCount;  // what the command processor does for a merge
  }
  // Fetched before the batch ends: the counts must appear through a pointer the caller already
  // holds.
  const auto* record = reinterpret_cast<const uint8_t*>(easel_get_stats());
  EXPECT_EQ(easel_get_stats(), &gfx::g_stats);
  // No staging buffer is attached: the batch end flushes nothing but still
  // ends the batch.
  gfx::end_batch(nullptr);
  uint32_t drawn = 0;
  uint32_t merged = 0;
  // Copied out byte by byte at fixed offsets, which checks the layout a C caller sees and not the
  // names of the fields.
  std::memcpy(&drawn, record + 8, 4);
  std::memcpy(&merged, record + 12, 4);
  EXPECT_EQ(drawn, 7u);
  EXPECT_EQ(merged, 3u);
  EXPECT_EQ(easel_get_stats(), &gfx::g_stats);  // the same record for the life of the process
  gfx::release_render_passes(gfx::g_renderPasses);
  easel::g_config = saved;
}

TEST(DebugGroups, AreAcceptedAndRecordNothing) {
  gfx::release_render_passes(gfx::g_renderPasses);
  gfx::push_render_pass(gfx::RenderPass{});
  gfx::g_currentRenderPass = 0;
  // Both ways in are used on the same pass, the C++ functions and the C ones. The two pushes are
  // matched by the two pops, and none of the calls may add a command.
  gfx::push_debug_group("Shadow pass");
  gfx::insert_debug_marker("marker");
  easel_push_debug_group("group");
  easel_pop_debug_group();
  easel_pop_debug_group();
  EXPECT_TRUE(gfx::g_renderPasses[0].commands.empty());
  gfx::release_render_passes(gfx::g_renderPasses);
  // The list is empty now, so index 0 would name a pass that no longer exists.
  gfx::g_currentRenderPass = gfx::kNoRenderPass;
}

TEST(BindGroupCacheDeathTest, AnUnknownKeyEndsTheProgram) {
  // In this style the child process runs the test binary afresh instead of going on from a fork,
  // which matters when other threads may be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The log callback is set inside the statement, so it changes the config of the dying child
  // only. The log goes to stderr there, because that is the output the pattern is matched against.
  EXPECT_DEATH(
      {
        easel::g_config.logCallback = &easel_test::print_log_to_stderr;
        gfx::find_bind_group(0x1234abcdu);
      },
      "level=4 module=easel::gfx message=Unknown bind group 1234abcd");
}

}  // namespace
