// Seams for tests of the frame recorder. Nothing in the renderer calls them.
#pragma once

#include "easel/gfx/staging.h"
#include "easel/webgpu/wgpu_ref.h"

#include <cstddef>
#include <cstdint>

namespace easel::gfx::test_seams {

// Overrides the device's offset alignments (this device has 64 for
// uniforms; 256 is WebGPU's default).
void set_staging_alignments_for_testing(uint32_t uniform, uint32_t storage);
// Sizes of the four copies the last flush recorded (0 where none).
StagingSizes last_flush_copy_sizes();
// Forgets the staging drops outside a frame counted so far, so the next one
// is logged.
void reset_unframed_staging_drops();
// Forgets the commands dropped outside a frame so far, so the next drop of
// each type is logged.
void reset_dropped_commands();
// Command vectors waiting in the pool.
size_t command_list_pool_size();
// Makes a pipeline available to the pipeline cache as compiled.
void store_pipeline_for_testing(uint64_t hash, webgpu::RenderPipeline pipeline);
// The process-wide count of failed frame begins (never reset by the renderer).
uint64_t begin_failure_count();
// Sets the renderer frame number (the bind-group cache ages entries by it).
void set_frame_index_for_testing(uint32_t frame);
// Forgets the "[qlnpass]" and "[gpuvp]" lines printed so far (their limits
// are per process), so the next encodings print as the first ones do.
void reset_encode_logs_for_testing();

}  // namespace easel::gfx::test_seams
