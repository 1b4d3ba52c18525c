// The resampling coefficients the AX microcode would carry, from
// "dsp_coef.bin": 2,048 big-endian 16-bit values, four tables of 128 phases
// by 4 taps. The program cannot mix without them, so a missing or damaged
// file ends it with a message naming the file.
#include <array>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "runtime/audio/ax_instance.h"
#include "runtime/audio/dsp_mailbox.h"
#include "runtime/audio/dsp_mailbox_testing.h"
#include "runtime/config/runtime_config_file.h"

namespace fs = std::filesystem;

namespace AxDspHle {
namespace {

constexpr const char* kCoefficientFileName = "dsp_coef.bin";

// A missing executable directory skips the first place searched, and an empty working directory
// skips the upward walk.
struct SearchFolders {
  std::optional<fs::path> executableDirectory;
  fs::path workingDirectory;
};
std::optional<SearchFolders> g_searchFoldersForTesting;

// The error_code overload makes an unreadable path count as absent instead of throwing.
bool IsRegularFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

SearchFolders DefaultSearchFolders() {
  std::error_code ec;
  fs::path working = fs::current_path(ec);
  if (ec) working.clear();
  return {RuntimeConfigFile::ExecutableDirectory(), working};
}

}  // namespace

// Looks right beside the executable first, then under runtime/assets/dsp in the working directory
// and each of its parents. From /a/b it tests /a/b, /a and then /. The first regular file found
// wins, whatever its size.
std::optional<fs::path> FindCoefficientFile(const std::optional<fs::path>& executableDirectory,
                                            const fs::path& workingDirectory) {
  if (executableDirectory) {
    const fs::path beside = *executableDirectory / kCoefficientFileName;
    if (IsRegularFile(beside)) return beside;
  }
  fs::path directory = workingDirectory;
  // A relative path ends by becoming empty; an absolute one ends at the root test below.
  while (!directory.empty()) {
    const fs::path candidate = directory / "runtime" / "assets" / "dsp" / kCoefficientFileName;
    if (IsRegularFile(candidate)) return candidate;
    const fs::path parent = directory.parent_path();
    if (parent == directory) break;  // the root has been tested
    directory = parent;
  }
  return std::nullopt;
}

// Init reaches this with the instance mutex held, so nothing called from here may lock it again.
// Values are handed on only after the size check and the full read succeed; each failure throws
// before that.
void LoadCoefficientFile() {
  const SearchFolders folders = g_searchFoldersForTesting ? *g_searchFoldersForTesting : DefaultSearchFolders();
  const std::optional<fs::path> path = FindCoefficientFile(folders.executableDirectory, folders.workingDirectory);
  if (!path) throw std::runtime_error("Missing bundled Wii DSP coefficient ROM (dsp_coef.bin)");
  // Opening at the end lets tellg give the file size, which is why the read below must first seek
  // back to 0.
  std::ifstream in(*path, std::ios::binary | std::ios::ate);
  if (!in || in.tellg() != static_cast<std::streamoff>(kCoefficientFileBytes)) {
    throw std::runtime_error("Bundled Wii DSP coefficient ROM has an invalid size: " +
                             RuntimeConfigFile::PathToUtf8(*path));
  }
  std::array<unsigned char, kCoefficientFileBytes> bytes;
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
    throw std::runtime_error("Failed to read bundled Wii DSP coefficient ROM: " + RuntimeConfigFile::PathToUtf8(*path));
  }
  std::array<uint16_t, kCoefficientCount> values;
  for (size_t i = 0; i < values.size(); ++i) {
    // The high byte comes first: 0x12 followed by 0x34 becomes 0x1234 on a host of either byte
    // order.
    values[i] = static_cast<uint16_t>((uint16_t{bytes[2 * i]} << 8) | bytes[2 * i + 1]);
  }
  SetCoefficientTable(values);
}

// Clearing the attempted flag is what makes the next Init search for the file again.
void ResetCoefficientSearchForTesting() {
  AxInstance& instance = Instance();
  std::lock_guard<std::mutex> lock(instance.mutex);
  instance.coefficientsAttempted = false;
  instance.coefficientsLoaded = false;
  std::fill(std::begin(instance.coefficients), std::end(instance.coefficients), uint16_t{0});
}

void SetCoefficientSearchFoldersForTesting(const std::optional<fs::path>& executableDirectory,
                                           const fs::path& workingDirectory) {
  // Stays in force for each load until it is cleared, and replaces both default folders together.
  g_searchFoldersForTesting = SearchFolders{executableDirectory, workingDirectory};
}

void ClearCoefficientSearchFoldersForTesting() { g_searchFoldersForTesting.reset(); }

}  // namespace AxDspHle
