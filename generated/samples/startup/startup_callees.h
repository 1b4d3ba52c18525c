// Hand-written, not generated: translated callees of the start-up stretch
// whose bodies this build does not carry, reached as plain host calls (see
// generated/samples/absent_callee.h).
#pragma once

#include "generated/samples/absent_callee.h"

// OSInit, __init_user and strcmp as this build places them.
constexpr uint32_t kGuestOSInit = 0x8010361Cu;
constexpr uint32_t kGuestInitUser = 0x800E6080u;
constexpr uint32_t kGuestStrcmp = 0x800E8CB0u;

extern "C" {
void func_8010361C(CpuContext* ctx);  // OSInit
void func_800E6080(CpuContext* ctx);  // __init_user
void func_800E8CB0(CpuContext* ctx);  // strcmp
void func_800BEFDC(CpuContext* ctx);  // main
}
