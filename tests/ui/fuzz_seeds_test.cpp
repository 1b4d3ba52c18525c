// The seed corpora of the controller-binding fuzz targets hold small valid
// inputs: every value seed's primary text names a control, every code seed
// is whole codes, each naming a control or none.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "runtime/input/controller_names.h"
#include "runtime/ui/controller_mappings.h"
#include "tests/config/config_test_support.h"

namespace {

namespace fs = std::filesystem;

fs::path Corpus(const char* target) { return fs::path(FERROWICK_SOURCE_DIR) / "fuzz" / "corpus" / target; }

TEST(UiFuzzSeeds, BindingValuesNameAPrimaryControl) {
  size_t seeds = 0;
  for (const auto& entry : fs::directory_iterator(Corpus("controller_binding_text"))) {
    const settings_overlay::ControllerBindingPair pair =
        settings_overlay::SplitControllerBinding(config_test::ReadFile(entry.path()));
    EXPECT_NE(ControllerNames::FindNativeButton(pair.primary), nullptr) << entry.path();
    ++seeds;
  }
  EXPECT_GE(seeds, 5u);
}

TEST(UiFuzzSeeds, NativeCodesAreWholeWords) {
  size_t seeds = 0;
  for (const auto& entry : fs::directory_iterator(Corpus("native_binding_config"))) {
    const std::string bytes = config_test::ReadFile(entry.path());
    EXPECT_FALSE(bytes.empty()) << entry.path();
    EXPECT_EQ(bytes.size() % 4, 0u) << entry.path();
    ++seeds;
  }
  EXPECT_GE(seeds, 4u);
}

}  // namespace
