// The disc's part of the mod interface: overlay roots, one Riivolution XML and
// option selections that mods register for the overlay discovery. Kept under
// the mod interface's one mutex (RecompMod::ModMutex); read without it by the
// discovery, which runs once, after start-up registered everything.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace RecompMod {
struct RiivolutionOptionSelection {
  std::string section;  // empty: any section
  std::string option;   // an option id or name
  uint32_t choice;      // 1-based; 0 switches the option off
};

// An empty text is ignored. A relative path is resolved against the
// executable's folder (else the working directory) and made lexically normal;
// a path already listed is not added again.
void RegisterDvdOverlayRoot(std::string_view utf8Path);
// A null or empty text is ignored; otherwise it replaces the stored one. The
// text names an XML file relative to each overlay root.
void RegisterRiivolutionXml(const char* utf8Path);
// A null or empty option is ignored and a null section counts as empty. A
// second call for the same section and option replaces the choice.
void RegisterRiivolutionOption(const char* section, const char* option, uint32_t choice);

// The lists in registration order.
const std::vector<std::filesystem::path>& DvdOverlayRoots();
const std::string& RiivolutionXml();
const std::vector<RiivolutionOptionSelection>& RiivolutionOptionSelections();
}  // namespace RecompMod
