// Stand-ins until the memory-card replacements land: one function per
// replacement, under the name and at the guest address the real one will
// have. Each records its call (StandInLog), writes one "[hle] " line
// saying it is not implemented and ends in the fatal contract, since the game
// cannot go on without the answer it asked for.
#pragma once

#include <span>

#include "runtime/cpu/registry.h"

struct CpuContext;

// Memory card.
[[noreturn]] void CARDInit_Gc(CpuContext* ctx);
[[noreturn]] void CARDGetResultCode_Gc(CpuContext* ctx);
[[noreturn]] void CARDFreeBlocks_Gc(CpuContext* ctx);
[[noreturn]] void CARDCheckExAsync_Gc(CpuContext* ctx);
[[noreturn]] void CARDCheckAsync_Gc(CpuContext* ctx);
[[noreturn]] void CARDProbeEx_Gc(CpuContext* ctx);
[[noreturn]] void CARDMountAsync_Gc(CpuContext* ctx);
[[noreturn]] void CARDMount_Gc(CpuContext* ctx);
[[noreturn]] void CARDUnmount_Gc(CpuContext* ctx);
[[noreturn]] void CARDFormatAsync_Gc(CpuContext* ctx);
[[noreturn]] void CARDOpen_Gc(CpuContext* ctx);
[[noreturn]] void CARDClose_Gc(CpuContext* ctx);
[[noreturn]] void CARDCreateAsync_Gc(CpuContext* ctx);
[[noreturn]] void CARDReadAsync_Gc(CpuContext* ctx);
[[noreturn]] void CARDWriteAsync_Gc(CpuContext* ctx);
[[noreturn]] void CARDDeleteAsync_Gc(CpuContext* ctx);
[[noreturn]] void CARDGetStatus_Gc(CpuContext* ctx);
[[noreturn]] void CARDSetStatusAsync_Gc(CpuContext* ctx);
[[noreturn]] void CARDSetStatus_Gc(CpuContext* ctx);
[[noreturn]] void CARDCheckEx_Gc(CpuContext* ctx);
[[noreturn]] void CARDFormat_Gc(CpuContext* ctx);
[[noreturn]] void CARDCreate_Gc(CpuContext* ctx);
[[noreturn]] void CARDRead_Gc(CpuContext* ctx);
[[noreturn]] void CARDDelete_Gc(CpuContext* ctx);
[[noreturn]] void CARDGetEncoding_Gc(CpuContext* ctx);
[[noreturn]] void CARDGetSectorSize_Gc(CpuContext* ctx);

// The disc-drive and memory-card rows of the replacement binding tables, each
// registered by its own unit's static initialiser; exposed for tests.
std::span<const TranslatedFunctionInfo> DiscReplacementBindings();
std::span<const TranslatedFunctionInfo> CardReplacementBindings();
