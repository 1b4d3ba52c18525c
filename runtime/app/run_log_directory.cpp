#include "runtime/app/run_log_directory.h"

#include <chrono>
#include <string>

#include "platform/process.h"
#include "runtime/config/runtime_config_file.h"

namespace {
namespace fs = std::filesystem;

constexpr auto kKeepRunsFor = std::chrono::seconds(345600);  // four days

void RemoveOldRuns(const fs::path& logs) {
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  fs::directory_iterator it(logs, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code timeError;
    const auto written = it->last_write_time(timeError);
    if (timeError || now - written <= kKeepRunsFor) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

fs::path MakeRunLogDirectory() {
  const fs::path logs = RuntimeConfigFile::ApplicationDataDirectory() / "Logs";
  std::error_code ignored;
  fs::create_directories(logs, ignored);
  // Clean first: the new folder must never count as an old one.
  RemoveOldRuns(logs);
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const fs::path dir = logs / ("base_" + std::to_string(seconds) + "_pid" + std::to_string(platform::ProcessId()));
  fs::create_directories(dir, ignored);
  return dir;
}
}  // namespace

fs::path GetRunLogDirectory() {
  static const fs::path dir = MakeRunLogDirectory();
  return dir;
}
