// From a parsed Riivolution document to the patches active for one game: the
// game filter, option defaults and selections, placeholder substitution and
// the resolution of the documents' slash-separated paths.
#include <stdexcept>

#include "runtime/disc/riivolution_contract.h"

namespace RiivolutionContract {
namespace {

// Patches are produced from choices: GeneratePatches follows each option's selected choice to the
// patches it references by id and returns copies with the placeholders filled in, leaving the
// parsed Disc unchanged. ApplyConfigDefaults and ApplySelections write the selectedChoice that it
// reads, so they must run before it, and whichever of the two runs last wins where both match an
// option. IsValidForGame is a separate check that GeneratePatches does not make itself.
// MakeAbsoluteFromRelative works on text alone and never looks at the file system.
struct Substitution {
  std::string key;
  std::string value;
};

// Left to right; at each position the first entry whose key starts there is
// replaced, and the scan goes on after the key. Values are not scanned again.
std::string Substitute(std::string_view text, const std::vector<Substitution>& list) {
  std::string out;
  out.reserve(text.size());
  size_t position = 0;
  while (position < text.size()) {
    const Substitution* match = nullptr;
    for (const Substitution& entry : list) {
      // An empty key would match everywhere without moving the position, and the loop would never
      // end.
      if (!entry.key.empty() && text.compare(position, entry.key.size(), entry.key) == 0) {
        match = &entry;
        break;
      }
    }
    if (match != nullptr) {
      out += match->value;
      position += match->key.size();
    } else {
      out += text[position];
      ++position;
    }
  }
  return out;
}

Patch SubstitutedCopy(const Patch& patch, const std::vector<Substitution>& list) {
  Patch copy = patch;
  copy.root = Substitute(patch.root, list);
  for (File& file : copy.files) {
    file.disc = Substitute(file.disc, list);
    file.external = Substitute(file.external, list);
  }
  for (Folder& folder : copy.folders) {
    folder.disc = Substitute(folder.disc, list);
    folder.external = Substitute(folder.external, list);
  }
  for (Savegame& savegame : copy.savegames) savegame.external = Substitute(savegame.external, list);
  for (MemoryPatch& memory : copy.memoryPatches) memory.valuefile = Substitute(memory.valuefile, list);
  return copy;
}

}  // namespace

// Every filter that is present must pass; an absent one accepts any game. For "RMCP01" the prefix
// may be "RMC", the region is "P" and the developer "01".
bool Disc::IsValidForGame(std::string_view gameId, std::optional<uint16_t> givenRevision,
                          std::optional<uint8_t> discNumber) const {
  if (gameId.size() != 6) return false;
  if (gamePrefix && (gamePrefix->size() > 6 || gameId.substr(0, gamePrefix->size()) != *gamePrefix)) return false;
  if (developer && (developer->size() != 2 || gameId.substr(4, 2) != *developer)) return false;
  // An unknown disc number counts as -1, so a document asking for disc 0 does not match it. The
  // revision below works the same way.
  if (disc && *disc != (discNumber ? static_cast<int32_t>(*discNumber) : -1)) return false;
  if (revision && *revision != (givenRevision ? static_cast<int32_t>(*givenRevision) : -1)) return false;
  if (regions && !regions->empty()) {
    bool matched = false;
    for (const std::string& region : *regions) {
      if (region.size() == 1 && region[0] == gameId[3]) matched = true;
    }
    if (!matched) return false;
  }
  return true;
}

std::vector<Patch> Disc::GeneratePatches(std::string_view gameId) const {
  // An ID of exactly three characters is accepted: substr(3, 1) is then empty rather than an
  // error, and so is the maker.
  if (gameId.size() < 3) throw std::out_of_range("string_view::substr");
  const std::vector<Substitution> builtIns = {
      {"{$__gameid}", std::string(gameId.substr(0, 3))},
      {"{$__region}", std::string(gameId.substr(3, 1))},
      {"{$__maker}", gameId.size() >= 6 ? std::string(gameId.substr(4, 2)) : std::string()},
  };
  std::vector<Patch> generated;
  for (const Section& section : sections) {
    for (const Option& option : section.options) {
      // The selection is one-based: 0 means off, 1 is choices[0]. One beyond the list, which
      // ApplyConfigDefaults can store, yields no patches.
      if (option.selectedChoice == 0 || option.selectedChoice > option.choices.size()) continue;
      const Choice& choice = option.choices[option.selectedChoice - 1];
      for (const PatchReference& reference : choice.patches) {
        const Patch* patch = nullptr;
        for (const Patch& candidate : patches) {
          if (candidate.id == reference.id) {
            patch = &candidate;
            break;
          }
        }
        if (patch == nullptr) continue;
        // The built-ins come first, so a parameter cannot replace them.
        std::vector<Substitution> list = builtIns;
        for (const auto& [name, value] : reference.params) list.push_back({"{$" + name + "}", value});
        // A patch referenced twice is generated twice, each copy with its own parameters, in
        // document order.
        generated.push_back(SubstitutedCopy(*patch, list));
      }
    }
  }
  return generated;
}

void ApplyConfigDefaults(Disc& disc, const Config& config) {
  for (const ConfigOption& entry : config.options) {
    for (Section& section : disc.sections) {
      for (Option& option : section.options) {
        // An option with an id is matched by that alone; otherwise the two names are joined
        // without a separator, "Foo" and "Bar" giving "FooBar".
        const bool matches = !option.id.empty() ? option.id == entry.id : section.name + option.name == entry.id;
        if (matches) option.selectedChoice = entry.choice;
      }
    }
  }
}

void ApplySelections(Disc& disc, const std::vector<OptionSelection>& selections) {
  for (const OptionSelection& selection : selections) {
    for (Section& section : disc.sections) {
      if (!selection.section.empty() && section.name != selection.section) continue;
      for (Option& option : section.options) {
        // Unlike in the defaults, an option that has an id can also be picked by its name.
        const bool matches = (!option.id.empty() && option.id == selection.option) || option.name == selection.option;
        // A choice out of range leaves the earlier selection standing, while 0 passes and turns
        // the option off.
        if (matches && selection.choice <= option.choices.size()) option.selectedChoice = selection.choice;
      }
    }
  }
}

std::optional<std::string> MakeAbsoluteFromRelative(std::string_view absoluteBase, std::string_view relativeBase,
                                                    std::string_view path) {
  if (path.find('\\') != std::string_view::npos) return std::nullopt;
  std::string text(!path.empty() && path.front() == '/' ? absoluteBase : relativeBase);
  while (!text.empty() && text.back() == '/') text.pop_back();
  uint32_t appended = 0;
  size_t position = 0;
  // The bound is inclusive, so an empty path or a trailing slash gives one last empty component,
  // which is skipped. With base "/mod/", "a/../b" becomes "/mod/a", "/mod", then "/mod/b"; a
  // leading ".." gives nullopt.
  while (position <= path.size()) {
    size_t slash = path.find('/', position);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view component = path.substr(position, slash - position);
    position = slash + 1;
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      // Only what this call added may be climbed out of: a path never leaves its base.
      const size_t cut = text.rfind('/');
      if (appended == 0 || cut == std::string::npos) return std::nullopt;
      text.erase(cut);
      --appended;
      continue;
    }
    text += '/';
    text += component;
    ++appended;
  }
  return text;
}

}  // namespace RiivolutionContract
