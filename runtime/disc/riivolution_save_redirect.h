// The NAND side's copy of the Riivolution savegame redirect.
//
// The NAND path translation (runtime/wii/nand_file_system.h) reads it through
// GetRiivolutionSaveRedirect; this game, which never uses NAND, leaves it
// unread.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "runtime/disc/runtime_riivolution.h"

struct RiivolutionSaveRedirectRecord {
  bool present = false;
  bool clone = false;
  std::filesystem::path path;
};

// The NAND side's record; absent until GetRiivolutionSaveRedirect
// finds a redirect.
extern RiivolutionSaveRedirectRecord g_riivolutionSaveRedirect;

// Once per process: runs the overlay discovery if it has not run, copies its
// redirect into g_riivolutionSaveRedirect and creates the redirect's folder
// with its parents (a failure is ignored), as FillRiivolutionSaveRedirect
// does. Returns the record.
const RiivolutionSaveRedirectRecord& GetRiivolutionSaveRedirect();

// The copy step on its own: fills `record` from `redirect` and creates the
// folder; without a redirect the record is left as it is. When the redirect
// names the folder its patch's saves went to before and the new folder holds
// no save (folders only, or none) while that one does, that folder is copied
// over first, with a line naming both; it is never changed. The copy is made
// once: "<folder>.copied", which names the old folder, records it; a record
// naming another old folder, while this one holds saves, is said in a line.
// Two copies of the game starting at once take turns through the lock file
// "<folder>.copying.lock" (removed afterwards): the second waits for the
// first's copy, up to 30 s, and then finds it made.
void FillRiivolutionSaveRedirect(const std::optional<RuntimeRiivolution::SaveRedirect>& redirect,
                                 RiivolutionSaveRedirectRecord& record);

// For tests: how long a start waits for another copy of the game's copy of
// the saves (30 s).
void SetSaveCopyWaitForTesting(std::chrono::milliseconds wait);
