/*
 * Names, creates and remembers the folder that holds this run's logs. The first request joins a
 * product prefix, the clock and the process id into a name, clears old entries out of "Logs" and
 * then creates the folder. Later requests get the remembered path. One mutex covers the whole
 * first request, so two threads that ask at once still share one folder.
 */
#include "runtime/app/run_log_directory.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "platform/process.h"
#include "runtime/config/runtime_config_file.h"
#include "runtime/os/runtime_product.h"

namespace fs = std::filesystem;

namespace {
constexpr auto kKeepRunsFor = std::chrono::seconds(345600);  // four days

std::mutex g_runLogMutex;
std::optional<fs::path> g_runLogDirectory;  // made at the first need

fs::path MakeRunLogDirectory() {
  const fs::path logs = RuntimeConfigFile::ApplicationDataDirectory() / "Logs";
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string_view prefix = RunLogPrefix(RuntimeProduct::Active().kind);
  return CreateRunLogDirectory(logs, RunLogFolderName(prefix, seconds, platform::ProcessId()));
}
}  // namespace

std::string_view RunLogPrefix(uint32_t productKind) { return productKind == 1 ? "rustwheel" : "base"; }

std::string RunLogFolderName(std::string_view prefix, int64_t secondsSinceEpoch, uint32_t processId) {
  // "base", 1700000000 and 42 give "base_1700000000_pid42"; the process id keeps two runs begun in
  // the same second apart.
  return std::string(prefix) + "_" + std::to_string(secondsSinceEpoch) + "_pid" + std::to_string(processId);
}

void RemoveOldRunLogs(const fs::path& logs, fs::file_time_type now) {
  std::error_code ec;
  fs::directory_iterator it(logs, ec);
  // The error-code forms do not throw: a folder that cannot be opened or read further just ends
  // the loop.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code timeError;
    const auto written = it->last_write_time(timeError);
    // An entry exactly 345600 seconds old stays and one a second older goes. A date in the future
    // gives a negative age, so that entry stays too.
    if (timeError || now - written <= kKeepRunsFor) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

fs::path CreateRunLogDirectory(const fs::path& logs, const std::string& name) {
  std::error_code ignored;
  fs::create_directories(logs, ignored);
  RemoveOldRunLogs(logs, fs::file_time_type::clock::now());
  const fs::path dir = logs / name;
  fs::create_directories(dir, ignored);
  return dir;
}

fs::path GetRunLogDirectory() {
  std::lock_guard lock(g_runLogMutex);
  if (!g_runLogDirectory) g_runLogDirectory = MakeRunLogDirectory();
  return *g_runLogDirectory;
}

void ForgetRunLogDirectoryForTesting() {
  std::lock_guard lock(g_runLogMutex);
  g_runLogDirectory.reset();
}
