#include "runtime/wii/console_identity.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "runtime/cpu/memory.h"
#include "runtime/video/display_settings.h"
#include "runtime/wii/nand_root.h"

namespace RuntimeConsoleIdentity {
namespace {

constexpr uint32_t kNoTable = 0xFFFFFFFFu;
std::atomic<uint32_t> g_areaTable{kNoTable};
std::atomic<uint32_t> g_gameRegionTable{kNoTable};
std::atomic<bool> g_tablesSet{false};

std::string ValueOf(const RuntimeNandSettings::Settings& settings, const char* key) {
  const auto it = settings.find(key);
  return it == settings.end() ? std::string() : it->second;
}

}  // namespace

uint32_t MacSuffix(std::string_view serial) {
  uint32_t hash = 0x811C9DC5u;
  for (const char c : serial) {
    hash ^= static_cast<uint8_t>(c);
    hash *= 0x01000193u;
  }
  uint32_t suffix = hash & 0xFFFFFFu;
  if (suffix == 0 || suffix == 0xFFFFFFu) suffix ^= 0x5A17C3u;
  return suffix;
}

MacAddress MacAddressOf(std::string_view serial) {
  const uint32_t suffix = MacSuffix(serial);
  return {kMacPrefix[0],
          kMacPrefix[1],
          kMacPrefix[2],
          static_cast<uint8_t>(suffix >> 16),
          static_cast<uint8_t>(suffix >> 8),
          static_cast<uint8_t>(suffix)};
}

std::optional<uint32_t> SerialNumber(std::string_view serial) {
  if (serial.empty() || serial.size() > 9) return std::nullopt;
  uint32_t number = 0;
  for (const char c : serial) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<uint32_t>(c - '0');
  }
  return number;
}

std::optional<Identity> FromSettings(const RuntimeNandSettings::Settings& settings) {
  if (!RuntimeNandSettings::HasIdentity(settings)) return std::nullopt;
  Identity identity;
  identity.serial = ValueOf(settings, "SERNO");
  identity.code = ValueOf(settings, "CODE");
  identity.area = ValueOf(settings, "AREA");
  identity.game = ValueOf(settings, "GAME");
  identity.mac = MacAddressOf(identity.serial);
  return identity;
}

Identity LoadFromNand() {
  const std::filesystem::path& root = RuntimeNandPath::DiscoverNandRootPath();
  const std::optional<RuntimeNandSettings::Settings> settings = RuntimeNandSettings::Read(root);
  if (settings) {
    if (std::optional<Identity> identity = FromSettings(*settings)) return std::move(*identity);
  }
  RuntimeNandPath::FailNandRoot(
      "NAND setting.txt is missing or has invalid console identity fields (SERNO, CODE, AREA, GAME)",
      RuntimeNandSettings::FilePath(root));
}

const Identity& Current() {
  static const Identity identity = LoadFromNand();
  return identity;
}

int32_t FindTableCode(uint32_t table, TableShape shape, std::string_view text) {
  const uint32_t entrySize = shape.nameChars + 2;
  const bool fits = text.size() <= shape.nameChars;
  for (uint32_t index = 0; index < shape.maxEntries; ++index) {
    const uint64_t entry = uint64_t{table} + uint64_t{index} * entrySize;
    // A table running off the top of the address space is not guest memory.
    if (entry + entrySize > 0x100000000ull) return -1;
    const uint32_t at = static_cast<uint32_t>(entry);
    if (!Memory::Contains(at, entrySize)) return -1;
    const uint8_t code = Memory::Read8(at);
    if (code == 0xFF) return -1;
    if (!fits) continue;
    bool match = Memory::Read8(at + 1 + static_cast<uint32_t>(text.size())) == 0;
    for (size_t i = 0; match && i < text.size(); ++i) {
      match = Memory::Read8(at + 1 + static_cast<uint32_t>(i)) == static_cast<uint8_t>(text[i]);
    }
    if (match) return static_cast<int8_t>(code);
  }
  return -1;
}

void SetSystemConfigTables(uint32_t areaTable, uint32_t gameRegionTable) {
  g_areaTable.store(areaTable);
  g_gameRegionTable.store(gameRegionTable);
  g_tablesSet.store(true);
}

void ClearSystemConfigTables() {
  g_tablesSet.store(false);
  g_areaTable.store(kNoTable);
  g_gameRegionTable.store(kNoTable);
}

}  // namespace RuntimeConsoleIdentity

