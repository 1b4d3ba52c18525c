// The GX rows of the replacement binding tables. 59 replacements sit at the
// game's own SDK functions; the others sit at synthetic addresses from
// 0x8000111C to 0x800012AC, where the game has no code and which nothing
// calls: the state they would set reaches the renderer through the
// write-gather pipe instead.
//
// The bridge's process-wide containers (the EFB-copy destination map, the
// vertex shadow, the display-list maps, the texture and TLUT shadows) are
// ordinary globals of their own units, constructed before main with their
// destructors run at exit; nothing reads them before main, so their order
// against these rows does not show.
#include "runtime/video/gx_registration_table.h"

#include "runtime/cpu/registration_order.h"
#include "runtime/os/replacement_binding.h"
#include "runtime/video/display_list_record.h"
#include "runtime/video/efb_copies.h"
#include "runtime/video/gx_init_sync.h"
#include "runtime/video/pixel_engine_replacements.h"
#include "runtime/video/tex_coord_scale.h"
#include "runtime/video/tex_obj_load.h"
#include "runtime/video/tex_obj_shadow.h"
#include "runtime/video/tev_channel_replacements.h"
#include "runtime/video/tlut_shadow.h"
#include "runtime/video/transform_replacements.h"
#include "runtime/video/vertex_state_replacements.h"

