// The audio-system, audio-interface, DSP and ARAM rows of the replacement
// binding tables. The addresses in low memory have no code in this game:
// those replacements answer only an indirect call to exactly them.
#include "runtime/audio/aram.h"
#include "runtime/audio/audio_binding_tables.h"
#include "runtime/audio/audio_interface.h"
#include "runtime/audio/dsp_mailbox.h"
#include "runtime/cpu/registration_order.h"
#include "runtime/os/replacement_binding.h"

// The rows are a function-local static, so whichever caller comes first builds them, be it the
// initialiser below or a test. The span views that one array and owns nothing.
std::span<const TranslatedFunctionInfo> AudioReplacementBindings() {
  using ReplacementBinding::Native;
  // Each address has to agree with the host slot named after it: AIInit is bound at 0x800F47D0 and
  // its slot is func_800F47D0.
  static const TranslatedFunctionInfo rows[] = {
      Native<&OSInitAudioSystem>(0x801049A8, "OSInitAudioSystem"),
      Native<&OSStopAudioSystem>(0x80104B64, "OSStopAudioSystem"),
      Native<&AIInit>(0x800F47D0, "AIInit"),
      Native<&DSPInit>(0x800F8DC0, "DSPInit"),
      Native<&DSPCheckInit>(0x800F8E78, "DSPCheckInit"),
      Native<&DSPAddTask>(0x800F8F18, "DSPAddTask"),
      Native<&__DSP_boot_task>(0x800F9664, "__DSP_boot_task"),
      Native<&__AXOutInitDSP>(0x800F7124, "__AXOutInitDSP", kNonvolatileFprMask),
      Native<&AIInitDMA>(0x800F4400, "AIInitDMA"),
      Native<&AIRegisterDMACallback>(0x800F43BC, "AIRegisterDMACallback"),
      Native<&AIStartDMA>(0x800F4488, "AIStartDMA"),
      Native<&DSPSendMailToDSP>(0x800F8DAC, "DSPSendMailToDSP"),
      Native<&DSPCheckMailToDSP>(0x800010AC, "DSPCheckMailToDSP"),
      Native<&DSPCheckMailFromDSP>(0x800F8D84, "DSPCheckMailFromDSP"),
      Native<&DSPReadMailFromDSP>(0x800F8D94, "DSPReadMailFromDSP"),
      Native<&DSPAssertTask>(0x800F8F88, "DSPAssertTask"),
      Native<&ARInit_Gc>(0x800F4EBC, "ARInit_Gc"),
      Native<&ARGetBaseAddress_Gc>(0x80001318, "ARGetBaseAddress_Gc"),
      Native<&ARGetSize_Gc>(0x8000131C, "ARGetSize_Gc"),
      Native<&ARRegisterDMACallback_Gc>(0x80001320, "ARRegisterDMACallback_Gc"),
      Native<&ARGetDMAStatus_Gc>(0x80001324, "ARGetDMAStatus_Gc"),
      Native<&ARStartDMA_Gc>(0x800F4CF0, "ARStartDMA_Gc"),
      Native<&ARQInit_Gc>(0x800F5AD4, "ARQInit_Gc"),
      Native<&ARQPostRequest_Gc>(0x800F5B3C, "ARQPostRequest_Gc"),
  };
  return rows;
}

namespace {
// Exists for its constructor's side effect: creating the one object below registers the rows
// during static initialisation, with no call from elsewhere.
struct Registration {
  Registration() { ReplacementBinding::RegisterAll(AudioReplacementBindings()); }
};
// C++ leaves the order of initialisers in different units open; the priority fixes it, lower
// numbers first. A static initialiser that needs these bindings has to run at a later priority
// than this one.
[[gnu::init_priority(kRuntimeReplacementTablesInitPriority)]] const Registration registration;
}  // namespace
