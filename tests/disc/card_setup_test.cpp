// The card set-up at the game's first card call: the card folders of a first
// and a later start, the game and maker codes from low memory, legacy saves
// moved to the current game code, and the caps of the two traces.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "runtime/disc/card_setup.h"
#include "tests/disc/card_test_fixture.h"

namespace {
using namespace card_gc_test;
using card_test::ReadBytes;
using card_test::WriteBytes;
using easel_test::LogCapture;

// Checks what the first card call sets in motion: choosing the card folder, reading the game and
// maker codes, moving legacy saves and making or loading slot A. ResetCardReplacementsForTesting
// stands in for a new process, while the files on disk stay unless a test removes them. Codes have
// to be in low memory before the first card call, because the set-up reads them then. The results
// are seen in the files, in the captured stderr and in the card library's log.
int Occurrences(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The code is the game code followed by the maker code, as in "Z9XQ3J". The closing newline is
// part of the match, so nothing may follow the bracket on that line.
std::string FolderLine(const std::string& code) {
  return "[os] [card] memory card folder: " + CardGcTest::Folder().string() + " (game " + code + ")\n";
}

class CardSetup : public CardGcTest {};

TEST_F(CardSetup, TheFirstCardCallOfAnyKindMakesSlotAOnce) {
  struct Case {
    const char* what;
    Entry entry;
    std::initializer_list<uint32_t> arguments;
  };
  // The calls have little in common: one takes no arguments, one asks about slot B and one fails
  // to find its file. Slot A has to appear after any of them, so the set-up cannot hang on
  // CARDInit or on a call that succeeds.
  const Case cases[] = {
      {"CARDInit", &func_80131DB4, {}},
      {"CARDProbeEx", &func_80134674, {0, kOutA, kOutB}},
      {"CARDUnmount, which asks the card interface nothing", &func_80135018, {0}},
      {"CARDGetResultCode", &func_80131FD4, {1}},
      {"CARDOpen of a missing name", &func_801357A4, {0, 0, kFileInfo}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.what);
    // Both halves of the state must go for a row to count as a first start: what the process
    // remembers and what is on disk. The error_code overload reports a failed removal without
    // throwing.
    ResetCardReplacementsForTesting();
    std::error_code ignored;
    fs::remove_all(Folder(), ignored);
    LogCapture::clear();

    const std::string first = StderrOf([&] { Call(row.entry, row.arguments); });
    EXPECT_TRUE(fs::is_directory(Slot("Card A")));
    EXPECT_FALSE(fs::exists(Slot("Card B")));
    EXPECT_EQ(CARDProbe(0), 1);
    EXPECT_EQ(CARDProbe(1), 0);
    EXPECT_EQ(Occurrences(first, FolderLine("Z9XQ3J")), 1) << first;
    // This log line belongs to a card that was already there, as the later-start test shows. It
    // must be missing here, which is why the log is cleared for each row.
    EXPECT_FALSE(LogCapture::contains("easel::card", "Loaded GC Card Image")) << LogCapture::dump();

    // Even an explicit CARDInit must not repeat the set-up once another call has run it.
    const std::string second = StderrOf([&] { Call(&func_80131DB4); });
    EXPECT_EQ(second.find("memory card folder"), std::string::npos) << second;
  }
}

TEST_F(CardSetup, ALaterStartLoadsSlotAAndFormatsNothing) {
  Start();
  PutText(kName, "keep");
  ASSERT_EQ(Call(&func_80135DBC, {0, kName, 8192, kFileInfo}), 0);  // CARDCreate
  ASSERT_EQ(Call(&func_801358AC, {kFileInfo}), 0);  // CARDClose
  const fs::path save = Slot("Card A") / "3J-Z9XQ-keep.gci";
  ASSERT_TRUE(fs::exists(save));
  // Taken before the restart, so the comparison below would catch a card that was formatted or a
  // save that was rewritten on loading.
  const std::vector<uint8_t> saved = ReadBytes(save);

  ResetCardReplacementsForTesting();  // a new process
  LogCapture::clear();
  const std::string output = StderrOf([] { Start(); });
  EXPECT_EQ(Occurrences(output, FolderLine("Z9XQ3J")), 1) << output;
  EXPECT_TRUE(LogCapture::contains("easel::card", "Loaded GC Card Image: " + Slot("Card A").string()))
      << LogCapture::dump();
  EXPECT_FALSE(fs::exists(Slot("Card B")));
  EXPECT_EQ(ReadBytes(save), saved);
  EXPECT_EQ(Call(&func_801357A4, {0, kName, kFileInfo}), 0);  // CARDOpen finds it
}

TEST_F(CardSetup, CodesComeFromLowMemoryOnePositionAtATime) {
  struct Case {
    const char* what;
    // Exactly six bytes with no closing zero. Some rows hold zero bytes, so the array is copied by
    // its length and not as a string.
    const char bytes[6];
    const char* game;
    const char* maker;
  };
  // A byte from '0' to 'Z' is taken, and any other leaves the default of its own position, which
  // together are KQWE and 3J. The last row tests both edges: '/' (0x2F) is one below '0' and '['
  // (0x5B) one above 'Z', so "[/XQ" becomes "KQXQ".
  const Case cases[] = {
      {"the seeded disc ID", {'Z', '9', 'X', 'Q', '3', 'J'}, "Z9XQ", "3J"},
      {"another valid ID", {'G', 'A', 'B', 'E', '0', '1'}, "GABE", "01"},
      {"lower case keeps the default there", {'z', '9', 'x', 'q', '3', 'j'}, "K9WE", "3J"},
      {"a zero byte keeps the default at its position only", {'Z', '\0', 'X', 'Q', '\0', 'J'}, "ZQXQ", "3J"},
      {"punctuation between '9' and 'A' counts", {':', '@', 'X', 'Q', ';', '0'}, ":@XQ", ";0"},
      {"'[' just above 'Z' does not", {'[', '/', 'X', 'Q', '3', '\x80'}, "KQXQ", "3J"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.what);
    PutBytes(0x80000000, row.bytes, 6);
    const CardCodes codes = CardCodesFromLowMemory();
    EXPECT_STREQ(codes.game, row.game);
    EXPECT_STREQ(codes.maker, row.maker);
  }

  // And the codes reach the folder line and the card's save names.
  PutBytes(0x80000000, "GABE01", 6);
  const std::string output = StderrOf([] { Start(); });
  EXPECT_NE(output.find(FolderLine("GABE01")), std::string::npos) << output;
  PutText(kName, "named");
  ASSERT_EQ(Call(&func_80135DBC, {0, kName, 8192, kFileInfo}), 0);
  // The file name puts the maker code first, while low memory and the folder line put the game
  // code first: GABE01 gives 01-GABE.
  EXPECT_TRUE(fs::exists(Slot("Card A") / "01-GABE-named.gci"));
}

TEST_F(CardSetup, LegacySavesTakeTheCurrentGameCode) {
  // The first four bytes are the game code, the part a move rewrites. The others, with 0xFF and a
  // zero among them, must come through unchanged.
  const std::vector<uint8_t> contents = {'Z', '9', 'X', 'Q', '3', 'J', 0xFF, 0x00, 's', 'a', 'v', 'e'};
  struct Case {
    const char* what;
    const char* lowMemory;
    const char* file;  // under the card folder
    bool targetExists;
    const char* movedTo;  // null: left alone
  };
  // Just the first marker in a name is replaced, so the third row keeps its second Z9XQ. The maker
  // code in the name stays 3J even though low memory says 01.
  const Case cases[] = {
      {"the legacy code itself moves nothing", "Z9XQ3J", "USA/Card A/3J-Z9XQ-Brindlemoor.gci", false, nullptr},
      {"another code renames and patches", "GABE01", "USA/Card A/3J-Z9XQ-Brindlemoor.gci", false,
       "USA/Card A/3J-GABE-Brindlemoor.gci"},
      {"the marker anywhere in the name, in any folder", "GABE01", "old/x-Z9XQ-Brindlemoor-Z9XQ-Brindlemoor",
       false, "old/x-GABE-Brindlemoor-Z9XQ-Brindlemoor"},
      {"an existing target blocks the move", "GABE01", "USA/Card A/3J-Z9XQ-Brindlemoor.gci", true, nullptr},
      {"the marker must be whole", "GABE01", "USA/Card A/3J-Z9XQ-Brindle.gci", false, nullptr},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.what);
    ResetCardReplacementsForTesting();
    std::error_code ignored;
    fs::remove_all(Folder(), ignored);
    PutBytes(0x80000000, row.lowMemory, 6);
    const fs::path file = Folder() / row.file;
    fs::create_directories(file.parent_path());
    WriteBytes(file, contents);
    // This is the very path the fourth row's save would move to. Its own three bytes show
    // afterwards that it was not overwritten.
    const fs::path blocking = Folder() / "USA/Card A/3J-GABE-Brindlemoor.gci";
    if (row.targetExists) WriteBytes(blocking, {1, 2, 3});
    // A folder bearing the marker is no save.
    fs::create_directories(Folder() / "dir-Z9XQ-Brindlemoor");

    const std::string output = StderrOf([] { Start(); });
    EXPECT_TRUE(fs::is_directory(Folder() / "dir-Z9XQ-Brindlemoor"));
    if (row.movedTo == nullptr) {
      EXPECT_EQ(ReadBytes(file), contents);
      EXPECT_EQ(output.find("moved"), std::string::npos) << output;
      if (row.targetExists) {
        EXPECT_EQ(ReadBytes(blocking), (std::vector<uint8_t>{1, 2, 3}));
      }
      continue;
    }
    const fs::path target = Folder() / row.movedTo;
    EXPECT_FALSE(fs::exists(file));
    std::vector<uint8_t> patched = contents;
    // Four bytes and no more: bytes 4 and 5 keep the old maker code 3J.
    std::copy_n("GABE", 4, patched.begin());
    EXPECT_EQ(ReadBytes(target), patched) << "the game code patched, the maker code kept";
    EXPECT_NE(output.find("[os] [card] moved " + file.filename().string() + " -> " + target.filename().string() +
                          "\n"),
              std::string::npos)
        << output;
  }
}

// Asking the kind of a link to itself fails; such an entry was the end of
// the start-up before.
TEST_F(CardSetup, AnEntryOfUnknownKindIsNoLegacySave) {
  // The code has to differ from the legacy Z9XQ, since with that one nothing would be moved and
  // the link would prove nothing.
  PutBytes(0x80000000, "GABE01", 6);
  const fs::path loop = Folder() / "loop-Z9XQ-Brindlemoor.gci";
  fs::create_directories(Folder());
  fs::create_symlink(loop, loop);
  const std::string output = StderrOf([] { Start(); });
  // is_symlink looks at the link itself and does not follow it, so it still works on a link that
  // leads back to itself.
  EXPECT_TRUE(fs::is_symlink(loop));
  EXPECT_EQ(output.find("moved"), std::string::npos) << output;
  EXPECT_NE(output.find(FolderLine("GABE01")), std::string::npos) << output;
  EXPECT_EQ(CARDProbe(0), 1);
}

// A folder the process may not read, under a player's card folder, used to
// end the game at its first card call. The walk runs in a child, without
// root's rights, so that the folder really cannot be read.
TEST_F(CardSetup, AnUnreadableFolderIsSteppedOverAndTheOtherSavesStillMove) {
  // mkdtemp writes the final name over the X's, so this must be a writable array and not a pointer
  // to a literal.
  char name[] = "/tmp/ferrowick-legacy-XXXXXX";
  ASSERT_NE(mkdtemp(name), nullptr);
  const fs::path root = name;
  const fs::path locked = root / "a-locked";
  const fs::path save = root / "b" / "3J-Z9XQ-Brindlemoor.gci";
  fs::create_directories(locked / "inner");
  fs::create_directories(save.parent_path());
  WriteBytes(save, {'Z', '9', 'X', 'Q', '3', 'J'});
  // mkdtemp gives its folder to the owner alone. The child may run as another user, who needs
  // access to the root, and write access to the save and its folder to patch and rename it.
  fs::permissions(root, fs::perms::all);
  fs::permissions(save.parent_path(), fs::perms::all);
  fs::permissions(save, fs::perms::all);
  // The lock comes last, because "inner" could not be made in a folder without permissions unless
  // the test runs as root.
  fs::permissions(locked, fs::perms::none);
  // Giving up root cannot be undone, so it happens in the child and leaves the test process as it
  // was. Exit code 3 means that root could not be dropped, 2 that the save was not moved and 0
  // that it was.
  EXPECT_EXIT(
      {
        if (geteuid() == 0 && setuid(65534) != 0) std::_Exit(3);
        MoveLegacySaves(root, "GABE01");
        std::_Exit(fs::exists(root / "b" / "3J-GABE-Brindlemoor.gci") ? 0 : 2);
      },
      testing::ExitedWithCode(0), "");
  // Without its permissions back, the locked folder could not be read, and remove_all would leave
  // it and "inner" behind.
  fs::permissions(locked, fs::perms::owner_all);
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

TEST_F(CardSetup, TracesStopAfter400CallsAndProbesAfter8) {
  Start();
  std::string output = StderrOf([] {
    for (int i = 0; i < 399; ++i) Call(&func_80135018, {0});  // CARDUnmount
  });
  EXPECT_EQ(Occurrences(output, "[os] [card] CARDUnmount -> 0\n"), 399);
  // Call number 400, the last one traced. It is refused with -128, so failures count towards the
  // limit like successes.
  output = StderrOf([] { Call(&func_80135018, {2}); });
  EXPECT_EQ(output, "[os] [card] CARDUnmount -> -128\n");
  output = StderrOf([] {
    Call(&func_80135018, {2});
    Call(&func_8013555C, {0});  // CARDFormat
  });
  EXPECT_EQ(output, "") << "the 401st traced call and later ones print nothing";

  // Probes have a count of their own: they still print after the other trace has fallen silent.
  // Both channels share it, since seven probes of slot B and one of slot A use up the eight.
  output = StderrOf([] {
    for (int i = 0; i < 7; ++i) Call(&func_80134674, {1, kOutA, kOutB});
  });
  EXPECT_EQ(Occurrences(output, "[os] [card] CARDProbeEx chan 1 memSize 0 sectorSize 0\n"), 7) << output;
  output = StderrOf([] { Call(&func_80134674, {0, kOutA, kOutB}); });
  EXPECT_EQ(output, "[os] [card] CARDProbeEx chan 0 memSize 128 sectorSize 8192\n");
  output = StderrOf([] { Call(&func_80134674, {0, kOutA, kOutB}); });
  EXPECT_EQ(output, "") << "the 9th probe prints nothing";
}

}  // namespace
