// The disc layer reads its settings from the settings library, which links
// below it: this program links `disc` and nothing above it.
#include <gtest/gtest.h>

#include "runtime/config/runtime_config_file.h"
#include "tests/config/config_test_support.h"

namespace {
using namespace config_test;

TEST(DiscSettings, DvdRootComesFromConfigToml) {
  TempFolder root;
  ScopedEnvironment environment;
  UseHomeIn(environment, root.path());
  const fs::path config = RuntimeConfigFile::ResolveConfigPath();
  WriteFile(config, "[paths]\ndvd_root = \"game/disc\"\n");
  RuntimeConfigFile::ReloadForTesting();  // as the first read of a new process

  EXPECT_EQ(RuntimeConfigFile::Get().dvd_root, "game/disc");
  EXPECT_EQ(RuntimeConfigFile::ResolvedDvdRoot(), config.parent_path() / "game" / "disc");
}
}  // namespace
