/*
 * Turns ImGui draw lists into raw SDL geometry calls, one per draw command. A single heap object
 * serves as this code's state and as the context's backend user data, from a successful init until
 * shutdown. new_frame uploads the font atlas and stores its texture as the atlas id; draw commands
 * bring such ids back to render_draw_data, which casts them to SDL textures. Positions are
 * converted to pixels in a scratch array, while colours and texture coordinates are read in place.
 */
#include "easel/imgui/imgui_sdl_renderer.h"

#include "easel/imgui/imgui_backend.h"

#include "easel/log.h"
#include "easel/window/sdl.h"

#include <imgui.h>

#include <algorithm>
#include <vector>

namespace easel::imgui::sdl_renderer {
namespace {

const Module Log{"easel::imgui"};

struct State {
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* fontTexture = nullptr;
  std::vector<float> positions;
};

// Non-null exactly between a successful init and shutdown; the helpers above init rely on that
// without checking.
State* g_state = nullptr;

bool create_fonts_texture() {
  ImGuiIO& io = ImGui::GetIO();
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  // ABGR8888 names the channels from the high bits down, so on a little-endian machine the bytes
  // lie in memory as R, G, B, A, the order the atlas delivers.
  SDL_Texture* texture = sdl::CreateTexture(g_state->renderer, sdl::kPixelFormatABGR8888, sdl::kTextureAccessStatic,
                                            width, height);
  if (texture == nullptr) {
    Log.error("Failed to create the Dear ImGui font texture: {}", sdl::GetError());
    return false;
  }
  sdl::UpdateTexture(texture, pixels, width * 4);
  sdl::SetTextureBlendModeBlend(texture);
  sdl::SetTextureScaleMode(texture, sdl::kScaleModeLinear);
  g_state->fontTexture = texture;
  io.Fonts->SetTexID(static_cast<ImTextureID>(texture));
  return true;
}

void destroy_fonts_texture() {
  if (g_state->fontTexture == nullptr) {
    return;
  }
  // The atlas id is cleared only while it still names this texture, so an id set by someone else
  // survives.
  if (ImGui::GetCurrentContext() != nullptr && ImGui::GetIO().Fonts->TexID == g_state->fontTexture) {
    ImGui::GetIO().Fonts->SetTexID(nullptr);
  }
  sdl::DestroyTexture(g_state->fontTexture);
  g_state->fontTexture = nullptr;
}

}  // namespace

bool init(SDL_Renderer* renderer) {
  if (g_state != nullptr || renderer == nullptr || ImGui::GetCurrentContext() == nullptr ||
      ImGui::GetIO().BackendRendererUserData != nullptr) {
    return false;
  }
  g_state = new State;
  g_state->renderer = renderer;
  attach_renderer_backend(g_state, "easel_sdl_renderer");
  return true;
}

void shutdown() {
  if (g_state == nullptr) {
    return;
  }
  // The context lets go of the state before it is deleted, so its user data does not dangle.
  destroy_fonts_texture();
  detach_renderer_backend();
  delete g_state;
  g_state = nullptr;
}

bool initialized() { return g_state != nullptr; }

void new_frame() {
  // After a failed attempt fontTexture is still null, so the next frame tries again.
  if (g_state != nullptr && g_state->fontTexture == nullptr) {
    create_fonts_texture();
  }
}

void render_draw_data(ImDrawData* drawData) {
  if (g_state == nullptr || drawData == nullptr) {
    return;
  }
  // With a scale of its own the renderer scales display coordinates itself;
  // without one, points become pixels here.
  float rendererX = 1.0f;
  float rendererY = 1.0f;
  sdl::GetRenderScale(g_state->renderer, &rendererX, &rendererY);
  // With a renderer scale of 2, x = 800 is passed on as 800 and SDL doubles it; with scale 1 and a
  // frame-buffer scale of 2 it becomes 1600 here. Applying both would scale twice.
  const ImVec2 scale = rendererX == 1.0f && rendererY == 1.0f ? drawData->FramebufferScale : ImVec2(1.0f, 1.0f);
  const float width = drawData->DisplaySize.x * scale.x;
  const float height = drawData->DisplaySize.y * scale.y;
  // Written as negations so that NaN sizes return here too.
  if (!(width > 0.0f) || !(height > 0.0f)) {
    return;
  }
  sdl::SetRenderViewport(g_state->renderer, nullptr);
  sdl::SetRenderDrawBlendModeBlend(g_state->renderer);
  const ImVec2 offset = drawData->DisplayPos;
  std::vector<float>& positions = g_state->positions;
  for (int i = 0; i < drawData->CmdListsCount; ++i) {
    const ImDrawList* list = drawData->CmdLists[i];
    const ImDrawVert* vertices = list->VtxBuffer.Data;
    positions.resize(static_cast<size_t>(list->VtxBuffer.Size) * 2);
    for (int v = 0; v < list->VtxBuffer.Size; ++v) {
      positions[static_cast<size_t>(v) * 2] = (vertices[v].pos.x - offset.x) * scale.x;
      positions[static_cast<size_t>(v) * 2 + 1] = (vertices[v].pos.y - offset.y) * scale.y;
    }
    for (int c = 0; c < list->CmdBuffer.Size; ++c) {
      const ImDrawCmd& command = list->CmdBuffer[c];
      if (command.UserCallback != nullptr) {
        // ImDrawCallback_ResetRenderState is a marker value, not a callable function. The state is
        // set again after real callbacks as well, since they may have changed it.
        if (command.UserCallback != ImDrawCallback_ResetRenderState) {
          command.UserCallback(list, &command);
        }
        sdl::SetRenderViewport(g_state->renderer, nullptr);
        sdl::SetRenderDrawBlendModeBlend(g_state->renderer);
        continue;
      }
      const ClipBox box = clip_in_target(command.ClipRect, offset, scale, width, height);
      if (box.empty() || command.VtxOffset >= static_cast<unsigned>(list->VtxBuffer.Size) ||
          command.IdxOffset + command.ElemCount > static_cast<unsigned>(list->IdxBuffer.Size)) {
        continue;
      }
      const SDL_Rect clip{static_cast<int>(box.x0), static_cast<int>(box.y0), static_cast<int>(box.x1 - box.x0),
                          static_cast<int>(box.y1 - box.y0)};
      sdl::SetRenderClipRect(g_state->renderer, &clip);
      // Indices count from VtxOffset, so all three attribute pointers start at that vertex and the
      // vertex count shrinks by the same amount.
      const ImDrawVert* first = vertices + command.VtxOffset;
      sdl::RenderGeometryRaw(g_state->renderer, static_cast<SDL_Texture*>(command.GetTexID()),
                             positions.data() + static_cast<size_t>(command.VtxOffset) * 2, 2 * sizeof(float),
                             &first->col, sizeof(ImDrawVert), &first->uv.x, sizeof(ImDrawVert),
                             list->VtxBuffer.Size - static_cast<int>(command.VtxOffset),
                             list->IdxBuffer.Data + command.IdxOffset, static_cast<int>(command.ElemCount),
                             sizeof(ImDrawIdx));
    }
  }
  // The clip rectangle is renderer state and would otherwise cut off whatever is drawn next.
  sdl::SetRenderClipRect(g_state->renderer, nullptr);
}

}  // namespace easel::imgui::sdl_renderer
