// Taking over the button, d-pad and trigger settings of a GameCube pad
// configured in the Dolphin emulator. Dolphin's entries are controller
// expressions over its names of SDL inputs, which the bindings' resolver
// reads, so they are stored unchanged. Stick axes are not imported: they
// keep the port's mapping.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/folders.h"
#include "runtime/config/runtime_config_file.h"
#include "runtime/input/input_bindings.h"
#include "runtime/input/input_expr.h"

namespace InputBindings {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kProfileFile = "GCPadNew.ini";
// Dolphin's folder in the user's configuration folder on Linux.
constexpr std::string_view kDolphinConfigFolder = "dolphin-emu";

// $XDG_CONFIG_HOME when it names an absolute folder, else ~/.config.
std::optional<fs::path> UserConfigFolder() {
  if (const char* configHome = std::getenv("XDG_CONFIG_HOME"); configHome != nullptr && configHome[0] == '/') {
    return fs::path(configHome);
  }
  if (const std::optional<fs::path> home = platform::HomeFolder()) return *home / ".config";
  return std::nullopt;
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

std::string DefaultDolphinConfigPath() {
  if (const std::optional<fs::path> configFolder = UserConfigFolder()) {
    const fs::path profile = *configFolder / kDolphinConfigFolder / kProfileFile;
    std::error_code ec;
    // A failure to look counts as nothing there.
    if (fs::exists(profile, ec) && !ec) return RuntimeConfigFile::PathToUtf8(profile);
  }
  if (const std::optional<fs::path> executableFolder = RuntimeConfigFile::ExecutableDirectory()) {
    return RuntimeConfigFile::PathToUtf8(*executableFolder / kProfileFile);
  }
  return std::string(kProfileFile);
}

int ImportDolphinConfig(const std::string& path, int pad, uint32_t port, std::string& summary, std::string& error) {
  InputExpr::ProfileEntries entries;
  std::string device;
  if (!InputExpr::ReadDolphinConfig(RuntimeConfigFile::PathFromUtf8(path), pad, entries, device, error)) return -1;

  int imported = 0;
  size_t skipped = 0;
  for (const auto& [key, value] : entries) {
    uint32_t control = 0;
    while (control < kControlCount && key != kControls[control].dolphinName) ++control;
    if (control < kControlCount) {
      std::string setError;
      if (SetExpression(port, control, value, setError)) {
        ++imported;
      } else {
        ++skipped;
        std::fprintf(stderr, "[runtime-config] import %s: %s\n", key.c_str(), setError.c_str());
      }
    } else if (StartsWith(key, "Main Stick/") || StartsWith(key, "C-Stick/")) {
      ++skipped;
    }
  }

  summary = "Imported " + std::to_string(imported) + " controls";
  if (!device.empty()) summary += " from " + device;
  if (skipped != 0) {
    summary +=
        "; skipped " + std::to_string(skipped) + " (stick axes and unsupported inputs keep their existing mapping)";
  }
  return imported;
}

}  // namespace InputBindings
