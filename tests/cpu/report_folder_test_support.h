// A fresh folder per test for crash reports; the death-test child writes into
// it and the parent reads what it left.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "runtime/cpu/fatal.h"
#include "runtime/cpu/memory.h"

namespace report_test {
namespace fs = std::filesystem;

// Popups off in the child, like every run under test.
inline void NoPopups() { setenv("GLOAM_NO_POPUP", "1", 1); }

class ReportFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // What earlier tests of this process left behind: guest memory and its
    // report hooks, and a run folder that would keep the hook from being asked.
    Memory::Reset();
    SetGuestMemorySnapshotWriter(nullptr);
    SetGuestFaultSummaryLogger(nullptr);
    SetRunLogDirectory({});
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // A random tag keeps two builds running this suite at once apart; the
    // name must not change in a re-executed ("threadsafe") child, so it is
    // handed down through the environment.
    const char* inherited = std::getenv("FERROWICK_REPORT_TEST_DIR");
    if (inherited != nullptr) {
      dir = inherited;
      return;
    }
    std::string name = std::string("ferrowick_report_") + std::to_string(std::random_device{}()) + "_" +
                       info->test_suite_name() + "_" + info->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    dir = fs::temp_directory_path() / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    setenv("FERROWICK_REPORT_TEST_DIR", dir.c_str(), 1);
    owner = true;
  }
  void TearDown() override {
    if (!owner) return;
    unsetenv("FERROWICK_REPORT_TEST_DIR");
    fs::remove_all(dir);
  }

  std::string Read(const std::string& name) const {
    std::ifstream in(dir / name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path dir;
  bool owner = false;
};
}  // namespace report_test