// The rows live in a static inside the function, not in a namespace-scope array, because the
// registration below runs in an early static-initialisation phase: an array there that needed
// run-time construction and had no priority of its own would still be unbuilt when the
// registration read it. Here the first call finishes the table before returning it, whoever calls
// first. Later calls, such as a test's, get the same array and register nothing, so looking at the
// table has no side effect.
std::span<const TranslatedFunctionInfo> GxReplacementBindings() {
  using ReplacementBinding::Native;
  // Each row joins a host function, given as a template argument so that its signature is known at
  // compile time, with a guest address and a name. The name is separate text and may differ from
  // the function's: Gloam_GXBeginDisplayListGuest goes in as "Gloam_GXBeginDisplayList". Rows are
  // grouped loosely by subject, not sorted by address (0x800FE764 stands before 0x800FE6A4), so a
  // search of the table must not assume ascending order. Where an address has a named constant,
  // keep using it, so that the row follows when the constant changes. The FIFO base row binds
  // Gloam_GXInitFifoBase, not GX__InitFifoBase, which has the same parameters.
  static const TranslatedFunctionInfo rows[] = {
      Native<&GX__SetDispCopySrc>(0x800FE5E4, "GX__SetDispCopySrc"),
      Native<&GX__SetDispCopyDst>(0x800FE764, "GX__SetDispCopyDst"),
      Native<&GX__SetTexCopySrc>(0x800FE6A4, "GX__SetTexCopySrc"),
      Native<&GX__SetTexCopyDst>(0x800FE7A8, "GX__SetTexCopyDst"),
      Native<&GX__SetCopyFilter>(0x800FEAFC, "GX__SetCopyFilter"),
      Native<&GX__SetDispCopyGamma>(0x800FED24, "GX__SetDispCopyGamma"),
      Native<&GX__CopyDisp>(0x800FED40, "GX__CopyDisp"),
      Native<&GX__CopyTex>(0x800FEEB0, "GX__CopyTex"),
      Native<&GX__SetDispCopyYScale_HLE>(0x800FE9C0, "GX__SetDispCopyYScale_HLE"),
      Native<&Gloam_GXReadDrawSync>(0x800FDE88, "Gloam_GXReadDrawSync"),
      Native<&Gloam_GXEnableBreakPt>(0x800FCBDC, "Gloam_GXEnableBreakPt"),
      Native<&Gloam_GXBeginDisplayListGuest>(DisplayListRecord::kBeginGuestAddress, "Gloam_GXBeginDisplayList"),
      Native<&Gloam_GXEndDisplayList>(DisplayListRecord::kEndGuestAddress, "Gloam_GXEndDisplayList"),
      Native<&Gloam_GXInitFifoBase>(0x800FC694, "Gloam_GXInitFifoBase"),
      Native<&GX__SetCPUFifo>(0x800FC77C, "GX__SetCPUFifo"),
      Native<&GX__SetGPFifo>(0x800FC88C, "GX__SetGPFifo"),
      Native<&GX__GetCPUFifo>(0x800FCE98, "GX__GetCPUFifo"),
      Native<&GX__Flush>(0x800FDD40, "GX__Flush"),
      Native<&GX__LoadLightObjImm>(0x8000111C, "GX__LoadLightObjImm"),
      Native<&GX__SetChanAmbColor>(0x800FF474, "GX__SetChanAmbColor"),
      Native<&GX__SetChanMatColor>(0x800FF5DC, "GX__SetChanMatColor"),
      Native<&GX__SetChanCtrl>(0x800FF790, "GX__SetChanCtrl"),
      Native<&GX__AbortFrame>(0x80001134, "GX__AbortFrame"),
      Native<&GX__PokeAlphaMode>(0x800FDF38, "GX__PokeAlphaMode"),
      Native<&GX__PokeAlphaRead>(0x800FDF4C, "GX__PokeAlphaRead"),
      Native<&GX__PokeAlphaUpdate>(0x800FDF60, "GX__PokeAlphaUpdate"),
      Native<&GX__PokeBlendMode>(0x800FDF7C, "GX__PokeBlendMode"),
      Native<&GX__PokeColorUpdate>(0x800FE004, "GX__PokeColorUpdate"),
      Native<&GX__PokeDstAlpha>(0x800FE020, "GX__PokeDstAlpha"),
      Native<&GX__PokeDither>(0x800FE034, "GX__PokeDither"),
      Native<&GX__PokeZMode>(0x800FE050, "GX__PokeZMode"),
      Native<&GX__SetBlendMode>(0x80101E2C, "GX__SetBlendMode"),
      Native<&GX__SetColorUpdate>(0x80101F30, "GX__SetColorUpdate"),
      Native<&GX__SetAlphaUpdate>(0x80101F70, "GX__SetAlphaUpdate"),
      Native<&GX__SetZMode>(0x80101FB0, "GX__SetZMode"),
      Native<&GX__SetZCompLoc>(0x80102028, "GX__SetZCompLoc"),
      Native<&GX__SetPixelFmt>(0x80102068, "GX__SetPixelFmt"),
      Native<&GX__SetDither>(0x80102178, "GX__SetDither"),
      Native<&GX__SetDstAlpha>(0x801021B8, "GX__SetDstAlpha"),
      Native<&GX__SetFog>(0x80101B7C, "GX__SetFog"),
      Native<&GX__SetAlphaCompare>(0x80001178, "GX__SetAlphaCompare"),
      Native<&GX__SetZTexture>(0x8000117C, "GX__SetZTexture"),
      Native<&GX__SetCullMode>(0x80001180, "GX__SetCullMode"),
      Native<&GX__SetCoPlanar>(0x80001184, "GX__SetCoPlanar"),
      Native<&GX__SetClipMode>(0x80102AF8, "GX__SetClipMode"),
      Native<&GX__FinishInterruptHandler>(0x800FE100, "GX__FinishInterruptHandler"),
      Native<&GX__DrawDone>(0x800FDE94, "GX__DrawDone"),
      Native<&GX__PixModeSync>(0x800FDF14, "GX__PixModeSync"),
      Native<&__GX__SetSUTexRegs>(kSetSUTexRegsGuestAddress, "__GX__SetSUTexRegs"),
      Native<&__GX__SetTmemConfig>(0x8010090C, "__GX__SetTmemConfig"),
      Native<&__GX__FlushTextureState>(kFlushTextureStateGuestAddress, "__GX__FlushTextureState"),
      Native<&GX__SetDispCopyFrame2Field>(0x800FE918, "GX__SetDispCopyFrame2Field"),
      Native<&GX__SetCopyClamp>(0x800FE944, "GX__SetCopyClamp"),
      Native<&GX__ClearBoundingBox>(0x800FF040, "GX__ClearBoundingBox"),
      Native<&GX__SetNumTevStages>(0x800011A8, "GX__SetNumTevStages"),
      Native<&GX__SetTevOp>(0x800011AC, "GX__SetTevOp"),
      Native<&GX__SetTevOrder>(0x800011B0, "GX__SetTevOrder"),
      Native<&GX__SetTevColorIn>(0x800011B4, "GX__SetTevColorIn"),
      Native<&GX__SetTevAlphaIn>(0x800011B8, "GX__SetTevAlphaIn"),
      Native<&GX__SetTevColorOp>(0x800011BC, "GX__SetTevColorOp"),
      Native<&GX__SetTevAlphaOp>(0x800011C0, "GX__SetTevAlphaOp"),
      Native<&GX__SetTevColor>(0x800011C4, "GX__SetTevColor"),
      Native<&GX__SetTevColorS10>(0x800011C8, "GX__SetTevColorS10"),
      Native<&GX__SetTevKColor>(0x800011CC, "GX__SetTevKColor"),
      Native<&GX__SetTevKColorSel>(0x800011D0, "GX__SetTevKColorSel"),
      Native<&GX__SetTevKAlphaSel>(0x800011D4, "GX__SetTevKAlphaSel"),
      Native<&GX__SetTevSwapModeTable>(0x800011D8, "GX__SetTevSwapModeTable"),
      Native<&GX__SetTevSwapMode>(0x800011DC, "GX__SetTevSwapMode"),
      Native<&GX__InitTexObj>(0x800FFB98, "GX__InitTexObj"),
      Native<&GX__InitTexObjCI>(0x800FFE0C, "GX__InitTexObjCI"),
      Native<&GX__InitTexObjLOD>(0x800FFE54, "GX__InitTexObjLOD"),
      Native<&GX__LoadTexObj>(kGXLoadTexObjGuestAddress, "GX__LoadTexObj"),
      Native<&GX__LoadTexObjPreLoaded>(kGXLoadTexObjPreLoadedGuestAddress, "GX__LoadTexObjPreLoaded"),
      Native<&GX__InitTlutObj>(0x80100260, "GX__InitTlutObj"),
      Native<&GX__LoadTlut>(0x801002A8, "GX__LoadTlut"),
      Native<&GX__InvalidateTexAll>(kInvalidateTexAllGuestAddress, "GX__InvalidateTexAll"),
      Native<&GX__SetViewport>(0x80001240, "GX__SetViewport"),
      Native<&GX__SetScissorBoxOffset>(0x80102AB4, "GX__SetScissorBoxOffset"),
      Native<&GX__SetScissor>(0x80102A04, "GX__SetScissor"),
      Native<&GX__SetProjection>(0x80001254, "GX__SetProjection"),
      Native<&GX__SetProjectionv>(0x80001258, "GX__SetProjectionv"),
      Native<&GX__GetProjectionv>(0x8000125C, "GX__GetProjectionv"),
      Native<&GX__LoadPosMtxImm>(0x80001260, "GX__LoadPosMtxImm"),
      Native<&GX__LoadNrmMtxImm>(0x80001268, "GX__LoadNrmMtxImm"),
      Native<&GX__LoadTexMtxImm>(0x80001270, "GX__LoadTexMtxImm"),
      Native<&GX__SetVtxDesc>(kGXSetVtxDescGuestAddress, "GX__SetVtxDesc"),
      Native<&GX__SetVtxAttrFmt>(kGXSetVtxAttrFmtGuestAddress, "GX__SetVtxAttrFmt"),
      Native<&GX__SetVtxAttrFmtv>(kGXSetVtxAttrFmtvGuestAddress, "GX__SetVtxAttrFmtv"),
      Native<&GX__SetArray>(kGXSetArrayGuestAddress, "GX__SetArray"),
      Native<&GX__EnableTexOffsets>(kGXEnableTexOffsetsGuestAddress, "GX__EnableTexOffsets"),
      Native<&GX__SetLineWidth>(kGXSetLineWidthGuestAddress, "GX__SetLineWidth"),
      Native<&GX__SetPointSize>(kGXSetPointSizeGuestAddress, "GX__SetPointSize"),
  };
  // The span takes its length from the array, so a row added or removed above needs no count
  // changed anywhere. It points at the static rows and copies nothing, which lets a caller keep it
  // after the call returns; a table without static storage would leave it dangling.
  return rows;
}

namespace {
// A class with nothing but a constructor, because init_priority can be put only on a
// namespace-scope object of class type; a plain variable initialised by a call could not carry it.
// The unnamed namespace keeps the type local to this unit, so another unit's type of the same name
// cannot clash with it. It has no destructor of its own, so nothing is unregistered here at exit.
struct Registration {
  // Passes the whole table in one call, in the order written above. Every object of this type
  // built would hand over all the rows again, so there must be just the one below.
  Registration() { ReplacementBinding::RegisterAll(GxReplacementBindings()); }
};
// Exists only for its constructor's side effect before main; no code reads it. With init_priority
// a lower number is constructed earlier, in whichever unit the object stands, and objects without
// the attribute come after those that have it. Without it, the place of these rows among other
// units' static initialisers would depend on link order. If this unit is ever put in a static
// library, something must refer to a symbol of it, or the linker leaves the object file out and
// the rows are not registered.
[[gnu::init_priority(kRuntimeReplacementTablesInitPriority)]] const Registration registration;
}  // namespace
