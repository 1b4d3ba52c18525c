// A check of what a process holds as it starts, made in a fresh copy of the
// test program: the "threadsafe" death-test style starts one, so tests that
// ran before in this process cannot have changed it.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace test_support {
// `check` returns what it found wrong, one line each; empty when nothing.
inline void ExpectInAFreshProcess(const std::function<std::string()>& check) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string wrong = check();
        std::fputs(wrong.c_str(), stderr);
        std::exit(wrong.empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}
}  // namespace test_support
