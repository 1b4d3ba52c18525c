// Hand-written translations, in the generated form, of the SDK's matrix
// routines and the core of its OS library: declarations and the guest data
// layout they share with their callers.
#pragma once

#include <cstdint>

#include "runtime/cpu/cpu_context.h"

namespace MatrixOs {

// Small-data base of the SDK's constants (r2) and the single-precision
// constants the matrix routines read off it.
constexpr int32_t kConstZeroOffset = -0x2A28;      // 0.0f
constexpr int32_t kConstOneOffset = -0x2A24;       // 1.0f
constexpr int32_t kConstTwoOffset = -0x2A20;       // 2.0f
constexpr int32_t kConstMinusOneOffset = -0x2A1C;  // -1.0f
// {0.0f, 1.0f}: adds the translation column in PSMTXConcat.
constexpr uint32_t kUnit01 = 0x80270520u;

// Alarm queue and record layout.
constexpr uint32_t kAlarmQueueHead = 0x80271300u;
constexpr uint32_t kAlarmQueueTail = 0x80271304u;
constexpr uint32_t kAlarmHandler = 0;
constexpr uint32_t kAlarmFire = 8;
constexpr uint32_t kAlarmPrev = 16;
constexpr uint32_t kAlarmNext = 20;

// Heaps and arena.
constexpr uint32_t kHeapArray = 0x80271308u;
constexpr uint32_t kNumHeaps = 0x8027130Cu;
constexpr uint32_t kCurrentHeap = 0x80270528u;
constexpr uint32_t kHeapAreaStart = 0x80271310u;
constexpr uint32_t kHeapAreaEnd = 0x80271314u;
constexpr uint32_t kArenaLo = 0x80270530u;
constexpr uint32_t kArenaHi = 0x80271318u;
constexpr uint32_t kSavedRegionStart = 0x80271328u;
constexpr uint32_t kSavedRegionEnd = 0x8027132Cu;

// Exceptions, errors and interrupts.
constexpr uint32_t kExceptionTablePointer = 0x802712E4u;
constexpr uint32_t kErrorHandlerTable = 0x8026D090u;
constexpr uint32_t kInterruptTablePointer = 0x80271320u;
constexpr uint32_t kCurrentContext = 0x800000D4u;
constexpr uint32_t kFpuContext = 0x800000D8u;

// Register-save record offsets.
constexpr uint32_t kCtxCr = 128;
constexpr uint32_t kCtxLr = 132;
constexpr uint32_t kCtxCtr = 136;
constexpr uint32_t kCtxXer = 140;
constexpr uint32_t kCtxFpr = 144;
constexpr uint32_t kCtxFpscr = 400;
constexpr uint32_t kCtxSrr0 = 408;
constexpr uint32_t kCtxSrr1 = 412;
constexpr uint32_t kCtxState = 418;
constexpr uint32_t kCtxGqr = 420;
constexpr uint32_t kCtxPairs = 456;

}  // namespace MatrixOs

