// The guard in front of every read open of one title's system save,
// "vrsys.dat", which is written through a shadow: a blank save is reported
// to the title as missing, and a save whose shadow still holds data is never
// read as empty. The guard never changes, moves or removes a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace RuntimeNandSave {

enum class FileState : int { kMissing = 0, kBlank = 1, kHoldsData = 2, kUninspectable = 3 };
enum class ReadVerdict : int { kGoAhead = 0, kBlank = 1, kUninspectable = 2, kShadowHoldsData = 3 };

// Missing; blank (empty or all zero bytes); holding at least one non-zero
// byte; or not inspectable (not a regular file, unreadable, a query error).
FileState InspectFile(const std::filesystem::path& path);
// The verdict on a read open (access mode 1) of the save or of its shadow;
// kGoAhead for every other name or mode, without inspecting anything.
ReadVerdict CheckRead(const std::filesystem::path& path, uint32_t accessMode);

}  // namespace RuntimeNandSave

// Runs the guard for an open: nothing when the open may go ahead, else the
// code the open returns (with its message, tagged `tag`). IOS codes: -106
// for a blank save, -114 otherwise; NAND codes: -12 and -64.
std::optional<int32_t> NandCheckSystemSaveRead(const char* tag, const std::filesystem::path& hostPath,
                                               uint32_t accessMode, bool iosCodes);
