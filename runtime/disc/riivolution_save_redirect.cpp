#include "runtime/disc/riivolution_save_redirect.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/file_commit.h"
#include "platform/file_lock.h"
#include "platform/folders.h"
#include "runtime/config/runtime_config_file.h"
#include "runtime/disc/riivo_discovery.h"

namespace fs = std::filesystem;

RiivolutionSaveRedirectRecord g_riivolutionSaveRedirect;

namespace {
std::once_flag g_riivolutionSaveRedirectOnce;
// How long a start waits for another copy of the game to finish its copy of
// the saves: a save folder takes milliseconds; one that takes longer is
// left to the copy that began it.
std::chrono::milliseconds g_copyWait = std::chrono::seconds(30);
// A record holds one path and a line break.
constexpr uintmax_t kMaxRecordBytes = 4097;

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

// What a folder holds: relative path -> bytes, none for a folder; no value
// when something in it is neither, or it cannot be read whole.
using FolderContents = std::map<fs::path, std::optional<std::string>>;
std::optional<FolderContents> ContentsOf(const fs::path& folder) {
  FolderContents contents;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, ec);
  for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    const fs::path relative = it->path().lexically_relative(folder);
    const fs::file_type type = it->symlink_status(ec).type();
    if (type == fs::file_type::directory) {
      contents[relative] = std::nullopt;
      continue;
    }
    std::optional<std::string> bytes;
    if (!ec && type == fs::file_type::regular) bytes = RiivoReadFile(it->path());
    if (!bytes) return std::nullopt;
    contents[relative] = std::move(bytes);
  }
  if (ec) return std::nullopt;
  return contents;
}

// Removes `folder`, which held folders only when it was looked at, from the
// bottom up: a folder is removed only when empty, so a save that appeared in
// it since stays (the removal then fails).
std::error_code RemoveFolders(const fs::path& folder) {
  std::error_code ec;
  const fs::file_type type = fs::symlink_status(folder, ec).type();
  if (type == fs::file_type::not_found) return {};
  if (ec) return ec;
  if (type != fs::file_type::directory) return std::make_error_code(std::errc::not_a_directory);
  std::vector<fs::path> folders;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeError;
    if (it->symlink_status(typeError).type() == fs::file_type::directory) folders.push_back(it->path());
  }
  if (ec) return ec;
  for (const fs::path& inner : folders) {
    if (const std::error_code error = RemoveFolders(inner)) return error;
  }
  fs::remove(folder, ec);
  return ec;
}

// Writes the record of a copy; a record that cannot be written is told, as
// the copy is then made again once the player deletes the copied saves.
void RecordCopy(const fs::path& record, const fs::path& previous) {
  if (const std::error_code error = platform::WriteFileAtomically(record, Utf8(previous) + "\n", true)) {
    RiivoLog("WARNING: could not write " + Utf8(record) + " (" + error.message() +
             "): saves deleted from the new folder come back from " + Utf8(previous) + " at the next start");
  }
}

// A copy whose commit to the disk failed is not recorded, lest a power cut
// keep the record and lose the copy: the next start finds the copy by its
// contents and records it then.
void SayNotCommitted(const fs::path& path, const std::error_code& error) {
  RiivoLog("WARNING: could not write " + Utf8(path) + " to the disk (" + error.message() +
           "): the copy is recorded at the next start");
}

// Whether `inner` is `outer` or lies below it (both canonical).
bool IsWithin(const fs::path& inner, const fs::path& outer) {
  return std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end()).first == outer.end();
}

// The lock file of the copy into `to`, beside it.
fs::path LockPathOf(const fs::path& to) {
  fs::path lockPath = to;
  lockPath += ".copying.lock";
  return lockPath;
}

// Takes the lock that keeps two copies of the game from copying into `to`
// at once (both would copy under one name, the one removing the other's half
// copy), waiting for the other's copy; false, with a line, when it cannot be
// taken. The caller looks again at what the other may have done meanwhile.
bool LockCopy(const fs::path& to, const std::string& what, platform::FileLock& lock) {
  const fs::path lockPath = LockPathOf(to);
  std::error_code error = platform::LockFile(lockPath, std::chrono::milliseconds(0), lock);
  if (error == std::errc::resource_unavailable_try_again) {
    RiivoLog("another copy of the game is copying " + what + ": waiting for it");
    error = platform::LockFile(lockPath, g_copyWait, lock);
  }
  if (!error) return true;
  RiivoLog("WARNING: not copying " + what + ": " +
           (error == std::errc::resource_unavailable_try_again
                ? std::string("another copy of the game is still copying the saves")
                : "could not lock " + Utf8(lockPath) + " (" + error.message() + ")"));
  return false;
}

