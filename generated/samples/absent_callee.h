// Hand-written, not generated: translated callees whose bodies this build
// does not carry.
//
// A sample function calls a translated callee the generated form's way, as a
// plain host call of func_XXXXXXXX. When that body is not part of the build,
// XLAT_ABSENT_CALLEE supplies a weak stand-in that hands the call to whatever
// the registry holds at the address, and so ends in the missing-target report
// when nothing does. A real translation of the address, wherever it is
// defined, replaces the stand-in at link time.
//
//   XLAT_ABSENT_CALLEE(800E2D34)   // TRK_fill_mem
#pragma once

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/invoke_direct.h"

#define XLAT_ABSENT_CALLEE(hex)                                      \
  extern "C" [[gnu::weak]] void func_##hex(CpuContext* ctx) {        \
    InvokeDirectCpu<0x##hex##u>(ctx);                                \
  }
