// The steps behind RuntimeRiivolution::Overlays: finding the overlay roots and
// turning each root's Riivolution XML into mappings. The program runs them
// once, on the process's own state; tests run them on a fresh state with
// sources of their own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "runtime/disc/recomp_mod_overlays.h"
#include "runtime/disc/runtime_riivolution.h"

struct RiivoState {
  std::vector<RuntimeRiivolution::Overlay> overlays;  // highest precedence first
  // Set by the first root that yields one, never replaced.
  std::optional<RuntimeRiivolution::SaveRedirect> saveRedirect;
};

// Everything the discovery reads besides the file system and guest memory.
struct RiivoSources {
  std::vector<std::filesystem::path> configRoots;  // overlay_roots of [paths], resolved against Config.toml
  uint32_t productKind = 0;                        // RuntimeProduct::Active().kind
  std::optional<std::filesystem::path> rustwheelRoot;  // rustwheel_root, resolved, when set and not empty
  std::vector<std::filesystem::path> modRoots;         // RecompMod::DvdOverlayRoots
  std::filesystem::path userDataDirectory;             // holds "mods"
  std::optional<std::filesystem::path> executableDirectory;  // may hold "game_files"
  std::string riivolutionXml;                                // RecompMod::RiivolutionXml
  std::vector<RecompMod::RiivolutionOptionSelection> selections;
};

// The sources of this run: "Config.toml", the product, the mod interface's
// lists, the user-data directory and the executable's folder.
RiivoSources RiivoSourcesOfThisRun();

// Builds the root list in precedence order (Config.toml, the Rustwheel root
// for product kind 1, mod-registered roots, "mods" folders in descending name
// order, "game_files" beside the executable), then loads each root's patch
// set. Replaces state.overlays only when it completes; a failure to advance a
// folder listing throws std::filesystem::filesystem_error.
void RiivoInitialize(RiivoState& state, const RiivoSources& sources);

// Appends the canonical form of `path` unless it is not a reachable
// directory (logged) or a root already listed is the same folder (silently;
// compared by RiivoComparablePath). A null label prints as "unknown".
void RiivoAddRoot(std::vector<RuntimeRiivolution::Overlay>& list, const std::filesystem::path& path,
                  const char* label);

// The patch set of one root: absent when the root has no XML set. May set
// state.saveRedirect.
std::optional<RuntimeRiivolution::PatchSet> RiivoLoadPatchSet(RiivoState& state, const std::filesystem::path& root,
                                                              const RiivoSources& sources);

// Writes "[riivolution] <text>" and a newline to standard error and flushes.
void RiivoLog(const std::string& text);
// Lexically normal, forward slashes, ASCII letters lower-cased.
std::string RiivoComparablePath(const std::filesystem::path& path);
// The path's UTF-8 text with every backslash turned into a forward slash.
std::string RiivoGenericText(const std::filesystem::path& path);
// The file's bytes, or none when it cannot be opened.
std::optional<std::string> RiivoReadFile(const std::filesystem::path& path);
// The game ID from the disc ID in guest memory (0x80000000, six bytes); a
// game or maker code that is unmapped or not all ASCII letters and digits
// takes its part of "HJWD2T".
std::string RiivoGameId();
