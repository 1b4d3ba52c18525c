// Hand-written translations, in the generated form, of the debugger nub's
// target and serial routines, the compiler runtime's variadic arguments and
// destructor chain, the SDK's PPC architecture, DB and DSP routines and
// EXIImmEx: declarations and the guest data layout they use.
#pragma once

#include <cstdint>
#include <immintrin.h>

#include "runtime/cpu/cpu_context.h"

namespace RuntimeDbDsp {

// Debugger nub.
constexpr uint32_t kNubStateBlock = 0x80250930u;
constexpr uint32_t kNubExtendedBlock = 0x80250AD8u;
constexpr uint32_t kNubRequestWord = 0x80250880u;
constexpr uint32_t kNubSavedMsr = 0x80250918u;
constexpr uint32_t kNubTargetStopped = 0x80250924u;
constexpr uint32_t kNubLockedCacheBase = 0x80250E08u;
constexpr uint32_t kSerialSendIndex = 0x80250E18u;
constexpr uint32_t kSerialReceiveIndex = 0x80250E1Cu;
constexpr uint32_t kSerialReceiveCount = 0x80250E20u;
constexpr uint32_t kSerialReceiveBuffer = 0x80250E18u + 16;
constexpr uint32_t kSerialReceiveLimit = 4362;
constexpr uint32_t kSerialSendBuffer = 0x80251F34u;
constexpr uint32_t kSerialSendSize = 2048;
constexpr uint32_t kCommTable = 0x801D8C08u;
constexpr uint32_t kCommInit = 0x0;
constexpr uint32_t kCommEnableInterrupts = 0x4;
constexpr uint32_t kCommBytesWaiting = 0x8;
constexpr uint32_t kCommRead = 0xC;
constexpr uint32_t kCommWrite = 0x10;
constexpr uint32_t kCommReserve = 0x14;
constexpr uint32_t kCommRelease = 0x18;
constexpr uint32_t kTimeBaseRestoreFlag = 0x801D8B98u;
constexpr uint32_t kUseSerialIo = 0x80253040u;
constexpr uint32_t kTrkExiCallBack = 0x800E5010u;

// Debugger interface and DSP task list, relative to r13.
constexpr int32_t kDbInterfacePointer = -0x7038;
constexpr int32_t kDbInitialized = -0x7034;
constexpr uint32_t kDbInterfaceRecord = 0x80000040u;
constexpr int32_t kDspCurrentTask = -0x7014;
constexpr int32_t kDspFirstTask = -0x7018;
constexpr int32_t kDspLastTask = -0x701C;
// Task record fields.
constexpr uint32_t kTaskState = 0;
constexpr uint32_t kTaskPriority = 4;
constexpr uint32_t kTaskFlags = 8;
constexpr uint32_t kTaskNext = 56;
constexpr uint32_t kTaskPrev = 60;

}  // namespace RuntimeDbDsp

// The two results of a state-free variant: the first in the low 8 bytes.
using StateFreeResults = __m128i;

extern "C" {

void func_800E4680(CpuContext* ctx);
void func_800E4688(CpuContext* ctx);
void func_800E4690(CpuContext* ctx);
void func_800E4698(CpuContext* ctx);
void func_800E46A0(CpuContext* ctx);  // InitMetroTRK
void func_800E4734(CpuContext* ctx);  // TRKInitializeTarget
void func_800E4780(CpuContext* ctx);  // TRKTargetTranslate
void func_800E47C0(CpuContext* ctx);  // EnableMetroTRKInterrupts
void func_800E47E0(CpuContext* ctx);  // TRKSaveExtended1Block
void func_800E4998(CpuContext* ctx);  // TRKRestoreExtended1Block
void func_800E4B50(CpuContext* ctx);  // TRKTargetCPUMinorType
void func_800E4C24(CpuContext* ctx);  // TRKUARTInterruptHandler
void func_800E4C28(CpuContext* ctx);  // TRK_board_display
void func_800E4C4C(CpuContext* ctx);  // UnreserveEXI2Port
void func_800E4C7C(CpuContext* ctx);  // ReserveEXI2Port
void func_800E4CAC(CpuContext* ctx);  // TRKReadUARTPoll
void func_800E4D9C(CpuContext* ctx);  // WriteUART1
void func_800E4DC4(CpuContext* ctx);  // WriteUARTFlush
void func_800E4EA4(CpuContext* ctx);  // EnableEXI2Interrupts
void func_800E4ED4(CpuContext* ctx);  // TRKInitializeIntDrivenUART
void func_800E5010(CpuContext* ctx);  // TRKEXICallBack
void func_800E5048(CpuContext* ctx);  // TRKTargetContinue
void func_800E507C(CpuContext* ctx);  // SaveLoad__DidGameIDChange_void_
void func_800E508C(CpuContext* ctx);  // SetUseSerialIO

void func_800E5158(CpuContext* ctx);  // __position_file
void func_800E5234(CpuContext* ctx);  // __close_file
void func_800E5368(CpuContext* ctx);  // __write_file
void func_800E541C(CpuContext* ctx);
void func_800E54D0(CpuContext* ctx);
void func_800E5554(CpuContext* ctx);  // __TRK_write_console
void func_800E5610(CpuContext* ctx);

void func_800E56CC(CpuContext* ctx);  // __va_arg
void func_800E5794(CpuContext* ctx);  // __destroy_global_chain

void func_800F8BE0(CpuContext* ctx);  // PPCMfmsr
void func_800F8BE8(CpuContext* ctx);  // PPCMtmsr
void func_800F8C00(CpuContext* ctx);  // PPCMfl2cr
void func_800F8C08(CpuContext* ctx);  // PPCMtl2cr
void func_800F8C44(CpuContext* ctx);
void func_800F8C80(CpuContext* ctx);  // PPCSetFpNonIEEEMode
void func_800F8C88(CpuContext* ctx);  // DBInit
void func_800F8CB0(CpuContext* ctx);  // __DBExceptionDestinationAux
void func_800F8CF8(CpuContext* ctx);  // __DBExceptionDestination
void func_800F8D08(CpuContext* ctx);  // __DBIsExceptionMarked
void func_800F8D24(CpuContext* ctx);  // DBPrintf
void func_800F8D74(CpuContext* ctx);  // __ARGetInterruptStatus
StateFreeResults func_800F8D74_statefree();  // (r0, r3)
uint64_t func_800F8D74_statefree_v0();       // r3
void func_800F8F08(CpuContext* ctx);
void func_800F9050(CpuContext* ctx);  // __DSP_debug_printf
void func_800F94C4(CpuContext* ctx);  // __DSP_exec_task
void func_800F97F0(CpuContext* ctx);  // __DSP_insert_task
void func_800F9890(CpuContext* ctx);  // __DSP_remove_task
void func_800F9C74(CpuContext* ctx);  // EXIImmEx

}  // extern "C"
