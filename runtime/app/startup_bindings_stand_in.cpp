#include "runtime/app/startup_bindings_stand_in.h"

#include "runtime/cpu/ppc_mfhid2_hle.h"
#include "runtime/cpu/registration_order.h"
#include "runtime/cpu/registry.h"
#include "runtime/os/alarms.h"

namespace {
bool g_registered = false;

void RegisterStandIns() {
  TranslatedFunctionRegistry::Register(TranslatedFunctionInfo{
      0x800F8C34, "PPCMfhid2_HLE", 0, 0, kNonvolatileFprMask, reinterpret_cast<const void*>(&PPCMfhid2_HLE),
      &PPCMfhid2_HLE, 1, static_cast<uint8_t>(TranslatedFunctionKind::kBaseTranslated)});
  TranslatedFunctionRegistry::Register(TranslatedFunctionInfo{
      0x80107AC0, "OSInitAlarm_RecompModLateInit", 0, 0, kNonvolatileFprMask,
      reinterpret_cast<const void*>(&OSInitAlarm_RecompModLateInit), &OSInitAlarm_RecompModLateInit, 1,
      static_cast<uint8_t>(TranslatedFunctionKind::kNative)});
  g_registered = true;
}

// Before the generated tables, as the binding tables will be: a native
// replacement registered after the translated function it overrides would
// count as a takeover at Finalize.
struct StaticRegistration {
  StaticRegistration() { RegisterStandIns(); }
};
[[gnu::init_priority(kRuntimeReplacementTablesInitPriority)]] const StaticRegistration g_staticRegistration;
}  // namespace

void EnsureStartupBindingStandIns() {
  if (!g_registered) RegisterStandIns();
}
