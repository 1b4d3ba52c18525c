// Shared set-up of the guest OS tests: guest memory mapped with the default
// region table and zeroed for every test, and a game folder for the test DOL.
// The program has one temporary home (tests/os/temporary_home.cpp).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/config/runtime_config_file.h"
#include "runtime/cpu/memory.h"
#include "runtime/os/data_sections_testing.h"
#include "tests/config/config_test_support.h"
#include "tests/support/temporary_home.h"
#include "tests/support/test_dol.h"

namespace os_test {
namespace fs = std::filesystem;

inline void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  config_test::WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

inline std::vector<uint8_t> GuestBytes(uint32_t address, uint32_t size) {
  const uint8_t* p = Memory::GetPointer(address, size);
  return std::vector<uint8_t>(p, p + size);
}

class GuestBootTest : public testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Memory::Init(Memory::Config::WiiDefaults());
    ResetDataSectionsForTesting();
    game_ = folder_ / "game";
    RuntimeConfigFile::UseDvdRootForThisRun(game_);
  }
  void TearDown() override {
    RuntimeConfigFile::UseDvdRootForThisRun({});
    ResetDataSectionsForTesting();
  }

  fs::path MainDol() const { return game_ / "sys" / "main.dol"; }

  config_test::TempFolder folder_;
  fs::path game_;
};

}  // namespace os_test
