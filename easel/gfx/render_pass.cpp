/*
 * Records rendering as a list of passes holding plain commands and, at encoding time, binds the
 * pipelines that recorded draws name. Commands go to the pass that the current index selects;
 * viewport and scissor changes are first filtered against cached values, while draws are appended
 * unconditionally. A pass takes its command vector from a mutex-guarded pool when it is pushed and
 * hands it back on release. The size and sample-count queries read the current pass first and fall
 * back to the global configuration, so they can be asked before a pass exists.
 */
#include "easel/gfx/render_pass.h"

#include "easel/gfx/gfx_testing.h"
#include "easel/gfx/staging.h"
#include "easel/log.h"
#include "easel/window/window.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace easel::gfx {
namespace {

const Module Log{"easel::gfx"};

// Emptied command vectors kept for reuse, so steady-state recording does not
// allocate command storage. Passes are released on the encoding thread while
// the recorder makes new ones.
constexpr size_t kMaxPooledCommandLists = 32;
std::vector<std::vector<Command>> g_commandListPool;
std::mutex g_commandListPoolMutex;

Command viewport_command(const webgpu::Viewport& viewport) {
  Command command;
  command.type = CommandType::SetViewport;
  command.viewport = viewport;
  return command;
}

Command scissor_command(const ClipRect& scissor) {
  Command command;
  command.type = CommandType::SetScissor;
  command.scissor = scissor;
  return command;
}

}  // namespace

// Exact comparison without a tolerance. A viewport holding a NaN equals nothing, not even itself,
// so set_viewport appends it on each call.
bool same_viewport(const webgpu::Viewport& a, const webgpu::Viewport& b) {
  return a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height && a.znear == b.znear &&
         a.zfar == b.zfar;
}

// The two commands also end a run of draws: get_last_draw_command returns null right after them.
void append_viewport_and_scissor(const webgpu::Viewport& viewport, const ClipRect& scissor) {
  append_command(viewport_command(viewport));
  append_command(scissor_command(scissor));
}

std::vector<RenderPass> g_renderPasses;
uint32_t g_currentRenderPass = kNoRenderPass;
webgpu::Viewport g_cachedViewport;
ClipRect g_cachedScissor;
uint32_t g_drawCallCount = 0;
uint32_t g_mergedDrawCallCount = 0;

std::string_view command_type_name(CommandType type) {
  switch (type) {
    case CommandType::SetViewport:
      return "SetViewport";
    case CommandType::SetScissor:
      return "SetScissor";
    case CommandType::Draw:
      return "Draw";
    case CommandType::DebugMarker:
      return "DebugMarker";
  }
  return "Unknown";
}

// kNoRenderPass is larger than any list size, so this one comparison covers both "none" and an
// index left over from a longer list.
bool has_current_render_pass() { return g_currentRenderPass < g_renderPasses.size(); }

RenderPass& push_render_pass(RenderPass&& pass) {
  // Tests capacity, not size: a pass that already owns storage, such as an EFB pass resumed after
  // offscreen work, keeps its recorded commands.
  if (pass.commands.capacity() == 0) {
    std::lock_guard lock(g_commandListPoolMutex);
    if (!g_commandListPool.empty()) {
      pass.commands = std::move(g_commandListPool.back());
      g_commandListPool.pop_back();
    }
  }
  // The list may reallocate here, so references to passes taken before the call must not be used
  // after it.
  return g_renderPasses.emplace_back(std::move(pass));
}

void release_render_pass(RenderPass& pass) {
  // Without storage there is nothing worth pooling; this also makes releasing the same pass twice
  // harmless.
  if (pass.commands.capacity() == 0) {
    return;
  }
  std::lock_guard lock(g_commandListPoolMutex);
  // With 32 vectors pooled already, the pass keeps its commands, and they are freed when the pass
  // is destroyed.
  if (g_commandListPool.size() < kMaxPooledCommandLists) {
    pass.commands.clear();
    g_commandListPool.push_back(std::move(pass.commands));
    // A moved-from vector has an unspecified state; assigning an empty one makes the capacity
    // tests here and in push_render_pass dependable.
    pass.commands = {};
  }
}

void release_render_passes(std::vector<RenderPass>& passes) {
  for (RenderPass& pass : passes) {
    release_render_pass(pass);
  }
  passes.clear();
}

void clear_command_list_pool() {
  std::lock_guard lock(g_commandListPoolMutex);
  g_commandListPool.clear();
  g_commandListPool.shrink_to_fit();
}

// With msaa 4, draws go to the multisampled frame buffer and copies read its resolved twin; with 1
// there is no resolve view and copies read the frame buffer itself. Commands and clear settings
// stay as they are, so a resumed pass can be retargeted.
void set_efb_targets(RenderPass& pass) {
  const uint32_t samples = webgpu::g_graphicsConfig.msaa;
  const bool multisampled = samples >= 2;
  pass.targetView = webgpu::g_frameBuffer.view;
  pass.resolveView = multisampled ? webgpu::g_frameBufferResolved.view : webgpu::TextureView{};
  pass.depthView = webgpu::g_depthBuffer.view;
  const webgpu::TextureWithSampler& copySource =
      multisampled ? webgpu::g_frameBufferResolved : webgpu::g_frameBuffer;
  pass.copySourceTexture = copySource.texture;
  pass.copySourceView = copySource.view;
  pass.depthSourceView = webgpu::g_depthBuffer.view;
  pass.depthSourceTexture = webgpu::g_depthBuffer.texture;
  pass.size = webgpu::g_frameBuffer.size;
  pass.sampleCount = samples;
}

