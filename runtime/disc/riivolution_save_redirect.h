// The NAND side's copy of the Riivolution savegame redirect.
//
// Stand-in until the Wii services' NAND path translation exists: that code
// will own this record and its once-flag and read the redirect through
// GetRiivolutionSaveRedirect; until then the record lives here, and this game,
// which never uses NAND, leaves it unread.
#pragma once

#include <filesystem>
#include <optional>

#include "runtime/disc/runtime_riivolution.h"

struct RiivolutionSaveRedirectRecord {
  bool present = false;
  bool clone = false;
  std::filesystem::path path;
};

// The NAND side's record (stand-in); absent until GetRiivolutionSaveRedirect
// finds a redirect.
extern RiivolutionSaveRedirectRecord g_riivolutionSaveRedirect;

// Once per process: runs the overlay discovery if it has not run, copies its
// redirect into g_riivolutionSaveRedirect and creates the redirect's folder
// with its parents (a failure is ignored). Returns the record.
const RiivolutionSaveRedirectRecord& GetRiivolutionSaveRedirect();

// The copy step on its own: fills `record` from `redirect` and creates the
// folder; without a redirect the record is left as it is.
void FillRiivolutionSaveRedirect(const std::optional<RuntimeRiivolution::SaveRedirect>& redirect,
                                 RiivolutionSaveRedirectRecord& record);
