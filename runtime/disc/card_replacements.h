// The game's memory-card calls, answered by the card interface over the card
// folders (easel/card). Each replacement sets the card interface up on first
// use (EnsureCardInit), takes its arguments from r3 up in the SDK's order,
// converts guest records and names, and returns the SDK's result code in r3.
// Guest pointers are guest addresses; an output at address 0 is skipped.
//
// Asynchronous forms do the work at once. A result that is an error (below 0,
// other than -6 broken and -13 encoding) is returned and no callback runs;
// otherwise the game's callback is queued on the guest callback queue with
// (channel, result) and 0 is returned. Read and write transfer straight
// between the card and guest memory (an unmapped buffer raises
// Memory::AccessViolation, which ends in the fatal contract).
//
// Most calls print "[os] [card] <label> -> <result>" to standard error, the
// first 400 of them; CARDProbeEx prints its own line, the first 8 times.
#pragma once

#include <cstdint>

struct CpuContext;

void CARDInit_Gc();
int32_t CARDGetResultCode_Gc(int32_t chan);
int32_t CARDFreeBlocks_Gc(int32_t chan, uint32_t bytesNotUsed, uint32_t filesNotUsed);
int32_t CARDCheckExAsync_Gc(int32_t chan, uint32_t xferBytes, uint32_t callback);
int32_t CARDCheckAsync_Gc(int32_t chan, uint32_t callback);
int32_t CARDProbeEx_Gc(int32_t chan, uint32_t memSize, uint32_t sectorSize);
// The work area and the detach callback are not used: cards never go away.
int32_t CARDMountAsync_Gc(int32_t chan, uint32_t workArea, uint32_t detachCallback, uint32_t attachCallback);
int32_t CARDMount_Gc(int32_t chan, uint32_t workArea, uint32_t detachCallback);
// 0 for channel 0 or 1: the card stays, there is nothing to unmount.
int32_t CARDUnmount_Gc(int32_t chan);
int32_t CARDFormatAsync_Gc(int32_t chan, uint32_t callback);
// Open and delete answer -4 (no file) rather than -3 (no card) for a name
// that a present card does not hold.
int32_t CARDOpen_Gc(int32_t chan, uint32_t fileName, uint32_t fileInfo);
int32_t CARDClose_Gc(uint32_t fileInfo);
int32_t CARDCreateAsync_Gc(int32_t chan, uint32_t fileName, uint32_t size, uint32_t fileInfo, uint32_t callback);
int32_t CARDReadAsync_Gc(uint32_t fileInfo, uint32_t buffer, int32_t length, int32_t offset, uint32_t callback);
int32_t CARDWriteAsync_Gc(uint32_t fileInfo, uint32_t buffer, int32_t length, int32_t offset, uint32_t callback);
int32_t CARDDeleteAsync_Gc(int32_t chan, uint32_t fileName, uint32_t callback);
int32_t CARDGetStatus_Gc(int32_t chan, int32_t fileNo, uint32_t status);
int32_t CARDSetStatusAsync_Gc(int32_t chan, int32_t fileNo, uint32_t status, uint32_t callback);
int32_t CARDSetStatus_Gc(int32_t chan, int32_t fileNo, uint32_t status);
int32_t CARDCheckEx_Gc(int32_t chan, uint32_t xferBytes);
int32_t CARDFormat_Gc(int32_t chan);
int32_t CARDCreate_Gc(int32_t chan, uint32_t fileName, uint32_t size, uint32_t fileInfo);
int32_t CARDRead_Gc(uint32_t fileInfo, uint32_t buffer, int32_t length, int32_t offset);
int32_t CARDDelete_Gc(int32_t chan, uint32_t fileName);
// Stores encoding 0 (ANSI) on a present card, whatever the card holds.
int32_t CARDGetEncoding_Gc(int32_t chan, uint32_t encode);
int32_t CARDGetSectorSize_Gc(int32_t chan, uint32_t size);

// Host slots named like the translated functions at the bound addresses.
extern "C" void func_80131DB4(CpuContext* ctx);  // CARDInit
extern "C" void func_80131FD4(CpuContext* ctx);  // CARDGetResultCode
extern "C" void func_80132054(CpuContext* ctx);  // CARDFreeBlocks
extern "C" void func_80133FC0(CpuContext* ctx);  // CARDCheckExAsync
extern "C" void func_800013F8(CpuContext* ctx);  // CARDCheckAsync
extern "C" void func_80134674(CpuContext* ctx);  // CARDProbeEx
extern "C" void func_80134CFC(CpuContext* ctx);  // CARDMountAsync
extern "C" void func_80134EFC(CpuContext* ctx);  // CARDMount
extern "C" void func_80135018(CpuContext* ctx);  // CARDUnmount
extern "C" void func_8000140C(CpuContext* ctx);  // CARDFormatAsync
extern "C" void func_801357A4(CpuContext* ctx);  // CARDOpen
extern "C" void func_801358AC(CpuContext* ctx);  // CARDClose
extern "C" void func_80135B00(CpuContext* ctx);  // CARDCreateAsync
extern "C" void func_801362C0(CpuContext* ctx);  // CARDReadAsync
extern "C" void func_80136798(CpuContext* ctx);  // CARDWriteAsync
extern "C" void func_80136A08(CpuContext* ctx);  // CARDDeleteAsync
extern "C" void func_80136CB4(CpuContext* ctx);  // CARDGetStatus
extern "C" void func_80136E38(CpuContext* ctx);  // CARDSetStatusAsync
extern "C" void func_80137070(CpuContext* ctx);  // CARDSetStatus
extern "C" void func_80134534(CpuContext* ctx);  // CARDCheckEx
extern "C" void func_8013555C(CpuContext* ctx);  // CARDFormat
extern "C" void func_80135DBC(CpuContext* ctx);  // CARDCreate
extern "C" void func_801364A0(CpuContext* ctx);  // CARDRead
extern "C" void func_80136B24(CpuContext* ctx);  // CARDDelete
extern "C" void func_8013214C(CpuContext* ctx);  // CARDGetEncoding
extern "C" void func_801321B8(CpuContext* ctx);  // CARDGetSectorSize
