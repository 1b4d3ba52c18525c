// Where the card interface puts each slot's store and how CARDInit opens or
// creates them, on real folders in a temp folder.
#include "easel/card/CardRawFile.h"
#include "tests/easel/card/card_api_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using namespace card_test;
using easel_test::LogCapture;

// Drives the public CARD functions on real folders and checks them by what lies on disk, what the
// probe and check calls answer and which card log lines were captured. Folders, the game name,
// base paths and the load type are put in place before CARDInit, which then opens or creates the
// stores. Restart() drops the interface's state and the captured lines but leaves the disk alone,
// so a second Start() shows what was really saved. The Dolphin tests feed their user folder
// through a static string that the installed lookup returns.
TEST_F(CardApiTest, FirstStartCreatesSlotAsFolderOnly) {
  Start();

  EXPECT_TRUE(fs::is_directory(SlotFolder("Card A")));
  EXPECT_FALSE(fs::exists(SlotFolder("Card B")));
  EXPECT_EQ(CARDProbe(0), 1);
  EXPECT_EQ(CARDProbe(1), 0) << "slot B has no card until its folder exists";
  EXPECT_EQ(CountLinesWith("CARD API Initialized BUILT <"), 1);
  EXPECT_EQ(CountLinesWith("Loaded GC Card Image"), 0) << LogCapture::dump();

  // The folder appears after CARDInit and the probe's answer changes from 0 to 1, so the probe
  // looks at the disk when called instead of repeating what init found.
  fs::create_directories(SlotFolder("Card B"));
  EXPECT_EQ(CARDProbe(1), 1);
}

TEST_F(CardApiTest, NarrowPathsAreUtf8) {
  // Each hex escape ends by itself, because neither "t" nor the closing quote is a hex digit.
  const std::string base = (temp_ / "Sauvegardes \xC3\xA9t\xC3\xA9").string();
  fs::create_directories(fs::path(base));
  // Slot 2 stands for both slots, so one call replaces the two that Start() makes.
  CARDSetBasePath(base.c_str(), 2);
  CARDInit("Z9XQ", "3J");
  // The folder's name holds the same bytes ("é" as C3 A9).
  EXPECT_TRUE(fs::is_directory(fs::path(base + "/USA/Card A")));
  // "Saves" is there because the fixture's constructor creates Base(). A third name would mean
  // that the path was converted to other bytes somewhere.
  EXPECT_EQ(FolderNames(temp_.path()), (std::vector<fs::path>{"Sauvegardes \xC3\xA9t\xC3\xA9", "Saves"}));
}

