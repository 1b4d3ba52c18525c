#include "runtime/disc/card_setup.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "easel/card/card.h"
#include "runtime/config/runtime_config_file.h"
#include "runtime/cpu/memory.h"
#include "runtime/disc/card_replacements_testing.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kDiscId = 0x80000000;
constexpr char kDefaultDiscId[] = "KQWE3J";
constexpr char kLegacyGameCode[] = "Z9XQ";
// A hyphen, the legacy game code, a hyphen and the franchise word: how the
// earlier builds named their saves.
constexpr char kLegacyMarker[] = "-Z9XQ-Brindlemoor";

bool g_cardInitDone = false;

bool IsCodeCharacter(uint8_t byte) { return byte >= '0' && byte <= 'Z'; }

// Overwrites the game code of the save's directory entry (its first four
// bytes); a file that cannot be opened keeps its bytes.
void PatchGameCode(const fs::path& file, const char* gameCode) {
  std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
  if (!stream) return;
  stream.seekp(0);
  stream.write(gameCode, 4);
}

}  // namespace

CardCodes CardCodesFromLowMemory() {
  CardCodes codes{};
  std::memcpy(codes.game, kDefaultDiscId, 4);
  std::memcpy(codes.maker, kDefaultDiscId + 4, 2);
  if (!Memory::Contains(kDiscId, 6)) return codes;
  for (uint32_t i = 0; i < 6; ++i) {
    const uint8_t byte = Memory::Read8(kDiscId + i);
    if (!IsCodeCharacter(byte)) continue;
    if (i < 4) {
      codes.game[i] = static_cast<char>(byte);
    } else {
      codes.maker[i - 4] = static_cast<char>(byte);
    }
  }
  return codes;
}

void MoveLegacySaves(const fs::path& folder, const char* gameCode) {
  if (std::strncmp(gameCode, kLegacyGameCode, 4) == 0) return;
  std::error_code error;
  // A folder that cannot be read is stepped over; any other error while
  // walking ends the search with what was found: saving stays possible.
  fs::recursive_directory_iterator walk(folder, fs::directory_options::skip_permission_denied, error);
  if (error) return;
  // The whole list first: renaming while a folder is read may show an entry twice.
  std::vector<fs::path> legacy;
  for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
    const std::string name = walk->path().filename().string();
    if (name.find(kLegacyMarker) == std::string::npos) continue;
    // An entry whose kind cannot be told (a link to itself, say) is no save;
    // asking must not end the start-up.
    std::error_code kind;
    if (walk->is_regular_file(kind)) legacy.push_back(walk->path());
  }
  for (const fs::path& from : legacy) {
    std::string name = from.filename().string();
    name.replace(name.find(kLegacyMarker) + 1, 4, gameCode, 4);
    const fs::path to = from.parent_path() / name;
    if (fs::exists(to, error) || error) continue;
    fs::rename(from, to, error);
    if (error) continue;
    PatchGameCode(to, gameCode);
    std::fprintf(stderr, "[os] [card] moved %s -> %s\n", from.filename().c_str(), to.filename().c_str());
  }
}

void EnsureCardInit() {
  if (g_cardInitDone) return;
  g_cardInitDone = true;

  const fs::path folder = RuntimeConfigFile::ApplicationDataDirectory() / "Saves" / "MemoryCard";
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  const std::string base = RuntimeConfigFile::PathToUtf8(folder);
  CARDSetBasePath(base.c_str(), 0);
  CARDSetBasePath(base.c_str(), 1);

  const CardCodes codes = CardCodesFromLowMemory();
  MoveLegacySaves(folder, codes.game);
  CARDInit(codes.game, codes.maker);
  std::fprintf(stderr, "[os] [card] memory card folder: %s (game %s%s)\n", base.c_str(), codes.game, codes.maker);
  std::fflush(stderr);
}

void ResetCardSetupForTesting() {
  g_cardInitDone = false;
  easel::card::resetCardStateForTesting();
}
