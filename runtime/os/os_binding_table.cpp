// The guest OS rows of the replacement binding tables: this game's addresses
// of the SDK's operating-system, cache, serial, expansion-bus, thread, time
// and ending functions, each bound to its host replacement. F marks the rows
// whose callers keep f14..f31 across the call (the registry preserves them).
#include "runtime/cpu/ppc_mfhid2_hle.h"
#include "runtime/cpu/registration_order.h"
#include "runtime/os/alarms.h"
#include "runtime/os/cache_operations.h"
#include "runtime/os/console_output.h"
#include "runtime/os/guest_context.h"
#include "runtime/os/guest_endings.h"
#include "runtime/os/hardware_stubs.h"
#include "runtime/os/interrupt_setup.h"
#include "runtime/os/interrupts.h"
#include "runtime/os/os_binding_tables.h"
#include "runtime/os/replacement_binding.h"
#include "runtime/os/scheduler.h"
#include "runtime/os/thread_lifecycle.h"
#include "runtime/os/thread_wakeup.h"
#include "runtime/os/time_base.h"

// Hands out a view of one table that lives as long as the process, so the span may be kept and
// repeated calls return the same rows. The registration object below calls this during static
// initialization, so the function must not depend on objects that are constructed later.
std::span<const TranslatedFunctionInfo> GuestOsReplacementBindings() {
  using ReplacementBinding::Native;
  // The short name keeps each row on one line. Leaving out the third argument gives a row Native's
  // default instead of this mask, so a new row needs a deliberate choice. The PPCMfhid2_HLE record
  // is written out by hand and carries the same mask in its own field.
  constexpr uint32_t F = kNonvolatileFprMask;
  // A local static is built on the first call, which guarantees that the rows are complete before
  // the registration reads them; an array at namespace scope would need its own place in the
  // initialization order. The rows are not sorted by address (0x8010549C comes before 0x801052D4),
  // so code that searches this array must not assume order. The address tells rows apart, not the
  // name or the function: one stub fills six rows. Where a func_ slot exists as well, as for
  // 0x80105CC4, its name carries the address too, so both must change together.
  static const TranslatedFunctionInfo rows[] = {
      Native<&OSSetAlarm_HLE>(0x801041F8, "OSSetAlarm_HLE", F),
      Native<&OS__SetPeriodicAlarm>(0x80104260, "OS__SetPeriodicAlarm", F),
      Native<&DCInvalidateRange>(0x80104C50, "DCInvalidateRange"),
      Native<&DCFlushRange>(0x80104C80, "DCFlushRange"),
      Native<&DCStoreRange>(0x80104CB4, "DCStoreRange"),
      Native<&DCFlushRangeNoSync>(0x80104CE8, "DCFlushRangeNoSync"),
      // DCEnable, ICInvalidateRange, ICFlashInvalidate, ICEnable, LCDisable, __OSCacheInit.
      Native<&Cache_Maintenance_Stub>(0x80104C3C, "Cache_Maintenance_Stub"),
      Native<&Cache_Maintenance_Stub>(0x80104D18, "Cache_Maintenance_Stub"),
      Native<&Cache_Maintenance_Stub>(0x80104D50, "Cache_Maintenance_Stub"),
      Native<&Cache_Maintenance_Stub>(0x80104D60, "Cache_Maintenance_Stub"),
      Native<&Cache_Maintenance_Stub>(0x80104D74, "Cache_Maintenance_Stub"),
      Native<&Cache_Maintenance_Stub>(0x80104F94, "Cache_Maintenance_Stub"),
      Native<&OS__ClearContext>(0x8010549C, "OS__ClearContext"),
      Native<&OS__SetCurrentContext>(0x801052D4, "OS__SetCurrentContext"),
      Native<&OS__GetCurrentThread_hle>(0x80107BF8, "OS__GetCurrentThread_hle"),
      Native<&OS__LoadContext>(0x801053BC, "OS__LoadContext", F),
      Native<&OSGetFontEncode_HLE>(0x80105B7C, "OSGetFontEncode_HLE"),
      // The game has no code at these low addresses: reachable only by an
      // indirect call to exactly them.
      Native<&OSLoadFont_HLE>(0x80001358, "OSLoadFont_HLE"),
      Native<&OSGetFontTexel_HLE>(0x8000135C, "OSGetFontTexel_HLE"),
      // Outranks the translated __OSThreadInit there, which it calls in turn.
      Native<&OSInitAlarm_RecompModLateInit>(0x80107AC0, "OSInitAlarm_RecompModLateInit", F),
      Native<&OSFatal_HLE>(0x80001368, "OSFatal_HLE", F),
      Native<&SIInit>(0x801096FC, "SIInit"),
      Native<&HLE_SISetSamplingRate>(0x8010A4E8, "HLE_SISetSamplingRate"),
      Native<&OS____InitMemoryProtection>(0x80106618, "OS____InitMemoryProtection"),
      Native<&OS__GetConsoleType>(0x801035E4, "OS__GetConsoleType"),
      Native<&OSGetResetCode>(0x80106D68, "OSGetResetCode"),
      Native<&OS____PSInit>(0x80103EF4, "OS____PSInit"),
      Native<&__init_hardware>(0x8000137C, "__init_hardware"),
      Native<&PPCMfhid0>(0x800F8BF0, "PPCMfhid0"),
      Native<&PPCMthid0>(0x800F8BF8, "PPCMthid0"),
      Native<&PPCMtdec>(0x800F8C10, "PPCMtdec"),
      Native<&PPCSync>(0x800F8C18, "PPCSync"),
      Native<&PPCMtmmcr0>(0x8000138C, "PPCMtmmcr0"),
      Native<&PPCMtmmcr1>(0x80001390, "PPCMtmmcr1"),
      Native<&PPCMtpmc1>(0x80001394, "PPCMtpmc1"),
      Native<&PPCMtpmc2>(0x80001398, "PPCMtpmc2"),
      Native<&PPCMtpmc3>(0x800F8C3C, "PPCMtpmc3"),
      Native<&PPCMtpmc4>(0x8000139C, "PPCMtpmc4"),
      // The game has no translated PPCMfhid2: this record stands in for one,
      // so it is base translated code and takes the register file itself.
      TranslatedFunctionInfo{0x800F8C34, "PPCMfhid2_HLE", 0, 0, F, reinterpret_cast<const void*>(&PPCMfhid2_HLE),
                             &PPCMfhid2_HLE, 1, static_cast<uint8_t>(TranslatedFunctionKind::kBaseTranslated)},
      Native<&PPCMthid2>(0x800013A0, "PPCMthid2", F),
      Native<&PPCMtwpar>(0x800F8C50, "PPCMtwpar"),
      Native<&PPCDisableSpeculation>(0x800F8C58, "PPCDisableSpeculation"),
      Native<&OS__DisableInterrupts>(0x80105BD4, "OS__DisableInterrupts"),
      Native<&OS__EnableInterrupts>(0x80105BE8, "OS__EnableInterrupts"),
      Native<&OS__RestoreInterrupts>(0x80105BFC, "OS__RestoreInterrupts"),
      Native<&OS____InterruptInit>(0x80105C50, "OS____InterruptInit"),
      Native<&SetInterruptMask>(0x80105CC4, "SetInterruptMask"),
      Native<&OS__ExceptionInit>(0x80103B28, "OS__ExceptionInit"),
      Native<&EXIInit>(0x800FAB58, "EXIInit"),
      Native<&__OSSetInterruptHandler_hle>(0x80105C20, "__OSSetInterruptHandler_hle"),
      Native<&__OSUnmaskInterrupts_hle>(0x80106024, "__OSUnmaskInterrupts_hle"),
      Native<&OS____MaskInterrupts>(0x80105F9C, "OS____MaskInterrupts"),
      Native<&EXISelect>(0x800FA56C, "EXISelect"),
      Native<&EXIDeselect>(0x800FA698, "EXIDeselect"),
      Native<&SetExiInterruptMask>(0x800F9924, "SetExiInterruptMask"),
      Native<&EXIImm>(0x800F9A18, "EXIImm"),
      Native<&EXIDma>(0x800F9D14, "EXIDma"),
      Native<&EXISync>(0x800F9E00, "EXISync"),
      Native<&EXIUnlock>(0x800FAD60, "EXIUnlock"),
      Native<&OS__Report>(0x8001601C, "OS__Report", F),
      Native<&PPCHalt>(0x800F8C20, "PPCHalt"),
      Native<&OS__Panic_Cpu>(0x80105834, "OS__Panic_Cpu", F),
      Native<&OSResetSystem>(0x80106AF0, "OSResetSystem"),
      Native<&Exit>(0x800E60DC, "Exit"),
      Native<&SelectThread>(0x80107EE8, "SelectThread", F),
      Native<&OSWakeupThread_HLE>(0x801087F4, "OSWakeupThread_HLE", F),
      Native<&OSSleepThread_HLE>(0x80108708, "OSSleepThread_HLE", F),
      Native<&OSCancelThread_HLE>(0x80108154, "OSCancelThread_HLE", F),
      Native<&OSSuspendThread_HLE>(0x80108598, "OSSuspendThread_HLE", F),
      Native<&OSResumeThread_HLE>(0x80108310, "OSResumeThread_HLE", F),
      Native<&OS__GetTime_HLE>(0x801088F8, "OS__GetTime_HLE", F),
      Native<&OS____GetSystemTime>(0x80108918, "OS____GetSystemTime"),
  };
  // The span takes its length from the array, so adding or removing a row needs no count to be
  // updated. Returning a view is valid only because the array is static.
  return rows;
}

namespace {
// Exists for its constructor's side effect: making one object of this type registers the table
// before main runs. It has no destructor, so nothing is withdrawn at exit. It is a class because
// init_priority can be applied only to objects of class type.
struct Registration {
  // Goes through the accessor so that the rows are built at this point, whatever else has or has
  // not been initialized.
  Registration() { ReplacementBinding::RegisterAll(GuestOsReplacementBindings()); }
};
// Lower priority numbers are constructed earlier across the linked object files, and objects
// without a priority come after all of those that have one. The shared constant therefore fixes
// when these rows are registered relative to other prioritized registrations; dropping the
// attribute would leave that moment to link order. Nothing refers to this object by name. If this
// code is linked from a static archive, the linker takes it in only when something needs one of
// its external symbols, such as GuestOsReplacementBindings.
[[gnu::init_priority(kRuntimeReplacementTablesInitPriority)]] const Registration registration;
}  // namespace
