#include "runtime/disc/riivolution_save_redirect.h"

#include <mutex>
#include <system_error>

RiivolutionSaveRedirectRecord g_riivolutionSaveRedirect;

namespace {
std::once_flag g_riivolutionSaveRedirectOnce;
}  // namespace

void FillRiivolutionSaveRedirect(const std::optional<RuntimeRiivolution::SaveRedirect>& redirect,
                                 RiivolutionSaveRedirectRecord& record) {
  if (!redirect) return;
  record.present = true;
  record.clone = redirect->clone;
  record.path = redirect->path;
  if (!record.path.empty()) {
    std::error_code ignored;
    std::filesystem::create_directories(record.path, ignored);
  }
}

const RiivolutionSaveRedirectRecord& GetRiivolutionSaveRedirect() {
  std::call_once(g_riivolutionSaveRedirectOnce,
                 [] { FillRiivolutionSaveRedirect(RuntimeRiivolution::GetSaveRedirect(), g_riivolutionSaveRedirect); });
  return g_riivolutionSaveRedirect;
}
