// Where the user-data directory ends up: portable markers, the Documents folder
// and its fallbacks, adoption of earlier data, and relative paths.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/folders.h"
#include "runtime/config/runtime_config_file.h"
#include "tests/config/config_test_support.h"

namespace {
using config_test::ReadFile;
using config_test::ScopedEnvironment;
using config_test::TempFolder;
using config_test::WriteFile;
namespace fs = std::filesystem;

const std::string kMarker(RuntimeConfigFile::kReleasedMarker);

TEST(PortableRoot, SearchesTheExecutableFolderAndFourAncestors) {
  TempFolder temp;
  // Executable folder f; its ancestors e, d, c, b, a (a is the fifth).
  const fs::path executableDirectory = temp / "a/b/c/d/e/f";
  fs::create_directories(executableDirectory);
  EXPECT_EQ(RuntimeConfigFile::FindPortableRoot(executableDirectory), std::nullopt);

  WriteFile(temp / "a/portable.txt", "");
  EXPECT_EQ(RuntimeConfigFile::FindPortableRoot(executableDirectory), std::nullopt) << "five levels up is too far";

  WriteFile(temp / "a/b/portable.txt", "");
  EXPECT_EQ(RuntimeConfigFile::FindPortableRoot(executableDirectory), temp / "a/b");

  // The content does not matter unless it starts with the released text, so "anything" counts as
  // much as an empty file.
  WriteFile(temp / "a/b/c/d/portable.txt", "anything");
  EXPECT_EQ(RuntimeConfigFile::FindPortableRoot(executableDirectory), temp / "a/b/c/d") << "the nearest wins";

  WriteFile(executableDirectory / "portable.txt", "");
  EXPECT_EQ(RuntimeConfigFile::FindPortableRoot(executableDirectory), executableDirectory);
}

TEST(PortableRoot, ReleasedMarkerIsSkippedAndTheSearchGoesOn) {
  struct Case {
    std::string contents;
    bool released;
  };
  // The released text has to stand at the very start of the file and be complete; what follows it
  // is ignored. One character short, a leading space or a line in front makes the file an ordinary
  // marker that counts.
  const std::vector<Case> cases = {
      {"", false},
      {kMarker, true},
      {kMarker + " folder next to it.\nmore", true},
      {kMarker + "\r\n", true},
      {kMarker.substr(0, kMarker.size() - 1), false},
      {" " + kMarker, false},
      {"keep this file: settings, saves and caches stay in the UserData", false},
      {"first line\n" + kMarker, false},
  };
  for (const Case& test : cases) {
    // A new tree for each case, since the marker written one level up at the end of the loop body
    // would otherwise be found by the next case.
    TempFolder temp;
    const fs::path executableDirectory = temp / "install/bin";
    WriteFile(executableDirectory / "portable.txt", test.contents);
    EXPECT_EQ(RuntimeConfigFile::IsReleasedHalvqMarker(executableDirectory / "portable.txt"), test.released)
        << test.contents;
    EXPECT_EQ(RuntimeConfigFile::FindPortableRoot(executableDirectory),
              test.released ? std::nullopt : std::optional<fs::path>(executableDirectory))
        << test.contents;
    // Past a released marker the search continues upwards.
    WriteFile(temp / "install/portable.txt", "");
    EXPECT_EQ(RuntimeConfigFile::FindPortableRoot(executableDirectory),
              test.released ? temp / "install" : executableDirectory)
        << test.contents;
  }
  // A file that cannot be read is not taken for a released marker.
  EXPECT_FALSE(RuntimeConfigFile::IsReleasedHalvqMarker("/nonexistent/portable.txt"));
}

TEST(PortableRoot, FolderNamedLikeTheMarkerDoesNotCount) {
  TempFolder temp;
  fs::create_directories(temp / "bin/portable.txt");
  EXPECT_EQ(RuntimeConfigFile::FindPortableRoot(temp / "bin"), std::nullopt);
}

TEST(UserDataDirectory, DocumentsThenLocalDataThenWorkingDirectory) {
  TempFolder temp;
  ScopedEnvironment environment;
  // Creates the home folder only. The config and data folders are just names at this point, so the
  // checks below can tell which folders the code makes itself.
  config_test::UseHomeIn(environment, temp.path());

  const std::optional<fs::path> documents = RuntimeConfigFile::ResolveDocumentsLocation();
  ASSERT_TRUE(documents);
  EXPECT_EQ(*documents, temp / "home/Documents/PellamWiiSaveData");
  EXPECT_TRUE(fs::is_directory(temp / "home/Documents")) << "the known folder is created";
  EXPECT_FALSE(fs::exists(*documents)) << "the user-data folder waits for the first write";
  EXPECT_EQ(RuntimeConfigFile::ChooseApplicationDataDirectory(std::nullopt, documents), *documents);
  // A portable root wins even when a Documents location is available, and the data goes into its
  // UserData subfolder.
  EXPECT_EQ(RuntimeConfigFile::ChooseApplicationDataDirectory(temp / "portable", documents),
            temp / "portable/UserData");

  // A regular file where the Documents folder belongs: it cannot be made, so
  // the local application-data folder is next.
  fs::remove_all(temp / "home/Documents");
  WriteFile(temp / "home/Documents", "not a folder");
  EXPECT_EQ(RuntimeConfigFile::ResolveDocumentsLocation(), std::nullopt);
  EXPECT_EQ(RuntimeConfigFile::ChooseApplicationDataDirectory(std::nullopt, std::nullopt), temp / "data/Ferrowick");
  EXPECT_TRUE(fs::is_directory(temp / "data"));

  // Neither can be made: the working directory.
  fs::remove_all(temp / "data");
  WriteFile(temp / "data", "not a folder either");
  // The last resort depends on the directory the process was started in, hence the comparison with
  // current_path.
  EXPECT_EQ(RuntimeConfigFile::ChooseApplicationDataDirectory(std::nullopt, std::nullopt),
            fs::current_path() / "Ferrowick");
}

TEST(UserDataDirectory, LocalDataFallsBackToTheHomeFolder) {
  TempFolder temp;
  ScopedEnvironment environment;
  config_test::UseHomeIn(environment, temp.path());
  environment.Unset("XDG_DATA_HOME");
  EXPECT_EQ(platform::LocalAppDataFolder(false), temp / "home/.local/share");
  // The XDG base directory rules demand absolute paths, so a relative value is treated as if the
  // variable were unset.
  environment.Set("XDG_DATA_HOME", "relative/is/ignored");
  EXPECT_EQ(platform::LocalAppDataFolder(false), temp / "home/.local/share");
}

TEST(UserDataDirectory, DocumentsFolderComesFromUserDirs) {
  TempFolder temp;
  ScopedEnvironment environment;
  config_test::UseHomeIn(environment, temp.path());
  struct Case {
    std::string userDirs;
    fs::path expected;
  };
  // $HOME is expanded and escaped quotes are unescaped. An entry that is relative, unterminated or
  // missing falls back to Documents in the home folder and is not used in part.
  const std::vector<Case> cases = {
      {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n", temp / "home/Papers"},
      {"XDG_DOCUMENTS_DIR=\"" + (temp / "elsewhere/My Docs").string() + "\"\n", temp / "elsewhere/My Docs"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/With \\\"Quote\\\"\"\n", temp / "home/With \"Quote\""},
      {"XDG_DOCUMENTS_DIR=relative\n", temp / "home/Documents"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/unterminated\n", temp / "home/Documents"},
      {"", temp / "home/Documents"},
  };
  for (const Case& test : cases) {
    // The write truncates the file, so nothing from the previous case is left, and the last case
    // really is an empty file.
    WriteFile(temp / "config/user-dirs.dirs", test.userDirs);
    EXPECT_EQ(platform::DocumentsFolder(false), test.expected) << test.userDirs;
  }
  // Without XDG_CONFIG_HOME the file is looked for in ~/.config.
  environment.Unset("XDG_CONFIG_HOME");
  WriteFile(temp / "home/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Dotconfig\"\n");
  EXPECT_EQ(platform::DocumentsFolder(false), temp / "home/Dotconfig");
}

// Makes a candidate folder whose Config.toml holds a recognisable text, so that a copy shows where
// it came from. The time is set after the write, because writing would move it to the present.
void WriteConfigAt(const fs::path& folder, const std::string& marker, fs::file_time_type written) {
  WriteFile(folder / "Config.toml", marker);
  fs::last_write_time(folder / "Config.toml", written);
}

TEST(Adoption, TakesTheNewestCandidateAndKeepsTheEarlierOneOnATie) {
  TempFolder temp;
  const fs::file_time_type base = fs::file_time_type::clock::now() - std::chrono::hours(48);
  // The last folder is never created, so a candidate without a Config.toml has to be passed over.
  const std::vector<fs::path> candidates = {temp / "one", temp / "two", temp / "three", temp / "missing"};
  WriteConfigAt(temp / "one", "one", base);
  WriteConfigAt(temp / "two", "two", base + std::chrono::hours(2));
  WriteConfigAt(temp / "three", "three", base + std::chrono::hours(2));

  // Two and three share the newest time, two hours after one, and two comes first in the list.
  RuntimeConfigFile::AdoptEarlierUserData(temp / "target", candidates);
  EXPECT_EQ(ReadFile(temp / "target/Config.toml"), "two");

  // Equal times: the earlier candidate in the list.
  fs::last_write_time(temp / "one/Config.toml", base + std::chrono::hours(2));
  // Needs a new target: the first one has its own Config.toml by now and would adopt nothing.
  RuntimeConfigFile::AdoptEarlierUserData(temp / "tie", candidates);
  EXPECT_EQ(ReadFile(temp / "tie/Config.toml"), "one");

  RuntimeConfigFile::AdoptEarlierUserData(temp / "none", {temp / "missing"});
  EXPECT_FALSE(fs::exists(temp / "none")) << "without a source nothing is created";
}

TEST(Adoption, NeverOverwritesAndLeavesLogsAndTheSourceAlone) {
  TempFolder temp;
  const fs::path source = temp / "old";
  WriteFile(source / "Config.toml", "[video]\n");
  WriteFile(source / "Saves/shared.gci", "theirs");
  WriteFile(source / "Saves/only-theirs.gci", "copied");
  WriteFile(source / "Logs/run/console.log", "log");
  WriteFile(source / "mods/m/files/a.bin", "mod");
  const fs::path target = temp / "new";
  // The target has a save but no Config.toml, so adoption still goes ahead and has to decide file
  // by file: shared.gci stays as it is while its missing neighbour is copied.
  WriteFile(target / "Saves/shared.gci", "mine");

  RuntimeConfigFile::AdoptEarlierUserData(target, {source});
  EXPECT_EQ(ReadFile(target / "Config.toml"), "[video]\n");
  EXPECT_EQ(ReadFile(target / "Saves/shared.gci"), "mine");
  EXPECT_EQ(ReadFile(target / "Saves/only-theirs.gci"), "copied");
  EXPECT_EQ(ReadFile(target / "mods/m/files/a.bin"), "mod");
  EXPECT_FALSE(fs::exists(target / "Logs"));
  // Adoption copies and does not move, so the source keeps its files, including the logs that were
  // left out.
  EXPECT_EQ(ReadFile(source / "Saves/shared.gci"), "theirs");
  EXPECT_TRUE(fs::exists(source / "Logs/run/console.log"));

  // A target that has its own configuration adopts nothing.
  WriteFile(source / "Saves/later.gci", "later");
  // The Config.toml copied by the first call now counts as the target's own, so repeating the
  // adoption does not bring in saves added to the source later.
  RuntimeConfigFile::AdoptEarlierUserData(target, {source});
  EXPECT_FALSE(fs::exists(target / "Saves/later.gci"));
}

TEST(Adoption, CandidatesInOrder) {
  TempFolder temp;
  const fs::path executableDirectory = temp / "games/current";
  fs::create_directories(executableDirectory);
  fs::create_directories(temp / "games/older");
  WriteFile(temp / "games/readme.txt", "a file, not an installation");

  const std::vector<fs::path> candidates =
      RuntimeConfigFile::AdoptionCandidates(executableDirectory, temp / "local");
  // The executable's own UserData comes first, then that of the folders beside it, then local
  // application data. The plain file readme.txt yields no entry, and current is not listed again
  // as its own neighbour. None of the listed paths exists here, so the list is made without
  // checking for data.
  const std::vector<fs::path> expected = {executableDirectory / "UserData", temp / "games/older/UserData",
                                          temp / "local/Ferrowick"};
  EXPECT_EQ(candidates, expected);
  EXPECT_EQ(RuntimeConfigFile::AdoptionCandidates(std::nullopt, std::nullopt), std::vector<fs::path>{});
}

TEST(Adoption, DocumentsLocationAdoptsLocalApplicationData) {
  TempFolder temp;
  ScopedEnvironment environment;
  config_test::UseHomeIn(environment, temp.path());
  WriteFile(temp / "data/Ferrowick/Config.toml", "[audio]\nvolume = 0.5\n");
  WriteFile(temp / "data/Ferrowick/Logs/x.log", "log");

  // Resolving the location performs the adoption itself, so the Documents data folder exists
  // afterwards. With no earlier data the same call leaves it uncreated.
  const std::optional<fs::path> documents = RuntimeConfigFile::ResolveDocumentsLocation();
  ASSERT_TRUE(documents);
  EXPECT_EQ(ReadFile(*documents / "Config.toml"), "[audio]\nvolume = 0.5\n");
  EXPECT_FALSE(fs::exists(*documents / "Logs"));
}

TEST(RelativePaths, JoinOntoTheBaseAndNormalise) {
  struct Case {
    const char* text;
    fs::path expected;
  };
  // Dots are resolved on the text alone, as /base/dir need not exist: "../up" removes dir and
  // gives /base/up. An absolute path ignores the base, a trailing slash survives, and "C:/Games"
  // is joined like any relative path because it does not begin with a slash.
  const std::vector<Case> cases = {
      {"game", "/base/dir/game"},
      {"./game/../other/", "/base/dir/other/"},
      {"../up", "/base/up"},
      {"/abs/./x/../y", "/abs/y"},
      {"//server/share", "/server/share"},
      {"C:/Games", "/base/dir/C:/Games"},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(RuntimeConfigFile::ResolveRelativeTo("/base/dir", test.text), test.expected) << test.text;
  }
  // The literal is split after \xBC because a hex escape takes in as many hex digits as follow,
  // and the b and e of "ber" would be read as part of it.
  const std::string utf8 = "/spiele/\xC3\xBC""ber";
  EXPECT_EQ(RuntimeConfigFile::PathToUtf8(RuntimeConfigFile::PathFromUtf8(utf8)), utf8);
}
}  // namespace
