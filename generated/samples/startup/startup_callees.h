// Hand-written, not generated: translated callees of the start-up stretch
// whose bodies this build does not carry, reached as plain host calls (see
// generated/samples/absent_callee.h).
#pragma once

#include "generated/samples/absent_callee.h"

extern "C" {
void func_80103770(CpuContext* ctx);  // OSInit
void func_80108D74(CpuContext* ctx);  // __init_user
void func_800E8CB0(CpuContext* ctx);  // strcmp, as this build places it
void func_800BEFDC(CpuContext* ctx);  // main
}
