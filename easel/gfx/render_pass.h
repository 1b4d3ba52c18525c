// The frame as recorded: a list of render passes, each a target description
// and a list of small fixed-size commands (set viewport, set scissor, draw).
// Nothing reaches the GPU while recording; the list is encoded later (see
// gfx.h). Draw payloads refer to data already in the staging streams and to
// pipelines by their 64-bit hash.
//
// Recording runs on the thread that records GX commands, under
// renderer_gpu_mutex(). The command-list pool is the only state the encoding
// thread touches at the same time (it releases passes), under its own mutex.
#pragma once

#include "easel/common.h"
#include "easel/gfx/clear.h"
#include "easel/gfx/pipeline_cache.h"
#include "easel/gfx/texture_ref.h"
#include "easel/gfx/texture_services.h"
#include "easel/gfx/types.h"
#include "easel/gx/gx_api.h"
#include "easel/gx/pipeline.h"
#include "easel/math.h"
#include "easel/webgpu/gpu.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace easel::gfx {

enum class CommandType : uint32_t {
  SetViewport = 0,
  SetScissor = 1,
  Draw = 2,
  DebugMarker = 3,  // never recorded; the encoder ignores it
};
std::string_view command_type_name(CommandType type);

// One recorded command: as large as the largest payload, trivially copyable,
// so command lists are plain arrays that are reused frame after frame.
struct Command {
  struct DrawPayload {
    DrawPayload() : clearDraw{} {}
    ShaderType type = ShaderType::Clear;
    union {
      clear::DrawData clearDraw;    // ShaderType::Clear
      gx::DrawData gxDraw;          // ShaderType::GX
    };
  };

  Command() : viewport{} {}
  CommandType type = CommandType::DebugMarker;
  union {
    webgpu::Viewport viewport;  // SetViewport: x, y, width, height, near, far
    ClipRect scissor;           // SetScissor
    DrawPayload draw;           // Draw
  };
};
static_assert(std::is_trivially_copyable_v<Command> && std::is_trivially_destructible_v<Command>);

struct RenderPass {
  // A further destination of this pass's EFB copy.
  struct Patch {
    std::shared_ptr<TextureRef> destination;
    std::shared_ptr<TextureRef> scratch;
    Range uniforms;  // the 48-byte copy block
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
  };

  // The colour attachment (multisampled when sampleCount >= 2).
  webgpu::TextureView targetView;
  // Set only when multisampled.
  webgpu::TextureView resolveView;
  webgpu::TextureView depthView;
  // Single-sampled colour that EFB copies read.
  webgpu::Texture copySourceTexture;
  webgpu::TextureView copySourceView;
  // Depth that depth copies and depth snapshots read.
  webgpu::TextureView depthSourceView;
  webgpu::Texture depthSourceTexture;
  WGPUExtent3D size{0, 1, 1};
  uint32_t sampleCount = 1;
  // Receives this pass's EFB copy when the pass ends; empty for ordinary passes.
  std::shared_ptr<TextureRef> resolveTarget;
  std::shared_ptr<TextureRef> sourceSnapshot;
  GXTexFmt copyFormat = GX_TF_RGBA8;
  ClipRect resolveRect;
  std::array<int32_t, 2> snapshotOrigin{};
  std::array<uint32_t, 2> snapshotSize{};
  Range copyUniforms;
  std::array<uint32_t, 3> copyFilter{0, 64, 0};
  Vec4<float> clearColorValue;
  float clearDepthValue = 0.0f;
  std::vector<Command> commands;
  // Cleared when the pass starts, else loaded.
  bool clearColor = false;
  bool clearDepth = false;
  // Draws of this pass are never skipped for unready pipelines.
  bool persistent = false;
  bool filterActive = false;
  bool opaqueAlpha = false;
  bool needsConversion = false;
  bool needsBlit = false;
  bool linearFilter = false;
  bool useSnapshot = false;
  std::vector<tex_palette_conv::ConvRequest> paletteConversions;
  std::vector<Patch> patches;
};

inline constexpr uint32_t kNoRenderPass = 0xFFFFFFFFu;

