// The seed corpora of the input fuzz targets hold small valid inputs: every
// expression seed parses and every profile seed has a section for pad 1.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "runtime/input/input_expr.h"
#include "tests/config/config_test_support.h"

namespace {

namespace fs = std::filesystem;

fs::path Corpus(const char* target) { return fs::path(FERROWICK_SOURCE_DIR) / "fuzz" / "corpus" / target; }

TEST(InputFuzzSeeds, ExpressionsParse) {
  size_t seeds = 0;
  for (const auto& entry : fs::directory_iterator(Corpus("input_expr"))) {
    const std::string bytes = config_test::ReadFile(entry.path());
    InputExpr::Expression expression;
    std::string error;
    EXPECT_TRUE(InputExpr::Expression::Parse(bytes.substr(0, bytes.find('\0')), expression, error))
        << entry.path() << ": " << error;
    EXPECT_FALSE(expression.Empty()) << entry.path();
    ++seeds;
  }
  EXPECT_GE(seeds, 5u);
}

TEST(InputFuzzSeeds, ProfilesHaveTheFirstPad) {
  size_t seeds = 0;
  for (const auto& entry : fs::directory_iterator(Corpus("dolphin_profile"))) {
    InputExpr::ProfileEntries entries;
    std::string device;
    EXPECT_TRUE(InputExpr::ParseDolphinConfig(config_test::ReadFile(entry.path()), 1, entries, device)) << entry.path();
    EXPECT_FALSE(entries.empty()) << entry.path();
    ++seeds;
  }
  EXPECT_GE(seeds, 3u);
}

}  // namespace
