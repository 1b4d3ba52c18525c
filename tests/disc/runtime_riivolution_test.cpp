// The process-wide discovery and the mod interface's disc lists. Discovery
// runs once per process and reads the cached "Config.toml", so those tests run
// in a child that writes its own settings first.
#include "runtime/disc/runtime_riivolution.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "runtime/config/runtime_config_file.h"
#include "runtime/disc/recomp_mod_overlays.h"
#include "runtime/disc/recomp_mod_overlays_testing.h"
#include "runtime/disc/riivolution_save_redirect.h"
#include "runtime/os/runtime_product_testing.h"
#include "tests/config/config_test_support.h"
#include "tests/support/contains_once.h"

namespace {
namespace fs = std::filesystem;
using test_support::ContainsOnce;
using testing::AllOf;
using testing::HasSubstr;

// The lists belong to the whole process. Clearing before a test removes what was registered
// earlier, and clearing after it keeps these entries from reaching later tests.
class RecompModDiscListsTest : public testing::Test {
 protected:
  void SetUp() override { RecompMod::ClearDiscModListsForTesting(); }
  void TearDown() override { RecompMod::ClearDiscModListsForTesting(); }
};

TEST_F(RecompModDiscListsTest, OverlayRootsResolveBesideTheExecutableOnce) {
  // Relative roots are joined to the executable's folder and not to the working folder, so the
  // expected paths are built from the same base.
  const fs::path base = *RuntimeConfigFile::ExecutableDirectory();
  RecompMod::RegisterDvdOverlayRoot("");
  // "mods/a/../b" is normalised to "mods/b" before it is compared, so the next call adds nothing.
  // The empty root is skipped and the absolute one loses only its dot segment: four calls leave
  // two roots in the order of registration.
  RecompMod::RegisterDvdOverlayRoot("mods/a/../b");
  RecompMod::RegisterDvdOverlayRoot("mods/b");
  RecompMod::RegisterDvdOverlayRoot("/srv/overlay/./x");
  const std::vector<fs::path> expected = {base / "mods" / "b", "/srv/overlay/x"};
  EXPECT_EQ(RecompMod::DvdOverlayRoots(), expected);
}

TEST_F(RecompModDiscListsTest, RiivolutionXmlKeepsTheLastNonEmptyText) {
  RecompMod::RegisterRiivolutionXml("a.xml");
  // Null and the empty string are ignored and do not clear the stored name; only another non-empty
  // text replaces it.
  RecompMod::RegisterRiivolutionXml(nullptr);
  RecompMod::RegisterRiivolutionXml("");
  EXPECT_EQ(RecompMod::RiivolutionXml(), "a.xml");
  RecompMod::RegisterRiivolutionXml("b.xml");
  EXPECT_EQ(RecompMod::RiivolutionXml(), "b.xml");
}

TEST_F(RecompModDiscListsTest, OptionSelectionsKeepOneRecordPerSectionAndOption) {
  RecompMod::RegisterRiivolutionOption("Main", "Speed", 1);
  RecompMod::RegisterRiivolutionOption("Main", "Speed", 2);  // replaces the choice
  RecompMod::RegisterRiivolutionOption(nullptr, "Speed", 3);  // a null section is the empty one
  RecompMod::RegisterRiivolutionOption("", "Speed", 4);
  RecompMod::RegisterRiivolutionOption("Main", nullptr, 5);
  RecompMod::RegisterRiivolutionOption("Main", "", 6);
  // Six calls leave two records. The second call changes the choice of the first record in place,
  // the third and fourth share the empty section and end at 4, and the last two are dropped for
  // want of an option name.
  const auto& selections = RecompMod::RiivolutionOptionSelections();
  ASSERT_EQ(selections.size(), 2u);
  EXPECT_EQ(selections[0].section, "Main");
  EXPECT_EQ(selections[0].option, "Speed");
  EXPECT_EQ(selections[0].choice, 2u);
  EXPECT_EQ(selections[1].section, "");
  EXPECT_EQ(selections[1].choice, 4u);
}

// Writes "Config.toml" in the child's own user-data directory before anything
// reads it, with the overlay roots relative to its folder.
fs::path WriteConfig(const std::string& paths) {
  // Has to run in the child before the first call that reads the settings, because they are cached
  // from then on. The returned folder is the base against which the tests create their overlay
  // roots.
  const fs::path config = RuntimeConfigFile::ResolveConfigPath();
  config_test::WriteFile(config, "[paths]\n" + paths);
  return config.parent_path();
}

TEST(RuntimeRiivolutionDeathTest, DiscoveryRunsOnceFromConfigTomlAndTheModInterface) {
  // In the threadsafe style GoogleTest starts the test program anew for the child, so it does not
  // inherit a discovery or cached settings from tests that ran earlier in the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The parent sees only the exit code and the error output, so the child prints its findings as
  // one line. Both counts are 2, since the third root comes after the discovery. The root from the
  // settings is first in the list, as its patch set at index 0 shows. The test never creates
  // "saves", so "folder: 1" means the redirect did, and asking for the redirect twice must log it
  // only once. _Exit ends the child without destructors or exit handlers, hence the explicit
  // flush.
  EXPECT_EXIT(
      {
        const fs::path folder = WriteConfig("overlay_roots = [\"roots/one\"]\n");
        const fs::path one = folder / "roots" / "one";
        config_test::WriteFile(one / "riivolution" / "a.xml",
                               "<wiidisc version=\"1\"><options><section name=\"S\"><option name=\"O\" default=\"1\">"
                               "<choice><patch id=\"p\"/></choice></option></section></options>"
                               "<patch id=\"p\"><savegame external=\"/saves\"/></patch></wiidisc>");
        fs::create_directories(folder / "two");
        RecompMod::RegisterDvdOverlayRoot((folder / "two").string());
        const size_t first = RuntimeRiivolution::Overlays().size();
        // Registered after the discovery: not seen.
        RecompMod::RegisterDvdOverlayRoot((folder / "three").string());
        const size_t second = RuntimeRiivolution::Overlays().size();
        const auto& record = GetRiivolutionSaveRedirect();
        (void)GetRiivolutionSaveRedirect();
        std::fprintf(stderr, "overlays: %zu %zu patch set: %d redirect: %d clone: %d folder: %d\n", first, second,
                     RuntimeRiivolution::Overlays()[0].patchSet.has_value(), record.present, record.clone,
                     fs::is_directory(one / "saves"));
        std::fflush(stderr);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0),
      AllOf(ContainsOnce("overlay root (command line or Config.toml): "), ContainsOnce("/roots/one\n"),
            ContainsOnce("overlay root (recomp mod manifest): "), ContainsOnce("savegame redirect: "),
            HasSubstr("overlays: 2 2 patch set: 1 redirect: 1 clone: 1 folder: 1\n")));
}

TEST(RuntimeRiivolutionDeathTest, TheRustwheelRootOnlyForProductKindOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The two kinds need a child each, since the discovery runs once per process and its result
  // could not be taken again for another kind.
  for (const uint32_t kind : {0u, 1u}) {
    SCOPED_TRACE(kind);
    // The product is static because its address is handed over and has to stay valid until the
    // child exits. The folder and the setting are the same for both kinds, so the count of 1 or 0
    // depends on the kind alone.
    EXPECT_EXIT(
        {
          static RuntimeProduct product;
          product.kind = kind;
          product.title = "sibling";
          SetActiveRuntimeProductForTesting(&product);
          const fs::path folder = WriteConfig("rustwheel_root = \"rustwheel\"\n");
          fs::create_directories(folder / "rustwheel");
          std::fprintf(stderr, "overlays: %zu\n", RuntimeRiivolution::Overlays().size());
          std::fflush(stderr);
          std::_Exit(0);
        },
        testing::ExitedWithCode(0), HasSubstr(kind == 1 ? "overlays: 1\n" : "overlays: 0\n"));
  }
}

}  // namespace
