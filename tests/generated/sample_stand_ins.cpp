/*
 * Places host functions at fixed guest addresses so that translated code calling those addresses
 * lands in a recorder. A call first appends its entry registers to the shared Stand() record, then
 * runs the behaviour scripted for that address, if there is one. Two static objects do the
 * registering before main starts: the first with the runtime's replacement tables, the second just
 * after the generated tables, where it fills only the addresses still free. FreezeRegistry then
 * closes the registry, and tests read the record back through Stand().
 */
#include "tests/generated/sample_stand_ins.h"

#include "runtime/cpu/registration_order.h"
#include "runtime/cpu/registry.h"
#include "tests/generated/generated_test_support.h"

namespace stand_ins {
namespace {

template <uint32_t A>
void StandIn(CpuContext* ctx) {
  // Recorded before the behaviour runs, so a behaviour that throws or overwrites r3 still leaves
  // the entry values in the log.
  Stand().calls.push_back({A, ctx->gpr[1], ctx->gpr[3], ctx->gpr[4], ctx->gpr[5], ctx->lr});
  // Looked up with find because operator[] would insert an empty std::function, and calling that
  // throws.
  auto found = Stand().behaviour.find(A);
  if (found != Stand().behaviour.end()) found->second(ctx);
}

template <uint32_t A>
void Register(const char* name) {
  TranslatedFunctionRegistry::Register(TranslatedFunctionInfo{
      A, name, 0, 0, 0, reinterpret_cast<const void*>(&StandIn<A>), &StandIn<A>, 1,
      static_cast<uint8_t>(TranslatedFunctionKind::kNative)});
}

// Routines the runtime replaces with host code: registered as its own tables
// are, before the generated tables.
struct ReplacedRoutines {
  ReplacedRoutines() {
    Register<0x80106AF0>("OSResetSystem");
    Register<0x80103EF4>("__OSPSInit");
    Register<0x80104F94>("__OSCacheInit");
    Register<0x800E60DC>("exit");
    Register<0x800F8C58>("PPCDisableSpeculation");
    Register<0x800F9924>("SetExiInterruptMask");
    Register<0x80105F9C>("__OSMaskInterrupts");
    Register<0x80106024>("__OSUnmaskInterrupts");
    Register<0x80105C20>("__OSSetInterruptHandler");
    Register<0x80107BF8>("OSGetCurrentThread");
    Register<0x80108310>("OSResumeThread");
    Register<0x80108598>("OSSuspendThread");
    Register<0x801035E4>("OSGetConsoleType");
    Register<0x801088F8>("OSGetTime");
    Register<0x800F9A18>("EXIImm");
    Register<0x800F9E00>("EXISync");
    Register<0x800FA56C>("EXISelect");
    Register<0x800FA698>("EXIDeselect");
    Register<0x800FAD60>("EXIUnlock");
    Register<kCallback>("callback");
  }
};
[[gnu::init_priority(kRuntimeReplacementTablesInitPriority)]] const ReplacedRoutines replacedRoutines;

template <uint32_t A>
void RegisterUnlessTranslated(const char* name) {
  if (TranslatedFunctionRegistry::FindByAddressPtrSlow(A) == nullptr) Register<A>(name);
}

// Translated callees outside these samples: a stand-in only where this build
// carries no translation (the generated tables have registered by now), so a
// build that has the real function runs it and sees no takeover.
struct AbsentCallees {
  AbsentCallees() {
    RegisterUnlessTranslated<kOSInit>("OSInit");
    RegisterUnlessTranslated<kInitUser>("__init_user");
    RegisterUnlessTranslated<0x800BEFDC>("main");
    RegisterUnlessTranslated<0x800E8CB0>("strcmp");
    RegisterUnlessTranslated<0x8001C1DC>("fn_8001C1DC");
    RegisterUnlessTranslated<0x8001C240>("fn_8001C240");
    RegisterUnlessTranslated<0x80009684>("fn_80009684");
    RegisterUnlessTranslated<0x800E2CFC>("TRK_flush_cache");
    RegisterUnlessTranslated<0x800E2D34>("TRK_fill_mem");
    RegisterUnlessTranslated<0x800FCA24>("fn_800FCA24");
    RegisterUnlessTranslated<0x8003FE9C>("fn_8003FE9C");
    RegisterUnlessTranslated<0x8002FDB0>("fn_8002FDB0");
    RegisterUnlessTranslated<0x8003FD6C>("fn_8003FD6C");
    RegisterUnlessTranslated<0x80036338>("fn_80036338");
    RegisterUnlessTranslated<0x8002193C>("fn_8002193C");
    RegisterUnlessTranslated<0x80009854>("fn_80009854");
    RegisterUnlessTranslated<0x80009444>("fn_80009444");
  }
};
// Lower init_priority numbers run first. The + 1 keeps the lookups in the constructor behind the
// generated tables; at an equal number the order between source files is not fixed.
[[gnu::init_priority(kGeneratedRegistrationTablesInitPriority + 1)]] const AbsentCallees absentCallees;

}  // namespace

StandIns& Stand() {
  static StandIns standIns;
  return standIns;
}

bool FreezeRegistry() {
  // 0x80106AF0 is registered unconditionally above, so failing to find it means the registry was
  // emptied after start-up.
  return gentest::FinalizeRegistryOnce() && TranslatedFunctionRegistry::FindByAddressPtrSlow(0x80106AF0) != nullptr;
}

}  // namespace stand_ins
