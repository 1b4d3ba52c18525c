#include "platform/folder_picker.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/unix/spawn_pipe.h"

namespace platform {
namespace {
std::atomic<FolderPicker> g_picker{nullptr};

// A path longer than this is not a folder the chooser could have returned.
constexpr size_t kOutputLimit = 64 * 1024;

using Outcome = FolderChoice::Outcome;

FolderChoice Failed(const std::string& chooser, const std::string& why) {
  FolderChoice choice;
  choice.outcome = Outcome::kFailed;
  choice.problem = "The folder chooser (" + chooser + ") failed: " + why + ".";
  return choice;
}

// Runs one chooser with its standard output on a pipe. kUnavailable only when
// the program could not be started at all, so that the next one is tried; a
// chooser that started and failed is an answer (no folder).
FolderChoice RunChooser(const std::vector<std::string>& arguments, int& startError) {
  const std::string& name = arguments.front();
  startError = 0;
  const unix_detail::SpawnedWithPipe started = unix_detail::SpawnWithOutputPipe(arguments, false);
  if (started.pipeError != 0) {
    return Failed(name, std::string("no pipe for its answer: ") + std::strerror(started.pipeError));
  }
  if (started.spawnError != 0) {
    const int error = started.spawnError;
    if (error == ENOENT || error == EACCES || error == ENOEXEC) {
      startError = error;
      FolderChoice choice;
      choice.outcome = Outcome::kUnavailable;
      return choice;
    }
    return Failed(name, std::string("it could not be started: ") + std::strerror(error));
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
  if (waited != started.child) return Failed(name, "its end could not be awaited");
  if (WIFSIGNALED(status)) return Failed(name, "it was ended by signal " + std::to_string(WTERMSIG(status)));
  if (!WIFEXITED(status)) return Failed(name, "it ended abnormally");
  // Both choosers answer Cancel and a closed window with exit status 1.
  if (WEXITSTATUS(status) == 1) return FolderChoice{};
  if (WEXITSTATUS(status) != 0) return Failed(name, "exit status " + std::to_string(WEXITSTATUS(status)));
  if (tooLong) return Failed(name, "its answer was longer than any folder path");

  if (!output.empty() && output.back() == '\n') output.pop_back();
  // One folder is one line; anything else is not an answer we understand.
  if (output.empty()) return Failed(name, "it answered no folder");
  if (output.find('\n') != std::string::npos || output.find('\0') != std::string::npos) {
    return Failed(name, "its answer was not one folder path");
  }
  FolderChoice choice;
  choice.outcome = Outcome::kChosen;
  choice.folder = std::filesystem::path(std::move(output));
  return choice;
}

FolderChoice PickWithDesktopChooser(std::string_view title) {
  const std::string titleText(title);
  const std::vector<std::vector<std::string>> choosers = {
      {"zenity", "--file-selection", "--directory", "--title=" + titleText},
      {"kdialog", "--title", titleText, "--getexistingdirectory"},
  };
  std::string tried;
  for (const std::vector<std::string>& chooser : choosers) {
    int startError = 0;
    FolderChoice choice = RunChooser(chooser, startError);
    if (choice.outcome == Outcome::kFailed) {
      std::fprintf(stderr, "[runtime] %s\n", choice.problem.c_str());
      std::fflush(stderr);
    }
    if (choice.outcome != Outcome::kUnavailable) return choice;
    tried += (tried.empty() ? "" : ", ") + chooser.front() + ": " + std::strerror(startError);
  }
  std::fprintf(stderr, "[runtime] folder chooser unavailable: neither zenity nor kdialog could be started (%s)\n",
               tried.c_str());
  std::fflush(stderr);
  FolderChoice choice;
  choice.outcome = Outcome::kUnavailable;
  choice.problem = "No folder chooser could be started here: neither zenity nor kdialog is installed.";
  return choice;
}
}  // namespace

FolderChoice PickFolder(std::string_view title) {
  if (FolderPicker picker = g_picker.load()) return picker(title);
  try {
    return PickWithDesktopChooser(title);
  } catch (...) {
    return Failed("zenity or kdialog", "an unexpected error while asking");
  }
}

FolderPicker SetFolderPicker(FolderPicker picker) { return g_picker.exchange(picker); }
}  // namespace platform
