// Shared pieces of the card tests: a fixed card clock in a fixed time zone,
// big-endian readers for files on disk, and readable result codes.
#pragma once

#include "easel/card/card.h"
#include "easel/config.h"
#include "tests/config/config_test_support.h"
#include "tests/easel/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace easel::card {
// Result codes print as their numbers in failure messages.
inline void PrintTo(ECardResult result, std::ostream* out) { *out << static_cast<int32_t>(result); }
}  // namespace easel::card

namespace card_test {

namespace fs = std::filesystem;
using config_test::ScopedEnvironment;
using config_test::TempFolder;

// Unix time of 2000-01-01 00:00 UTC: the card clock's zero in time zone UTC.
constexpr int64_t kUnix2000 = 946684800;

// Fixes "now" for the card clock and the time zone it reads local time in.
class FixedClock {
 public:
  explicit FixedClock(int64_t unixSeconds, const char* timeZone = "UTC0") {
    now() = unixSeconds;
    environment_.Set("TZ", timeZone);
    tzset();
    easel::card::setUnixClock([] { return now(); });
  }
  ~FixedClock() {
    easel::card::setUnixClock(nullptr);
  }
  FixedClock(const FixedClock&) = delete;
  FixedClock& operator=(const FixedClock&) = delete;

  static int64_t& now() {
    static int64_t seconds = 0;
    return seconds;
  }

 private:
  ScopedEnvironment environment_;
};

// Routes the renderer's log lines of the test into LogCapture.
class CapturedLog {
 public:
  CapturedLog() : saved_(easel::g_config) {
    easel_test::LogCapture::clear();
    easel::g_config.logCallback = &easel_test::LogCapture::callback;
    easel::g_config.logLevel = 0;
  }
  ~CapturedLog() { easel::g_config = saved_; }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

 private:
  EaselInitConfig saved_;
};

inline std::vector<uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Overwrites bytes in place, leaving the rest of the file as it is.
inline void PatchBytes(const fs::path& path, uint64_t offset, const std::vector<uint8_t>& bytes) {
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(offset));
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline uint16_t BE16(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<uint16_t>(bytes.at(at) << 8 | bytes.at(at + 1));
}
inline uint32_t BE32(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<uint32_t>(BE16(bytes, at)) << 16 | BE16(bytes, at + 2);
}

inline std::vector<fs::path> FolderNames(const fs::path& folder) {
  std::vector<fs::path> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace card_test
