// Stand-ins until the persistent pipeline cache exists (see the header).
#include "easel/gfx/pipeline_cache_db.h"

#include "easel/stand_in.h"

#include <fmt/format.h>

#include <atomic>

namespace easel::gfx {
namespace {

std::atomic<void (*)()> g_loader{nullptr};

}  // namespace

// Stand-in until the persistent pipeline cache exists: records the row.
void enqueue_pipeline_cache_write(PipelineCacheWrite&& write) {
  stand_in::record("enqueue_pipeline_cache_write",
                   fmt::format("type {} hash {:#x} version {} size {} frame {}", static_cast<int>(write.type),
                               write.hash, write.version, write.size, write.firstFrame));
}

// Stand-in until the persistent pipeline cache exists: no database, so no
// rows, unless a test provides them.
void load_pipeline_cache() {
  stand_in::record("load_pipeline_cache");
  if (void (*loader)() = g_loader.load()) {
    loader();
  }
}

// Stand-ins until the persistent pipeline cache exists: no writer thread.
void start_pipeline_cache_writer() { stand_in::record("start_pipeline_cache_writer"); }
void shutdown_pipeline_cache_db() { stand_in::record("shutdown_pipeline_cache_db"); }

namespace test_seams {
void set_pipeline_cache_loader_for_testing(void (*loader)()) { g_loader = loader; }
}  // namespace test_seams

}  // namespace easel::gfx
