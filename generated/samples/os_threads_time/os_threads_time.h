// Hand-written translations, in the generated form, of the OS library's
// thread, SRAM, reset, system-call, time and process-exit routines
// (guest 0x80106600 to 0x80108DE8). Declared here for the code that calls
// them directly and for the tests.
#pragma once

#include "runtime/cpu/cpu_context.h"

extern "C" {

void func_80106600(CpuContext* ctx);  // RealMode
void func_80106738(CpuContext* ctx);  // __OSUnlockAllMutex
void func_801067A8(CpuContext* ctx);  // disable, flash-invalidate, return through r3
void func_801067E8(CpuContext* ctx);  // Callback (reboot's prepared flag)
void func_801069B4(CpuContext* ctx);  // OSRegisterResetFunction
void func_80106A38(CpuContext* ctx);  // Reset
void func_80106AA8(CpuContext* ctx);  // __OSDoHotReset
void func_80106D98(CpuContext* ctx);  // __OSResetSWInterruptHandler
void func_80107124(CpuContext* ctx);  // WriteSramCallback
void func_80107184(CpuContext* ctx);  // WriteSram
void func_8010729C(CpuContext* ctx);  // __OSInitSram
void func_801073D0(CpuContext* ctx);  // __OSLockSram
void func_8010742C(CpuContext* ctx);  // __OSLockSramEx
void func_80107488(CpuContext* ctx);  // UnlockSram
void func_80107790(CpuContext* ctx);  // __OSUnlockSram
void func_801077B4(CpuContext* ctx);  // __OSUnlockSramEx
void func_801077D8(CpuContext* ctx);  // __OSSyncSram
void func_801077E8(CpuContext* ctx);  // OSGetSoundMode
void func_80107868(CpuContext* ctx);  // OSSetSoundMode
void func_8010790C(CpuContext* ctx);  // OSGetWirelessID
void func_80107990(CpuContext* ctx);  // OSSetWirelessID
void func_80107A3C(CpuContext* ctx);  // SystemCallVector
void func_80107A5C(CpuContext* ctx);  // __OSInitSystemCall
void func_80107BE8(CpuContext* ctx);  // empty two-pointer queue
void func_80107C04(CpuContext* ctx);  // OSDisableScheduler
void func_80107C44(CpuContext* ctx);  // OSEnableScheduler
void func_80107C84(CpuContext* ctx);  // UnsetRun
void func_80107CEC(CpuContext* ctx);  // __OSGetEffectivePriority
void func_80107D28(CpuContext* ctx);  // SetEffectivePriority
void func_801080E8(CpuContext* ctx);  // __OSReschedule
void func_80108118(CpuContext* ctx);  // OSYieldThread
void func_80108910(CpuContext* ctx);  // OSGetTick
void func_801089D4(CpuContext* ctx);  // GetDates
void func_80108B70(CpuContext* ctx);  // OSTicksToCalendarTime
void func_80108D74(CpuContext* ctx);  // __init_user
void func_80108D94(CpuContext* ctx);  // __init_cpp
void func_80108DE8(CpuContext* ctx);  // _ExitProcess

}  // extern "C"
