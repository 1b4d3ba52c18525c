// Hand-written, not generated: the translated functions of the EXI and GX
// stretch, for callers elsewhere.
#pragma once

#include <cstdint>

#include "runtime/cpu/cpu_context.h"

extern "C" {

void func_800FA038(CpuContext* ctx);  // EXIClearInterrupts
void func_800FA080(CpuContext* ctx);  // EXISetExiCallback
void func_800FA0FC(CpuContext* ctx);  // __EXIProbe
void func_800FA270(CpuContext* ctx);  // EXIProbe
void func_800FA2F0(CpuContext* ctx);  // EXIProbeEx
void func_800FA3A4(CpuContext* ctx);  // EXIAttach
void func_800FA4B0(CpuContext* ctx);  // EXIDetach
void func_800FA7A8(CpuContext* ctx);  // EXIIntrruptHandler
void func_800FA870(CpuContext* ctx);  // transfer-complete interrupt
void func_800FAA88(CpuContext* ctx);  // external interrupt
void func_800FAC6C(CpuContext* ctx);  // EXILock
void func_800FAE3C(CpuContext* ctx);  // EXIGetState
void func_800FAE54(CpuContext* ctx);  // UnlockedHandler
void func_800FAE7C(CpuContext* ctx);  // EXIGetID
void func_800FB1F8(CpuContext* ctx);  // InitializeUART

void func_800FB468(CpuContext* ctx);  // texture-cache region callback
void func_800FB4E4(CpuContext* ctx);  // __GXDefaultTlutRegionCallback
void func_800FC558(CpuContext* ctx);  // GXCPInterruptHandler
void func_800FC700(CpuContext* ctx);  // GXInitFifoPtrs
void func_800FC770(CpuContext* ctx);
void func_800FCA04(CpuContext* ctx);
void func_800FCA24(CpuContext* ctx);
void func_800FCB98(CpuContext* ctx);  // GXSetBreakPtCallback
void func_800FCC74(CpuContext* ctx);  // GXDisableBreakPt
void func_800FCCD8(CpuContext* ctx);  // __GXFifoInit
void func_800FCD24(CpuContext* ctx);  // __GXFifoReadEnable
void func_800FCD24_statefree(uint32_t r13);
void func_800FCD4C(CpuContext* ctx);  // __GXFifoReadDisable
void func_800FCD70(CpuContext* ctx);  // __GXFifoLink
void func_800FCDB4(CpuContext* ctx);  // __GXWriteFifoIntEnable
void func_800FCE00(CpuContext* ctx);  // __GXWriteFifoIntReset
void func_800FCE4C(CpuContext* ctx);
void func_800FDCC8(CpuContext* ctx);
void func_800FE184(CpuContext* ctx);  // __GXPEInit
void func_800FE4C8(CpuContext* ctx);
void func_800FE4C8_statefree(uint32_t r3, uint32_t r4, uint32_t r5, uint32_t r13);
void func_800FE52C(CpuContext* ctx);
void func_800FE57C(CpuContext* ctx);
void func_800FE57C_statefree(uint32_t r3, uint32_t r13);
void func_800FF744(CpuContext* ctx);  // GXSetNumChans
uint64_t func_800FF744_statefree(uint32_t r3, uint32_t r13);
void func_800FF744_statefree_v0(uint32_t r3, uint32_t r13);

}  // extern "C"

// Guest addresses of the replaced routines the stretch calls.
namespace exi_gx {
constexpr uint32_t kSetExiInterruptMask = 0x800F9924u;
constexpr uint32_t kOSSetCurrentContext = 0x801052D4u;
constexpr uint32_t kOSClearContext = 0x8010549Cu;
constexpr uint32_t kOSDisableInterrupts = 0x80105BD4u;
constexpr uint32_t kOSRestoreInterrupts = 0x80105BFCu;
constexpr uint32_t kOSSetInterruptHandler = 0x80105C20u;  // __OSSetInterruptHandler
constexpr uint32_t kOSMaskInterrupts = 0x80105F9Cu;       // __OSMaskInterrupts
constexpr uint32_t kOSUnmaskInterrupts = 0x80106024u;     // __OSUnmaskInterrupts
constexpr uint32_t kOSGetConsoleType = 0x801035E4u;
constexpr uint32_t kOSGetCurrentThread = 0x80107BF8u;
constexpr uint32_t kOSResumeThread = 0x80108310u;
constexpr uint32_t kOSSuspendThread = 0x80108598u;
constexpr uint32_t kGXFlush = 0x800FDD40u;
constexpr uint32_t kEXIImm = 0x800F9A18u;
constexpr uint32_t kEXISync = 0x800F9E00u;
constexpr uint32_t kEXISelect = 0x800FA56Cu;
constexpr uint32_t kEXIDeselect = 0x800FA698u;
constexpr uint32_t kEXIUnlock = 0x800FAD60u;

// EXI: one 64-byte control block per channel.
constexpr uint32_t kExiControlBlocks = 0x8026C4E0u;
constexpr uint32_t kExiStatusRegisters = 0xCC006800u;  // + 20 * channel
constexpr uint32_t kExiDataRegisters = 0xCC006810u;    // + 20 * channel
constexpr uint32_t kExiAttached = 0x8;
constexpr uint32_t kExiLocked = 0x10;

// GX: the state record's address and the hardware bases live in small data.
constexpr uint32_t kGxStatePointer = 32184;  // below r13
constexpr uint32_t kCpBase = 28668;          // below r13: 0xCC000000
constexpr uint32_t kPiBase = 28672;          // below r13: 0xCC003000
constexpr uint32_t kPeBase = 28664;          // below r13: 0xCC001000
constexpr uint32_t kFifoThread = 28648;      // below r13
constexpr uint32_t kBreakPtCallback = 28636; // below r13
constexpr uint32_t kBreakPtWord = 28628;     // below r13
constexpr uint32_t kOverflowCount = 28640;   // below r13
constexpr uint32_t kCpControlRegister = 2;   // from the CP base, a half-word
constexpr uint32_t kCpClearRegister = 4;     // from the CP base, a half-word
constexpr uint32_t kCpStatusRegister = 0;    // from the CP base, a half-word
}  // namespace exi_gx
