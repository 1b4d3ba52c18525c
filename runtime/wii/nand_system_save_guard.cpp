/*
 * Decides whether a read open of the system save may go ahead by looking at the bytes in the file,
 * not just at its presence. InspectFile sorts a path into one of four states, CheckRead weighs the
 * state of the save against that of its shadow, and NandCheckSystemSaveRead turns the verdict into
 * a log line and a result code. Nothing is remembered between calls, so each check reads the files
 * afresh.
 */
#include "runtime/wii/nand_system_save_guard.h"

#include <fstream>
#include <string>
#include <system_error>

#include "runtime/wii/nand_file_system.h"

namespace fs = std::filesystem;

namespace {
constexpr const char* kSaveName = "vrsys.dat";
constexpr const char* kSaveShadowName = "vrsys.dat.nandsafe.tmp";
constexpr size_t kChunk = 4096;
}  // namespace

namespace RuntimeNandSave {

FileState InspectFile(const fs::path& path) {
  std::error_code error;
  // The entry itself is queried first, without following a link. A link whose target is gone
  // therefore counts as uninspectable, not as missing. An absent entry can show up as an error
  // code or as the type not_found, so both are handled.
  const fs::file_status entry = fs::symlink_status(path, error);
  if (error) {
    return error == std::errc::no_such_file_or_directory ? FileState::kMissing : FileState::kUninspectable;
  }
  if (entry.type() == fs::file_type::not_found) return FileState::kMissing;
  const fs::file_status target = fs::status(path, error);
  if (error || target.type() != fs::file_type::regular) return FileState::kUninspectable;

  std::ifstream in(path, std::ios::binary);
  if (!in) return FileState::kUninspectable;
  char chunk[kChunk];
  while (true) {
    in.read(chunk, kChunk);
    const std::streamsize count = in.gcount();
    // The bytes are scanned before the stream state is tested, because the last read is usually
    // short. A file of 5000 zero bytes gives 4096, then 904 together with end of file, and only
    // then counts as blank.
    for (std::streamsize i = 0; i < count; ++i) {
      if (chunk[i] != 0) return FileState::kHoldsData;
    }
    // A short read at the end sets both the fail and the end-of-file bit, so a fail bit counts as
    // an error only without the other.
    if (in.bad() || (in.fail() && !in.eof())) return FileState::kUninspectable;
    if (in.eof()) return FileState::kBlank;
  }
}

ReadVerdict CheckRead(const fs::path& path, uint32_t accessMode) {
  const std::string name = path.filename().string();
  if (accessMode != 1 || (name != kSaveName && name != kSaveShadowName)) return ReadVerdict::kGoAhead;
  const FileState state = InspectFile(path);
  if (state == FileState::kHoldsData) return ReadVerdict::kGoAhead;
  if (state == FileState::kUninspectable) return ReadVerdict::kUninspectable;
  // A missing save may go ahead, which leaves the open itself to report that the file is not
  // there.
  const ReadVerdict verdict = state == FileState::kBlank ? ReadVerdict::kBlank : ReadVerdict::kGoAhead;
  // Only the save itself has a shadow worth looking at.
  if (name != kSaveName) return verdict;
  // Reached only when the save is missing or blank. A blank save with an all-zero shadow stays
  // kBlank; one non-zero byte in the shadow makes it kShadowHoldsData.
  const FileState shadow = InspectFile(SafeTempPathFor(path));
  if (shadow == FileState::kHoldsData) return ReadVerdict::kShadowHoldsData;
  if (shadow == FileState::kUninspectable) return ReadVerdict::kUninspectable;
  return verdict;
}

}  // namespace RuntimeNandSave

std::optional<int32_t> NandCheckSystemSaveRead(const char* tag, const fs::path& hostPath, uint32_t accessMode,
                                               bool iosCodes) {
  using RuntimeNandSave::ReadVerdict;
  const std::string text = HostPathText(hostPath);
  switch (RuntimeNandSave::CheckRead(hostPath, accessMode)) {
    case ReadVerdict::kGoAhead:
      return std::nullopt;
    case ReadVerdict::kBlank:
      LogNandWarning(tag, "treating empty or zero-filled system save '%s' as missing", text.c_str());
      return iosCodes ? -106 : -12;
    case ReadVerdict::kUninspectable:
      LogNandError(tag, "could not inspect system save '%s' or its write shadow; leaving data untouched",
                   text.c_str());
      return iosCodes ? -114 : -64;
    case ReadVerdict::kShadowHoldsData:
      LogNandError(tag,
                   "system save '%s' is missing or blank but its .nandsafe.tmp contains data; back up both files "
                   "before attempting recovery",
                   text.c_str());
      return iosCodes ? -114 : -64;
  }
  return std::nullopt;
}
