// The memory-card rows of the replacement binding tables.
#include "runtime/cpu/registration_order.h"
#include "runtime/disc/card_replacements.h"
#include "runtime/disc/replacement_bindings.h"
#include "runtime/os/replacement_binding.h"

// Hands out the table that pairs guest addresses with host replacements. The registration object
// below calls it during static initialization, and other callers get the same rows.
std::span<const TranslatedFunctionInfo> CardReplacementBindings() {
  using ReplacementBinding::Native;
  // A function-local static is built on the first call, so the rows exist by the time the
  // registration below reads them, whatever the order of the program's other static objects. Each
  // address has to agree with the func_ slot of the same name in card_replacements.cpp:
  // CARDOpen_Gc sits at 0x801357A4 here and at func_801357A4 there.
  static const TranslatedFunctionInfo rows[] = {
      Native<&CARDInit_Gc>(0x80131DB4, "CARDInit_Gc"),
      Native<&CARDGetResultCode_Gc>(0x80131FD4, "CARDGetResultCode_Gc"),
      Native<&CARDFreeBlocks_Gc>(0x80132054, "CARDFreeBlocks_Gc"),
      Native<&CARDCheckExAsync_Gc>(0x80133FC0, "CARDCheckExAsync_Gc"),
      // No code of the game at this address: reachable only indirectly.
      Native<&CARDCheckAsync_Gc>(0x800013F8, "CARDCheckAsync_Gc"),
      Native<&CARDProbeEx_Gc>(0x80134674, "CARDProbeEx_Gc"),
      Native<&CARDMountAsync_Gc>(0x80134CFC, "CARDMountAsync_Gc"),
      Native<&CARDMount_Gc>(0x80134EFC, "CARDMount_Gc"),
      Native<&CARDUnmount_Gc>(0x80135018, "CARDUnmount_Gc"),
      // No code of the game at this address: reachable only indirectly.
      Native<&CARDFormatAsync_Gc>(0x8000140C, "CARDFormatAsync_Gc"),
      Native<&CARDOpen_Gc>(0x801357A4, "CARDOpen_Gc"),
      Native<&CARDClose_Gc>(0x801358AC, "CARDClose_Gc"),
      Native<&CARDCreateAsync_Gc>(0x80135B00, "CARDCreateAsync_Gc"),
      Native<&CARDReadAsync_Gc>(0x801362C0, "CARDReadAsync_Gc"),
      Native<&CARDWriteAsync_Gc>(0x80136798, "CARDWriteAsync_Gc"),
      Native<&CARDDeleteAsync_Gc>(0x80136A08, "CARDDeleteAsync_Gc"),
      Native<&CARDGetStatus_Gc>(0x80136CB4, "CARDGetStatus_Gc"),
      Native<&CARDSetStatusAsync_Gc>(0x80136E38, "CARDSetStatusAsync_Gc"),
      Native<&CARDSetStatus_Gc>(0x80137070, "CARDSetStatus_Gc"),
      Native<&CARDCheckEx_Gc>(0x80134534, "CARDCheckEx_Gc"),
      Native<&CARDFormat_Gc>(0x8013555C, "CARDFormat_Gc"),
      Native<&CARDCreate_Gc>(0x80135DBC, "CARDCreate_Gc"),
      Native<&CARDRead_Gc>(0x801364A0, "CARDRead_Gc"),
      Native<&CARDDelete_Gc>(0x80136B24, "CARDDelete_Gc"),
      Native<&CARDGetEncoding_Gc>(0x8013214C, "CARDGetEncoding_Gc"),
      Native<&CARDGetSectorSize_Gc>(0x801321B8, "CARDGetSectorSize_Gc"),
  };
  // The result is only a view; it stays valid after the return because the array is static.
  return rows;
}

namespace {
// Holds no data: constructing it is what registers the rows.
struct Registration {
  Registration() { ReplacementBinding::RegisterAll(CardReplacementBindings()); }
};
// The priority places this constructor among the static initializers: lower numbers run first, and
// objects without a priority run after all that have one.
[[gnu::init_priority(kRuntimeReplacementTablesInitPriority)]] const Registration registration;
}  // namespace
