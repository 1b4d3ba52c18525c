// The pipeline cache: a pipeline configuration becomes a 64-bit hash at
// once, and a compiled render pipeline by the time a frame is encoded.
#pragma once

#include "easel/gfx/types.h"
#include "easel/webgpu/wgpu_ref.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace easel::gfx {

// Builds a pipeline; owns a copy of its configuration.
using PipelineBuilder = std::function<webgpu::RenderPipeline()>;

// XXH3-64 of the configuration's whole byte image, seeded with its type: the
// one identity of a pipeline everywhere.
uint64_t pipeline_hash(ShaderType type, const void* config, size_t size);

// The full form: persist asks that first use be recorded in the persistent
// cache; firstFrame is given for configurations loaded from it.
uint64_t find_pipeline_impl(ShaderType type, uint64_t hash, PipelineBuilder&& builder, bool persist,
                            std::optional<uint32_t> firstFrame);

// The pipeline hash of a configuration; makes sure the pipeline is compiled,
// queued or being compiled.
template <typename Config>
uint64_t find_pipeline(ShaderType type, const Config& config, PipelineBuilder&& builder) {
  return find_pipeline_impl(type, pipeline_hash(type, &config, sizeof(Config)), std::move(builder), true,
                            std::nullopt);
}

// The compiled pipeline of a hash, if there is one (never waits).
bool try_pipeline(uint64_t hash, webgpu::RenderPipeline& pipeline);
// Waits while the hash is queued or compiling.
bool wait_pipeline(uint64_t hash, webgpu::RenderPipeline& pipeline);
// Moves the request ahead and waits; false instead of ending the program
// when the pipeline never appears.
bool wait_pipeline_for_persistent_pass(uint64_t hash, webgpu::RenderPipeline& pipeline);

void set_skip_unready_pipelines(bool skip);
bool skip_unready_pipelines();

// Frame brackets of the recorder.
void begin_pipeline_frame();
void end_pipeline_frame();

void initialize_pipeline_cache();
void shutdown_pipeline_cache();

}  // namespace easel::gfx
