/*
 * Registers the runtime's replacement routines and recording substitutes for SDK routines during
 * static initialisation, ahead of the generated tables, and finalises the registry when a test
 * asks for it. The substitutes take their answers from the shared object behind Stand() and log
 * their calls there, so a test sets it up before running translated code and inspects it
 * afterwards. FinalizeOutput has text to return only after FinalizeRegistryOnce has run.
 */
#include "tests/generated/generated_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <exception>
#include <mutex>

#include "runtime/cpu/ppc_mfhid2_hle.h"
#include "runtime/cpu/registration_order.h"
#include "runtime/cpu/registry.h"
#include "runtime/cpu/registry_testing.h"

namespace gentest {
namespace {

void ClearContextStandIn(CpuContext* ctx) { Stand().clearedContexts.push_back(ctx->gpr[3]); }
void SetCurrentContextStandIn(CpuContext* ctx) { Stand().currentContexts.push_back(ctx->gpr[3]); }

void DisableInterruptsStandIn(CpuContext* ctx) {
  ++Stand().disableCalls;
  // The old state is handed back before the flag drops, so a nested disable returns 0 and its
  // matching restore leaves interrupts off.
  ctx->gpr[3] = Stand().interruptsEnabled;
  Stand().interruptsEnabled = 0;
  if (Stand().onDisableInterrupts) Stand().onDisableInterrupts();
}

void RestoreInterruptsStandIn(CpuContext* ctx) {
  ++Stand().restoreCalls;
  // r3 is both argument and result, so the old state is read before either is overwritten.
  const uint32_t previous = Stand().interruptsEnabled;
  Stand().interruptsEnabled = ctx->gpr[3] != 0 ? 1 : 0;
  ctx->gpr[3] = previous;
}

void GetSystemTimeStandIn(CpuContext* ctx) {
  // A 64-bit result is split high word first: 0x500000000 gives r3 = 5 and r4 = 0.
  ctx->gpr[3] = static_cast<uint32_t>(Stand().systemTime >> 32);
  ctx->gpr[4] = static_cast<uint32_t>(Stand().systemTime);
}

void MtdecStandIn(CpuContext* ctx) { Stand().decrementer.push_back(ctx->gpr[3]); }

void RegisterNative(uint32_t address, const char* name, CpuEntryFn entry, uint32_t fprMask) {
  TranslatedFunctionRegistry::Register(TranslatedFunctionInfo{
      address, name, 0, 0, fprMask, reinterpret_cast<const void*>(entry), entry, 1,
      static_cast<uint8_t>(TranslatedFunctionKind::kNative)});
}

}  // namespace

Replacements& Stand() {
  // A local static is built on first use, so no static initialisation order is needed to reach it.
  static Replacements replacements;
  return replacements;
}

void OSInitAlarm_RecompModLateInit(CpuContext* ctx) { func_80107AC0(ctx); }

namespace {

// Registered as the program's replacement tables are: by a static initialiser
// that runs before the generated tables'.
struct RuntimeTables {
  RuntimeTables() {
    TranslatedFunctionRegistry::Register(TranslatedFunctionInfo{
        0x800F8C34, "PPCMfhid2_HLE", 0, 0, kNonvolatileFprMask, reinterpret_cast<const void*>(&PPCMfhid2_HLE),
        &PPCMfhid2_HLE, 1, static_cast<uint8_t>(TranslatedFunctionKind::kBaseTranslated)});
    RegisterNative(0x80107AC0, "OSInitAlarm_RecompModLateInit", &OSInitAlarm_RecompModLateInit, kNonvolatileFprMask);
    RegisterNative(kPPCMtdec, "PPCMtdec", &MtdecStandIn, 0);
    RegisterNative(kOSSetCurrentContext, "OSSetCurrentContext", &SetCurrentContextStandIn, 0);
    RegisterNative(kOSClearContext, "OSClearContext", &ClearContextStandIn, 0);
    RegisterNative(kOSDisableInterrupts, "OSDisableInterrupts", &DisableInterruptsStandIn, 0);
    RegisterNative(kOSRestoreInterrupts, "OSRestoreInterrupts", &RestoreInterruptsStandIn, 0);
    RegisterNative(kOSGetSystemTime, "__OSGetSystemTime", &GetSystemTimeStandIn, 0);
  }
};
// The priority makes this constructor run before the generated tables' initialisers.
[[gnu::init_priority(kRuntimeReplacementTablesInitPriority)]] const RuntimeTables runtimeTables;

std::string g_finalizeOutput;

}  // namespace

bool FinalizeRegistryOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    ::testing::internal::CaptureStderr();
    // Catching inside the lambda counts the call as done, since call_once would retry after an
    // exception, and lets the capture below be closed.
    try {
      TranslatedFunctionRegistry::Finalize();
    } catch (const std::exception& error) {
      // Shows in the tests that look at it; the registry stays open.
      std::fputs(error.what(), stderr);
    }
    g_finalizeOutput = ::testing::internal::GetCapturedStderr();
  });
  // A generated record and a stand-in both still there: nothing reset it.
  const auto isProgramRegistry = [] {
    // A frozen registry could still be another test's, hence the two address lookups as well.
    return TranslatedFunctionRegistry::IsFrozen() &&
           TranslatedFunctionRegistry::FindByAddressPtrSlow(0x80103FA8) != nullptr &&
           TranslatedFunctionRegistry::FindByAddressPtrSlow(kOSGetSystemTime) != nullptr;
  };
  if (isProgramRegistry()) return true;
  // A test of this process emptied it for a scenario of its own: the
  // program's registrations come back and are finalised again (Finalize's
  // report was kept from the first time).
  RestoreStartupRegistrationsForTesting();
  ::testing::internal::CaptureStderr();
  try {
    TranslatedFunctionRegistry::Finalize();
  } catch (const std::exception& error) {
    std::fputs(error.what(), stderr);
  }
  (void)::testing::internal::GetCapturedStderr();
  return isProgramRegistry();
}

const std::string& FinalizeOutput() { return g_finalizeOutput; }

}  // namespace gentest
