// The console's identity (serial number, product code, sales area, game
// region and the MAC address derived from the serial), read once per process
// from the console settings file of the NAND root, and the replacements of
// the system-configuration, install-check and ES-library calls that Wii
// titles answer from it.
//
// The replacements take 32-bit guest arguments (guest addresses as 32-bit
// values) and return the SDK's result; a word written to the guest is a
// big-endian store through guest memory. This game registers none of them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/wii/console_settings.h"

namespace RuntimeConsoleIdentity {

using MacAddress = std::array<uint8_t, 6>;

struct Identity {
  std::string serial;  // "SERNO"
  std::string code;    // "CODE"
  std::string area;    // "AREA"
  std::string game;    // "GAME"
  MacAddress mac{};
};

// The vendor prefix every console MAC address starts with.
constexpr std::array<uint8_t, 3> kMacPrefix = {0x00, 0x09, 0xBF};

// The identity of the process's NAND root. Ends the process through the NAND
// fatal report when its settings file lacks valid identity keys.
Identity LoadFromNand();
// LoadFromNand's identity, made on the first call (thread-safe) and kept
// until exit: later changes of the file are not seen.
const Identity& Current();

// ---- The pieces above with their inputs given.
// The identity the settings hold; empty unless RuntimeNandSettings::HasIdentity.
std::optional<Identity> FromSettings(const RuntimeNandSettings::Settings& settings);
// The low 24 bits of the FNV-1a hash of the serial's bytes, moved away from
// all zeros and all ones (XOR 0x5A17C3).
uint32_t MacSuffix(std::string_view serial);
MacAddress MacAddressOf(std::string_view serial);
// The serial as a number when it is 1 to 9 decimal digits (leading zeros
// allowed), else empty.
std::optional<uint32_t> SerialNumber(std::string_view serial);

// The system-configuration library's tables in guest memory: entries of a
// signed code byte and a NUL-terminated name; a code byte of 0xFF ends them.
struct TableShape {
  uint32_t maxEntries;
  uint32_t nameChars;  // the longest name, without its NUL
};
constexpr TableShape kAreaTable = {13, 3};
constexpr TableShape kGameRegionTable = {4, 2};
// The code of the first entry named exactly `text` (case-sensitive), else -1;
// -1 too as soon as an entry is not guest memory. Reads only, never throws.
int32_t FindTableCode(uint32_t table, TableShape shape, std::string_view text);

// Where the title whose replacements these are keeps the two tables. The
// title fixes them before registering the replacements; until then the
// lookups answer -1, as for tables that are not in guest memory.
void SetSystemConfigTables(uint32_t areaTable, uint32_t gameRegionTable);
void ClearSystemConfigTables();

// The ES library's invalid-argument result, the ES stubs' refusal.
constexpr int32_t kEsInvalidArgument = -1017;

}  // namespace RuntimeConsoleIdentity

// System configuration.
int32_t SCCheckStatus_HLE();
// 1 when the game booted in a widescreen aspect mode.
int32_t SCGetAspectRatio_HLE();
int32_t SCGetEuRgb60Mode_HLE();
int32_t SCGetProductArea_HLE();
// 1 after storing the serial as a word at `out`; 0, writing nothing, when the
// serial is not 1 to 9 digits or `out` is 0 or not guest memory.
int32_t SCGetProductSN_HLE(uint32_t out);
int32_t SCGetProductGameRegion_HLE();

// Every title counts as installed.
int32_t OS__IsTitleInstalled(uint32_t titleHigh, uint32_t titleLow);
// Stores 3 in the status word unless it is at 0 or not guest memory; 0.
int32_t OS__CheckInstall(uint32_t blocks, uint32_t titleHigh, uint32_t titleLow, uint32_t out);

// ES library. The output of GetTitleId is 8 bytes (the title ID), that of
// GetDataDir 30 bytes at a 32-byte-aligned address; a null, misaligned or
// unmapped output answers RuntimeConsoleIdentity::kEsInvalidArgument with
// nothing written, and each kind of misuse is reported once per process.
int32_t ESP_InitLib_stub();
int32_t ESP_CloseLib_stub();
int32_t ESP_GetTitleId_stub(uint32_t out);
int32_t ESP_GetDataDir_stub(uint32_t titleHigh, uint32_t titleLow, uint32_t out);
