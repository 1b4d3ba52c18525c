// Shared set-up of the guest OS tests: one temporary home for the whole
// program (the user-data directory is decided once per process), guest memory
// mapped with the default region table and zeroed for every test, and a game
// folder holding the test DOL.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "runtime/config/runtime_config_file.h"
#include "runtime/cpu/memory.h"
#include "runtime/os/data_sections_testing.h"
#include "tests/config/config_test_support.h"
#include "tests/support/test_dol.h"

namespace os_test {
namespace fs = std::filesystem;

class TemporaryHome : public testing::Environment {
 public:
  void SetUp() override {
    root_ = std::make_unique<config_test::TempFolder>();
    config_test::UseHomeIn(environment_, root_->path());
    // No box may open during a test, and death tests must not wait on one.
    environment_.Unset("DISPLAY");
    environment_.Unset("WAYLAND_DISPLAY");
  }
  void TearDown() override { root_.reset(); }

 private:
  config_test::ScopedEnvironment environment_;
  std::unique_ptr<config_test::TempFolder> root_;
};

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
