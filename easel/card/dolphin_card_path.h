// Where the Dolphin emulator keeps a slot's memory card, for players who want
// to share its saves. Nothing in the program calls this; the card layer keeps
// it for CARDDetectDolphin.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace easel::card {

// The card of `slot` (0 slot A, else slot B) for `region` ("USA", "EUR",
// "JAP") under Dolphin's user folder: the folder "<user>/GC/<region>/Card A"
// when `folderForm`, else the image "<user>/GC/MemoryCardA.<region>.raw".
// The empty path (after an error log) when there is no user folder or no
// card there.
std::filesystem::path ResolveDolphinCardPath(int32_t slot, const char* region, bool folderForm);

// Dolphin's own setting of its user folder (UTF-8), empty when unset. The
// Windows program reads it from the registry; there is no such store here,
// so the default lookup answers nothing and the Documents folder is used.
using DolphinUserFolderLookup = std::string (*)();
// Null puts back the default.
void setDolphinUserFolderLookup(DolphinUserFolderLookup lookup);

}  // namespace easel::card
