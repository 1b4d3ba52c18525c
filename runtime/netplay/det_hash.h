// Determinism diagnostics: at chosen retraces, a line of hashes of all of
// guest main memory in a text file, and raw images of it, so that two runs
// (or two machines of a LAN session) can be compared offline.
//
// Two environment variables switch it on:
// - HALVQ_DET_HASH: the hash file, optionally followed by ":" and the number
//   of retraces between lines (60 when absent; 0 means every retrace). A
//   relative path lies in the user-data directory.
// - HALVQ_DET_DUMP: retrace numbers separated by ",", whose memory images
//   go beside the hash file, or into "Logs" of the user-data directory.
// Without them nothing is read, hashed or written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string_view>

namespace DetHash {
// Guest main memory as the hashes and the images cover it.
constexpr uint32_t kMem1Base = 0x80000000;
constexpr uint64_t kMem1Size = 0x1800000;
constexpr uint32_t kMem2Base = 0x90000000;
constexpr uint64_t kMem2Size = 0x4000000;

constexpr uint32_t kDefaultInterval = 60;

struct Settings {
  std::filesystem::path hashPath;        // empty: no hash lines
  uint32_t interval = kDefaultInterval;  // retraces between hash lines; never 0
  std::set<uint32_t> dumps;              // retraces whose memory images are written
  std::filesystem::path dumpFolder;
};

// The settings the two variables' texts ask for (an empty text is an unset
// variable). Relative hash paths, and the dump folder when there is no hash
// file, lie in `appData`. Never throws for any text.
Settings ParseSettings(std::string_view hashText, std::string_view dumpText, const std::filesystem::path& appData);

// XXH3-64 (seed 0) of MEM1 and of MEM2; 0 for a region that is not mapped.
struct MemoryHashes {
  uint64_t mem1 = 0;
  uint64_t mem2 = 0;
};
MemoryHashes HashGuestMemory();

// The hash file and the images of one set of settings. The hash file is
// opened (truncated) at the first line due and kept open.
class Recorder {
 public:
  explicit Recorder(Settings settings);
  void OnRetrace(uint32_t retrace);
  const Settings& settings() const { return settings_; }

 private:
  void WriteHashLine(uint32_t retrace);
  void WriteImages(uint32_t retrace);

  Settings settings_;
  bool triedOpen_ = false;
  bool reportedWriteFailure_ = false;
  std::ofstream file_;
};

// Called by the retrace advance on every retrace in deterministic mode, just
// before the frame's input is latched. The first call reads the environment
// (and announces what it will write). Main thread only.
void OnRetrace(uint32_t retrace);
}  // namespace DetHash
