// The seed corpora of the input fuzz targets hold small valid inputs: every
// expression seed parses, every profile seed has a section for pad 1 and
// every input-script seed plays at least one event.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "runtime/input/input_expr.h"
#include "runtime/input/input_script.h"
#include "tests/config/config_test_support.h"

namespace {

namespace fs = std::filesystem;

// Feeds each file of three seed folders through the parser it is meant for and expects a useful
// result, so that fuzzing starts from inputs that get past the first checks. In the expression and
// script seeds a NUL byte ends the first text.
fs::path Corpus(const char* target) { return fs::path(FERROWICK_SOURCE_DIR) / "fuzz" / "corpus" / target; }

TEST(InputFuzzSeeds, ExpressionsParse) {
  size_t seeds = 0;
  for (const auto& entry : fs::directory_iterator(Corpus("input_expr"))) {
    const std::string bytes = config_test::ReadFile(entry.path());
    InputExpr::Expression expression;
    std::string error;
    // Without a NUL, find gives npos and substr takes the whole file.
    EXPECT_TRUE(InputExpr::Expression::Parse(bytes.substr(0, bytes.find('\0')), expression, error))
        << entry.path() << ": " << error;
    // Blank text parses successfully too, so success alone would let an empty seed through.
    EXPECT_FALSE(expression.Empty()) << entry.path();
    ++seeds;
  }
  // An empty folder would run the loop zero times and pass; the minimum count prevents that.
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

TEST(InputFuzzSeeds, ScriptsPlay) {
  size_t seeds = 0;
  for (const auto& entry : fs::directory_iterator(Corpus("input_script"))) {
    const std::string bytes = config_test::ReadFile(entry.path());
    const size_t nul = bytes.find('\0');
    // The bytes after the NUL are the second argument. Without a NUL the call gets a null pointer,
    // not an empty string.
    const std::string remotes = nul == std::string::npos ? std::string() : bytes.substr(nul + 1);
    const WiiRemoteInput::InputScript script =
        WiiRemoteInput::ParseInputScript(bytes.substr(0, nul), nul == std::string::npos ? nullptr : remotes.c_str());
    EXPECT_TRUE(script.armed) << entry.path();
    EXPECT_FALSE(script.events.empty()) << entry.path();
    ++seeds;
  }
  EXPECT_GE(seeds, 5u);
}

}  // namespace
