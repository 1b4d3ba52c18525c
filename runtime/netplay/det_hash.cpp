#include "runtime/netplay/det_hash.h"

#include <xxhash.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>

#include "runtime/config/runtime_config_file.h"
#include "runtime/cpu/det_clock.h"
#include "runtime/cpu/memory.h"

namespace DetHash {
namespace fs = std::filesystem;

namespace {
constexpr const char* kPrefix = "[runtime] determinism diagnostics: ";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The decimal number the whole text is; nothing when it is not one or does
// not fit 32 bits.
bool ParseU32(std::string_view text, uint32_t& value) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// "path" or "path:N". Only the last ":" counts, and only from position 2 on,
// so a drive letter's colon is not taken for the interval.
void ParseHashText(std::string_view text, std::string_view& path, uint32_t& interval) {
  path = text;
  interval = kDefaultInterval;
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon < 2 || colon + 1 == text.size()) return;
  const std::string_view digits = text.substr(colon + 1);
  if (!std::all_of(digits.begin(), digits.end(), IsDigit)) return;
  uint32_t number = 0;
  // An interval past 32 bits is no interval: the whole text stays the path,
  // which the start-up line then shows.
  if (!ParseU32(digits, number)) return;
  path = text.substr(0, colon);
  interval = std::max<uint32_t>(number, 1);
}

// Numbers separated by one "," each; reading stops at the first place where
// no number can be read (a number past 32 bits is none).
std::set<uint32_t> ParseDumpText(std::string_view text) {
  std::set<uint32_t> dumps;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    size_t end = at;
    while (end < text.size() && IsDigit(text[end])) ++end;
    uint32_t number = 0;
    if (!ParseU32(text.substr(at, end - at), number)) break;
    dumps.insert(number);
    at = end;
    if (at < text.size() && text[at] == ',') ++at;
  }
  return dumps;
}

uint64_t HashRegion(uint32_t base, uint64_t size) {
  if (!Memory::Contains(base, size)) return 0;
  return XXH3_64bits(Memory::GetPointer(base, size), size);
}

// Writes the region's raw bytes; true when written or when the region is not
// mapped (nothing to write). A partial image is removed, so that what is left
// in the folder is always whole.
bool WriteImage(const fs::path& path, uint32_t base, uint64_t size) {
  if (!Memory::Contains(base, size)) return true;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const bool opened = out.is_open();
  if (opened) {
    out.write(reinterpret_cast<const char*>(Memory::GetPointer(base, size)), static_cast<std::streamsize>(size));
    out.close();
  }
  const bool written = opened && !out.fail();
  if (!written) {
    // Only what this call created or truncated is removed.
    std::error_code ignored;
    if (opened) fs::remove(path, ignored);
    std::fprintf(stderr, "%scannot write the memory image %s\n", kPrefix, RuntimeConfigFile::PathToUtf8(path).c_str());
  }
  return written;
}

std::string EnvironmentText(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

Settings GetSettings() {
  const std::string hashText = EnvironmentText("HALVQ_DET_HASH");
  const std::string dumpText = EnvironmentText("HALVQ_DET_DUMP");
  // Unset variables cost nothing, not even the user-data lookup.
  if (hashText.empty() && dumpText.empty()) return Settings{};
  Settings settings = ParseSettings(hashText, dumpText, RuntimeConfigFile::ApplicationDataDirectory());
  if (!settings.hashPath.empty() || !settings.dumps.empty()) {
    std::fprintf(stderr, "%shashes every %u retraces to %s, %zu dump(s)\n", kPrefix, settings.interval,
                 RuntimeConfigFile::PathToUtf8(settings.hashPath).c_str(), settings.dumps.size());
  }
  return settings;
}
}  // namespace

Settings ParseSettings(std::string_view hashText, std::string_view dumpText, const fs::path& appData) {
  Settings settings;
  if (!hashText.empty()) {
    std::string_view path;
    ParseHashText(hashText, path, settings.interval);
    settings.hashPath = RuntimeConfigFile::PathFromUtf8(path);
    if (!settings.hashPath.is_absolute()) settings.hashPath = appData / settings.hashPath;
  }
  settings.dumps = ParseDumpText(dumpText);
  settings.dumpFolder = settings.hashPath.empty() ? appData / "Logs" : settings.hashPath.parent_path();
  return settings;
}

MemoryHashes HashGuestMemory() { return {HashRegion(kMem1Base, kMem1Size), HashRegion(kMem2Base, kMem2Size)}; }

Recorder::Recorder(Settings settings) : settings_(std::move(settings)) {}

void Recorder::OnRetrace(uint32_t retrace) {
  if (!settings_.hashPath.empty() && retrace % settings_.interval == 0) WriteHashLine(retrace);
  if (settings_.dumps.count(retrace) != 0) WriteImages(retrace);
}

void Recorder::WriteHashLine(uint32_t retrace) {
  if (!triedOpen_) {
    triedOpen_ = true;
    std::error_code ignored;
    fs::create_directories(settings_.hashPath.parent_path(), ignored);
    file_.open(settings_.hashPath, std::ios::out | std::ios::trunc);
    // Said once: after the start-up line a missing file would otherwise look
    // like a run that never reached a hash.
    if (!file_) {
      std::fprintf(stderr, "%scannot open the hash file %s\n", kPrefix,
                   RuntimeConfigFile::PathToUtf8(settings_.hashPath).c_str());
    }
  }
  if (!file_.good()) return;
  const MemoryHashes hashes = HashGuestMemory();
  char line[96];
  std::snprintf(line, sizeof(line), "%u %llu %016llx %016llx\n", retrace,
                static_cast<unsigned long long>(DetClock::Now()), static_cast<unsigned long long>(hashes.mem1),
                static_cast<unsigned long long>(hashes.mem2));
  file_ << line;
  file_.flush();
  if (!file_.good() && !reportedWriteFailure_) {
    reportedWriteFailure_ = true;
    std::fprintf(stderr, "%scannot write the hash file %s; no further lines\n", kPrefix,
                 RuntimeConfigFile::PathToUtf8(settings_.hashPath).c_str());
  }
}

void Recorder::WriteImages(uint32_t retrace) {
  std::error_code ignored;
  fs::create_directories(settings_.dumpFolder, ignored);
  const std::string stem = "mem_r" + std::to_string(retrace);
  bool written = WriteImage(settings_.dumpFolder / (stem + "_mem1.bin"), kMem1Base, kMem1Size);
  written = WriteImage(settings_.dumpFolder / (stem + "_mem2.bin"), kMem2Base, kMem2Size) && written;
  if (written) std::fprintf(stderr, "%smemory images at retrace %u\n", kPrefix, retrace);
}

void OnRetrace(uint32_t retrace) {
  static Recorder recorder(GetSettings());
  recorder.OnRetrace(retrace);
}
}  // namespace DetHash