extern "C" {

void func_8010344C(CpuContext* ctx);  // PSMTXIdentity
void func_80103478(CpuContext* ctx);  // PSMTXConcat
void func_80103544(CpuContext* ctx);  // C_MTXOrtho
void func_801035DC(CpuContext* ctx);

void func_8010360C(CpuContext* ctx);  // ClearArena
void func_80103734(CpuContext* ctx);  // InquiryCallback
void func_80103DA8(CpuContext* ctx);  // __OSDBIntegrator
void func_80103DCC(CpuContext* ctx);  // __OSDBJump
void func_80103DD0(CpuContext* ctx);  // __OSSetExceptionHandler
void func_80103DEC(CpuContext* ctx);  // __OSGetExceptionHandler
void func_80103E00(CpuContext* ctx);  // OSExceptionVector
void func_80103E58(CpuContext* ctx);
void func_80103E98(CpuContext* ctx);
void func_80103E9C(CpuContext* ctx);  // OSDefaultExceptionHandler
void func_80105960(CpuContext* ctx);  // OSSetErrorHandler
void func_80103F2C(CpuContext* ctx);
void func_80103F40(CpuContext* ctx);
void func_80103F48(CpuContext* ctx);

void func_80103F50(CpuContext* ctx);  // OSInitAlarm
void func_80103F9C(CpuContext* ctx);  // OSCreateAlarm
void func_801042DC(CpuContext* ctx);  // OSCancelAlarm
void func_801043F8(CpuContext* ctx);  // DecrementerExceptionCallback
void func_80104628(CpuContext* ctx);  // DecrementerExceptionHandler

void func_80104678(CpuContext* ctx);  // DLInsert
void func_80104724(CpuContext* ctx);  // OSAllocFromHeap
void func_80104820(CpuContext* ctx);  // OSFreeToHeap
void func_8010489C(CpuContext* ctx);  // glx_SetLoadCallback_unsigned
void func_801048AC(CpuContext* ctx);  // OSInitAlloc
void func_8010491C(CpuContext* ctx);  // OSCreateHeap
void func_80104988(CpuContext* ctx);  // OSGetArenaHi
void func_80104990(CpuContext* ctx);  // OSGetArenaLo
void func_80104998(CpuContext* ctx);  // OSSetArenaHi
void func_801049A0(CpuContext* ctx);  // OSSetArenaLo

void func_80104D9C(CpuContext* ctx);  // L2GlobalInvalidate
void func_80105088(CpuContext* ctx);  // __OSLoadFPUContext
void func_801051AC(CpuContext* ctx);  // __OSSaveFPUContext
void func_80105330(CpuContext* ctx);  // OSGetCurrentContext
void func_80105494(CpuContext* ctx);  // OSGetStackPointer
void func_80105768(CpuContext* ctx);  // OSSwitchFPUContext

void func_80105C3C(CpuContext* ctx);  // __OSGetInterruptHandler
void func_801063F0(CpuContext* ctx);  // ExternalInterruptHandler
void func_80106440(CpuContext* ctx);  // __OSModuleInit
void func_80106458(CpuContext* ctx);  // OnReset
void func_80106494(CpuContext* ctx);  // MEMIntrruptHandler
void func_80106500(CpuContext* ctx);
void func_80106580(CpuContext* ctx);

}  // extern "C"

namespace MatrixOs {

// Guest format strings the reporting routines pass to OSReport and DBPrintf.
// Only their addresses travel; nothing here reads them.
namespace Message {
constexpr uint32_t kContextInit = 0x801DDA00u;
constexpr uint32_t kMachineCheck = 0x801DDA20u;
constexpr uint32_t kHid2Srr1 = 0x801DDA40u;
constexpr uint32_t kNotDmaRelated = 0x801DDA60u;
constexpr uint32_t kDmaError = 0x801DDA80u;
constexpr uint32_t kDmaErrorsCleared = 0x801DDAA0u;
constexpr uint32_t kDmaBit[4] = {0x801DDAC0u, 0x801DDAE0u, 0x801DDB00u, 0x801DDB20u};
constexpr uint32_t kContextHeader = 0x801DDB40u;
constexpr uint32_t kGprPair = 0x801DDB60u;
constexpr uint32_t kLrCr = 0x801DDB80u;
constexpr uint32_t kSrr = 0x801DDBA0u;
constexpr uint32_t kGqrHeader = 0x801DDBC0u;
constexpr uint32_t kGqrPair = 0x801DDBE0u;
constexpr uint32_t kFprHeader = 0x801DDC00u;
constexpr uint32_t kFprPair = 0x801DDC20u;
constexpr uint32_t kPsfHeader = 0x801DDC40u;
constexpr uint32_t kPsfPair = 0x801DDC60u;
constexpr uint32_t kFrameHeader = 0x801DDC80u;
constexpr uint32_t kFrame = 0x801DDCA0u;
constexpr uint32_t kUnhandled = 0x801DDCC0u;
constexpr uint32_t kDsisrDar = 0x801DDCE0u;
constexpr uint32_t kTimeBase = 0x801DDD00u;
constexpr uint32_t kCase[5] = {0x801DDD20u, 0x801DDD40u, 0x801DDD60u, 0x801DDD80u, 0x801DDDA0u};
}  // namespace Message

// Exception-number jump table of __OSUnhandledException (16 entries).
constexpr uint32_t kUnhandledJumpTable = 0x801DDE24u;

}  // namespace MatrixOs

extern "C" {
void func_801057EC(CpuContext* ctx);  // __OSContextInit
void func_80104E34(CpuContext* ctx);  // DMAErrorHandler
void func_801054C0(CpuContext* ctx);  // OSDumpContext
void func_8010597C(CpuContext* ctx);  // __OSUnhandledException
void func_80105AB8(CpuContext* ctx);
void func_80105ACC(CpuContext* ctx);
void func_80105AE4(CpuContext* ctx);
void func_80105AFC(CpuContext* ctx);
}  // extern "C"
