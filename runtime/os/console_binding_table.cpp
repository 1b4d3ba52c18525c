// The console's row of the replacement binding tables.
#include "runtime/cpu/registration_order.h"
#include "runtime/os/console_output.h"
#include "runtime/os/os_binding_tables.h"
#include "runtime/os/replacement_binding.h"

std::span<const TranslatedFunctionInfo> ConsoleReplacementBindings() {
  using ReplacementBinding::Native;
  // Static, because the returned span only points at the rows and they must outlive the call.
  static const TranslatedFunctionInfo rows[] = {
      Native<&ConsoleWrite_HLE>(0x800F00B8, "ConsoleWrite_HLE"),
  };
  return rows;
}

namespace {
struct Registration {
  Registration() { ReplacementBinding::RegisterAll(ConsoleReplacementBindings()); }
};
// Constructing this object registers the rows during static initialization; the priority fixes its
// place among the other prioritized initializers.
[[gnu::init_priority(kRuntimeReplacementTablesInitPriority)]] const Registration registration;
}  // namespace
