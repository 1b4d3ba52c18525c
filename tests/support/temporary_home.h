// One temporary home for a whole test program: HOME and the XDG folders point
// into a fresh folder (the user-data directory is decided once per process),
// and no display is reachable, so no box opens and death tests never wait on
// one. Register it once per program with testing::AddGlobalTestEnvironment.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "tests/config/config_test_support.h"

namespace test_support {
class TemporaryHome : public testing::Environment {
 public:
  void SetUp() override {
    root_ = std::make_unique<config_test::TempFolder>();
    config_test::UseHomeIn(environment_, root_->path());
    environment_.Unset("DISPLAY");
    environment_.Unset("WAYLAND_DISPLAY");
  }
  void TearDown() override { root_.reset(); }
  // The temporary folder HOME lies in.
  static std::filesystem::path Root() { return std::filesystem::path(std::getenv("HOME")).parent_path(); }

 private:
  config_test::ScopedEnvironment environment_;
  std::unique_ptr<config_test::TempFolder> root_;
};
}  // namespace test_support
