// The start of a title's ISFS library and of its IPC client, replaced so that
// the library ends in the state it expects while the host needs no IPC
// hardware: the library's open takes its 5440-byte working area from the IPC
// buffer and hands it to two guest routines of the title; the IPC client's
// start-up advances the IPC buffer; the IPC register accessors stop the
// program, since a replaced caller never reaches the hardware.
//
// This game registers none of them; they serve titles whose ISFS and IPC code
// is replaced at these points.
#pragma once

#include <cstdint>

struct CpuContext;

// The title's side: its library variables as offsets from r13 (the
// small-data base) and the guest routines the steps call. A title sets it
// before registering the replacements.
struct IsfsLibraryLayout {
  int32_t ipcBufferLo;        // the IPC buffer's low bound (IPCCltInit advances it)
  int32_t ipcBufferHi;        // and its high bound
  int32_t takeFromIpcBuffer;  // non-zero: refresh the area bounds from the IPC buffer first
  int32_t areaLo;             // the library's area low bound
  int32_t areaHi;             // and high bound
  int32_t areaBase;           // the aligned low bound
  int32_t libraryOpen;        // set to 1
  int32_t areaHandle;         // routine 2's result
  uint32_t routine1;          // called with the area's end in r3
  uint32_t routine2;          // called with the base in r3 and the size in r4
  uint32_t returnAddress;     // the library's address placed in LR while they run
  uint32_t ipcInit;           // the title's IPC initialisation, called by IPCCltInit
};

inline constexpr uint32_t kIsfsAreaSize = 0x1540;
inline constexpr uint32_t kIsfsAreaAlignment = 32;
inline constexpr uint32_t kIpcClientBufferAdvance = 4096;

void SetIsfsLibraryLayout(const IsfsLibraryLayout& layout);
// Back to no layout: the guest-side steps are left out.
void ClearIsfsLibraryLayout();

// Creates the title data folder in the NAND tree, then (with a context, a
// non-zero r13 and a layout) sets up the library's area. The guest steps stop
// silently at a zero base or a too-small IPC buffer, and with an error line
// when a library word is not guest memory. r3, r4 and LR come back as they
// were.
void ISFS_OpenLib_Initialize(CpuContext* ctx);
// ISFS_OpenLib_Initialize, then r3 = 0.
void ISFS_OpenLib_HLE(CpuContext* ctx);
// Calls the title's IPC initialisation and advances the IPC buffer's low
// bound by 4096; r3 is left as the initialisation set it.
void IPCCltInit(CpuContext* ctx);
// Fatal stops: a replaced caller must never reach the IPC hardware.
[[noreturn]] void IPCReadReg(uint32_t index);
[[noreturn]] void IPCWriteReg(uint32_t index, uint32_t value);
// Logs its two arguments; 0.
int32_t Stub_8002001C(uint32_t first, int32_t second);
