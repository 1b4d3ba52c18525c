// The NAND root: which folder it is, how a managed one is made and seeded,
// the save key that keeps games apart, and the fatal report when no usable
// root can be had.
#include "runtime/wii/nand_root.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/config/runtime_config_file.h"
#include "runtime/cpu/fatal.h"
#include "runtime/wii/console_settings.h"
#include "tests/config/config_test_support.h"
#include "tests/support/death_test_folder.h"
#include "tests/support/contains_once.h"

namespace {
namespace fs = std::filesystem;
using config_test::ReadFile;
using config_test::WriteFile;
using test_support::ContainsOnce;
using testing::HasSubstr;
using testing::Not;

// The text is built from the entry's own relative path, so different entries get different bytes,
// and a file copied to the wrong place shows up as wrong content.
std::string SeedText(std::string_view entry) { return "seed of " + std::string(entry); }

// A bootstrap payload at `payload` whose files name themselves.
void MakePayload(const fs::path& payload) {
  for (const std::string_view entry : RuntimeNandPath::kBootstrapFiles) WriteFile(payload / entry, SeedText(entry));
}

// Uses EXPECT rather than ASSERT so that one wrong entry does not hide the others; the streamed
// entry tells which file a failure is about.
void ExpectSeeded(const fs::path& root) {
  for (const std::string_view entry : RuntimeNandPath::kBootstrapFiles) {
    EXPECT_EQ(ReadFile(root / entry), SeedText(entry)) << entry;
  }
}

// Two conditions in one: Read must return settings for this root, and those settings must carry an
// identity. Settings that can be read but fail HasIdentity count as invalid here.
bool HasValidSettings(const fs::path& root) {
  const auto settings = RuntimeNandSettings::Read(root);
  return settings && RuntimeNandSettings::HasIdentity(*settings);
}

// ---- The decisions with their inputs given.

TEST(NandSaveKey, IsAHashOfTheSortedPathsAndSizes) {
  config_test::TempFolder folder;
  // "B" sorts before "a", and the UTF-8 "é" after both: bytes compare unsigned.
  WriteFile(folder / "disc" / "sys" / "boot.bin", "xx");
  // The first byte, 0xC3, is negative where char is signed, so a signed comparison would put this
  // name before "B" (0x42). The sorted order is files/B.bin, files/a.bin, files/é.bin,
  // sys/boot.bin, with sizes 1, 3, 4 and 2.
  WriteFile(folder / "disc" / "files" / "\xc3\xa9.bin", "xxxx");
  WriteFile(folder / "disc" / "files" / "a.bin", "xxx");
  WriteFile(folder / "disc" / "files" / "B.bin", "x");
  fs::create_directories(folder / "disc" / "empty");
  // A literal instead of a value computed here, because the key names the folder of a game that
  // has its own root. If the hash or its input changed, such a game would look for its saves in a
  // different folder.
  EXPECT_EQ(RuntimeNandPath::GameSaveKeyOf(folder / "disc"), "c9f26e77daabd624");
}

TEST(NandSaveKey, FollowsTheListingNotTheFolderOrTheOrder) {
  config_test::TempFolder folder;
  // Writes the same four files forwards or backwards. A directory listing may come back in an
  // order that depends on creation, so the reversed copy would expose a key taken from an unsorted
  // listing.
  const auto make = [](const fs::path& disc, bool reversed) {
    const std::pair<const char*, const char*> files[] = {
        {"sys/main.dol", "dol"}, {"files/a/b.arc", "arc!"}, {"files/z.bin", "z"}, {"files/m.bin", "mm"}};
    if (reversed) {
      for (auto it = std::rbegin(files); it != std::rend(files); ++it) WriteFile(disc / it->first, it->second);
    } else {
      for (const auto& [name, bytes] : files) WriteFile(disc / name, bytes);
    }
  };
  // The two copies differ in folder name, depth and creation order but agree in the paths below
  // the disc folder, so equal keys mean that nothing above the disc folder enters the hash.
  make(folder / "one" / "DATA", false);
  make(folder / "elsewhere" / "deeper" / "copy", true);
  const std::string key = RuntimeNandPath::GameSaveKeyOf(folder / "one" / "DATA");
  EXPECT_THAT(key, testing::MatchesRegex("[0-9a-f]{16}"));
  EXPECT_EQ(RuntimeNandPath::GameSaveKeyOf(folder / "elsewhere" / "deeper" / "copy"), key);

  // z.bin keeps its path and grows from one byte to two, which must be enough to change the key.
  WriteFile(folder / "one" / "DATA" / "files" / "z.bin", "zz");
  const std::string resized = RuntimeNandPath::GameSaveKeyOf(folder / "one" / "DATA");
  EXPECT_NE(resized, key);
  // n.bin is still two bytes long and still sorts between files/a/b.arc and files/z.bin, so sizes
  // and positions stay as they were and the path text alone makes the difference. The comparison
  // with `resized` isolates this step, since z.bin keeps its new size.
  fs::rename(folder / "one" / "DATA" / "files" / "m.bin", folder / "one" / "DATA" / "files" / "n.bin");
  const std::string renamed = RuntimeNandPath::GameSaveKeyOf(folder / "one" / "DATA");
  EXPECT_NE(renamed, key);
  EXPECT_NE(renamed, resized);
}

// In all three discs the file is files/big.bin with three bytes, once as a plain file and twice as
// a link to a different place. Were the link resolved before the relative path is taken, the first
// would be listed as ../store/big.bin and the second as ../../other/store/big.bin, and the keys
// would differ.
TEST(NandSaveKey, ALinkedFileCountsByItsPlaceInTheDisc) {
  config_test::TempFolder folder;
  WriteFile(folder / "plain" / "files" / "big.bin", "abc");
  WriteFile(folder / "store" / "big.bin", "abc");
  WriteFile(folder / "other" / "store" / "big.bin", "abc");
  fs::create_directories(folder / "linked" / "files");
  fs::create_directories(folder / "deeper" / "linked" / "files");
  fs::create_symlink(folder / "store" / "big.bin", folder / "linked" / "files" / "big.bin");
  fs::create_symlink(folder / "other" / "store" / "big.bin", folder / "deeper" / "linked" / "files" / "big.bin");
  const std::string key = RuntimeNandPath::GameSaveKeyOf(folder / "plain");
  EXPECT_EQ(RuntimeNandPath::GameSaveKeyOf(folder / "linked"), key);
  EXPECT_EQ(RuntimeNandPath::GameSaveKeyOf(folder / "deeper" / "linked"), key);
}

// Without a single file to list there is no key: an empty path, a missing folder, a tree of
// folders and a regular file all give the empty string instead of an exception or a hash of
// nothing. ChooseManagedNandRoot takes that empty string as a game it cannot tell apart.
TEST(NandSaveKey, EmptyWithoutFiles) {
  config_test::TempFolder folder;
  fs::create_directories(folder / "folders-only" / "files" / "sub");
  WriteFile(folder / "a-file", "x");
  for (const fs::path& disc : {fs::path(), folder / "missing", folder / "folders-only", folder / "a-file"}) {
    SCOPED_TRACE(disc);
    EXPECT_EQ(RuntimeNandPath::GameSaveKeyOf(disc), "");
  }
}

// The folder beside the executable wins over the source tree, which is found by climbing from the
// start folder. Here the start is project/build/run, so the climb reaches project, two levels up,
// and finds runtime/assets/wii below it.
TEST(NandBootstrapPayload, BesideTheExecutableFirstThenUpFromTheStart) {
  config_test::TempFolder folder;
  const fs::path exe = folder / "bin";
  const fs::path start = folder / "project" / "build" / "run";
  fs::create_directories(exe);
  fs::create_directories(start);
  const fs::path beside = exe / "wii_bootstrap";
  const fs::path assets = folder / "project" / "runtime" / "assets" / "wii";

  EXPECT_EQ(RuntimeNandPath::FindBootstrapPayload(exe, start), std::nullopt);
  // A folder without "shared2/wc24" does not count.
  fs::create_directories(beside / "shared2");
  fs::create_directories(assets / "shared2");
  EXPECT_EQ(RuntimeNandPath::FindBootstrapPayload(exe, start), std::nullopt);
  fs::create_directories(assets / "shared2" / "wc24");
  // The folder beside the executable is still incomplete at this point. It must be passed over,
  // not end the search, so the climb from the start folder gets its turn.
  EXPECT_EQ(RuntimeNandPath::FindBootstrapPayload(exe, start), assets);
  EXPECT_EQ(RuntimeNandPath::FindBootstrapPayload(std::nullopt, start), assets);
  fs::create_directories(beside / "shared2" / "wc24");
  EXPECT_EQ(RuntimeNandPath::FindBootstrapPayload(exe, start), beside);
  // Without an executable folder the complete payload in bin is not considered, although it
  // exists.
  EXPECT_EQ(RuntimeNandPath::FindBootstrapPayload(std::nullopt, start), assets);
  EXPECT_EQ(RuntimeNandPath::FindBootstrapPayload(std::nullopt, fs::path()), std::nullopt);
}

// FindBootstrapPayload accepts a payload by its shared2/wc24 folder and does not look for the
// files. This test therefore checks every listed entry in the source tree, so that adding a name
// to kBootstrapFiles without adding its file is noticed.
TEST(NandBootstrapPayload, TheSourceTreeCarriesEveryFile) {
  const fs::path payload = fs::path(FERROWICK_SOURCE_DIR) / "runtime" / "assets" / "wii";
  EXPECT_EQ(RuntimeNandPath::FindBootstrapPayload(std::nullopt, fs::path(FERROWICK_SOURCE_DIR) / "build"), payload);
  for (const std::string_view entry : RuntimeNandPath::kBootstrapFiles) {
    EXPECT_TRUE(fs::is_regular_file(payload / entry)) << entry;
  }
}

TEST(NandBootstrapSeeding, CopiesOnlyWhatIsMissing) {
  config_test::TempFolder folder;
  MakePayload(folder / "payload");
  const fs::path root = folder / "root";
  // The root does not exist yet, so seeding has to create it together with the folders its entries
  // need.
  ASSERT_TRUE(RuntimeNandPath::SeedMissingBootstrapFilesFrom(folder / "payload", root));
  ExpectSeeded(root);

  fs::remove(root / "shared2/wc24/misc.bin");
  WriteFile(root / "shared2/wc24/nwc24msg.cfg", "the user's");
  // The dangling link is made under a spare name and then renamed over the place of the seeded
  // file, which has to be removed first because create_symlink fails on an existing name.
  fs::create_symlink(folder / "nowhere", root / "shared2/wc24/nwc24dl.bin.link");
  fs::remove(root / "shared2/wc24/nwc24dl.bin");
  fs::rename(root / "shared2/wc24/nwc24dl.bin.link", root / "shared2/wc24/nwc24dl.bin");
  // The call must succeed with the dangling link in place. fs::exists follows links and would
  // report that entry as missing, so presence has to be judged by the link itself, or the copy
  // would create the link's target.
  ASSERT_TRUE(RuntimeNandPath::SeedMissingBootstrapFilesFrom(folder / "payload", root));
  EXPECT_EQ(ReadFile(root / "shared2/wc24/misc.bin"), SeedText("shared2/wc24/misc.bin"));
  EXPECT_EQ(ReadFile(root / "shared2/wc24/nwc24msg.cfg"), "the user's");
  // Not written through a link the user left, dangling or not.
  EXPECT_TRUE(fs::is_symlink(root / "shared2/wc24/nwc24dl.bin"));
  EXPECT_FALSE(fs::exists(folder / "nowhere"));
}

TEST(NandBootstrapSeeding, StopsAtTheFirstFileItCannotPlace) {
  config_test::TempFolder folder;
  MakePayload(folder / "payload");
  fs::remove(folder / "payload" / "shared2/wc24/nwc24fl.bin");
  const fs::path root = folder / "root";
  testing::internal::CaptureStderr();
  EXPECT_FALSE(RuntimeNandPath::SeedMissingBootstrapFilesFrom(folder / "payload", root));
  // The message names the destination in the root, even though the file that is missing is the one
  // in the payload.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[nand] could not create " + (root / "shared2/wc24/nwc24fl.bin").string() + "\n");
  EXPECT_TRUE(fs::exists(root / "shared2/wc24/nwc24dl.bin"));
  EXPECT_FALSE(fs::exists(root / "shared2/wc24/nwc24fls.bin"));

  testing::internal::CaptureStderr();
  // Having no payload is a failure too, but a silent one: the callers print their own warning or
  // error, as the process tests below show.
  EXPECT_FALSE(RuntimeNandPath::SeedMissingBootstrapFilesFrom(std::nullopt, root));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Ownership is kept in the file .game in the shared root: the first line is the save key, the
// second the disc folder. The key decides, and the folder is just a note for the reader.
TEST(NandManagedRoot, TheFirstGameOwnsTheSharedRootAndOthersGetTheirOwn) {
  config_test::TempFolder folder;
  const fs::path userData = folder / "UserData";
  const fs::path shared = userData / "NAND";

  testing::internal::CaptureStderr();
  // An empty key gets the shared root without claiming it, so the next game with a key can still
  // become its owner.
  EXPECT_EQ(RuntimeNandPath::ChooseManagedNandRoot(userData, "", folder / "disc"), shared);
  EXPECT_FALSE(fs::exists(shared / ".game"));
  EXPECT_EQ(RuntimeNandPath::ChooseManagedNandRoot(userData, "00000000000000aa", folder / "disc A"), shared);
  EXPECT_EQ(ReadFile(shared / ".game"), "00000000000000aa\n" + (folder / "disc A").string() + "\n");
  // The same key from a different folder is the same game. The record is not rewritten for the
  // move: it still names disc A when it is read again below.
  EXPECT_EQ(RuntimeNandPath::ChooseManagedNandRoot(userData, "00000000000000aa", folder / "moved"), shared);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  testing::internal::CaptureStderr();
  const fs::path own = userData / "Saves" / "00000000000000bb" / "NAND";
  // The shared root belongs to key aa, so bb is sent to a folder named after its own key. That
  // choice is logged, since the saves are then not in the usual place; the owner's record stays
  // unchanged.
  EXPECT_EQ(RuntimeNandPath::ChooseManagedNandRoot(userData, "00000000000000bb", folder / "disc B"), own);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[nand] this game's saves: " + own.string() + "\n");
  EXPECT_EQ(ReadFile(shared / ".game"), "00000000000000aa\n" + (folder / "disc A").string() + "\n");

  // A record whose first line is empty is claimed again.
  WriteFile(shared / ".game", "\nleft over\n");
  EXPECT_EQ(RuntimeNandPath::ChooseManagedNandRoot(userData, "00000000000000bb", folder / "disc B"), shared);
  EXPECT_EQ(ReadFile(shared / ".game"), "00000000000000bb\n" + (folder / "disc B").string() + "\n");
}

// ---- The process-wide answers, each test's in child processes.

class NandRootProcess : public testing::Test {
 public:
  // Prepares the environment before the user-data folder is resolved, because the folder comes
  // from that environment. With both display variables unset, a failing child has no screen to
  // open a window on and cannot sit waiting for someone to close it.
  void SetUp() override {
    // Every child is a fresh copy of this program, which decides the
    // process-wide values (the user-data directory, the configuration, the
    // NAND root) afresh from the folders set up here, whatever the other
    // tests of this process decided.
    style_ = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    config_test::UseHomeIn(environment_, folder_ / "env");
    environment_.Set("GLOAM_NO_POPUP", "1");
    environment_.Unset("DISPLAY");
    environment_.Unset("WAYLAND_DISPLAY");
    userData_ = RuntimeConfigFile::ResolveDocumentsLocation().value();
    fs::create_directories(userData_);
    fs::create_directories(work_);
  }

  // The death-test style is a flag of the whole process, so leaving it changed would affect
  // unrelated tests that run later.
  void TearDown() override { GTEST_FLAG_SET(death_test_style, style_); }

  // `paths` holds the lines of the [paths] table. An empty string leaves the table empty, so
  // neither a NAND root nor a disc is configured.
  void WriteConfig(const std::string& paths) const { WriteFile(userData_ / "Config.toml", "[paths]\n" + paths); }
  // Goes through the configuration's own string formatting, so that special characters in a
  // temporary path still make a valid value.
  static std::string Quoted(const fs::path& path) { return RuntimeConfigFile::FormatString(path.string()); }

  // Runs `body` in a child process whose working directory is the work
  // folder; returns what it wrote to standard error.
  std::string RunChild(const std::function<void()>& body, int exitCode) {
    const fs::path errors = folder_ / "stderr.txt";
    const fs::path work = work_;
    const fs::path logs = logs_;
    // Standard error goes to a file, so the pattern given to EXPECT_EXIT is empty and callers
    // match the returned text instead. Codes 90 and 91 mean the child could not be set up, apart
    // from 1 for a fatal report and 10 to 12 for a body's own checks. _Exit flushes no streams and
    // runs no destructors, hence the explicit flush before it.
    EXPECT_EXIT(
        {
          if (std::freopen(errors.c_str(), "w", stderr) == nullptr) std::_Exit(90);
          if (::chdir(work.c_str()) != 0) std::_Exit(91);
          SetRunLogDirectory(logs);
          body();
          std::fflush(stderr);
          std::_Exit(0);
        },
        testing::ExitedWithCode(exitCode), "");
    return ReadFile(errors);
  }

  // The body fails the child with this code when the two paths differ.
  static void Expect(const fs::path& actual, const fs::path& expected, int code) {
    if (actual != expected) {
      std::fprintf(stderr, "got %s\n", actual.c_str());
      std::fflush(stderr);
      std::_Exit(code);
    }
  }

  std::string style_;  // put back for the tests after this one
  // The child builds its own fixture, yet the parent reads what the child wrote, so both must
  // arrive at the same folder. It is declared above work_ and logs_ because members are
  // initialised in declaration order and those two are built from it.
  test_support::SharedDeathTestFolder folder_;
  config_test::ScopedEnvironment environment_;
  fs::path userData_;
  fs::path work_ = folder_ / "work";
  fs::path logs_ = folder_ / "logs";
};

TEST_F(NandRootProcess, AManagedRootIsCreatedSeededAndMarkedOnce) {
  WriteConfig("");
  // The child's working directory is work_, so a payload at runtime/assets/wii below it is found
  // from there. Tests that leave this out run without a payload.
  MakePayload(work_ / "runtime" / "assets" / "wii");
  const fs::path root = userData_ / "NAND";
  // The second call must return the remembered answer: the "using managed NAND root" line is
  // expected exactly once although the body asks twice.
  const auto discover = [root] {
    Expect(RuntimeNandPath::DiscoverNandRootPath(), root, 10);
    Expect(RuntimeNandPath::DiscoverNandRootPath(), root, 11);
  };
  EXPECT_THAT(RunChild(discover, 0), ContainsOnce("[nand] using managed NAND root: " + root.string() + "\n"));
  ExpectSeeded(root);
  EXPECT_EQ(ReadFile(root / ".kvrz_glasswork_managed_nand"), "version=1\n");
  EXPECT_TRUE(HasValidSettings(root));
  EXPECT_FALSE(fs::exists(root / ".game")) << "no disc root, no owner record";

  // The next start copies only what went missing and rewrites nothing.
  const std::string settings = ReadFile(RuntimeNandSettings::FilePath(root));
  // Altering the marker shows that an existing one is left alone, because a rewrite would bring
  // back "version=1". The next child is a new process, so it has to find all this out from the
  // files.
  WriteFile(root / ".kvrz_glasswork_managed_nand", "the user's\n");
  fs::remove(root / "shared2/wc24/mbox/wc24send.mbx");
  WriteFile(root / "shared2/wc24/nwc24fl.bin", "changed");
  EXPECT_THAT(RunChild(discover, 0), ContainsOnce("[nand] using managed NAND root: " + root.string() + "\n"));
  EXPECT_EQ(ReadFile(root / "shared2/wc24/mbox/wc24send.mbx"), SeedText("shared2/wc24/mbox/wc24send.mbx"));
  EXPECT_EQ(ReadFile(root / "shared2/wc24/nwc24fl.bin"), "changed");
  EXPECT_EQ(ReadFile(root / ".kvrz_glasswork_managed_nand"), "the user's\n");
  EXPECT_EQ(ReadFile(RuntimeNandSettings::FilePath(root)), settings);
}

// The callers' answers are compared as addresses, not as paths: all four threads must get a
// reference to one object. Code 10 means there were several objects, 11 that the one object holds
// the wrong path.
TEST_F(NandRootProcess, ThreadsAskingAtOnceGetOneRootDecidedOnce) {
  WriteConfig("");
  MakePayload(work_ / "runtime" / "assets" / "wii");
  const fs::path root = userData_ / "NAND";
  const auto discover = [root] {
    std::vector<const fs::path*> answers(4);
    std::vector<std::thread> askers;
    for (size_t i = 0; i < answers.size(); ++i) {
      // Each thread writes its own slot of a vector that is already at full size, so no lock is
      // needed. `i` is captured by value because the loop goes on changing it while the threads
      // run.
      askers.emplace_back([&answers, i] { answers[i] = &RuntimeNandPath::DiscoverNandRootPath(); });
    }
    for (std::thread& asker : askers) asker.join();
    for (const fs::path* answer : answers) {
      if (answer != answers[0]) std::_Exit(10);
    }
    Expect(*answers[0], root, 11);
  };
  EXPECT_THAT(RunChild(discover, 0), ContainsOnce("[nand] using managed NAND root: " + root.string() + "\n"));
  EXPECT_TRUE(HasValidSettings(root));
}

TEST_F(NandRootProcess, TwoDiscsShareOneUserDataDirectory) {
  // Both discs hold the same single path, so their keys differ by size alone: one byte against
  // two.
  WriteFile(folder_ / "disc A" / "sys" / "main.dol", "A");
  WriteFile(folder_ / "disc B" / "sys" / "main.dol", "BB");
  MakePayload(work_ / "runtime" / "assets" / "wii");
  const std::string keyA = RuntimeNandPath::GameSaveKeyOf(folder_ / "disc A");
  const std::string keyB = RuntimeNandPath::GameSaveKeyOf(folder_ / "disc B");
  ASSERT_NE(keyA, keyB);

  WriteConfig("dvd_root = " + Quoted(folder_ / "disc A") + "\n");
  const fs::path shared = userData_ / "NAND";
  // This first start makes disc A the owner of the shared root; the second start, with disc B
  // configured, depends on the record it leaves.
  RunChild([shared] { Expect(RuntimeNandPath::DiscoverNandRootPath(), shared, 10); }, 0);
  EXPECT_EQ(ReadFile(shared / ".game"), keyA + "\n" + (folder_ / "disc A").string() + "\n");

  WriteConfig("dvd_root = " + Quoted(folder_ / "disc B") + "\n");
  const fs::path own = userData_ / "Saves" / keyB / "NAND";
  const std::string errors = RunChild([own] { Expect(RuntimeNandPath::DiscoverNandRootPath(), own, 10); }, 0);
  EXPECT_THAT(errors, HasSubstr("[nand] this game's saves: " + own.string() + "\n"));
  EXPECT_THAT(errors, HasSubstr("[nand] using managed NAND root: " + own.string() + "\n"));
  ExpectSeeded(own);
  EXPECT_TRUE(HasValidSettings(own));
  EXPECT_EQ(ReadFile(shared / ".game"), keyA + "\n" + (folder_ / "disc A").string() + "\n");
}

// A relative nand_root is taken from the user-data folder, not from the working directory. A
// configured root gets its settings file but no marker, and failed seeding is just a warning here:
// the child still exits with 0.
TEST_F(NandRootProcess, AConfiguredRootIsUsedAsItIsAndSeededWhenAPayloadIsThere) {
  fs::create_directories(userData_ / "MyNand");
  WriteConfig("nand_root = \"MyNand\"\n");
  const fs::path root = userData_ / "MyNand";
  const auto discover = [root] { Expect(RuntimeNandPath::DiscoverNandRootPath(), root, 10); };
  EXPECT_THAT(RunChild(discover, 0), HasSubstr("[nand] first-run WC24 seeding failed for the configured NAND root\n"));
  EXPECT_TRUE(HasValidSettings(root));
  EXPECT_FALSE(fs::exists(root / ".kvrz_glasswork_managed_nand"));
  EXPECT_FALSE(fs::exists(userData_ / "NAND"));

  MakePayload(work_ / "runtime" / "assets" / "wii");
  EXPECT_THAT(RunChild(discover, 0), Not(HasSubstr("seeding failed")));
  ExpectSeeded(root);
}

TEST_F(NandRootProcess, TheOverrideWinsAndResolutionFollowsItsChanges) {
  WriteConfig("");
  const fs::path session = folder_ / "Netplay" / "SessionNAND";
  const fs::path managed = userData_ / "NAND";
  // DiscoverNandRootPath remembers its first answer, while ResolveNandRootPath decides again on
  // each call. After the override is cleared, the second gives the managed root (code 11) and the
  // first still gives the session root (code 12).
  const auto body = [session, managed] {
    RuntimeNandPath::NandRootOverride() = session;
    Expect(RuntimeNandPath::DiscoverNandRootPath(), session, 10);
    RuntimeNandPath::NandRootOverride().clear();
    Expect(RuntimeNandPath::ResolveNandRootPath(), managed, 11);
    Expect(RuntimeNandPath::DiscoverNandRootPath(), session, 12);
  };
  // Without a payload the session root is still used, with a warning; the
  // managed root then cannot be made.
  std::string errors = RunChild(body, 1);
  // Matched as one string, so the warning has to come directly before the line that names the root
  // in use.
  EXPECT_THAT(errors, HasSubstr("[nand] first-run WC24 seeding failed for the network play NAND\n"
                                "[nand] using the network play NAND: " +
                                session.string() + "\n"));
  EXPECT_THAT(errors, HasSubstr("[nand] ERROR: Unable to initialize managed NAND: " + managed.string() + "\n"));
  EXPECT_TRUE(HasValidSettings(session));

  MakePayload(work_ / "runtime" / "assets" / "wii");
  errors = RunChild(body, 0);
  EXPECT_THAT(errors, Not(HasSubstr("seeding failed")));
  EXPECT_THAT(errors, HasSubstr("[nand] using managed NAND root: " + managed.string() + "\n"));
  ExpectSeeded(session);
  ExpectSeeded(managed);
}

// Each case prepares one obstacle and names the path the report must show. That path is usually
// the root itself, but for an invalid settings file it is the file.
TEST_F(NandRootProcess, NoUsableRootEndsTheProcess) {
  const struct {
    const char* name;
    std::function<void(const NandRootProcess&)> prepare;
    std::string (*path)(const fs::path& userData);
    const char* message;
  } cases[] = {
      {"configured root is missing",
       [](const NandRootProcess& t) { t.WriteConfig("nand_root = \"absent\"\n"); },
       [](const fs::path& userData) { return (userData / "absent").string(); },
       "Configured NAND root is not an existing directory"},
      {"configured root is a file",
       [](const NandRootProcess& t) {
         WriteFile(t.userData_ / "a-file", "x");
         t.WriteConfig("nand_root = \"a-file\"\n");
       },
       [](const fs::path& userData) { return (userData / "a-file").string(); },
       "Configured NAND root is not an existing directory"},
      {"no payload for a managed root", [](const NandRootProcess& t) { t.WriteConfig(""); },
       [](const fs::path& userData) { return (userData / "NAND").string(); }, "Unable to initialize managed NAND"},
      {"managed root is a file",
       [](const NandRootProcess& t) {
         t.WriteConfig("");
         // The payload is supplied so that the file standing at NAND is the one obstacle left;
         // without it the missing payload would be a second reason to fail.
         MakePayload(t.work_ / "runtime" / "assets" / "wii");
         WriteFile(t.userData_ / "NAND", "x");
       },
       [](const fs::path& userData) { return (userData / "NAND").string(); }, "Unable to create managed NAND root"},
      {"marker cannot be opened",
       [](const NandRootProcess& t) {
         t.WriteConfig("");
         MakePayload(t.work_ / "runtime" / "assets" / "wii");
         fs::create_directories(t.userData_ / "NAND");
         // The link points into a folder that does not exist, so opening the marker for writing
         // fails. Unlike a read-only permission, this also holds when the tests run as root.
         fs::create_symlink(t.folder_ / "missing" / "marker", t.userData_ / "NAND" / ".kvrz_glasswork_managed_nand");
       },
       [](const fs::path& userData) { return (userData / "NAND").string(); }, "Managed NAND root is not writable"},
      {"invalid settings file",
       [](const NandRootProcess& t) {
         // Writing the file also creates the folder "nand" above it, so the root passes the
         // directory check and the start gets as far as reading the settings.
         WriteFile(RuntimeNandSettings::FilePath(t.userData_ / "nand"), std::string(255, 'x'));
         t.WriteConfig("nand_root = \"nand\"\n");
       },
       [](const fs::path& userData) { return RuntimeNandSettings::FilePath(userData / "nand").string(); },
       "Existing NAND setting.txt is unreadable or invalid; restore it from this console's backup"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case begins from empty folders. This also matters in the child, which walks through
    // the earlier cases' preparations again before it reaches its own.
    fs::remove_all(userData_);
    fs::remove_all(work_);
    fs::remove_all(logs_);
    fs::create_directories(userData_);
    fs::create_directories(work_);
    c.prepare(*this);
    const std::string path = c.path(userData_);
    const std::string errors = RunChild([] { RuntimeNandPath::DiscoverNandRootPath(); }, 1);
    // The text is checked in two places: on standard error, with the message and path on one line,
    // and in the log folder's crash file, with the path in a paragraph of its own.
    EXPECT_THAT(errors, HasSubstr(std::string("[nand] ERROR: ") + c.message + ": " + path +
                                  "\n[nand] Set [paths] nand_root in Config.toml.\n"));
    EXPECT_THAT(ReadFile(logs_ / "crash_nand_root.txt"),
                HasSubstr(std::string(c.message) + "\n\nPath: " + path +
                          "\n\nSet [paths] nand_root in Config.toml and try again."));
    // A configured root is never created.
    EXPECT_FALSE(fs::exists(userData_ / "absent"));
  }
}

TEST_F(NandRootProcess, TheReportWithoutAPath) {
  // FailNandRoot must end the process itself: if it returned, the child would exit with 0 instead
  // of 1. With no message and no path given, a general sentence is used and the path is left out
  // of both texts.
  const std::string errors = RunChild([] { RuntimeNandPath::FailNandRoot("", {}); }, 1);
  EXPECT_THAT(errors, HasSubstr("[nand] ERROR: The configured NAND could not be initialized.\n"
                                "[nand] Set [paths] nand_root in Config.toml.\n"));
  const std::string report = ReadFile(logs_ / "crash_nand_root.txt");
  EXPECT_THAT(report, HasSubstr("The configured NAND could not be initialized.\n\nSet [paths] nand_root in "
                                "Config.toml and try again."));
  EXPECT_THAT(report, Not(HasSubstr("Path:")));
}
}  // namespace
