/*
 * Finds the game's executable, reads it whole, checks it and puts its sections into guest memory.
 * InitializeDataSections drives the work: it reads the file into a buffer and passes that to
 * LoadDolSections, which compares the digest before it trusts any word of the header. Both kinds
 * of failure end in Fail, which does not return, so code after a call to InitializeDataSections
 * can count on the image having been accepted. The one shared state is the flag that makes later
 * calls return at once.
 */
#include "runtime/os/data_sections.h"

#include <cryptopp/sha.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/dialog.h"
#include "runtime/config/runtime_config_file.h"
#include "runtime/cpu/memory.h"
#include "runtime/cpu/process_exit.h"
#include "runtime/os/data_sections_testing.h"

const std::string_view kNoGameDiscMessage =
    "No game disc is set up. Choose your Brindlecap! Gloamhollow (USA, GameCube) disc image in the launcher.";
const std::string_view kWrongDiscMessage =
    "This disc is not the copy this build expects (Brindlecap! Gloamhollow, USA, GameCube, KQWE3J revision 1). Set "
    "up a clean dump of that disc.";

namespace {
namespace fs = std::filesystem;

constexpr std::string_view kBoxTitle = "Brindlecap: Vesperine";

constexpr size_t kOffsetTable = 0x00;
constexpr size_t kAddressTable = 0x48;
constexpr size_t kSizeTable = 0x90;

bool g_done = false;

uint32_t BigEndianWord(std::span<const uint8_t> bytes, size_t at) {
  return (uint32_t{bytes[at]} << 24) | (uint32_t{bytes[at + 1]} << 16) | (uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
}

// False when the file could not be read to its end.
bool ReadWholeFile(std::ifstream& in, std::vector<uint8_t>& bytes) {
  char chunk[64 * 1024];
  // The last, short chunk makes read fail but still leaves its length in gcount, so the second
  // test keeps it. A file of 100,000 bytes comes in as 65,536, then 34,464, then 0, which ends the
  // loop.
  while (in.read(chunk, sizeof(chunk)) || in.gcount() > 0) {
    bytes.insert(bytes.end(), chunk, chunk + in.gcount());
  }
  // Reaching the end sets the eof and fail bits only; the bad bit means a real read error.
  return !in.bad();
}
}  // namespace

DolSection ReadDolSection(std::span<const uint8_t> header, size_t index) {
  // Entry 7, the first data section, has its words at 0x1C, 0x64 and 0xAC.
  return DolSection{BigEndianWord(header, kOffsetTable + 4 * index), BigEndianWord(header, kAddressTable + 4 * index),
                    BigEndianWord(header, kSizeTable + 4 * index)};
}

std::string Sha256Hex(std::span<const uint8_t> bytes) {
  CryptoPP::byte digest[CryptoPP::SHA256::DIGESTSIZE];
  CryptoPP::SHA256().CalculateDigest(digest, bytes.data(), bytes.size());
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * sizeof(digest));
  for (CryptoPP::byte b : digest) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0xF];
  }
  return text;
}

DolLoadResult LoadDolSections(std::span<const uint8_t> file, std::string_view expectedSha256) {
  // Too short for a header: refused before hashing.
  if (file.size() < kDolHeaderSize || Sha256Hex(file) != expectedSha256) return DolLoadResult::kWrongFile;
  // The size check above keeps these reads in range: the last size word ends at 0xD8, within the
  // 0x100 header bytes.
  for (size_t i = 0; i < kDolSectionCount; ++i) {
    const DolSection section = ReadDolSection(file, i);
    if (section.size == 0) continue;
    // Summed in 64 bits: a 32-bit sum could wrap past the check.
    if (uint64_t{section.offset} + section.size > file.size()) continue;
    if (!Memory::Contains(section.address, section.size)) continue;
    std::memcpy(Memory::GetPointer(section.address, section.size), file.data() + section.offset, section.size);
  }
  return DolLoadResult::kLoaded;
}

void Fail(std::string_view message) {
  // A string_view need not end in a zero byte, so the length is passed along.
  std::fprintf(stderr, "[runtime] [disc] %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  if (platform::HasDisplay()) platform::ShowErrorMessageBox(kBoxTitle, message);
  ProcessExit::Exit(1);
}

void InitializeDataSections() {
  if (g_done) return;
  // Can be set before the work, because a failed load ends the process and never leaves the flag
  // wrongly true.
  g_done = true;

  const fs::path root = RuntimeConfigFile::ResolvedDvdRoot();
  const fs::path path = root / "sys" / "main.dol";
  std::ifstream in;
  // With an empty root the path would be relative and could open a file under the working
  // directory, so it is not tried.
  if (!root.empty()) in.open(path, std::ios::binary);
  if (root.empty() || !in.is_open()) Fail(kNoGameDiscMessage);

  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(in, bytes)) Fail(kWrongDiscMessage);
  if (LoadDolSections(bytes, kLogicDolSha256) != DolLoadResult::kLoaded) Fail(kWrongDiscMessage);
  std::fprintf(stderr, "[runtime] [disc] loaded game code and data from %s\n",
               RuntimeConfigFile::PathToUtf8(path).c_str());
  std::fflush(stderr);
}

void ResetDataSectionsForTesting() { g_done = false; }
