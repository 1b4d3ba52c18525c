#include "runtime/disc/riivolution_save_redirect.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "platform/folders.h"
#include "runtime/config/runtime_config_file.h"
#include "runtime/disc/riivo_discovery.h"

namespace fs = std::filesystem;

RiivolutionSaveRedirectRecord g_riivolutionSaveRedirect;

namespace {
std::once_flag g_riivolutionSaveRedirectOnce;

std::string Utf8(const fs::path& path) { return RuntimeConfigFile::PathToUtf8(path); }

// Whether anything but folders lies below `folder`: none when it does not
// exist; unknown (nullopt) when it is not a folder or cannot be listed.
std::optional<bool> HoldsASave(const fs::path& folder) {
  std::error_code ec;
  const fs::file_status status = fs::status(folder, ec);
  if (status.type() == fs::file_type::not_found) return false;
  if (ec || !fs::is_directory(status)) return std::nullopt;
  fs::recursive_directory_iterator it(folder, ec);
  for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code typeError;
    if (it->symlink_status(typeError).type() != fs::file_type::directory) return true;
  }
  if (ec) return std::nullopt;
  return false;
}

// Whether `inner` is `outer` or lies below it (both canonical).
bool IsWithin(const fs::path& inner, const fs::path& outer) {
  return std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end()).first == outer.end();
}

// A rooted patch's saves went, before its root applied to them, to the
// folder `previous`: when `folder` holds no save and `previous` does, the
// saves are copied over once. The copy is made under a temporary name and
// then renamed, so a copy broken off leaves nothing that stops the next try;
// `previous` is never changed. A file beside `folder`, outside what the game
// reads, records the copy and names `previous`: saves the player deletes from
// `folder` later do not come back from the old folder.
void AdoptPreviousSaves(const fs::path& previous, const fs::path& folder) {
  fs::path record = folder;
  record += ".copied";
  std::error_code recordError;
  if (fs::exists(fs::symlink_status(record, recordError))) return;
  if (HoldsASave(folder) != false || HoldsASave(previous) != true) return;
  const std::string what = "the saves in " + Utf8(previous) + " to " + Utf8(folder);
  std::error_code ec;
  const fs::path from = fs::weakly_canonical(previous, ec);
  const fs::path to = ec ? fs::path() : fs::weakly_canonical(folder, ec);
  if (ec) {
    RiivoLog("WARNING: could not copy " + what + ": " + ec.message());
    return;
  }
  if (IsWithin(from, to) || IsWithin(to, from)) {
    RiivoLog("WARNING: not copying " + what + ": one folder holds the other");
    return;
  }
  fs::path copying = to;
  copying += ".copying";
  fs::remove_all(copying, ec);  // what a copy broken off left
  if (!ec) fs::create_directories(to.parent_path(), ec);
  if (!ec) fs::copy(from, copying, fs::copy_options::recursive, ec);
  // `to` holds folders only: nothing of the player's goes with them.
  if (!ec) fs::remove_all(to, ec);
  if (!ec) fs::rename(copying, to, ec);
  if (ec) {
    RiivoLog("WARNING: could not copy " + what + ": " + ec.message());
    std::error_code ignored;
    fs::remove_all(copying, ignored);
    return;
  }
  // Without the record the copy stands; only a later deletion is undone.
  (void)platform::WriteFileAtomically(record, Utf8(previous) + "\n", true);
  RiivoLog("copied " + what + " (the old folder is kept)");
}
}  // namespace

void FillRiivolutionSaveRedirect(const std::optional<RuntimeRiivolution::SaveRedirect>& redirect,
                                 RiivolutionSaveRedirectRecord& record) {
  if (!redirect) return;
  record.present = true;
  record.clone = redirect->clone;
  record.path = redirect->path;
  if (!record.path.empty()) {
    if (!redirect->previousPath.empty()) AdoptPreviousSaves(redirect->previousPath, record.path);
    std::error_code ignored;
    std::filesystem::create_directories(record.path, ignored);
  }
}

const RiivolutionSaveRedirectRecord& GetRiivolutionSaveRedirect() {
  std::call_once(g_riivolutionSaveRedirectOnce,
                 [] { FillRiivolutionSaveRedirect(RuntimeRiivolution::GetSaveRedirect(), g_riivolutionSaveRedirect); });
  return g_riivolutionSaveRedirect;
}
