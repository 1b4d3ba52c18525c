// Hand-written, not generated: calls and jumps of translated code.
//
// A translated function is `extern "C" void func_XXXXXXXX(CpuContext* ctx)`,
// named after its guest entry address in eight upper-case hex digits. It keeps
// guest registers in host locals and meets other code only in the register
// file: before a call it stores the changed registers the callee's register
// summary names (and r1 whenever it changed), writes the literal return
// address into LR only when the callee reads LR, and afterwards reloads the
// registers of that summary that it still needs. A guest blr is a host return.
//
// Five call forms:
//   func_80003100(ctx);                                    callee with FPR mask 0
//   DispatchKnownTranslatedCpuTargetStatic<0x8014C8C8>(ctx); callee with a mask
//   InvokeDirectCpu<0x8001601C>(ctx);                      replaced routine
//   Xlat::CallThroughCtr(ctx, target, 0x80005398);         bctrl (blrl: CallThroughLr)
//   Xlat::JumpThroughCtr(ctx, target); return;             bctr leaving the function
//
// A callee with a non-zero mask is bound when the program is built:
//   template <> struct KnownTranslatedCpuTarget<0x8014C8C8>
//       : KnownTranslatedCpuTargetBinding<func_8014C8C8, 0xC0000000u> {};
#pragma once

#include <cstdint>

#include "generated/translated/window_access.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/dispatch.h"
#include "runtime/cpu/invoke_direct.h"
#include "runtime/cpu/statefree_gate.h"

// Declares the translated function of a guest address in the generated form.
#define XLAT_DECLARE_FUNCTION(name) extern "C" void name(CpuContext* ctx)

namespace Xlat {

// bctrl: CTR holds the target, LR the literal return address while the callee
// runs. Every changed register is stored before, and every register used
// afterwards is reloaded: the summary of an unknown target is everything.
inline void CallThroughCtr(CpuContext* ctx, uint32_t target, uint32_t returnAddress) {
  ctx->ctr = target;
  ctx->lr = returnAddress;
  InvokeIndirectCpu(target, ctx);
}

// blrl: the target is the LR value; CTR stays as the caller last stored it.
inline void CallThroughLr(CpuContext* ctx, uint32_t target, uint32_t returnAddress) {
  ctx->lr = returnAddress;
  InvokeIndirectCpu(target, ctx);
}

// bctr out of the function (a tail call, or a jump-table entry no translated
// case matches). The caller has written back everything it changed (LR too if
// it restored it) and returns right after, storing nothing more.
inline void JumpThroughCtr(CpuContext* ctx, uint32_t target) {
  ctx->ctr = target;
  InvokeIndirectJump(target, ctx);
}

// A jump table's entry, read from guest memory at run time: the translated
// cases are compared against it, never assumed (a table may be rewritten).
//
//   const uint32_t target = Xlat::JumpTableEntry(0x801DD238, r0);
//   switch (target) {
//     case 0x800FD9E8u: goto case_800FD9E8;
//     ...
//     default: <write back>; Xlat::JumpThroughCtr(ctx, target); return;
//   }
inline uint32_t JumpTableEntry(uint32_t table, uint32_t index) { return Load32(table + 4u * index); }

}  // namespace Xlat
