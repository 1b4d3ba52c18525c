// The rows of the texture-load, texture-state and vertex-state replacements.
// Registered from this small initialiser until the one GX registration table
// exists; they move into it then.
#include "runtime/cpu/registration_order.h"
#include "runtime/os/replacement_binding.h"
#include "runtime/video/tex_coord_scale.h"
#include "runtime/video/tex_load_binding_table.h"
#include "runtime/video/tex_obj_load.h"
#include "runtime/video/vertex_state_replacements.h"

std::span<const TranslatedFunctionInfo> TexLoadReplacementBindings() {
  using ReplacementBinding::Native;
  static const TranslatedFunctionInfo rows[] = {
      Native<&__GX__SetSUTexRegs>(kSetSUTexRegsGuestAddress, "__GX__SetSUTexRegs"),
      Native<&__GX__FlushTextureState>(kFlushTextureStateGuestAddress, "__GX__FlushTextureState"),
      Native<&GX__LoadTexObj>(kGXLoadTexObjGuestAddress, "GX__LoadTexObj"),
      Native<&GX__LoadTexObjPreLoaded>(kGXLoadTexObjPreLoadedGuestAddress, "GX__LoadTexObjPreLoaded"),
      Native<&GX__InvalidateTexAll>(kInvalidateTexAllGuestAddress, "GX__InvalidateTexAll"),
      // Synthetic addresses: the game's own SDK code programs these through
      // the pipe instead.
      Native<&GX__SetVtxDesc>(kGXSetVtxDescGuestAddress, "GX__SetVtxDesc"),
      Native<&GX__SetVtxAttrFmt>(kGXSetVtxAttrFmtGuestAddress, "GX__SetVtxAttrFmt"),
      Native<&GX__SetVtxAttrFmtv>(kGXSetVtxAttrFmtvGuestAddress, "GX__SetVtxAttrFmtv"),
      Native<&GX__SetArray>(kGXSetArrayGuestAddress, "GX__SetArray"),
      Native<&GX__EnableTexOffsets>(kGXEnableTexOffsetsGuestAddress, "GX__EnableTexOffsets"),
      Native<&GX__SetLineWidth>(kGXSetLineWidthGuestAddress, "GX__SetLineWidth"),
      Native<&GX__SetPointSize>(kGXSetPointSizeGuestAddress, "GX__SetPointSize"),
  };
  return rows;
}

namespace {
struct Registration {
  Registration() { ReplacementBinding::RegisterAll(TexLoadReplacementBindings()); }
};
[[gnu::init_priority(kRuntimeReplacementTablesInitPriority)]] const Registration registration;
}  // namespace
