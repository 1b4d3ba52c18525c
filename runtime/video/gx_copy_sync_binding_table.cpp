// The GX copy, initialisation and synchronisation rows, registered from
// here until the one GX registration table lands; they move there then, in
// its order.
#include "runtime/cpu/registration_order.h"
#include "runtime/os/replacement_binding.h"
#include "runtime/video/efb_copies.h"
#include "runtime/video/gx_init_sync.h"
#include "runtime/video/video_binding_tables.h"

// Returns a view of a function-local static array, so the rows are built on the first call and the
// span stays valid after the return. The registration below makes use of that: it calls this
// during static initialisation, when a table at namespace scope might not be built yet.
std::span<const TranslatedFunctionInfo> GxCopySyncReplacementBindings() {
  using ReplacementBinding::Native;
  // Each row ties a native function to a guest address and a name, so the three must be changed
  // together. The rows are not sorted by address: 0x800FE764 stands before 0x800FE6A4.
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
      Native<&Gloam_GXInitFifoBase>(0x800FC694, "Gloam_GXInitFifoBase"),
      Native<&GX__SetCPUFifo>(0x800FC77C, "GX__SetCPUFifo"),
      Native<&GX__SetGPFifo>(0x800FC88C, "GX__SetGPFifo"),
      Native<&GX__GetCPUFifo>(0x800FCE98, "GX__GetCPUFifo"),
      Native<&GX__Flush>(0x800FDD40, "GX__Flush"),
      Native<&GX__FinishInterruptHandler>(0x800FE100, "GX__FinishInterruptHandler"),
      Native<&GX__DrawDone>(0x800FDE94, "GX__DrawDone"),
      Native<&GX__PixModeSync>(0x800FDF14, "GX__PixModeSync"),
      Native<&__GX__SetTmemConfig>(0x8010090C, "__GX__SetTmemConfig"),
      Native<&GX__SetDispCopyFrame2Field>(0x800FE918, "GX__SetDispCopyFrame2Field"),
      Native<&GX__SetCopyClamp>(0x800FE944, "GX__SetCopyClamp"),
      Native<&GX__ClearBoundingBox>(0x800FF040, "GX__ClearBoundingBox"),
  };
  return rows;
}

namespace {
struct Registration {
  Registration() { ReplacementBinding::RegisterAll(GxCopySyncReplacementBindings()); }
};
// The object exists for its constructor, which registers the rows before main runs. The priority
// fixes its place among the initialisers of other source files, whose order the language leaves
// open; a lower number runs earlier.
[[gnu::init_priority(kRuntimeReplacementTablesInitPriority)]] const Registration registration;
}  // namespace
