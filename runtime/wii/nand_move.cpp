// NANDMove_HLE: a file or folder moved into another folder under its own
// name, by one rename on one volume and by copy, publish and remove across
// volumes, never replacing an entry at the target.
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <system_error>

#include "platform/file_move.h"
#include "platform/process.h"
#include "runtime/wii/nand_replacements.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kTag = "NANDMove";
// Upper bound on the names tried for one move, so a folder full of leftovers ends in a logged
// failure and not in an endless loop.
constexpr int kStagingAttempts = 128;

// Holds the state shared by all moves. It has the same name as the function below, which works
// because a name before :: is looked up only among types and namespaces.
struct NANDMove_HLE {
  static inline std::mutex moveMutex;
  static inline std::atomic<uint64_t> moveSequence{0};
};

// Recursive; a failure is logged and the move goes on.
void RemoveStaging(const fs::path& staging) {
  std::error_code error;
  fs::remove_all(staging, error);
  if (error) {
    LogNandError(kTag, "failed to clean up temporary directory '%s': %s", HostPathText(staging).c_str(),
                 error.message().c_str());
  }
}

// A new, empty staging folder inside `destinationDir`, or empty (logged).
fs::path ClaimStaging(const fs::path& destinationDir) {
  // The sequence number keeps moves in this process apart and the process id keeps running
  // processes apart. The attempt number steps past folders that are already there.
  const uint64_t sequence = NANDMove_HLE::moveSequence.fetch_add(1);
  for (int attempt = 0; attempt < kStagingAttempts; ++attempt) {
    // Staging lies inside the destination folder so that the finished copy is on the target's
    // volume and can be published by a link or a rename.
    const fs::path staging = destinationDir / (".nandmove-" + std::to_string(platform::ProcessId()) + "-" +
                                               std::to_string(sequence) + "-" + std::to_string(attempt));
    std::error_code error;
    // True only when this call made the folder, so creating it is also the claim; no separate
    // check for existence is needed.
    if (fs::create_directory(staging, error)) return staging;
    if (!error) continue;  // the name exists
    if (error == std::errc::file_exists) continue;
    LogNandError(kTag, "failed to claim temporary directory '%s': %s", HostPathText(staging).c_str(),
                 error.message().c_str());
    return {};
  }
  LogNandError(kTag, "could not claim a unique temporary directory");
  return {};
}

}  // namespace

// Gives the staged copy its final name without replacing an entry there, trying the strictest way
// first. An occupied name ends the attempts with file_exists; other errors lead on to the next
// way.
std::error_code PublishNoReplace(const fs::path& staged, const fs::path& target, bool isDirectory) {
  std::error_code error;
  if (!isDirectory) {
    // A hard link fails if the name is taken, with no gap between check and creation. The staged
    // name remains as a second link to the same file until the caller removes the staging folder.
    fs::create_hard_link(staged, target, error);
    if (!error || error == std::errc::file_exists) return error;
  }
  error = platform::MoveFileWriteThrough(staged, target, platform::MoveTarget::kKeepExisting);
  if (!error || error == std::errc::file_exists) return error;
  std::error_code query;
  // Looks at the entry itself, so even a dangling link counts as occupying the name. Plain rename,
  // which could replace a file, is reached only when the target was found missing.
  const fs::file_status status = fs::symlink_status(target, query);
  if (status.type() != fs::file_type::not_found && !query) return std::make_error_code(std::errc::file_exists);
  if (query && query != std::errc::no_such_file_or_directory) return query;
  fs::rename(staged, target, error);
  return error;
}

// Copies into staging first, so a half-made copy never appears under the target name. The source
// is removed only after the publish; until then, a failure costs no more than the staging folder.
int32_t NandMoveAcrossVolumes(const fs::path& source, const fs::path& destinationDir, const fs::path& target) {
  const fs::path staging = ClaimStaging(destinationDir);
  if (staging.empty()) return kNandResultHostIo;
  const bool isDirectory = IsDirectory(source);
  const fs::path staged = staging / source.filename();
  std::error_code error;
  if (isDirectory) {
    // Links inside the folder move as links, as a rename would move them: a
    // link followed here would bring a file from outside the NAND in as an
    // ordinary one. The NAND paths refuse to go through them either way.
    fs::copy(source, staged, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
  } else {
    fs::copy_file(source, staged, error);
  }
  if (error) {
    LogNandError(kTag, "cross-mount copy failed: %s", error.message().c_str());
    RemoveStaging(staging);
    return kNandResultHostIo;
  }
  error = PublishNoReplace(staged, target, isDirectory);
  if (error) {
    LogNandError(kTag, "failed to publish cross-mount copy: %s", error.message().c_str());
    RemoveStaging(staging);
    return kNandResultHostIo;
  }
  RemoveStaging(staging);
  fs::remove_all(source, error);
  if (error) {
    LogNandError(kTag, "copy succeeded but source removal failed: %s", error.message().c_str());
    // A failed recursive removal may already have deleted part of the source, so the published
    // copy may be the only complete one and is kept. For a single file the source is still there,
    // and removing the target restores the state before the move.
    if (isDirectory) {
      LogNandWarning(kTag, "preserving published directory copy after partial source removal");
    } else {
      std::error_code rollback;
      fs::remove(target, rollback);
      if (rollback) {
        LogNandError(kTag, "failed to roll back destination '%s': %s", HostPathText(target).c_str(),
                     rollback.message().c_str());
      }
    }
    return kNandResultHostIo;
  }
  LogNandWarning(kTag, "used copy/remove fallback across mounts");
  return kNandResultOk;
}

int32_t NANDMove_HLE(uint32_t path, uint32_t destinationDir) {
  // Held for the whole move, so two guest moves cannot both find the same target free and then
  // both rename onto it.
  std::lock_guard lock(NANDMove_HLE::moveMutex);
  const std::optional<std::string> from = NandGuest::ReadPath(path);
  const std::optional<std::string> into = NandGuest::ReadPath(destinationDir);
  if (!from || !into) return kNandResultInvalid;
  const fs::path source = TranslateNandPath(from->c_str());
  const fs::path directory = TranslateNandPath(into->c_str());
  // Moving the NAND root would take the whole tree away from under every later path.
  if (source.empty() || directory.empty() || IsNandRootPath(source)) return kNandResultInvalid;
  const fs::path name = source.filename();
  if (name.empty()) return kNandResultInvalid;
  const fs::path target = directory / name;
  if (!PathExists(source) || !IsDirectory(directory)) return kNandResultNotFound;
  // Must come before the rename, which replaces an existing file without an error.
  if (PathExists(target)) return kNandResultExists;

  std::error_code error;
  fs::rename(source, target, error);
  if (!error) return kNandResultOk;
  // Only a move between volumes is worth a copy; other errors, such as missing rights, are
  // reported as they are.
  if (error != std::errc::cross_device_link) {
    LogNandError(kTag, "FAILED error=%d message='%s'", error.value(), error.message().c_str());
    return kNandResultHostIo;
  }
  return NandMoveAcrossVolumes(source, directory, target);
}