// Passes of the frame being recorded, in encoding order.
extern std::vector<RenderPass> g_renderPasses;
// The pass that receives commands; kNoRenderPass (or any index past the end)
// means none, and commands are dropped with a warning.
extern uint32_t g_currentRenderPass;
// Viewport and scissor of the last SetViewport and SetScissor appended.
extern webgpu::Viewport g_cachedViewport;
extern ClipRect g_cachedScissor;
// Draws pushed and draws merged into earlier ones in the current batch.
extern uint32_t g_drawCallCount;
extern uint32_t g_mergedDrawCallCount;

// Appends a pass (taking a pooled command vector when it has none) and
// returns the stored pass. Leaves g_currentRenderPass alone.
RenderPass& push_render_pass(RenderPass&& pass);
// Returns the pass's command vector to the pool (at most 32 kept).
void release_render_pass(RenderPass& pass);
// Releases every pass of the list and empties it.
void release_render_passes(std::vector<RenderPass>& passes);
// Frees every pooled command vector.
void clear_command_list_pool();
// Points a pass at the EFB render targets of the WebGPU layer.
void set_efb_targets(RenderPass& pass);
// A pass with the six target handles, size and sample count of another.
RenderPass continuation_of(const RenderPass& pass);

// Appends a command to the current pass, or drops it with "Dropping command {}".
void append_command(const Command& command);
// Appends a SetViewport and a SetScissor whatever the cached values are (the
// opening state of a pass); does not touch the cache.
void append_viewport_and_scissor(const webgpu::Viewport& viewport, const ClipRect& scissor);
// Component-wise float comparison.
bool same_viewport(const webgpu::Viewport& a, const webgpu::Viewport& b);
// Append SetViewport or SetScissor unless the value repeats the cached one;
// the cached value is updated even when the command is dropped.
void set_viewport(const webgpu::Viewport& viewport);
void set_scissor(const ClipRect& scissor);

template <typename T>
void push_draw_command(T payload);
// A GX draw.
template <>
void push_draw_command<gx::DrawData>(gx::DrawData payload);
// An EFB clear; places its 16-byte depth block first when it has none.
template <>
void push_draw_command<clear::DrawData>(clear::DrawData payload);

// The current pass's last command when it is a GX draw, else null.
template <typename T>
T* get_last_draw_command();
template <>
gx::DrawData* get_last_draw_command<gx::DrawData>();

// Which ShaderType a pipeline configuration is and how its pipeline is built.
// pipeline_ref<gx::PipelineConfig> can be instantiated wherever the GX key
// is a complete type (the draw-key builder's header).
template <typename Config>
struct PipelineKind;
template <>
struct PipelineKind<clear::PipelineConfig> {
  static constexpr ShaderType kType = ShaderType::Clear;
  static webgpu::RenderPipeline create(const clear::PipelineConfig& config) { return clear::create_pipeline(config); }
};
template <>
struct PipelineKind<gx::PipelineConfig> {
  static constexpr ShaderType kType = ShaderType::GX;
  static webgpu::RenderPipeline create(const gx::PipelineConfig& config) { return gx::create_pipeline(config); }
};

// The pipeline reference of a configuration; the builder keeps its own copy.
template <typename Config>
uint64_t pipeline_ref(const Config& config) {
  return find_pipeline(PipelineKind<Config>::kType, config,
                       [copy = config] { return PipelineKind<Config>::create(copy); });
}

// Binds the pipeline on the pass unless it is the bound one; false when the
// pipeline is not available (the draw is then left out).
bool bind_pipeline(uint64_t pipeline, WGPURenderPassEncoder pass, uint64_t& boundPipeline, bool persistentPass);

struct Size {
  uint32_t width = 0;
  uint32_t height = 0;
};
// The current pass's size; without one, the frame buffer's, else the window's.
Size get_render_target_size();
// The frame buffer's size when it has one, else the window's.
Size get_frame_buffer_size();
// The current pass's sample count, else the configured one.
uint32_t get_sample_count();

// True when g_currentRenderPass names a pass of the list.
bool has_current_render_pass();

}  // namespace easel::gfx
