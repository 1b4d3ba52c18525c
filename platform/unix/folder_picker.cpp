#include "platform/folder_picker.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/unix/spawn_pipe.h"

namespace platform {
namespace {
std::atomic<FolderPicker> g_picker{nullptr};

// A path longer than this is not a folder the chooser could have returned.
constexpr size_t kOutputLimit = 64 * 1024;

enum class Outcome { kNotInstalled, kAnswered };

// Runs one chooser with its standard output on a pipe. kNotInstalled only when
// the program could not be started at all, so that the next one is tried; a
// chooser that started and failed is an answer (no folder).
Outcome RunChooser(const std::vector<std::string>& arguments, std::string& chosen) {
  chosen.clear();
  const unix_detail::SpawnedWithPipe started = unix_detail::SpawnWithOutputPipe(arguments, false);
  if (started.pipeError != 0) return Outcome::kAnswered;
  if (started.spawnError != 0) {
    const int error = started.spawnError;
    return error == ENOENT || error == EACCES || error == ENOEXEC ? Outcome::kNotInstalled : Outcome::kAnswered;
  }

  std::string output;
  bool tooLong = false;
  std::array<char, 4096> buffer;
  for (;;) {
    const ssize_t got = ::read(started.readEnd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    // Keep draining so the chooser never blocks on a full pipe.
    if (output.size() + static_cast<size_t>(got) > kOutputLimit) tooLong = true;
    if (!tooLong) output.append(buffer.data(), static_cast<size_t>(got));
  }
  ::close(started.readEnd);

  int status = 0;
  pid_t waited = 0;
  do {
    waited = ::waitpid(started.child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited != started.child || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || tooLong) return Outcome::kAnswered;

  if (!output.empty() && output.back() == '\n') output.pop_back();
  // One folder is one line; anything else is not an answer we understand.
  if (output.find('\n') != std::string::npos || output.find('\0') != std::string::npos) return Outcome::kAnswered;
  chosen = std::move(output);
  return Outcome::kAnswered;
}

std::filesystem::path PickWithDesktopChooser(std::string_view title) {
  const std::string titleText(title);
  const std::vector<std::vector<std::string>> choosers = {
      {"zenity", "--file-selection", "--directory", "--title=" + titleText},
      {"kdialog", "--title", titleText, "--getexistingdirectory"},
  };
  for (const std::vector<std::string>& chooser : choosers) {
    std::string chosen;
    if (RunChooser(chooser, chosen) == Outcome::kNotInstalled) continue;
    return std::filesystem::path(chosen);
  }
  return {};
}
}  // namespace

std::filesystem::path PickFolder(std::string_view title) {
  if (FolderPicker picker = g_picker.load()) return picker(title);
  try {
    return PickWithDesktopChooser(title);
  } catch (...) {
    return {};
  }
}

FolderPicker SetFolderPicker(FolderPicker picker) { return g_picker.exchange(picker); }
}  // namespace platform
