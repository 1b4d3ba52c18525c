// Overlay discovery: the roots in precedence order and the mappings of their
// Riivolution XML. Every line goes to standard error tagged "[riivolution] ".
#include "runtime/disc/runtime_riivolution.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <sstream>

#include "runtime/config/runtime_config_file.h"
#include "runtime/cpu/guest_peek.h"
#include "runtime/cpu/memory.h"
#include "runtime/disc/riivo_discovery.h"
#include "runtime/disc/riivolution_contract.h"
#include "runtime/os/runtime_product.h"

namespace fs = std::filesystem;
using RuntimeRiivolution::Mapping;
using RuntimeRiivolution::MappingKind;
using RuntimeRiivolution::Overlay;
using RuntimeRiivolution::PatchSet;

namespace {

constexpr std::string_view kDefaultGameId = "HJWD2T";
constexpr uint32_t kDiscIdAddress = 0x80000000;

RiivoState g_riivoState;
std::once_flag g_riivoOnce;

// An XML set of one root: the folder its paths are relative to and its files.
struct RiivoXmlSet {
  fs::path baseDir;
  std::vector<fs::path> xmlFiles;
};

std::string Utf8(const fs::path& path) { return RuntimeConfigFile::PathToUtf8(path); }

bool IsDirectory(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(fs::status(path, ec));
}

bool IsRegularFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::status(path, ec));
}

// Any entry at all, of any type, a dangling link included.
bool EntryExists(const fs::path& path) {
  std::error_code ec;
  const fs::file_type type = fs::symlink_status(path, ec).type();
  return type != fs::file_type::none && type != fs::file_type::not_found;
}

bool IsAsciiAlnum(uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// `count` bytes at `address` when all are mapped and ASCII letters or digits.
std::optional<std::string> GuestCode(uint32_t address, uint32_t count) {
  if (!Memory::Contains(address, count)) return std::nullopt;
  std::string code;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t byte = 0;
    if (!GuestPeek::Read8(address + i, byte) || !IsAsciiAlnum(byte)) return std::nullopt;
    code += static_cast<char>(byte);
  }
  return code;
}

// "mods" in the user-data directory: sub-folders without a "disabled" entry
// and with a "files" folder, in descending path order.
std::vector<fs::path> QualifyingModFolders(const fs::path& userDataDirectory) {
  std::vector<fs::path> mods;
  std::error_code ec;
  fs::directory_iterator it(userDataDirectory / "mods", ec);
  if (ec) return mods;
  // Advancing throws: a listing that breaks off must not pass for a complete one.
  for (; it != fs::directory_iterator(); ++it) {
    std::error_code typeError;
    if (!it->is_directory(typeError)) continue;
    if (EntryExists(it->path() / "disabled") || !IsDirectory(it->path() / "files")) continue;
    mods.push_back(it->path());
  }
  std::sort(mods.begin(), mods.end(), std::greater<>());
  return mods;
}

// A mod-registered XML file, else the ".xml" files of the root's "riivolution"
// folder; none when the root has neither.
std::optional<RiivoXmlSet> FindXmlSet(const fs::path& root, const std::string& registeredXml) {
  if (!registeredXml.empty()) {
    const fs::path candidate = root / RuntimeConfigFile::PathFromUtf8(registeredXml);
    if (IsRegularFile(candidate)) return RiivoXmlSet{root.parent_path(), {candidate}};
  }
  const fs::path folder = root / "riivolution";
  if (!IsDirectory(folder)) return std::nullopt;
  RiivoXmlSet set{root, {}};
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); ++it) {
    std::error_code typeError;
    const fs::file_status status = it->status(typeError);
    if (status.type() == fs::file_type::none) break;  // a type that cannot be determined ends the listing
    if (fs::is_regular_file(status) && it->path().extension() == ".xml") set.xmlFiles.push_back(it->path());
  }
  std::sort(set.xmlFiles.begin(), set.xmlFiles.end());
  return set;
}

// The folder a patch's relative paths start from: its root, else (no root,
// or one that does not resolve) the XML file's folder.
std::string PatchFolder(const RiivolutionContract::Patch& patch, const std::string& baseText,
                        const std::string& xmlFolder) {
  if (!patch.root.empty()) {
    if (std::optional<std::string> root = RiivolutionContract::MakeAbsoluteFromRelative(baseText, xmlFolder, patch.root)) {
      return std::move(*root);
    }
  }
  return xmlFolder;
}

