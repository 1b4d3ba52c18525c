// The PAD rows of the replacement binding tables, and the reset-button query
// (an OS function, whose replacement lives here beside PADRead).
#include "runtime/cpu/registration_order.h"
#include "runtime/input/pad_binding_tables.h"
#include "runtime/input/pad_hle.h"
#include "runtime/os/replacement_binding.h"

std::span<const TranslatedFunctionInfo> ControllerReplacementBindings() {
  using ReplacementBinding::Native;
  static const TranslatedFunctionInfo rows[] = {
      // No code of the game at this address: reachable only indirectly.
      Native<&PAD__Init_HLE>(kPADInitGuestAddress, "PAD__Init_HLE"),
      Native<&PAD__Read_HLE>(kPADReadGuestAddress, "PAD__Read_HLE"),
      Native<&PAD__Reset_HLE>(kPADResetGuestAddress, "PAD__Reset_HLE"),
      Native<&PAD__Recalibrate_HLE>(kPADRecalibrateGuestAddress, "PAD__Recalibrate_HLE"),
      Native<&PAD__ControlMotor_HLE>(kPADControlMotorGuestAddress, "PAD__ControlMotor_HLE"),
  };
  return rows;
}

std::span<const TranslatedFunctionInfo> ResetButtonReplacementBindings() {
  using ReplacementBinding::Native;
  static const TranslatedFunctionInfo rows[] = {
      Native<&OSGetResetButtonState_Gc>(kOSGetResetButtonStateGuestAddress, "OSGetResetButtonState_Gc"),
  };
  return rows;
}

namespace {
struct Registration {
  Registration() {
    ReplacementBinding::RegisterAll(ControllerReplacementBindings());
    ReplacementBinding::RegisterAll(ResetButtonReplacementBindings());
  }
};
[[gnu::init_priority(kRuntimeReplacementTablesInitPriority)]] const Registration registration;
}  // namespace