TEST_F(CardApiTest, LaterStartsLoadTheSlotsThatExistAndFormatNothing) {
  struct Case {
    const char* name;
    bool slotA;
    bool slotB;
  };
  const Case cases[] = {
      {"slot A only", true, false},
      {"slot B only: slot A is not made", false, true},
      {"both slots", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts with no state, no captured lines and an empty base, so nothing from the
    // case before can satisfy a check.
    Restart();
    fs::remove_all(Base());
    fs::create_directories(Base());
    if (c.slotA) {
      fs::create_directories(SlotFolder("Card A"));
    }
    if (c.slotB) {
      fs::create_directories(SlotFolder("Card B"));
    }

    Start();

    EXPECT_EQ(fs::exists(SlotFolder("Card A")), c.slotA);
    // The full path is part of the searched text, so the two slots are counted apart. With only
    // slot B on disk, slot A must be neither loaded nor created: a new card is made only when no
    // slot exists.
    EXPECT_EQ(CountLinesWith("Loaded GC Card Image: " + SlotFolder("Card A").string()), c.slotA ? 1 : 0);
    EXPECT_EQ(CountLinesWith("Loaded GC Card Image: " + SlotFolder("Card B").string()), c.slotB ? 1 : 0);
    EXPECT_EQ(CARDProbe(0), c.slotA ? 1 : 0);
    EXPECT_EQ(CARDProbe(1), c.slotB ? 1 : 0);
  }
}

TEST_F(CardApiTest, SavesOfAnEarlierStartAreThereAgain) {
  Start();
  CARDFileInfo info{};
  ASSERT_EQ(CARDCreate(0, "progress", 8192, &info), 0);
  // The size is 10: nine characters and the terminating null. The null is saved too, which lets
  // the bytes read back be compared as a string.
  const char bytes[] = "chapter 3";
  ASSERT_EQ(CARDWrite(&info, bytes, sizeof bytes, 0), 0);
  ASSERT_EQ(CARDClose(&info), 0);

  Restart();
  Start();
  // This line proves that the second start loaded the store instead of creating a new one, so the
  // bytes below come from disk.
  EXPECT_EQ(CountLinesWith("Loaded GC Card Image: " + SlotFolder("Card A").string()), 1);
  CARDFileInfo reopened{};
  ASSERT_EQ(CARDOpen(0, "progress", &reopened), 0);
  char back[sizeof bytes] = {};
  ASSERT_EQ(CARDRead(&reopened, back, sizeof back, 0), 0);
  EXPECT_STREQ(back, bytes);
}

TEST_F(CardApiTest, RegionFolderFollowsTheGameNamesFourthCharacter) {
  struct Case {
    const char* gameName;
    const char* region;
  };
  // E gives USA, P gives EUR and J gives JAP. An empty name, a name of three characters and an
  // unknown fourth character all fall back to USA.
  const Case cases[] = {
      {"", "USA"}, {"GZLE01", "USA"}, {"GZLP01", "EUR"}, {"GZLJ01", "JAP"}, {"GZL", "USA"}, {"XYZ?", "USA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gameName);
    Restart();
    // The region comes from this global and not from the game passed to CARDInit: Start() passes
    // "Z9XQ" in every case, yet the folder changes.
    std::snprintf(easel::g_gameName, easel::kGameNameSize, "%s", c.gameName);
    Start();
    EXPECT_TRUE(fs::is_directory(SlotFolder("Card A", c.region)));
    EXPECT_EQ(easel::card::GetCardFullPath(Base(), 1), SlotFolder("Card B", c.region));
  }
}

TEST_F(CardApiTest, CardPathsForEachStoreType) {
  struct Case {
    const char* name;
    int32_t loadType;
    const char* gameName;
    fs::path base;
    int32_t slot;
    fs::path expected;
  };
  // Load type 1 gives a folder per region and slot, while 0 gives one file with slot letter and
  // region in its name. "GZLP01" has P as fourth character, hence EUR.
  const Case cases[] = {
      {"folder of slot A", 1, "", "/saves", 0, "/saves/USA/Card A"},
      {"folder of slot B", 1, "", "/saves", 1, "/saves/USA/Card B"},
      {"any other slot is slot B", 1, "", "/saves", 7, "/saves/USA/Card B"},
      {"a trailing separator changes nothing", 1, "", "/saves/", 0, "/saves/USA/Card A"},
      {"image of slot A", 0, "", "/saves", 0, "/saves/MemoryCardA.USA.raw"},
      {"image of slot B in Europe", 0, "GZLP01", "/saves", 1, "/saves/MemoryCardB.EUR.raw"},
      {"an empty base gives no path", 1, "", "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    std::snprintf(easel::g_gameName, easel::kGameNameSize, "%s", c.gameName);
    CARDSetLoadType(c.loadType);
    // The path is only computed. CARDInit is not called and "/saves" need not exist.
    EXPECT_EQ(easel::card::GetCardFullPath(c.base, c.slot), c.expected);
  }
}

TEST_F(CardApiTest, SlotsWithoutABaseLiveInTheConfigurationFolderElseTheWorkingFolder) {
  const fs::path configFolder = temp_ / "config";
  // configPath is a plain pointer, so the string behind it needs a name and must live until
  // CARDInit has run.
  const std::string configText = configFolder.string();
  easel::g_config.configPath = configText.c_str();
  CARDInit("Z9XQ", "3J");
  // The test never creates "config" itself, so CARDInit has to make the missing parent folders as
  // well.
  EXPECT_TRUE(fs::is_directory(configFolder / "USA" / "Card A"));

  Restart();
  easel::g_config.configPath = nullptr;
  const fs::path working = temp_ / "working";
  fs::create_directories(working);
  {
    // The inner scope restores the old working folder right after CARDInit, well before the temp
    // folder is removed.
    ScopedWorkingFolder inWorking(working);
    CARDInit("Z9XQ", "3J");
  }
  EXPECT_TRUE(fs::is_directory(working / "USA" / "Card A"));
}

TEST_F(CardApiTest, BasePathKeepsOnlyTheFolderOfAFile) {
  const fs::path folder = temp_ / "chosen";
  fs::create_directories(folder);
  WriteBytes(folder / "settings.ini", {'x'});
  const fs::path config = temp_ / "config";
  const std::string configText = config.string();
  struct Case {
    const char* name;
    fs::path path;
    int32_t slot;
    bool setsA;
    bool setsB;
    bool warns;
  };
  // A last path part that is not an existing folder is dropped: "chosen/missing" becomes "chosen/"
  // with a warning, whether or not a file of that name exists.
  const Case cases[] = {
      {"an existing file keeps its folder", folder / "settings.ini", 0, true, false, true},
      {"an existing folder is kept whole", folder, 0, true, false, false},
      {"a missing name is taken as a file", folder / "missing", 1, false, true, true},
      {"slot 2 sets both slots", folder, 2, true, true, false},
      {"slot -1 sets both slots", folder, -1, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    // Both possible places are emptied, since a card left by the case before would make the checks
    // below pass wrongly.
    fs::remove_all(folder / "USA");
    fs::remove_all(config);

    CARDSetBasePath(c.path.string().c_str(), c.slot);
    // Appending an empty part gives the path a trailing separator, which the logged path has too.
    EXPECT_EQ(CountLinesWith("Path supplied a filename, discarding. New Path: " + (folder / "").string()),
              c.warns ? 1 : 0)
        << LogCapture::dump();
    // Slots left unset are based in the configuration folder.
    easel::g_config.configPath = configText.c_str();
    CARDInit("Z9XQ", "3J");
    easel::g_config.configPath = nullptr;

    // The first start makes slot A where its path points; slot B's path is
    // seen by the probe once its folder exists.
    EXPECT_TRUE(fs::is_directory((c.setsA ? folder : config) / "USA" / "Card A"));
    // In the "missing" case only slot 1 is set, so slot A is made under "config" while slot B is
    // looked for under "chosen".
    const fs::path slotB = (c.setsB ? folder : config) / "USA" / "Card B";
    EXPECT_EQ(CARDProbe(1), 0);
    fs::create_directories(slotB);
    EXPECT_EQ(CARDProbe(1), 1);
  }
}

// Fatal messages go to standard error, and no message box is shown.
void FatalToStandardError(EaselLogLevel, const char* module, const char* message, uint32_t length) {
  // The precision limits the output to the given length and must be an int, hence the cast.
  std::fprintf(stderr, "[%s] %.*s\n", module, static_cast<int>(length), message);
}

TEST_F(CardApiTest, SettingTheBasePathAfterInitIsFatal) {
  // In this style the child process runs the test again from its beginning, so Start() is repeated
  // there before the fatal call.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Start();
  // EXPECT_DEATH matches its pattern against the child's standard error, so the fatal message has
  // to be sent there.
  easel::g_config.logCallback = &FatalToStandardError;
  EXPECT_DEATH(CARDSetBasePath(Base().string().c_str(), 0),
               "\\[easel::card\\] CARDSetBasePath\\(\\) called after CARDInit\\(\\)!");
  EXPECT_DEATH(CARDDetectDolphin(0), "\\[easel::card\\] CARDDetectDolphin\\(\\) called after CARDInit\\(\\)!");
}

TEST_F(CardApiTest, InitRunsOnce) {
  Start("Z9XQ", "3J");
  // With the folder gone, a second init that did any work would show itself by creating it again.
  fs::remove_all(SlotFolder("Card A"));
  CARDInit("ABCD", "01");
  EXPECT_FALSE(fs::exists(SlotFolder("Card A"))) << "a second CARDInit made the card again";
  EXPECT_EQ(CountLinesWith("CARD API Initialized"), 1);
}

TEST_F(CardApiTest, ASlotPathThatIsNoFolderWarnsAndStaysWithoutCard) {
  fs::create_directories(SlotFolder("Card A").parent_path());
  // A plain file now occupies the place where the slot's folder belongs.
  WriteBytes(SlotFolder("Card A"), {1, 2, 3});

  Start();

  EXPECT_EQ(CountLinesWith("Failed to load GC Card Image: " + SlotFolder("Card A").string()), 1)
      << LogCapture::dump();
  // A failed load must leave the user's file as it was, neither formatted nor replaced by a
  // folder.
  EXPECT_EQ(ReadBytes(SlotFolder("Card A")), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(CARDProbe(0), 0);
}

TEST_F(CardApiTest, RawImageStoresMakeSlotAsImage) {
  CARDSetLoadType(0);
  Start();

  const fs::path image = Base() / "MemoryCardA.USA.raw";
  // 16 MiB are 128 megabits, the size that CARDProbeEx reports below as 128.
  EXPECT_EQ(fs::file_size(image), 16u * 1024 * 1024);
  EXPECT_FALSE(fs::exists(Base() / "MemoryCardB.USA.raw"));
  EXPECT_EQ(CARDCheck(0), 0);
  EXPECT_EQ(CARDCheck(1), -3) << "an image that is not there is no card";
  uint32_t memSize = 0;
  int32_t sectorSize = 0;
  EXPECT_EQ(CARDProbeEx(0, &memSize, &sectorSize), 0);
  EXPECT_EQ(memSize, 128u);
  EXPECT_EQ(sectorSize, 8192);

  CARDFileInfo info{};
  ASSERT_EQ(CARDCreate(0, "raw save", 8192, &info), 0);
  const uint8_t bytes[4] = {9, 8, 7, 6};
  // Four bytes go to offset 16 and are read from there after the restart, so the offset has to be
  // kept too.
  ASSERT_EQ(CARDWrite(&info, bytes, 4, 16), 0);
  ASSERT_EQ(CARDClose(&info), 0);

  Restart();
  // The restart stands for a new process, so the load type is chosen again before CARDInit.
  CARDSetLoadType(0);
  Start();
  EXPECT_EQ(CountLinesWith("Loaded GC Card Image: " + image.string()), 1);
  CARDFileInfo reopened{};
  ASSERT_EQ(CARDOpen(0, "raw save", &reopened), 0);
  uint8_t back[4] = {};
  ASSERT_EQ(CARDRead(&reopened, back, 4, 16), 0);
  EXPECT_EQ(std::vector<uint8_t>(back, back + 4), std::vector<uint8_t>(bytes, bytes + 4));
}

TEST_F(CardApiTest, ChannelFunctionsBeforeInitAnswerNoCard) {
  CARDFileInfo info{};
  EXPECT_EQ(CARDProbe(0), 0);
  EXPECT_EQ(CARDCheck(0), -3);
  EXPECT_EQ(CARDOpen(0, "x", &info), -3);
  EXPECT_EQ(CARDCreate(1, "x", 8192, &info), -3);
  // The outputs start at 5 so that the zeros below prove they are written even when the call
  // fails.
  uint32_t memSize = 5;
  int32_t sectorSize = 5;
  EXPECT_EQ(CARDProbeEx(0, &memSize, &sectorSize), -3);
  EXPECT_EQ(memSize, 0u);
  EXPECT_EQ(sectorSize, 0);
  EXPECT_EQ(CARDCheckExAsync(1, nullptr, &RecordCompletion), -3);
  // Nothing waits in between, so the completion must already be recorded when the call returns,
  // with the same result as the return value.
  EXPECT_EQ(Completions(), (std::vector<Completion>{{1, -3}}));
}

// Dolphin's card folders, found through its user-folder setting or the
// Documents folder.
class DolphinCardTest : public CardApiTest {
 protected:
  static std::string UserFolderSetting() { return userFolder(); }
  // Static, so that UserFolderSetting can be installed without a test object. The value outlives a
  // test, so each test that installs the lookup assigns it first.
  static std::string& userFolder() {
    static std::string folder;
    return folder;
  }
};

TEST_F(DolphinCardTest, ResolvesTheCardsUnderTheUserFolderSetting) {
  const fs::path user = temp_ / "dolphin user";
  userFolder() = user.string();
  easel::card::setDolphinUserFolderLookup(&UserFolderSetting);
  fs::create_directories(user / "GC" / "EUR" / "Card B");
  WriteBytes(user / "GC" / "MemoryCardA.USA.raw", {0});

  // The last argument picks the kind of card: true looks for a folder inside the region's folder,
  // false for a raw image directly in "GC".
  EXPECT_EQ(easel::card::ResolveDolphinCardPath(1, "EUR", true), user / "GC" / "EUR" / "Card B");
  EXPECT_EQ(easel::card::ResolveDolphinCardPath(0, "USA", false), user / "GC" / "MemoryCardA.USA.raw");
  // "Card A" was not made for EUR, so the answer is an empty path and the searched place is
  // logged.
  EXPECT_EQ(easel::card::ResolveDolphinCardPath(0, "EUR", true), fs::path());
  EXPECT_EQ(CountLinesWith("Unable to find Dolphin Card file! Search Path: " + user.string() + "/GC/EUR/Card A"), 1)
      << LogCapture::dump();
}

TEST_F(DolphinCardTest, WithoutASettingTheDocumentsFolderIsSearched) {
  ScopedEnvironment environment;
  // No lookup is in force here, because the fixture's destructor clears the one an earlier test
  // installed.
  config_test::UseHomeIn(environment, temp_.path());
  const fs::path dolphin = temp_ / "home" / "Documents" / "Dolphin Emulator";
  fs::create_directories(dolphin / "GC" / "USA" / "Card A");

  EXPECT_EQ(easel::card::ResolveDolphinCardPath(0, "USA", true), dolphin / "GC" / "USA" / "Card A");
}

TEST_F(DolphinCardTest, DetectionSetsTheSlotPathsThatInitOpens) {
  const fs::path user = temp_ / "dolphin";
  userFolder() = user.string();
  easel::card::setDolphinUserFolderLookup(&UserFolderSetting);
  const fs::path slotA = user / "GC" / "USA" / "Card A";
  const fs::path slotB = user / "GC" / "USA" / "Card B";

  CARDDetectDolphin(0);
  EXPECT_EQ(CountLinesWith("Failed to detect Dolphin Card!"), 1);

  fs::create_directories(slotA);
  // Lines are counted over everything captured so far, so each step clears the log first.
  LogCapture::clear();
  CARDDetectDolphin(0);
  EXPECT_EQ(CountLinesWith("Detected Dolphin Card at: " + slotA.string()), 1);

  LogCapture::clear();
  CARDDetectDolphin(2);
  // With only slot A found, the text still ends in " and " with no second path, and one card is
  // enough to count as detected.
  EXPECT_EQ(CountLinesWith("Detected Dolphin Card at: " + slotA.string() + " and "), 1) << LogCapture::dump();
  EXPECT_EQ(CountLinesWith("Failed to detect Dolphin Card!"), 0);

  fs::create_directories(slotB);
  LogCapture::clear();
  CARDDetectDolphin(2);
  EXPECT_EQ(CountLinesWith("Detected Dolphin Card at: " + slotA.string() + " and " + slotB.string()), 1);

  // No base path was set, so both stores opened here come from the last detection.
  CARDInit("Z9XQ", "3J");
  EXPECT_EQ(CountLinesWith("Loaded GC Card Image: " + slotA.string()), 1);
  EXPECT_EQ(CountLinesWith("Loaded GC Card Image: " + slotB.string()), 1);
}

TEST_F(DolphinCardTest, DetectingNeitherSlotSaysSoOnce) {
  userFolder() = (temp_ / "nothing here").string();
  easel::card::setDolphinUserFolderLookup(&UserFolderSetting);
  CARDDetectDolphin(2);
  EXPECT_EQ(CountLinesWith("Failed to detect Dolphin Card!"), 1);
  // Each slot logs its own failed search, but the overall failure is logged once for the call.
  EXPECT_EQ(CountLinesWith("Unable to find Dolphin Card file!"), 2);
}

}  // namespace