// The clear flags keep their false defaults, so the new pass loads what the old one left.
// Commands, copy settings and the persistent flag are not carried over.
RenderPass continuation_of(const RenderPass& pass) {
  RenderPass next;
  next.targetView = pass.targetView;
  next.resolveView = pass.resolveView;
  next.depthView = pass.depthView;
  next.copySourceTexture = pass.copySourceTexture;
  next.copySourceView = pass.copySourceView;
  next.depthSourceView = pass.depthSourceView;
  next.depthSourceTexture = pass.depthSourceTexture;
  next.size = pass.size;
  next.sampleCount = pass.sampleCount;
  return next;
}

namespace {
// Drops per command type. A game that goes on drawing while no frame can
// begin drops every draw: the first few of a type and then every 256th are
// logged.
std::array<uint64_t, 4> g_droppedCommands{};
}  // namespace

void append_command(const Command& command) {
  if (!has_current_render_pass()) {
    // The remainder keeps the index inside the four counters even for a type value outside the
    // enum.
    const uint64_t drops = ++g_droppedCommands[static_cast<uint32_t>(command.type) % g_droppedCommands.size()];
    if (drops <= 8 || drops % 256 == 0) {
      Log.warn("Dropping command {}", command_type_name(command.type));
    }
    return;
  }
  g_renderPasses[g_currentRenderPass].commands.push_back(command);
}

void set_viewport(const webgpu::Viewport& viewport) {
  if (same_viewport(viewport, g_cachedViewport)) {
    return;
  }
  append_command(viewport_command(viewport));
  g_cachedViewport = viewport;
}

void set_scissor(const ClipRect& scissor) {
  if (std::memcmp(&scissor, &g_cachedScissor, sizeof(ClipRect)) == 0) {
    return;
  }
  append_command(scissor_command(scissor));
  g_cachedScissor = scissor;
}

template <>
void push_draw_command<gx::DrawData>(gx::DrawData payload) {
  Command command;
  command.type = CommandType::Draw;
  command.draw.type = ShaderType::GX;
  command.draw.gxDraw = payload;
  append_command(command);
  // Counts the push even if append_command dropped it for want of a pass.
  ++g_drawCallCount;
}

template <>
void push_draw_command<clear::DrawData>(clear::DrawData payload) {
  // Space is reserved before the push because making room may split the recording and change the
  // current pass. The depth is clamped, so 1.5 is stored as 1.
  if (payload.uniformRange.size == 0) {
    const StagingSizes need{0, staging_uniform_bytes(16), 0, 0};
    ensure_staging_space(need);
    const float block[4] = {std::clamp(payload.clearDepth, 0.0f, 1.0f), 0.0f, 0.0f, 0.0f};
    payload.uniformRange = push_uniform(reinterpret_cast<const uint8_t*>(block), sizeof(block));
  }
  Command command;
  command.type = CommandType::Draw;
  command.draw.type = ShaderType::Clear;
  command.draw.clearDraw = payload;
  append_command(command);
  ++g_drawCallCount;
}

// The pointer reaches into the pass's command vector and is good only until the next append to
// that pass.
template <>
gx::DrawData* get_last_draw_command<gx::DrawData>() {
  if (!has_current_render_pass()) {
    return nullptr;
  }
  std::vector<Command>& commands = g_renderPasses[g_currentRenderPass].commands;
  if (commands.empty()) {
    return nullptr;
  }
  Command& last = commands.back();
  if (last.type != CommandType::Draw || last.draw.type != ShaderType::GX) {
    return nullptr;
  }
  return &last.draw.gxDraw;
}

// boundPipeline belongs to the caller and must describe this encoder; a fresh WebGPU pass has no
// pipeline bound, so a value kept from an earlier pass would wrongly skip the bind.
bool bind_pipeline(uint64_t pipeline, WGPURenderPassEncoder pass, uint64_t& boundPipeline, bool persistentPass) {
  if (pipeline == boundPipeline) {
    return true;
  }
  webgpu::RenderPipeline handle;
  bool found = false;
  if (!skip_unready_pipelines()) {
    found = wait_pipeline(pipeline, handle);
  } else if (persistentPass) {
    found = wait_pipeline_for_persistent_pass(pipeline, handle);
  } else {
    found = try_pipeline(pipeline, handle);
  }
  // boundPipeline is left unchanged on failure, so the next draw with the same hash asks for the
  // pipeline again.
  if (!found || !handle) {
    return false;
  }
  wgpuRenderPassEncoderSetPipeline(pass, handle.get());
  boundPipeline = pipeline;
  return true;
}

Size get_frame_buffer_size() {
  const WGPUExtent3D size = webgpu::g_frameBuffer.size;
  if (size.width != 0 && size.height != 0) {
    return {size.width, size.height};
  }
  const EaselWindowSize window = window::get_window_size();
  return {window.fbWidth, window.fbHeight};
}

Size get_render_target_size() {
  if (has_current_render_pass()) {
    const WGPUExtent3D size = g_renderPasses[g_currentRenderPass].size;
    return {size.width, size.height};
  }
  return get_frame_buffer_size();
}

uint32_t get_sample_count() {
  if (has_current_render_pass()) {
    return g_renderPasses[g_currentRenderPass].sampleCount;
  }
  return webgpu::g_graphicsConfig.msaa;
}

namespace test_seams {
void reset_dropped_commands() { g_droppedCommands.fill(0); }
size_t command_list_pool_size() {
  std::lock_guard lock(g_commandListPoolMutex);
  return g_commandListPool.size();
}
}  // namespace test_seams

}  // namespace easel::gfx
