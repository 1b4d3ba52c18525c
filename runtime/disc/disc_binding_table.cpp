// The disc-drive rows of the replacement binding tables.
#include "runtime/cpu/registration_order.h"
#include "runtime/disc/disc_reads.h"
#include "runtime/disc/replacement_bindings.h"
#include "runtime/os/replacement_binding.h"

// The rows sit in a function-local static, so they are built on the first call, even when that
// call comes from a constructor that runs before main. The returned span stays valid until the
// process ends.
std::span<const TranslatedFunctionInfo> DiscReplacementBindings() {
  using ReplacementBinding::Native;
  static const TranslatedFunctionInfo rows[] = {
      Native<&DVDInit>(0x8010F52C, "DVDInit"),
      Native<&DVD__ReadAsyncPrio_HLE>(0x8010F238, "DVD__ReadAsyncPrio_HLE"),
      Native<&DVD__ReadAbsAsyncPrio_HLE>(0x80110FCC, "DVD__ReadAbsAsyncPrio_HLE"),
      Native<&DVDLowInquiry>(0x8010E800, "DVDLowInquiry"),
      Native<&DVDLowReadDiskID>(0x8010E644, "DVDLowReadDiskID"),
      Native<&DVDInquiryAsync_Gc>(0x80111318, "DVDInquiryAsync_Gc"),
      Native<&DVDReadDiskID_Gc>(0x80111244, "DVDReadDiskID_Gc"),
      Native<&DVDCheckDisk_Gc>(0x801119E0, "DVDCheckDisk_Gc"),
      Native<&DVDGetDriveStatus_Gc>(0x80111478, "DVDGetDriveStatus_Gc"),
      Native<&DVDGetCommandBlockStatus_Gc>(0x8011142C, "DVDGetCommandBlockStatus_Gc"),
      Native<&DVDLowRead>(0x8010E2EC, "DVDLowRead"),
  };
  return rows;
}

namespace {
struct Registration {
  Registration() { ReplacementBinding::RegisterAll(DiscReplacementBindings()); }
};
// The object exists only for its constructor's effect: the rows are registered during static
// initialisation, at the priority given here, so main finds them in place. Without it nothing in
// this translation unit would hand the rows to RegisterAll.
[[gnu::init_priority(kRuntimeReplacementTablesInitPriority)]] const Registration registration;
}  // namespace
