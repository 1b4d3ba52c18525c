// Shared by the sample translation tests: host stubs registered at guest
// addresses outside the sample (replaced routines, callees of other parts of
// the program, driver entries), recording how they were called.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/registry.h"

namespace sample_test {

struct Call {
  uint32_t address;
  uint32_t r3, r4, r5, r6, r7;
  uint32_t lr;
  uint32_t cr;
};

inline std::vector<Call>& Calls() {
  static std::vector<Call> calls;
  return calls;
}

// What a stub does besides recording: set by a test, null for "nothing".
using StubHook = void (*)(uint32_t address, CpuContext* ctx);
inline StubHook& Hook() {
  static StubHook hook = nullptr;
  return hook;
}

template <uint32_t A>
void Stub(CpuContext* ctx) {
  Calls().push_back({A, ctx->gpr[3], ctx->gpr[4], ctx->gpr[5], ctx->gpr[6], ctx->gpr[7], ctx->lr, ctx->cr});
  if (Hook() != nullptr) Hook()(A, ctx);
}

// Registers the stub at A as a native replacement (the registry stays open,
// so every call looks it up afresh).
template <uint32_t A>
void RegisterStub() {
  TranslatedFunctionInfo info{};
  info.guestAddress = A;
  info.name = "stub";
  info.hostFunction = reinterpret_cast<const void*>(&Stub<A>);
  info.cpuEntry = &Stub<A>;
  info.rawDispatchEligible = 1;
  info.kind = static_cast<uint8_t>(TranslatedFunctionKind::kNative);
  TranslatedFunctionRegistry::Register(info);
}

inline void ResetCalls() {
  Calls().clear();
  Hook() = nullptr;
}

inline std::vector<uint32_t> CalledAddresses() {
  std::vector<uint32_t> out;
  for (const Call& call : Calls()) out.push_back(call.address);
  return out;
}

}  // namespace sample_test
