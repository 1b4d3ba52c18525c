/*
 * Stores what mods register for the disc overlays: a list of root folders, one XML path and a list
 * of option choices. Registrations change them under the mod mutex, while the getters return plain
 * references without locking, so they must not be read while a registration may still run. The
 * three objects are function-local statics, built on first use, and so exist for a registration
 * made during static initialisation.
 */
#include "runtime/disc/recomp_mod_overlays.h"

#include <mutex>
#include <optional>

#include "runtime/config/runtime_config_file.h"
#include "runtime/cpu/recomp_mod.h"
#include "runtime/disc/recomp_mod_overlays_testing.h"

namespace fs = std::filesystem;

namespace RecompMod {
namespace {
std::vector<fs::path>& OverlayRoots() {
  static std::vector<fs::path> roots;
  return roots;
}
std::string& RiivolutionXmlPath() {
  static std::string path;
  return path;
}
std::vector<RiivolutionOptionSelection>& RiivolutionSelections() {
  static std::vector<RiivolutionOptionSelection> selections;
  return selections;
}
}  // namespace

void RegisterDvdOverlayRoot(std::string_view utf8Path) {
  if (utf8Path.empty()) return;
  std::lock_guard<std::mutex> lock(ModMutex());
  fs::path base;
  if (const std::optional<fs::path> executableDirectory = RuntimeConfigFile::ExecutableDirectory()) {
    base = *executableDirectory;
  } else {
    // The overload with an error code does not throw; on failure the base is an empty path.
    std::error_code ec;
    base = fs::current_path(ec);
  }
  fs::path root = RuntimeConfigFile::ResolveRelativeTo(base, utf8Path);
  // Compared after resolving, so a relative and an absolute spelling of one folder count as the
  // same root. The first registration keeps its place in the order.
  for (const fs::path& known : OverlayRoots()) {
    if (known == root) return;
  }
  OverlayRoots().push_back(std::move(root));
}

void RegisterRiivolutionXml(const char* utf8Path) {
  if (utf8Path == nullptr || utf8Path[0] == '\0') return;
  std::lock_guard<std::mutex> lock(ModMutex());
  RiivolutionXmlPath() = utf8Path;
}

void RegisterRiivolutionOption(const char* section, const char* option, uint32_t choice) {
  if (option == nullptr || option[0] == '\0') return;
  // Building a std::string from a null pointer is undefined, hence the conversion before any
  // comparison.
  const std::string sectionText = section != nullptr ? section : "";
  std::lock_guard<std::mutex> lock(ModMutex());
  for (RiivolutionOptionSelection& known : RiivolutionSelections()) {
    // The section must match exactly: a choice for the empty section and one for a named section
    // stay two records, even for the same option.
    if (known.section == sectionText && known.option == option) {
      known.choice = choice;
      return;
    }
  }
  RiivolutionSelections().push_back({sectionText, option, choice});
}

const std::vector<fs::path>& DvdOverlayRoots() { return OverlayRoots(); }
const std::string& RiivolutionXml() { return RiivolutionXmlPath(); }
const std::vector<RiivolutionOptionSelection>& RiivolutionOptionSelections() { return RiivolutionSelections(); }

void ClearDiscModListsForTesting() {
  std::lock_guard<std::mutex> lock(ModMutex());
  OverlayRoots().clear();
  RiivolutionXmlPath().clear();
  RiivolutionSelections().clear();
}
}  // namespace RecompMod