bool Exists(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(fs::symlink_status(path, ignored));
}

// A start killed after its record but before it let go of the lock leaves
// the lock's file, and the starts after it copy nothing: the first to find
// the lock free removes the file by taking it and letting go.
void RemoveLeftLock(const fs::path& folder) {
  std::error_code ec;
  const fs::path lockPath = LockPathOf(fs::weakly_canonical(folder, ec));
  if (ec || !Exists(lockPath)) return;
  platform::FileLock lock;
  (void)platform::LockFile(lockPath, std::chrono::milliseconds(0), lock);
}

// A record names the old folder its copy came from. Another mod with the same
// save folder but another old folder finds it there and copies nothing: that
// is said, as the player may look for those saves in the new folder.
void SayWhenRecordedFromElsewhere(const fs::path& record, const fs::path& previous, const fs::path& folder) {
  std::error_code sizeError;
  if (fs::file_size(record, sizeError) > kMaxRecordBytes || sizeError) return;  // not one path: none of ours
  std::optional<std::string> named = RiivoReadFile(record);
  if (!named) return;
  while (!named->empty() && (named->back() == '\n' || named->back() == '\r')) named->pop_back();
  if (named->empty() || HoldsASave(previous) != true) return;
  const fs::path recorded = RuntimeConfigFile::PathFromUtf8(*named);
  std::error_code ec;
  if (recorded == previous || fs::equivalent(recorded, previous, ec)) return;
  RiivoLog("not copying the saves in " + Utf8(previous) + " to " + Utf8(folder) + ": it holds the saves copied from " +
           *named + " (" + Utf8(record) + " says so); the old folder is kept");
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
  if (Exists(record)) {
    SayWhenRecordedFromElsewhere(record, previous, folder);
    RemoveLeftLock(folder);
    return;
  }
  const std::string what = "the saves in " + Utf8(previous) + " to " + Utf8(folder);
  const std::optional<bool> holds = HoldsASave(folder);
  if (holds == true) {
    // A start that ended between the copy and its record left `folder` as
    // the copy: recorded now, saves the player deletes later stay deleted.
    // The old folder first: where the patch had none, nothing is read. The
    // copy reaches the disk before its record, as a copy made here does (a
    // start of an older build did not commit it).
    const std::optional<FolderContents> old = ContentsOf(previous);
    if (!old || old != ContentsOf(folder)) return;
    std::error_code ec;
    const fs::path to = fs::weakly_canonical(folder, ec);
    platform::FileLock lock;
    if (ec || !LockCopy(to, what, lock) || Exists(record)) return;
    if (const std::error_code error = platform::CommitTreeToDisk(to)) {
      SayNotCommitted(to, error);
      return;
    }
    RecordCopy(record, previous);
    return;
  }
  if (holds != false || HoldsASave(previous) != true) return;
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
  fs::create_directories(to.parent_path(), ec);
  if (ec) {
    RiivoLog("WARNING: could not copy " + what + ": " + ec.message());
    return;
  }
  // Whatever was looked at before may have changed while this waited for
  // the lock: both folders and the record are looked at again under it.
  platform::FileLock lock;
  if (!LockCopy(to, what, lock) || Exists(record) || HoldsASave(folder) != false || HoldsASave(from) != true) return;
  fs::path copying = to;
  copying += ".copying";
  fs::remove_all(copying, ec);  // what a copy broken off left
  if (!ec) fs::copy(from, copying, fs::copy_options::recursive, ec);
  // A power cut may land what the system holds in any order: the copy is on
  // the disk before its name, and its name before the record, so a cut
  // leaves the old saves to copy again or the whole copy, never a record of
  // a copy that is not there.
  if (!ec) ec = platform::CommitTreeToDisk(copying);
  // `to` held folders only: nothing of the player's goes with them.
  if (!ec) ec = RemoveFolders(to);
  if (!ec) fs::rename(copying, to, ec);
  if (ec) {
    RiivoLog("WARNING: could not copy " + what + ": " + ec.message());
    std::error_code ignored;
    fs::remove_all(copying, ignored);
    return;
  }
  if (const std::error_code error = platform::CommitPathToDisk(to.parent_path())) {
    SayNotCommitted(to.parent_path(), error);
  } else {
    RecordCopy(record, previous);
  }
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

void SetSaveCopyWaitForTesting(std::chrono::milliseconds wait) { g_copyWait = wait; }

const RiivolutionSaveRedirectRecord& GetRiivolutionSaveRedirect() {
  std::call_once(g_riivolutionSaveRedirectOnce,
                 [] { FillRiivolutionSaveRedirect(RuntimeRiivolution::GetSaveRedirect(), g_riivolutionSaveRedirect); });
  return g_riivolutionSaveRedirect;
}
