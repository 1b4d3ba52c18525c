// Loading the game's executable image: "main.dol" from the game folder's
// "sys" folder, checked by its SHA-256 digest against the one executable this
// build was made for, then copied section by section into guest memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The SHA-256 digest of the supported disc's "main.dol" as 64 lower-case
// hexadecimal digits; set when the program is built.
extern const std::string_view kLogicDolSha256;

// "No game disc is set up. ..." and "This disc is not the copy ..." texts.
extern const std::string_view kNoGameDiscMessage;
extern const std::string_view kWrongDiscMessage;

// Loads "main.dol" of RuntimeConfigFile::ResolvedDvdRoot into guest memory,
// once per process (later calls return at once). Guest memory must be mapped.
// Returns only on success; a missing file or a wrong one ends the process
// through Fail with exit code 1.
void InitializeDataSections();

// "[runtime] [disc] <message>" on standard error, an error box titled with the
// port's name when a display is there, then exit code 1 through the normal
// exit path. No crash report: the user's disc is wrong, the program is not.
[[noreturn]] void Fail(std::string_view message);

enum class DolLoadResult {
  kLoaded,     // every section that fits the file and mapped memory was copied
  kWrongFile,  // shorter than the header, or not the expected digest: nothing copied
};

// The check and the copy on the file's bytes. `expectedSha256` is 64
// lower-case hexadecimal digits. A section that lies outside the file or
// outside mapped guest memory is skipped; the BSS range is not touched.
DolLoadResult LoadDolSections(std::span<const uint8_t> file, std::string_view expectedSha256);

// The DOL header: 7 text then 11 data sections, each described by one entry
// of three tables of big-endian words (file offsets, load addresses, sizes).
constexpr size_t kDolHeaderSize = 0x100;
constexpr size_t kDolSectionCount = 18;
constexpr size_t kDolFirstDataSection = 7;

struct DolSection {
  uint32_t offset = 0;   // in the file
  uint32_t address = 0;  // in guest memory
  uint32_t size = 0;
};

// Section `index` (below kDolSectionCount) of a header holding at least its
// three tables (0xDC bytes).
DolSection ReadDolSection(std::span<const uint8_t> header, size_t index);

// The SHA-256 digest of the bytes as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::span<const uint8_t> bytes);