namespace {

namespace Console = RuntimeConsoleIdentity;

// "[hle] <function>: <message>" once per flag, flushed at once.
void WarnOnce(std::atomic<bool>& said, const char* function, const char* message) {
  if (said.exchange(true)) return;
  std::fprintf(stderr, "[hle] %s: %s\n", function, message);
  std::fflush(stderr);
}

std::atomic<bool> g_titleIdNull{false};
std::atomic<bool> g_titleIdUnmapped{false};
std::atomic<bool> g_dataDirNull{false};
std::atomic<bool> g_dataDirMisaligned{false};
std::atomic<bool> g_dataDirUnmapped{false};

constexpr const char* kNullMessage = "null output pointer, returning error";
constexpr const char* kUnmappedMessage = "output pointer is not guest memory, returning error";

bool IsAsciiLetterOrDigit(uint8_t byte) {
  return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
}

// The disc's game code in low memory, or the fallback when it is not there.
uint32_t GameCodeWord() {
  constexpr uint32_t kFallback = (uint32_t{'V'} << 24) | (uint32_t{'Z'} << 16) | (uint32_t{'X'} << 8) | 'E';
  constexpr uint32_t kGameCode = 0x80000000u;
  if (!Memory::Contains(kGameCode, 4)) return kFallback;
  const uint32_t word = Memory::Read32(kGameCode);
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!IsAsciiLetterOrDigit(static_cast<uint8_t>(word >> shift))) return kFallback;
  }
  return word;
}

}  // namespace

int32_t SCCheckStatus_HLE() { return 0; }

int32_t SCGetAspectRatio_HLE() { return DisplaySettings::GameWidescreen() ? 1 : 0; }

int32_t SCGetEuRgb60Mode_HLE() { return 1; }

int32_t SCGetProductArea_HLE() {
  const Console::Identity& identity = Console::Current();
  if (!Console::g_tablesSet.load()) return -1;
  return Console::FindTableCode(Console::g_areaTable.load(), Console::kAreaTable, identity.area);
}

int32_t SCGetProductGameRegion_HLE() {
  const Console::Identity& identity = Console::Current();
  if (!Console::g_tablesSet.load()) return -1;
  return Console::FindTableCode(Console::g_gameRegionTable.load(), Console::kGameRegionTable, identity.game);
}

int32_t SCGetProductSN_HLE(uint32_t out) {
  const std::optional<uint32_t> number = Console::SerialNumber(Console::Current().serial);
  if (!number || out == 0 || !Memory::Contains(out, 4)) return 0;
  Memory::Write32(out, *number);
  return 1;
}

int32_t OS__IsTitleInstalled(uint32_t titleHigh, uint32_t titleLow) {
  std::fprintf(stderr, "[hle] CINS: OSIsTitleInstalled(0x%08X%08X) -> 1 (stubbed as installed)\n", titleHigh,
               titleLow);
  return 1;
}

int32_t OS__CheckInstall(uint32_t blocks, uint32_t titleHigh, uint32_t titleLow, uint32_t out) {
  std::fprintf(stderr, "[hle] OS__CheckInstall(blocks=%u, 0x%08X%08X) -> success (stubbed)\n", blocks, titleHigh,
               titleLow);
  if (out != 0 && Memory::Contains(out, 4)) Memory::Write32(out, 3);
  return 0;
}

int32_t ESP_InitLib_stub() { return 0; }

int32_t ESP_CloseLib_stub() { return 0; }

int32_t ESP_GetTitleId_stub(uint32_t out) {
  if (out == 0) {
    WarnOnce(g_titleIdNull, "ESP_GetTitleId", kNullMessage);
    return Console::kEsInvalidArgument;
  }
  // Checked before the first store so that a bad pointer leaves no half title.
  if (!Memory::Contains(out, 8)) {
    WarnOnce(g_titleIdUnmapped, "ESP_GetTitleId", kUnmappedMessage);
    return Console::kEsInvalidArgument;
  }
  Memory::Write32(out, 0x00010000u);
  Memory::Write32(out + 4, GameCodeWord());
  return 0;
}

int32_t ESP_GetDataDir_stub(uint32_t titleHigh, uint32_t titleLow, uint32_t out) {
  if (out == 0) {
    WarnOnce(g_dataDirNull, "ESP_GetDataDir", kNullMessage);
    return Console::kEsInvalidArgument;
  }
  if (out % 32 != 0) {
    WarnOnce(g_dataDirMisaligned, "ESP_GetDataDir", "output pointer is not 32-byte aligned, returning error");
    return Console::kEsInvalidArgument;
  }
  char text[32];
  const int length = std::snprintf(text, sizeof text, "/title/%08x/%08x/data", titleHigh, titleLow);
  const uint32_t size = static_cast<uint32_t>(length) + 1;  // with the NUL
  if (!Memory::Contains(out, size)) {
    WarnOnce(g_dataDirUnmapped, "ESP_GetDataDir", kUnmappedMessage);
    return Console::kEsInvalidArgument;
  }
  for (uint32_t i = 0; i < size; ++i) Memory::Write8(out + i, static_cast<uint8_t>(text[i]));
  return 0;
}
