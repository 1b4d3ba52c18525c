// The pipeline cache: a pipeline configuration becomes a 64-bit hash at
// once, and a compiled render pipeline by the time a frame is encoded.
//
// Requests made while a frame is recorded go to a priority queue, others
// (and the start-up load of the persistent cache) to a background queue.
// Compile workers serve both, the priority queue first; on WebGPU, OpenGL
// and OpenGL ES devices there are none: requests of a frame compile at once
// on the recording thread, and queued ones at most five per frame end.
//
// Requests and the frame brackets run on the recording thread under
// renderer_gpu_mutex(); try and wait run on the encoding thread; the workers
// on their own. One mutex with its condition variable guards the map, both
// queues and the pending set; builders always run without it.
#pragma once

#include "easel/gfx/types.h"
#include "easel/webgpu/webgpu.h"
#include "easel/webgpu/wgpu_ref.h"

#include <absl/functional/function_ref.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace easel::gfx {

// Builds a pipeline; owns a copy of its configuration.
using PipelineBuilder = std::function<webgpu::RenderPipeline()>;
// Makes the builder of a request. Called only for a request that is new or
// still pending, so that a known pipeline costs no copy of its key.
using MakePipelineBuilder = absl::FunctionRef<PipelineBuilder()>;

// The most workers that compile background requests at once; also the cap
// on the number of workers.
inline constexpr uint32_t kMaxBackgroundPipelineWorkers = 22;

// XXH3-64 of the configuration's whole byte image, seeded with its type: the
// one identity of a pipeline everywhere.
uint64_t pipeline_hash(ShaderType type, const void* config, size_t size);

// The full form: persist asks that first use be recorded in the persistent
// cache; firstFrame is given for configurations loaded from it.
uint64_t find_pipeline_impl(ShaderType type, const void* config, size_t size, MakePipelineBuilder makeBuilder,
                            bool persist, std::optional<uint32_t> firstFrame);

// The pipeline hash of a configuration; makes sure the pipeline is compiled,
// queued or being compiled. makeBuilder returns a PipelineBuilder that
// captures the configuration by value.
template <typename Config, typename MakeBuilder>
uint64_t find_pipeline(ShaderType type, const Config& config, MakeBuilder&& makeBuilder) {
  // Hashed as raw bytes: every byte must be a field or an explicit zero.
  static_assert(std::has_unique_object_representations_v<Config>);
  return find_pipeline_impl(type, &config, sizeof(Config), MakePipelineBuilder(makeBuilder), true, std::nullopt);
}

// The compiled pipeline of a hash, if there is one (never waits).
bool try_pipeline(uint64_t hash, webgpu::RenderPipeline& pipeline);
// Waits while the hash is queued or compiling; a pipeline that never comes
// ends the program.
bool wait_pipeline(uint64_t hash, webgpu::RenderPipeline& pipeline);
// Moves the request to the head of the priority queue and waits; false with
// an error line instead of ending the program when it never comes.
bool wait_pipeline_for_persistent_pass(uint64_t hash, webgpu::RenderPipeline& pipeline);

// Draws whose pipelines are not compiled yet are left out of the frame
// (persistent resolve passes still wait).
void set_skip_unready_pipelines(bool skip);
bool skip_unready_pipelines();
// Requests queued and not yet compiled.
uint32_t queued_pipeline_count();

// Frame brackets of the recorder: begin at the start of a frame's
// recording, end at its batch end or abort.
void begin_pipeline_frame();
void end_pipeline_frame();

void initialize_pipeline_cache();
void shutdown_pipeline_cache();

// Workers for a device: none on WebGPU, OpenGL and OpenGL ES; otherwise
// hardware threads - 2, at least 1 and at most 22.
uint32_t pipeline_worker_count(WGPUBackendType backend, uint32_t hardwareThreads);

}  // namespace easel::gfx

extern "C" {
// The settings overlay's view of the pipeline cache.
void easel_set_skip_unready_pipelines(bool skip);
bool easel_get_skip_unready_pipelines(void);
uint32_t easel_get_queued_pipeline_count(void);
}
