/*
 * Builds the path of a Dolphin memory card and returns it only when something exists there. The
 * user folder comes from a replaceable lookup function, then from the Documents folder if the
 * lookup answers with empty text. An empty result at either stage travels on as an empty path,
 * after an error log.
 */
#include "easel/card/dolphin_card_path.h"

#include "easel/log.h"
#include "easel/system/system_info.h"
#include "platform/folders.h"

#include <fmt/format.h>

#include <optional>
#include <system_error>

namespace easel::card {

namespace {

const Module Log{"easel::card"};

std::string noUserFolderSetting() { return {}; }

DolphinUserFolderLookup g_userFolderLookup = &noUserFolderSetting;

// Dolphin's user folder as UTF-8 text; empty when none can be named.
std::string dolphinUserFolder() {
  std::string folder = g_userFolderLookup();
  if (!folder.empty()) {
    return folder;
  }
  const std::optional<std::filesystem::path> documents = platform::DocumentsFolder(false);
  if (!documents || documents->empty()) {
    return {};
  }
  return (*documents / "Dolphin Emulator").string();
}

}  // namespace

void setDolphinUserFolderLookup(DolphinUserFolderLookup lookup) {
  // Null is swapped for the default, so the pointer can be called without a check.
  g_userFolderLookup = lookup != nullptr ? lookup : &noUserFolderSetting;
}

std::filesystem::path ResolveDolphinCardPath(int32_t slot, const char* region, bool folderForm) {
  const std::string userFolder = dolphinUserFolder();
  if (userFolder.empty()) {
    Log.error("Unable to find Dolphin Emulator user directory!");
    return {};
  }
  const char letter = slot == 0 ? 'A' : 'B';
  const char* regionText = region != nullptr ? region : "";
  // Slot 1 with "EUR" and folderForm false gives "<user>/GC/MemoryCardB.EUR.raw".
  const std::string text = folderForm ? fmt::format("{}/GC/{}/Card {}", userFolder, regionText, letter)
                                      : fmt::format("{}/GC/MemoryCard{}.{}.raw", userFolder, letter, regionText);
  std::filesystem::path path = fs_path_from_string(text);
  std::error_code error;
  // With the error_code overload a failed query doesn't throw; it counts as no card.
  if (std::filesystem::exists(path, error)) {
    return path;
  }
  Log.error("Unable to find Dolphin Card file! Search Path: {}", text);
  return {};
}

}  // namespace easel::card
