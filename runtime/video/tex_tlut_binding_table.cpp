// The texture-object and TLUT rows of the replacement binding tables. To
// move into the GX replacement registration table when it lands.
#include "runtime/cpu/registration_order.h"
#include "runtime/os/replacement_binding.h"
#include "runtime/video/tex_tlut_binding_table.h"
#include "runtime/video/tex_obj_shadow.h"
#include "runtime/video/tlut_shadow.h"

std::span<const TranslatedFunctionInfo> TexTlutReplacementBindings() {
  using ReplacementBinding::Native;
  static const TranslatedFunctionInfo rows[] = {
      Native<&GX__InitTexObj>(0x800FFB98, "GX__InitTexObj"),
      Native<&GX__InitTexObjCI>(0x800FFE0C, "GX__InitTexObjCI"),
      Native<&GX__InitTexObjLOD>(0x800FFE54, "GX__InitTexObjLOD"),
      Native<&GX__InitTlutObj>(0x80100260, "GX__InitTlutObj"),
      Native<&GX__LoadTlut>(0x801002A8, "GX__LoadTlut"),
  };
  return rows;
}

namespace {
struct Registration {
  Registration() { ReplacementBinding::RegisterAll(TexTlutReplacementBindings()); }
};
[[gnu::init_priority(kRuntimeReplacementTablesInitPriority)]] const Registration registration;
}  // namespace
