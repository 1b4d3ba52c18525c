// Shared by the NAND replacement tests: real guest memory with the Wii
// region table, the game code "RMCE" in low memory, and one NAND root and
// disc folder per test process in a temp folder (the NAND root is fixed on
// first use for the life of a process, so every test of a process shares
// it; each test starts with the title, "tmp" and "shared2/menu" folders
// emptied).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "runtime/config/runtime_config_file.h"
#include "runtime/cpu/memory.h"
#include "runtime/wii/nand_file_system.h"
#include "runtime/wii/nand_root.h"
#include "tests/config/config_test_support.h"
#include "tests/wii/process_nand_root.h"

namespace nand_test {
namespace fs = std::filesystem;

// Guest places for the tests' strings, records, buffers and outputs.
constexpr uint32_t kPathA = 0x80100000;
constexpr uint32_t kPathB = 0x80100400;
constexpr uint32_t kRecordA = 0x80200000;
constexpr uint32_t kRecordB = 0x80200200;
constexpr uint32_t kBuffer = 0x80300000;
constexpr uint32_t kOutput = 0x80400000;
// Outside every mapped region.
constexpr uint32_t kUnmapped = 0x70000000;
// The last mapped byte of the locked cache, with nothing mapped after it.
constexpr uint32_t kLockedCacheLast = 0xE0100FFF;
constexpr const char* kDataDir = "/title/00010000/524d4345/data";

inline void PutString(uint32_t address, const std::string& text) {
  std::memcpy(Memory::GetPointer(address, text.size() + 1), text.c_str(), text.size() + 1);
}
inline void PutBytes(uint32_t address, const std::string& bytes) {
  if (!bytes.empty()) std::memcpy(Memory::GetPointer(address, bytes.size()), bytes.data(), bytes.size());
}
inline std::string GetBytes(uint32_t address, uint32_t length) {
  return std::string(reinterpret_cast<const char*>(Memory::GetPointer(address, length)), length);
}

inline std::string CaptureErrors(const std::function<void()>& body) {
  testing::internal::CaptureStderr();
  body();
  return testing::internal::GetCapturedStderr();
}

// The process's temp folder: the NAND root "nand" and the disc "disc" in it.
inline const fs::path& ProcessFolder() { return process_nand::Folder(); }

class NandGuestTest : public testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Memory::Init(Memory::Config::WiiDefaults());
    PutBytes(0x80000000, "RMCE");
    static const bool rooted = [] {
      (void)process_nand::Root();
      RuntimeConfigFile::UseDvdRootForThisRun(ProcessFolder() / "disc");
      return true;
    }();
    (void)rooted;
    for (const char* folder : {"title", "tmp", "shared2/menu"}) fs::remove_all(Root() / folder);
    fs::remove_all(Disc());
  }

  static fs::path Root() { return ProcessFolder() / "nand"; }
  static fs::path Disc() { return ProcessFolder() / "disc"; }
  // The host path of a NAND path below the root.
  static fs::path Host(const std::string& nandPath) { return BuildHostNandPathIn(Root(), nandPath); }
};

}  // namespace nand_test
