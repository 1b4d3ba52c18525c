// Seams for tests of the pipeline cache. Nothing in the renderer calls them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace easel::gfx::test_seams {

// The number of compile workers the next initialize_pipeline_cache starts,
// in place of the device's (0: none, compiles on the recording thread);
// nullopt goes back to the device's.
void set_pipeline_workers_for_testing(std::optional<uint32_t> count);
// While held, workers take no request (they still stop at shutdown).
void hold_pipeline_workers_for_testing(bool held);
bool has_pipeline_workers_for_testing();
// begin_pipeline_frame calls since the process started.
uint64_t pipeline_frame_begins_for_testing();

struct PipelineQueues {
  std::vector<uint64_t> priority;    // from the head
  std::vector<uint64_t> background;  // from the head
  size_t pending = 0;                // queued or compiling
  size_t compiled = 0;
};
PipelineQueues pipeline_queues_for_testing();
// The first-frame number of a compiled or queued pipeline.
std::optional<uint32_t> pipeline_first_frame_for_testing(uint64_t hash);
// Returns once done holds for the queues (checked after every change the
// calling test cannot see).
void wait_for_pipeline_queues_for_testing(bool (*done)(const PipelineQueues&));

}  // namespace easel::gfx::test_seams