// The mappings of one generated patch; dropped entries raise the skipped count.
void AddMappings(const RiivolutionContract::Patch& patch, const std::string& baseText, const std::string& xmlFolder,
                 PatchSet& set) {
  const std::string patchFolder = PatchFolder(patch, baseText, xmlFolder);
  for (const RiivolutionContract::File& file : patch.files) {
    const std::optional<std::string> external =
        file.disc.empty() ? std::nullopt
                          : RiivolutionContract::MakeAbsoluteFromRelative(baseText, patchFolder, file.external);
    const fs::path host = external ? RuntimeConfigFile::PathFromUtf8(*external) : fs::path();
    if (!external || !IsRegularFile(host)) {
      ++set.skippedCount;
      continue;
    }
    set.mappings.push_back({MappingKind::File, file.disc, host, true, file.create});
  }
  for (const RiivolutionContract::Folder& folder : patch.folders) {
    const std::optional<std::string> external =
        RiivolutionContract::MakeAbsoluteFromRelative(baseText, patchFolder, folder.external);
    const fs::path host = external ? RuntimeConfigFile::PathFromUtf8(*external) : fs::path();
    if (!external || !IsDirectory(host)) {
      ++set.skippedCount;
      continue;
    }
    const MappingKind kind = folder.disc.empty() ? MappingKind::FolderByName : MappingKind::Folder;
    set.mappings.push_back({kind, folder.disc, host, folder.recursive, folder.create});
  }
}

// The first savegame entry of the first patch that has one, placed like the
// patch's folders: mods ship their save folder under the patch's root.
void TakeSaveRedirect(RiivoState& state, const std::vector<RiivolutionContract::Patch>& patches,
                      const std::string& baseText, const std::string& xmlFolder) {
  if (state.saveRedirect) return;
  for (const RiivolutionContract::Patch& patch : patches) {
    if (patch.savegames.empty()) continue;
    const RiivolutionContract::Savegame& savegame = patch.savegames.front();
    const std::string patchFolder = PatchFolder(patch, baseText, xmlFolder);
    const std::optional<std::string> path =
        RiivolutionContract::MakeAbsoluteFromRelative(baseText, patchFolder, savegame.external);
    if (!path) return;
    state.saveRedirect = RuntimeRiivolution::SaveRedirect{RuntimeConfigFile::PathFromUtf8(*path), savegame.clone, {}};
    // The root did not apply to saves before, so a player's saves may still
    // lie beside the XML.
    const std::optional<std::string> previous =
        RiivolutionContract::MakeAbsoluteFromRelative(baseText, xmlFolder, savegame.external);
    if (previous && *previous != *path) state.saveRedirect->previousPath = RuntimeConfigFile::PathFromUtf8(*previous);
    RiivoLog("savegame redirect: " + Utf8(state.saveRedirect->path) + (savegame.clone ? " (clone)" : ""));
    return;
  }
}

}  // namespace

void RiivoLog(const std::string& text) {
  std::fprintf(stderr, "[riivolution] %s\n", text.c_str());
  std::fflush(stderr);
}

