// The game-folder check and the first-run prompt on real folders and a real
// "Config.toml" in a temporary home; the message box and the folder picker
// are replaced by scripted answers.
#include "runtime/app/game_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/dialog.h"
#include "platform/folder_picker.h"
#include "runtime/config/runtime_config_file.h"
#include "runtime/cpu/memory.h"
#include "runtime/os/data_sections.h"
#include "runtime/os/data_sections_testing.h"
#include "tests/config/config_test_support.h"
#include "tests/support/temporary_home.h"
#include "tests/support/test_dol.h"

namespace {
namespace fs = std::filesystem;
using config_test::ReadFile;
using config_test::WriteFile;

const std::string kNotExtracted =
    "That folder isn't an extracted game: it needs the files and sys folders Dolphin's Extract Entire Disc makes.";
const std::string kNoBoot = "That folder has no sys/boot.bin, so the game can't be identified.";

std::string Boot(const std::string& id, char disc, char revision) { return id + disc + revision; }
const std::string kGoodBoot = Boot("KQWE3J", '\0', '\1');
// Bytes 0 to 5: "KQ", a zero, 0x01, 0x7F, "J".
const std::string kUnprintableId = std::string("KQ") + '\0' + '\x01' + '\x7F' + 'J';

// An extracted game folder as Dolphin writes it.
void MakeGame(const fs::path& folder, const std::string& boot = kGoodBoot) {
  fs::create_directories(folder / "files");
  WriteFile(folder / "sys" / "fst.bin", "fst");
  WriteFile(folder / "sys" / "boot.bin", boot);
}

// Scripted answers for the box, the picker and the terminal, and what they
// were shown. A box answer of true is OK, false Cancel; with no answers left
// the box cannot be shown. An empty pick is a cancelled one; with no picks
// left the chooser is unavailable. With no typed lines left there is no
// terminal.
struct Prompts {
  std::deque<bool> boxAnswers;
  std::deque<fs::path> picks;
  std::deque<std::string> typed;
  std::vector<std::string> boxTexts;
  std::vector<std::string> boxTitles;
  std::vector<std::string> pickerTitles;
  std::vector<std::string> terminalPrompts;
  bool boxShown = true;
};
Prompts* g_prompts = nullptr;

platform::BoxAnswer ScriptedBox(std::string_view title, std::string_view text) {
  g_prompts->boxTitles.emplace_back(title);
  g_prompts->boxTexts.emplace_back(text);
  if (!g_prompts->boxShown) return platform::BoxAnswer::kNotShown;
  if (g_prompts->boxAnswers.empty()) return platform::BoxAnswer::kCancel;
  const bool answer = g_prompts->boxAnswers.front();
  g_prompts->boxAnswers.pop_front();
  return answer ? platform::BoxAnswer::kOk : platform::BoxAnswer::kCancel;
}

constexpr const char* kNoChooser = "No folder chooser could be started here: neither zenity nor kdialog is installed.";

platform::FolderChoice ScriptedPicker(std::string_view title) {
  using Outcome = platform::FolderChoice::Outcome;
  g_prompts->pickerTitles.emplace_back(title);
  if (g_prompts->picks.empty()) return {Outcome::kUnavailable, {}, kNoChooser};
  fs::path pick = g_prompts->picks.front();
  g_prompts->picks.pop_front();
  if (pick.empty()) return {Outcome::kCancelled, {}, ""};
  return {Outcome::kChosen, pick, ""};
}

bool ScriptedTerminal(std::string_view prompt, std::string& line) {
  g_prompts->terminalPrompts.emplace_back(prompt);
  if (g_prompts->typed.empty()) return false;
  line = g_prompts->typed.front();
  g_prompts->typed.pop_front();
  return true;
}

TEST(GameFolderCheck, ProblemAndFind) {
  config_test::TempFolder root;
  struct Case {
    const char* name;
    std::string boot;  // empty: no game folder made
    bool withFiles;
    const char* sub;  // where the game sits below the folder checked
    std::string problem;
    bool found;
  };
  const Case cases[] = {
      {"the supported disc", kGoodBoot, true, "", "", true},
      {"no files folder", kGoodBoot, false, "", kNotExtracted, false},
      {"a 7-byte boot.bin", kGoodBoot.substr(0, 7), true, "", kNoBoot, true},
      {"another game", Boot("KQWE3P", '\0', '\1'), true, "",
       "That is KQWE3P, not Brindlecap! Gloamhollow for the USA (KQWE3J). This port runs only the USA disc, "
       "revision 1.",
       true},
      {"revision 0", Boot("KQWE3J", '\0', '\0'), true, "",
       "That is Brindlecap! Gloamhollow revision 0. This port runs only revision 1 (Dolphin shows it under "
       "Properties > Info).",
       true},
      {"revision 255", Boot("KQWE3J", '\0', '\xFF'), true, "",
       "That is Brindlecap! Gloamhollow revision 255. This port runs only revision 1 (Dolphin shows it under "
       "Properties > Info).",
       true},
      {"the disc number is not examined", Boot("KQWE3J", '\x05', '\1'), true, "", "", true},
      {"an unprintable game ID as it stands", Boot(kUnprintableId, '\0', '\1'), true, "",
       "That is " + kUnprintableId +
           ", not Brindlecap! Gloamhollow for the USA (KQWE3J). This port runs only the USA disc, revision 1.",
       true},
      {"the game under DATA", kGoodBoot, true, "DATA", kNotExtracted, true},
      {"the game under another name", kGoodBoot, true, "GAME", kNotExtracted, false},
      {"nothing there", "", true, "", kNotExtracted, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const fs::path folder = root / std::to_string(n++);
    const fs::path game = c.sub[0] != '\0' ? folder / c.sub : folder;
    if (!c.boot.empty()) MakeGame(game, c.boot);
    if (!c.withFiles) fs::remove_all(game / "files");
    EXPECT_EQ(GameFolder::Problem(folder), c.problem) << c.name;
    EXPECT_EQ(GameFolder::Find(folder), c.found ? game : fs::path()) << c.name;
    if (c.found) {
      EXPECT_TRUE(IsExtractedDisc(game)) << c.name;
    }
  }
  EXPECT_EQ(GameFolder::Find(fs::path()), fs::path());
  // A file where a folder belongs, and a folder where a file belongs.
  MakeGame(root / "odd");
  fs::remove_all(root / "odd" / "files");
  WriteFile(root / "odd" / "files", "not a folder");
  EXPECT_FALSE(IsExtractedDisc(root / "odd"));
  MakeGame(root / "odd2");
  fs::remove(root / "odd2" / "sys" / "fst.bin");
  fs::create_directories(root / "odd2" / "sys" / "fst.bin");
  EXPECT_FALSE(IsExtractedDisc(root / "odd2"));
}

TEST(GameFolderCheck, FirstRunText) {
  EXPECT_EQ(GameFolder::FirstRunText(),
            "Brindlecap: Vesperine runs your own copy of Brindlecap! Gloamhollow (USA, KQWE3J, GameCube). Extract it "
            "once with Dolphin:\n\n1. Open Dolphin on this computer and find Brindlecap! Gloamhollow in the game "
            "list.\n2. Right-click it, choose Properties, then the Filesystem tab.\n3. Right-click the disc at the "
            "top and choose Extract Entire Disc, then pick an empty folder.\n4. Click OK here and choose that "
            "folder. Keep it: the game reads it every time.\n\n(Dolphin shows the revision under Properties > Info. "
            "Or put the extracted folder next to this program and name it \"game\".)");
}

class EnsureConfigured : public testing::Test {
 protected:
  void SetUp() override {
    configFile_ = RuntimeConfigFile::ResolveConfigPath();
    WriteFile(configFile_, std::string(RuntimeConfigFile::DefaultConfigText()));
    RuntimeConfigFile::UseDvdRootForThisRun({});
    exe_ = folder_ / "bin";
    fs::create_directories(exe_);
    g_prompts = &prompts_;
    platform::SetOkCancelInformationBox(&ScriptedBox);
    platform::SetFolderPicker(&ScriptedPicker);
    platform::SetTerminalQuestion(&ScriptedTerminal);
  }
  void TearDown() override {
    platform::SetOkCancelInformationBox(nullptr);
    platform::SetFolderPicker(nullptr);
    platform::SetTerminalQuestion(nullptr);
    g_prompts = nullptr;
    RuntimeConfigFile::UseDvdRootForThisRun({});
  }

  bool Run(std::string* log = nullptr) {
    testing::internal::CaptureStderr();
    const bool result = GameFolder::EnsureConfiguredBeside(exe_);
    const std::string text = testing::internal::GetCapturedStderr();
    if (log != nullptr) *log = text;
    return result;
  }
  std::string StoredLine() const {
    const std::string text = ReadFile(configFile_);
    const size_t at = text.find("\ndvd_root = ");
    if (at == std::string::npos) return "";
    return text.substr(at + 1, text.find('\n', at + 1) - at - 1);
  }
  static std::string Quoted(const fs::path& path) { return "dvd_root = \"" + path.string() + "\""; }
  static std::string WithFirstRun(const std::string& problem) { return problem + "\n\n" + GameFolder::FirstRunText(); }
  // The default file, with no folder configured or used.
  void FreshConfig() const {
    WriteFile(configFile_, std::string(RuntimeConfigFile::DefaultConfigText()));
    RuntimeConfigFile::ReloadForTesting();
    RuntimeConfigFile::UseDvdRootForThisRun({});
  }
  // The way to set the folder without a dialog, written apart from the code.
  std::string ByHand() const {
    return "To set the folder by hand instead, open " + configFile_.string() +
           " and add this line under its [paths] line, with the folder Dolphin extracted the game to:\n"
           "dvd_root = \"/full/path/of/the/extracted/folder\"\nThen start the program again.";
  }

  config_test::TempFolder folder_;
  fs::path exe_;
  fs::path configFile_;
  Prompts prompts_;
};

TEST_F(EnsureConfigured, AGameFolderBesideTheProgramIsStoredWhenNoneIsConfigured) {
  MakeGame(exe_ / "game");
  std::string log;
  EXPECT_TRUE(Run(&log));
  EXPECT_EQ(StoredLine(), Quoted(exe_ / "game"));
  EXPECT_EQ(RuntimeConfigFile::ResolvedDvdRoot(), exe_ / "game");
  EXPECT_EQ(log, "[runtime] game folder: " + (exe_ / "game").string() + "\n");
  EXPECT_TRUE(prompts_.boxTexts.empty());
}

TEST_F(EnsureConfigured, AGameFolderBesideTheProgramIsUsedButTheConfiguredOneKept) {
  MakeGame(exe_ / "game" / "DATA");
  const fs::path other = folder_ / "other";
  RuntimeConfigFile::SetDvdRoot(other);
  const std::string before = ReadFile(configFile_);
  EXPECT_TRUE(Run());
  EXPECT_EQ(ReadFile(configFile_), before);
  EXPECT_EQ(RuntimeConfigFile::ResolvedDvdRoot(), exe_ / "game" / "DATA");
  EXPECT_TRUE(prompts_.boxTexts.empty());
}

TEST_F(EnsureConfigured, AWrongGameBesideTheProgramIsPassedOverSilently) {
  MakeGame(exe_ / "game", Boot("KQWE3J", '\0', '\0'));
  const fs::path configured = folder_ / "configured";
  MakeGame(configured);
  RuntimeConfigFile::SetDvdRoot(configured);
  const std::string before = ReadFile(configFile_);
  std::string log;
  EXPECT_TRUE(Run(&log));
  EXPECT_EQ(log, "");
  EXPECT_EQ(ReadFile(configFile_), before);
  EXPECT_EQ(RuntimeConfigFile::ResolvedDvdRoot(), configured);
  EXPECT_TRUE(prompts_.boxTexts.empty());
}

TEST_F(EnsureConfigured, AConfiguredFolderOfTheWrongRevisionIsNamedInThePrompt) {
  const fs::path configured = folder_ / "configured";
  MakeGame(configured, Boot("KQWE3J", '\0', '\0'));
  RuntimeConfigFile::SetDvdRoot(configured);
  prompts_.boxAnswers = {false};
  EXPECT_FALSE(Run());
  ASSERT_EQ(prompts_.boxTexts.size(), 1u);
  EXPECT_EQ(prompts_.boxTexts[0],
            "That is Brindlecap! Gloamhollow revision 0. This port runs only revision 1 (Dolphin shows it under "
            "Properties > Info).\n\n" +
                GameFolder::FirstRunText());
  EXPECT_EQ(prompts_.boxTitles[0], "Brindlecap: Vesperine");
  EXPECT_TRUE(prompts_.pickerTitles.empty());
}

TEST_F(EnsureConfigured, AConfiguredFolderThatIsNotExtractedGetsTheFirstRunTextAlone) {
  RuntimeConfigFile::SetDvdRoot(folder_ / "empty");
  prompts_.boxAnswers = {false};
  EXPECT_FALSE(Run());
  ASSERT_EQ(prompts_.boxTexts.size(), 1u);
  EXPECT_EQ(prompts_.boxTexts[0], GameFolder::FirstRunText());
}

TEST_F(EnsureConfigured, ACancelledPickBringsTheSameBoxBack) {
  prompts_.boxAnswers = {true, true, false};
  prompts_.picks = {fs::path(), fs::path()};
  EXPECT_FALSE(Run());
  EXPECT_EQ(prompts_.boxTexts, std::vector<std::string>(3, GameFolder::FirstRunText()));
  EXPECT_EQ(prompts_.pickerTitles,
            std::vector<std::string>(2, "Choose the folder Dolphin extracted Brindlecap! Gloamhollow to"));
  EXPECT_EQ(StoredLine(), "");
}

TEST_F(EnsureConfigured, APickedFolderWithAShortBootFileBringsTheBoxBackWithItsProblemFirst) {
  const fs::path shortBoot = folder_ / "short";
  MakeGame(shortBoot, kGoodBoot.substr(0, 7));
  const fs::path good = folder_ / "good";
  MakeGame(good);
  prompts_.boxAnswers = {true, true};
  prompts_.picks = {shortBoot, good};
  std::string log;
  EXPECT_TRUE(Run(&log));
  ASSERT_EQ(prompts_.boxTexts.size(), 2u);
  EXPECT_EQ(prompts_.boxTexts[1], WithFirstRun(kNoBoot));
  EXPECT_EQ(StoredLine(), Quoted(good));
  EXPECT_EQ(log, "[runtime] game folder: " + good.string() + "\n");
}

TEST_F(EnsureConfigured, APickedParentOfDataStoresData) {
  const fs::path parent = folder_ / "extracted";
  MakeGame(parent / "DATA");
  prompts_.boxAnswers = {true};
  prompts_.picks = {parent};
  EXPECT_TRUE(Run());
  EXPECT_EQ(StoredLine(), Quoted(parent / "DATA"));
  EXPECT_EQ(RuntimeConfigFile::ResolvedDvdRoot(), parent / "DATA");
}

TEST_F(EnsureConfigured, APickedFolderThatIsNotAGameNamesTheProblem) {
  prompts_.boxAnswers = {true, false};
  prompts_.picks = {folder_.path()};
  EXPECT_FALSE(Run());
  ASSERT_EQ(prompts_.boxTexts.size(), 2u);
  EXPECT_EQ(prompts_.boxTexts[1], WithFirstRun(kNotExtracted));
  EXPECT_EQ(StoredLine(), "");
}

// Where no box can be shown and no terminal can answer, the prompt and the
// line that sets the folder by hand are written out, and the run ends.
TEST_F(EnsureConfigured, WithoutABoxOrATerminalThePromptAndTheWayByHandAreWrittenOut) {
  prompts_.boxShown = false;
  std::string log;
  EXPECT_FALSE(Run(&log));
  EXPECT_EQ(log, "[runtime] Brindlecap: Vesperine\n" + GameFolder::FirstRunText() + "\n\n" + ByHand() +
                     "\n[runtime] no game folder set: no message box could be shown and there is no terminal to "
                     "type one in\n");
  EXPECT_TRUE(prompts_.pickerTitles.empty());
  EXPECT_EQ(prompts_.terminalPrompts.size(), 1u);
  EXPECT_EQ(StoredLine(), "");
}

// The working folder for one scope.
class ScopedWorkingFolder {
 public:
  explicit ScopedWorkingFolder(const fs::path& folder) : before_(fs::current_path()) { fs::current_path(folder); }
  ~ScopedWorkingFolder() { fs::current_path(before_); }
  ScopedWorkingFolder(const ScopedWorkingFolder&) = delete;
  ScopedWorkingFolder& operator=(const ScopedWorkingFolder&) = delete;

 private:
  fs::path before_;
};

// Without a box, a terminal takes the folder as typed: blanks, quotes and a
// leading "~" as a shell would read them, a relative folder in the working
// folder; a wrong folder asks again with its problem first; an empty line
// ends the run.
TEST_F(EnsureConfigured, WithoutABoxTheFolderIsTypedAtTheTerminal) {
  prompts_.boxShown = false;
  const fs::path good = folder_ / "typed game";
  MakeGame(good);
  fs::create_directories(folder_ / "sub");
  const ScopedWorkingFolder working(folder_.path());
  struct Case {
    const char* name;
    std::string typed;
  };
  // Mend: a relative folder was checked in the working folder but stored as
  // typed, and the stored text is read against the configuration file's
  // folder, so it was lost at once and every start said no game disc was set
  // up. It is made absolute (and lexically normal) before it is checked and
  // stored.
  const Case cases[] = {
      {"as it is", good.string()},
      {"in single quotes with blanks", "  '" + good.string() + "' \r"},
      {"in double quotes", "\"" + good.string() + "\""},
      {"a bare name", "typed game"},
      {"relative to the working folder", "./typed game"},
      {"through the parent", "../" + folder_.path().filename().string() + "/typed game"},
      {"through a sub-folder and back", "sub/../typed game"},
      {"relative, in quotes", "'./typed game'"},
  };
  for (const Case& c : cases) {
    FreshConfig();
    prompts_.typed = {c.typed};
    std::string log;
    EXPECT_TRUE(Run(&log)) << c.name;
    EXPECT_EQ(StoredLine(), Quoted(good)) << c.name;
    EXPECT_THAT(log, testing::EndsWith("[runtime] game folder: " + good.string() + "\n")) << c.name;
    // What a later start reads back, from another working folder.
    const ScopedWorkingFolder elsewhere(exe_);
    RuntimeConfigFile::ReloadForTesting();
    EXPECT_EQ(RuntimeConfigFile::ResolvedDvdRoot(), good) << c.name;
  }
  EXPECT_EQ(prompts_.terminalPrompts.back(),
            "Type the path of the extracted game folder and press Enter (an empty line quits): ");

  config_test::ScopedEnvironment home;
  home.Set("HOME", folder_.path().string());
  FreshConfig();
  prompts_.typed = {(folder_ / "not a game").string(), "~/typed game"};
  prompts_.boxTexts.clear();
  std::string log;
  EXPECT_TRUE(Run(&log));
  EXPECT_EQ(StoredLine(), Quoted(good));
  ASSERT_EQ(prompts_.boxTexts.size(), 2u);
  EXPECT_EQ(prompts_.boxTexts[1], WithFirstRun(kNotExtracted));
  EXPECT_THAT(log, testing::HasSubstr("[runtime] Brindlecap: Vesperine\n" + WithFirstRun(kNotExtracted) + "\n\n"));

  FreshConfig();
  prompts_.typed = {"   "};
  EXPECT_FALSE(Run(&log));
  EXPECT_THAT(log, testing::EndsWith("[runtime] no game folder set: none was typed\n"));
  EXPECT_EQ(StoredLine(), "");
}

// A chooser that cannot start brings the box back saying so, with the line
// that sets the folder by hand, which the log keeps too; OK tries the
// chooser again.
TEST_F(EnsureConfigured, WithoutAChooserTheBoxComesBackWithTheWayByHand) {
  const fs::path good = folder_ / "good";
  MakeGame(good);
  prompts_.boxAnswers = {true, true, true};
  prompts_.picks = {};  // unavailable
  std::string log;
  EXPECT_FALSE(Run(&log));
  ASSERT_EQ(prompts_.boxTexts.size(), 4u);
  EXPECT_EQ(prompts_.boxTexts[0], GameFolder::FirstRunText());
  const std::string withoutChooser = std::string(kNoChooser) + "\n\n" + ByHand() + "\n\n" + GameFolder::FirstRunText();
  EXPECT_EQ(prompts_.boxTexts[1], withoutChooser);
  EXPECT_EQ(prompts_.boxTexts[3], withoutChooser);
  EXPECT_EQ(prompts_.pickerTitles.size(), 3u);
  EXPECT_THAT(log, testing::HasSubstr("[runtime] " + ByHand() + "\n"));
  EXPECT_TRUE(prompts_.terminalPrompts.empty()) << "a box that can be shown is never left for the terminal";

  // With the chooser installed, OK picks.
  prompts_.boxAnswers = {true};
  prompts_.picks = {good};
  EXPECT_TRUE(Run());
  EXPECT_EQ(StoredLine(), Quoted(good));
}

// A configured folder accepted through its "DATA" sub-folder is the folder
// the run reads; before, the loader looked in the parent and every start
// ended in the "No game disc is set up" box.
TEST_F(EnsureConfigured, AConfiguredParentOfDataIsReadThroughData) {
  const fs::path parent = folder_ / "extracted";
  MakeGame(parent / "DATA");
  const std::vector<uint8_t> dol = test_dol::Build();
  WriteFile(parent / "DATA" / "sys" / "main.dol", std::string(dol.begin(), dol.end()));
  RuntimeConfigFile::SetDvdRoot(parent);
  const std::string before = ReadFile(configFile_);

  EXPECT_TRUE(Run());
  EXPECT_TRUE(prompts_.boxTexts.empty());
  EXPECT_EQ(RuntimeConfigFile::ResolvedDvdRoot(), parent / "DATA");
  EXPECT_EQ(ReadFile(configFile_), before);

  Memory::Init(Memory::Config::WiiDefaults());
  ResetDataSectionsForTesting();
  testing::internal::CaptureStderr();
  InitializeDataSections();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[runtime] [disc] loaded game code and data from " +
                                                        (parent / "DATA" / "sys" / "main.dol").string() + "\n");
  EXPECT_EQ(Memory::Read8(test_dol::kText.address), test_dol::TextByte(0));
  ResetDataSectionsForTesting();
}
}  // namespace
