// Any bytes as a Riivolution patch document: parsing, the game filter,
// selections and patch generation never crash, and every path the document
// gives resolves inside its base or not at all.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/disc/riivolution_contract.h"

namespace {
using namespace RiivolutionContract;

constexpr std::string_view kAbsoluteBase = "/base";
constexpr std::string_view kRelativeBase = "/base/xml";

void CheckResolves(std::string_view path) {
  const std::optional<std::string> resolved = MakeAbsoluteFromRelative(kAbsoluteBase, kRelativeBase, path);
  if (!resolved) return;
  // A leading '/' is resolved against the absolute base, other text against the XML folder. An
  // empty path counts as relative, and testing for it first keeps front() off an empty view.
  const std::string_view base = !path.empty() && path.front() == '/' ? kAbsoluteBase : kRelativeBase;
  // A matching prefix is not enough: "/base/xmlother" starts with "/base/xml" but is a sibling
  // folder, so the base must end the result or be followed by '/'.
  const bool inside = resolved->compare(0, base.size(), base) == 0 &&
                      (resolved->size() == base.size() || (*resolved)[base.size()] == '/');
  // "/base/xml/../x" would pass the prefix test, hence the search for a parent step left in the
  // result.
  if (!inside || resolved->find("/../") != std::string::npos) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<Disc> disc = ParseString(text);
  if (!disc) return 0;
  (void)disc->IsValidForGame("HJWD2T", std::nullopt, std::nullopt);
  std::vector<OptionSelection> selections;
  for (const Section& section : disc->sections) {
    // Options without choices get selection 1 too, so ApplySelections also meets selections that
    // match nothing.
    for (const Option& option : section.options) selections.push_back({section.name, option.name, 1});
  }
  ApplySelections(*disc, selections);
  // Runs whatever the game filter answered.
  for (const Patch& patch : disc->GeneratePatches("HJWD2T")) {
    CheckResolves(patch.root);
    for (const File& file : patch.files) CheckResolves(file.external);
    for (const Folder& folder : patch.folders) CheckResolves(folder.external);
    for (const Savegame& savegame : patch.savegames) CheckResolves(savegame.external);
  }
  return 0;
}