std::string RiivoGenericText(const fs::path& path) {
  std::string text = RuntimeConfigFile::PathToUtf8(path);
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

std::string RiivoComparablePath(const fs::path& path) {
  std::string text = RiivoGenericText(path.lexically_normal());
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::optional<std::string> RiivoReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string RiivoGameId() {
  const std::string code = GuestCode(kDiscIdAddress, 4).value_or(std::string(kDefaultGameId.substr(0, 4)));
  const std::string maker = GuestCode(kDiscIdAddress + 4, 2).value_or(std::string(kDefaultGameId.substr(4, 2)));
  return code + maker;
}

void RiivoAddRoot(std::vector<Overlay>& list, const fs::path& path, const char* label) {
  const std::string labelText = label != nullptr ? label : "unknown";
  if (!IsDirectory(path)) {
    RiivoLog("rejected overlay root (" + labelText + "): " + Utf8(path) + " is not a reachable directory");
    return;
  }
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(path, ec);
  if (ec) canonical = path.lexically_normal();
  const std::string comparable = RiivoComparablePath(canonical);
  for (const Overlay& overlay : list) {
    if (RiivoComparablePath(overlay.root) == comparable) return;  // the first registration keeps its place
  }
  RiivoLog("overlay root (" + labelText + "): " + Utf8(canonical));
  list.push_back({std::move(canonical), std::nullopt});
}

std::optional<PatchSet> RiivoLoadPatchSet(RiivoState& state, const fs::path& root, const RiivoSources& sources) {
  const std::optional<RiivoXmlSet> xmlSet = FindXmlSet(root, sources.riivolutionXml);
  if (!xmlSet) return std::nullopt;

  const std::string gameId = RiivoGameId();
  const std::string gameCode = gameId.substr(0, 4);
  std::vector<RiivolutionContract::OptionSelection> selections;
  for (const RecompMod::RiivolutionOptionSelection& selection : sources.selections) {
    selections.push_back({selection.section, selection.option, selection.choice});
  }
  std::optional<RiivolutionContract::Config> config;
  if (const std::optional<std::string> text = RiivoReadFile(xmlSet->baseDir / "riivolution" / "config" /
                                                            (gameCode + ".xml"))) {
    config = RiivolutionContract::ParseConfigString(*text);
  }

  const std::string baseText = RiivoGenericText(xmlSet->baseDir);
  PatchSet set;
  for (const fs::path& xmlFile : xmlSet->xmlFiles) {
    const std::optional<std::string> text = RiivoReadFile(xmlFile);
    if (!text) {
      RiivoLog("WARNING: cannot read " + Utf8(xmlFile));
      continue;
    }
    std::optional<RiivolutionContract::Disc> disc = RiivolutionContract::ParseString(*text);
    if (!disc) {
      RiivoLog("WARNING: " + Utf8(xmlFile) + " is not a valid Riivolution XML (version 1 wiidisc); ignoring it");
      continue;
    }
    if (!disc->IsValidForGame(gameId, std::nullopt, std::nullopt)) {
      RiivoLog(Utf8(xmlFile) + ": not valid for " + gameId + ", skipped");
      continue;
    }
    if (config) RiivolutionContract::ApplyConfigDefaults(*disc, *config);
    // After the configuration file, so a mod's selection wins.
    RiivolutionContract::ApplySelections(*disc, selections);
    const std::vector<RiivolutionContract::Patch> patches = disc->GeneratePatches(gameId);

    const std::string xmlFolder = RiivoGenericText(xmlFile.parent_path());
    const size_t mappingsBefore = set.mappings.size();
    for (const RiivolutionContract::Patch& patch : patches) AddMappings(patch, baseText, xmlFolder, set);
    TakeSaveRedirect(state, patches, baseText, xmlFolder);
    RiivoLog(Utf8(xmlFile) + ": " + std::to_string(patches.size()) + " active patch(es), " +
             std::to_string(set.mappings.size() - mappingsBefore) + " mapping(s)");
    if (patches.empty()) {
      RiivoLog("WARNING: " + Utf8(xmlFile) + " has no enabled options for " + gameId +
               "; check the riivolution option selections (recomp.yml) or " + baseText + "/riivolution/config/" +
               gameCode + ".xml");
    }
  }
  if (set.skippedCount != 0) {
    RiivoLog(Utf8(root) + ": skipped " + std::to_string(set.skippedCount) +
             " mapping(s) whose external path does not exist");
  }
  return set;
}

RiivoSources RiivoSourcesOfThisRun() {
  RiivoSources sources;
  const RuntimeUserConfig& config = RuntimeConfigFile::Get();
  for (const std::string& root : config.overlay_roots) {
    sources.configRoots.push_back(RuntimeConfigFile::ResolveRelativeToConfig(root));
  }
  sources.productKind = RuntimeProduct::Active().kind;
  if (config.rustwheel_root && !config.rustwheel_root->empty()) {
    sources.rustwheelRoot = RuntimeConfigFile::ResolveRelativeToConfig(*config.rustwheel_root);
  }
  sources.modRoots = RecompMod::DvdOverlayRoots();
  sources.userDataDirectory = RuntimeConfigFile::ApplicationDataDirectory();
  sources.executableDirectory = RuntimeConfigFile::ExecutableDirectory();
  sources.riivolutionXml = RecompMod::RiivolutionXml();
  sources.selections = RecompMod::RiivolutionOptionSelections();
  return sources;
}

void RiivoInitialize(RiivoState& state, const RiivoSources& sources) {
  // Built aside and committed at the end, so a listing that throws leaves the
  // state as it was.
  RiivoState built;
  built.saveRedirect = state.saveRedirect;
  for (const fs::path& root : sources.configRoots) RiivoAddRoot(built.overlays, root, "command line or Config.toml");
  // Only the second sibling port's mod-distribution profile has this root.
  if (sources.productKind == 1 && sources.rustwheelRoot) {
    RiivoAddRoot(built.overlays, *sources.rustwheelRoot, "canonical Rustwheel installation");
  }
  for (const fs::path& root : sources.modRoots) RiivoAddRoot(built.overlays, root, "recomp mod manifest");
  for (const fs::path& mod : QualifyingModFolders(sources.userDataDirectory)) {
    RiivoAddRoot(built.overlays, mod / "files", "mod");
  }
  if (sources.executableDirectory && IsDirectory(*sources.executableDirectory / "game_files")) {
    RiivoAddRoot(built.overlays, *sources.executableDirectory / "game_files", "built-in game files");
  }
  for (Overlay& overlay : built.overlays) overlay.patchSet = RiivoLoadPatchSet(built, overlay.root, sources);
  state = std::move(built);
}

namespace RuntimeRiivolution {
namespace {
void EnsureDiscovered() {
  // call_once leaves the flag unset when the discovery throws.
  std::call_once(g_riivoOnce, [] { RiivoInitialize(g_riivoState, RiivoSourcesOfThisRun()); });
}
}  // namespace

const std::vector<Overlay>& Overlays() {
  EnsureDiscovered();
  return g_riivoState.overlays;
}

const std::optional<SaveRedirect>& GetSaveRedirect() {
  EnsureDiscovered();
  return g_riivoState.saveRedirect;
}
}  // namespace RuntimeRiivolution
