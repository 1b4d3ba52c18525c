// Synthetic guest functions, hand-written in the generated form, that exercise
// each rule of the translated-code contract. They are test fixtures only: the
// addresses (0x81FF0000 and up) belong to no real guest function, and the
// callees record the register file they were entered with so tests can see
// what their callers stored.
#pragma once

#include <cstdint>
#include <vector>

#include "generated/translated.h"

namespace contract_samples {

// Test instrumentation, not part of any translated function's behaviour.
struct Probe {
  std::vector<CpuContext> seen;  // register file at entry of each probed callee
  int caseEntryCalls = 0;
};
inline Probe g_probe;

// Guest data used by the samples.
constexpr uint32_t kJumpTable = 0x81FE0000u;  // four code addresses
constexpr uint32_t kJumpCaseA = 0x81FF051Cu;  // directly after the bctr: no entry function
constexpr uint32_t kJumpCaseB = 0x81FF0524u;
constexpr uint32_t kJumpCaseC = 0x81FF052Cu;

// Addresses of the replaced routine the samples call, and of one that has
// no registration at all.
constexpr uint32_t kReplacedRoutine = 0x81FF0380u;
constexpr uint32_t kUnregisteredRoutine = 0x81FF03C0u;

}  // namespace contract_samples

extern "C" {
void func_81FF0000(CpuContext* ctx);  // leaf: r3 += r4
void func_81FF0020(CpuContext* ctx);  // leaf that reads LR: r3 = LR
void func_81FF0100(CpuContext* ctx);  // frame, two direct calls
void func_81FF0200(CpuContext* ctx);  // changes f1, f13 and f31 (FPR mask f31)
void func_81FF0220(CpuContext* ctx);  // calls 0x81FF0200 through its wrapper
void func_81FF0300(CpuContext* ctx);  // calls the replaced routine through InvokeDirectCpu
void func_81FF0340(CpuContext* ctx);  // calls an address without registration
void func_81FF0400(CpuContext* ctx);  // bctrl through a function pointer in guest memory
void func_81FF0480(CpuContext* ctx);  // reached indirectly: r29 += 41
void func_81FF04C0(CpuContext* ctx);  // blrl through a function pointer
void func_81FF0500(CpuContext* ctx);  // jump table on r3
void func_81FF0524(CpuContext* ctx);  // case entry function
void func_81FF052C(CpuContext* ctx);  // case entry function
void func_81FF0600(CpuContext* ctx);  // register-block store group off r3
void func_81FF0680(CpuContext* ctx);  // small-data load group off r13
void func_81FF0700(CpuContext* ctx);  // pipe stores one by one
void func_81FF0740(CpuContext* ctx);  // the same stores as one burst
void func_81FF0900(CpuContext* ctx);  // tail transfer to 0x81FF0000
void func_81FF0920(CpuContext* ctx);  // tail transfer to 0x81FF0200 through its wrapper
void func_81FF0A00(CpuContext* ctx);  // frame set-up and tear-down as access groups
}

// 0x81FF0200 saves no FPR of its own, so calls of it go through its wrapper.
template <>
struct KnownTranslatedCpuTarget<0x81FF0200u> : KnownTranslatedCpuTargetBinding<func_81FF0200, 0x80000000u> {};
