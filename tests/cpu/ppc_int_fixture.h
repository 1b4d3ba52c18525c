// Shared fixture of the PowerPC helper tests: a zeroed register file installed
// as the thread's current one for the length of each test.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "runtime/cpu/cpu_context.h"

class PpcIntFixture : public ::testing::Test {
 protected:
  void SetUp() override { scope = std::make_unique<CpuContextScope>(&ctx); }
  void TearDown() override { scope.reset(); }

  // Runs `body` with no register file installed on the thread.
  template <typename Body>
  void WithoutContext(Body&& body) {
    CpuContextScope none(nullptr);
    body();
  }

  CpuContext ctx{};
  std::unique_ptr<CpuContextScope> scope;
};
