// The console identity: its MAC address and serial number, the guest tables
// the area and region lookups walk, the process-wide identity of the NAND
// root, and the system-configuration, install and ES replacements in real
// guest memory.
#include "runtime/wii/console_identity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "runtime/cpu/fatal.h"
#include "runtime/cpu/memory.h"
#include "runtime/video/display_settings.h"
#include "runtime/wii/console_settings.h"
#include "runtime/wii/nand_root.h"
#include "tests/config/config_test_support.h"
#include "tests/cpu/memory_test_support.h"

namespace {
namespace fs = std::filesystem;
namespace Console = RuntimeConsoleIdentity;
using config_test::ReadFile;
using config_test::WriteFile;
using testing::HasSubstr;

// Marks guest bytes before a call. It is neither zero nor a value these tests expect to be
// written, so a stray zero or terminator written past an output's end shows up as a change.
constexpr uint8_t kUntouched = 0xA5;

// Resolves the whole range at once, so address and size must lie inside mapped guest memory. Pairs
// with Untouched, which later looks for the same byte.
void Fill(uint32_t address, uint32_t size) { std::memset(Memory::GetPointer(address, size), kUntouched, size); }

// Stops at the first byte that differs from the fill. A size of 0 counts as untouched.
bool Untouched(uint32_t address, uint32_t size) {
  for (uint32_t i = 0; i < size; ++i) {
    if (Memory::Read8(address + i) != kUntouched) return false;
  }
  return true;
}

// Copies exactly `size` bytes and does not stop at a NUL, so a comparison can also prove that the
// terminator was written.
std::string TextAt(uint32_t address, uint32_t size) {
  std::string text;
  for (uint32_t i = 0; i < size; ++i) text += static_cast<char>(Memory::Read8(address + i));
  return text;
}

// ---- MAC address and serial number.

TEST(ConsoleMac, TheSuffixIsTheSerialsHashAwayFromAllZerosAndAllOnes) {
  // Expected values from an independent FNV-1a over the serials' bytes.
  const struct {
    const char* serial;
    // The low 24 bits of the hash, unless these are all zeros or all ones. Both special rows agree
    // with an XOR by 0x5A17C3: 0x000000 becomes 0x5A17C3 and 0xFFFFFF becomes 0xA5E83C.
    uint32_t suffix;
  } cases[] = {
      {"123456789", 0x86B11C},  // hash 0xBB86B11C
      {"123456788", 0x86B2AF},  // a neighbouring serial, another console
      {"002377989", 0x5A17C3},  // hash 0x73000000: low 24 bits all zeros
      {"014681172", 0xA5E83C},  // hash 0xCCFFFFFF: low 24 bits all ones
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.serial);
    EXPECT_EQ(Console::MacSuffix(c.serial), c.suffix);
    const Console::MacAddress mac = Console::MacAddressOf(c.serial);
    // Three fixed bytes, then the suffix with its high byte first: 0x86B11C ends the address with
    // 86 B1 1C.
    const Console::MacAddress expected = {0x00, 0x09, 0xBF, static_cast<uint8_t>(c.suffix >> 16),
                                          static_cast<uint8_t>(c.suffix >> 8), static_cast<uint8_t>(c.suffix)};
    EXPECT_EQ(mac, expected);
  }
}

TEST(ConsoleSerial, OnlyOneToNineDigitsAreANumber) {
  const struct {
    const char* serial;
    // Empty for a text that is refused. Leading zeros are accepted and dropped, so "000000042" is
    // 42. Ten digits are refused by length alone, since 1234567890 would still fit in 32 bits.
    std::optional<uint32_t> number;
  } cases[] = {
      {"123456789", 0x075BCD15u}, {"000000042", 42u},   {"7", 7u},
      {"999999999", 999999999u},  {"", std::nullopt},   {"1234567890", std::nullopt},
      {"12a", std::nullopt},      {"-1", std::nullopt}, {" 1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.serial);
    EXPECT_EQ(Console::SerialNumber(c.serial), c.number);
  }
}

// VIDEO is present in the valid settings but has no field in the identity. The MAC address is no
// key either: it is derived from the serial.
TEST(ConsoleIdentityFields, ComeFromTheFourKeysOnlyWhenTheyAreValid) {
  const RuntimeNandSettings::Settings valid = {
      {"SERNO", "123456789"}, {"CODE", "LEH"}, {"AREA", "EUR"}, {"GAME", "EU"}, {"VIDEO", "PAL"}};
  const std::optional<Console::Identity> identity = Console::FromSettings(valid);
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->serial, "123456789");
  EXPECT_EQ(identity->code, "LEH");
  EXPECT_EQ(identity->area, "EUR");
  EXPECT_EQ(identity->game, "EU");
  EXPECT_EQ(identity->mac, Console::MacAddressOf("123456789"));

  // Starts from the valid settings and takes away one key, so the missing GAME is the only
  // possible reason for the refusal.
  RuntimeNandSettings::Settings noGame = valid;
  noGame.erase("GAME");
  EXPECT_FALSE(Console::FromSettings(noGame));
  // "000" has the form of a number, one to nine digits, yet an identity refuses it: a serial whose
  // value is zero does not count as valid.
  RuntimeNandSettings::Settings zeroSerial = valid;
  zeroSerial["SERNO"] = "000";
  EXPECT_FALSE(Console::FromSettings(zeroSerial));
}

// ---- The guest tables.

class ConsoleTables : public memtest::GuestMemoryTest {
 protected:
  struct Entry {
    uint8_t code;
    std::string name;  // written as is, then zeros to the entry's end
  };
  // Lays entries out back to back and adds no end marker. A test that needs the 0xFF terminator
  // has to pass it as an entry's code.
  static void Write(uint32_t table, Console::TableShape shape, const std::vector<Entry>& entries) {
    // One code byte, the name's characters and a NUL: 3 + 2 = 5 bytes for an area entry, 2 + 2 = 4
    // for a game region.
    const uint32_t size = shape.nameChars + 2;
    for (size_t i = 0; i < entries.size(); ++i) {
      const uint32_t at = table + static_cast<uint32_t>(i) * size;
      std::memset(Memory::GetPointer(at, size), 0, size);
      Memory::Write8(at, entries[i].code);
      // The bound lets a name run over the NUL's place but not into the next entry. "EUR" in a
      // 4-byte region entry fills all three bytes after the code and leaves no terminator, which
      // the region test relies on.
      for (size_t k = 0; k < entries[i].name.size() && k + 1 < size; ++k) {
        Memory::Write8(at + 1 + static_cast<uint32_t>(k), static_cast<uint8_t>(entries[i].name[k]));
      }
    }
  }
};

TEST_F(ConsoleTables, AreaNamesMatchExactlyAndTheWalkStopsWhereTheTableEnds) {
  constexpr uint32_t kTable = 0x80003000;
  // Fourteen entries: the last lies past the thirteen an area table holds.
  std::vector<Entry> entries = {{0, "JPN"}, {1, "USA"}, {2, "EUR"}, {0x90, "NEG"}, {4, "A"}};
  while (entries.size() < 12) entries.push_back({9, "ZZZ"});
  // Five named entries and seven fillers make twelve, so "LST" lands at index 12, the last one
  // read, and "OUT" at index 13.
  entries.push_back({12, "LST"});
  entries.push_back({13, "OUT"});
  Write(kTable, Console::kAreaTable, entries);
  const struct {
    const char* text;
    // -1 means not found. Codes are sign-extended from one byte, so 0x90 comes back as 0x90 -
    // 0x100 = -112.
    int32_t code;
  } cases[] = {
      {"EUR", 2}, {"JPN", 0},   {"EU", -1},  {"eur", -1}, {"EURO", -1}, {"A", 4},
      {"NEG", -112},  // the code byte is signed
      {"LST", 12},    // the thirteenth entry
      {"OUT", -1},    // the fourteenth is not part of the table
      {"", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Console::FindTableCode(kTable, Console::kAreaTable, c.text), c.code);
  }

  // A code byte of 0xFF ends the table even when a match follows.
  Write(kTable, Console::kAreaTable, {{1, "USA"}, {0xFF, "EUR"}, {2, "EUR"}});
  // The marker entry carries the name "EUR" too, but its own code read as signed would also be -1.
  // The third entry is what tells the cases apart: a walk that went on past the marker would
  // return 2.
  EXPECT_EQ(Console::FindTableCode(kTable, Console::kAreaTable, "EUR"), -1);
}

TEST_F(ConsoleTables, ARegionTextLongerThanTheNameFieldNeverMatches) {
  constexpr uint32_t kTable = 0x80004000;
  // "EUR" with no NUL inside the first entry's field, and the next entry's
  // code byte 0 right after it: "EUR" and a NUL lie in memory, but straddle
  // two entries.
  Write(kTable, Console::kGameRegionTable, {{5, "EUR"}, {0, "US"}, {1, "EU"}});
  // The bytes are 05 'E' 'U' 'R' 00 'U' 'S' 00. A string compare with no limit at the field's end
  // would take the second entry's code 0 as the terminator and return 5.
  EXPECT_EQ(Console::FindTableCode(kTable, Console::kGameRegionTable, "EUR"), -1);
  // The first entry also begins with "EU", but an 'R' stands where the NUL must be, so the walk
  // passes it and finds the third entry.
  EXPECT_EQ(Console::FindTableCode(kTable, Console::kGameRegionTable, "EU"), 1);
  EXPECT_EQ(Console::FindTableCode(kTable, Console::kGameRegionTable, "US"), 0);
  // Only four entries are read.
  Write(kTable, Console::kGameRegionTable, {{0, "JP"}, {1, "US"}, {2, "EU"}, {3, "KR"}, {4, "CN"}});
  EXPECT_EQ(Console::FindTableCode(kTable, Console::kGameRegionTable, "KR"), 3);
  // "CN" sits whole and readable right behind the fourth entry, so only the entry count keeps it
  // from being found.
  EXPECT_EQ(Console::FindTableCode(kTable, Console::kGameRegionTable, "CN"), -1);
}

TEST_F(ConsoleTables, EntriesOutsideGuestMemoryEndTheWalk) {
  constexpr uint32_t kMem2End = 0x98000000;  // nothing is mapped above it
  // The last five bytes of MEM2 hold one whole entry; the next is unmapped.
  Write(kMem2End - 5, Console::kAreaTable, {{7, "EUR"}});
  EXPECT_EQ(Console::FindTableCode(kMem2End - 5, Console::kAreaTable, "EUR"), 7);
  // The first entry does not match, so the walk steps to the next one, which starts at 0x98000000.
  // It has to check that entry's range before reading and end with -1.
  EXPECT_EQ(Console::FindTableCode(kMem2End - 5, Console::kAreaTable, "USA"), -1);
  // An entry across the end of MEM1 lies in two regions: not one guest range.
  const uint32_t tables[] = {kMem2End - 3, 0x817FFFFE, 0x70000000u, 0xFFFFFFFEu};
  // In turn: three bytes left in MEM2, too few for either entry size; two bytes left in MEM1; an
  // address with nothing mapped; and one where adding the entry size wraps past 32 bits, as
  // 0xFFFFFFFE + 5 gives 3.
  for (const uint32_t table : tables) {
    SCOPED_TRACE(table);
    EXPECT_EQ(Console::FindTableCode(table, Console::kAreaTable, "EUR"), -1);
    EXPECT_EQ(Console::FindTableCode(table, Console::kGameRegionTable, "EU"), -1);
  }
}

// ---- Replacements that do not need the identity.

class ConsoleReplacements : public memtest::GuestMemoryTest {};

TEST_F(ConsoleReplacements, ConstantAnswersAndTheBootAspect) {
  EXPECT_EQ(SCCheckStatus_HLE(), 0);
  EXPECT_EQ(SCGetEuRgb60Mode_HLE(), 1);
  EXPECT_EQ(ESP_InitLib_stub(), 0);
  EXPECT_EQ(ESP_CloseLib_stub(), 0);
  const struct {
    int32_t aspect;
    // Only aspect 0 answers 0; the other three settings all answer 1.
    int32_t answer;
  } cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.aspect);
    DisplaySettings::Settings settings;
    settings.aspect = c.aspect;
    // The replacement takes no argument, so the setting reaches it through the process-wide
    // display settings, which have to be replaced before each call.
    DisplaySettings::Initialize(settings);
    EXPECT_EQ(SCGetAspectRatio_HLE(), c.answer);
  }
}

// The status pointer is optional in effect: null or a word that does not fit in guest memory is
// skipped, and the call still reports success with 0.
TEST_F(ConsoleReplacements, EveryTitleIsInstalled) {
  constexpr uint32_t kStatus = 0x80005000;
  Fill(kStatus, 8);
  testing::internal::CaptureStderr();
  EXPECT_EQ(OS__IsTitleInstalled(0x00010001, 0x52414141), 1);
  EXPECT_EQ(OS__CheckInstall(12, 0x00010001, 0x0000ABCD, kStatus), 0);
  EXPECT_EQ(OS__CheckInstall(3, 0x00010001, 0x0000ABCD, 0), 0);
  EXPECT_EQ(OS__CheckInstall(3, 0x00010001, 0x0000ABCD, 0x97FFFFFE), 0);
  // The exact text shows that each call logs a line of its own, even when repeated, with the
  // title's two halves joined as sixteen hex digits, the low half in upper case.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[hle] CINS: OSIsTitleInstalled(0x0001000152414141) -> 1 (stubbed as installed)\n"
            "[hle] OS__CheckInstall(blocks=12, 0x000100010000ABCD) -> success (stubbed)\n"
            "[hle] OS__CheckInstall(blocks=3, 0x000100010000ABCD) -> success (stubbed)\n"
            "[hle] OS__CheckInstall(blocks=3, 0x000100010000ABCD) -> success (stubbed)\n");
  // The call stores a status of 3 whatever the block count: this word was written by the call with
  // 12 blocks.
  EXPECT_EQ(Memory::Read32(kStatus), 3u);
  EXPECT_TRUE(Untouched(kStatus + 4, 4));
  // A status word running off MEM2 is left alone, not half written.
  EXPECT_EQ(Memory::Read16(0x97FFFFFE), 0);
}

TEST_F(ConsoleReplacements, TheTitleIdIsASystemTitleNamedByTheDiscsGameCode) {
  constexpr uint32_t kOut = 0x80006000;
  const struct {
    const char* name;
    uint32_t lowMemory;
    // The low word is copied only if all four of its bytes are ASCII letters or digits; one other
    // byte replaces the whole word with the fallback. 0xDA is 'Z' with the top bit set, and that
    // bit is not masked away.
    uint32_t low;
  } cases[] = {
      {"letters", 0x525A5850, 0x525A5850},           // "RZXP"
      {"digits and letters", 0x30613942, 0x30613942},  // "0a9B"
      {"non-printable", 0x01020304, 0x565A5845},       // "VZXE"
      {"a space", 0x52205850, 0x565A5845},
      {"a high byte", 0x52DA5850, 0x565A5845},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fill(kOut, 12);
    // The game code is read from the first word of guest memory on each call, so it must be in
    // place before the stub runs.
    Memory::Write32(0x80000000, c.lowMemory);
    EXPECT_EQ(ESP_GetTitleId_stub(kOut), 0);
    EXPECT_EQ(Memory::Read32(kOut), 0x00010000u);
    EXPECT_EQ(Memory::Read32(kOut + 4), c.low);
    // The result is eight bytes, the high word first; the four filled bytes behind it must
    // survive.
    EXPECT_TRUE(Untouched(kOut + 8, 4));
  }
}

TEST_F(ConsoleReplacements, TheDataDirectoryIsWrittenWithItsNul) {
  constexpr uint32_t kOut = 0x80007000;
  Fill(kOut, 64);
  EXPECT_EQ(ESP_GetDataDir_stub(0x00010000, 0x0000ABCD, kOut), 0);
  // 7 + 8 + 1 + 8 + 5 characters make 29, and the NUL makes 30. The explicit length keeps that NUL
  // in the expected string, where a plain literal would end before it.
  EXPECT_EQ(TextAt(kOut, 30), std::string("/title/00010000/0000abcd/data\0", 30));
  EXPECT_TRUE(Untouched(kOut + 30, 34));
  // The last 32 bytes of MEM1 hold it too.
  EXPECT_EQ(ESP_GetDataDir_stub(0xFFFFFFFF, 0, 0x817FFFE0), 0);
  EXPECT_EQ(TextAt(0x817FFFE0, 30), std::string("/title/ffffffff/00000000/data\0", 30));
}

// ---- Process-wide state: each test's in child processes.

class ConsoleIdentityProcess : public memtest::GuestMemoryTest {
 protected:
  void SetUp() override {
    GuestMemoryTest::SetUp();
    // Forked children see the parent's folders (a re-executed child would
    // make folders of its own).
    GTEST_FLAG_SET(death_test_style, "fast");
    config_test::UseHomeIn(environment_, folder_ / "env");
    environment_.Set("GLOAM_NO_POPUP", "1");
    // With neither an X11 nor a Wayland display named, a child that ends in a fatal error has no
    // screen to open a window on.
    environment_.Unset("DISPLAY");
    environment_.Unset("WAYLAND_DISPLAY");
    fs::create_directories(root_);
  }

  fs::path SettingFile() const { return RuntimeNandSettings::FilePath(root_); }

  // Stores `text` scrambled the way the file format defines it.
  static void WriteSettings(const fs::path& file, const std::string& text) {
    // The image has a fixed 256 bytes, so `text` must not be longer. Bytes after the text stay
    // plain zeros and are not scrambled.
    std::string image(256, '\0');
    for (size_t n = 0; n < text.size(); ++n) {
      // The seed is rotated left by the byte's index and its low byte is the key, repeating every
      // 32 bytes. Byte 0 uses the seed's low byte, byte 8 its top byte. XOR undoes itself, so the
      // same step also unscrambles.
      const uint32_t key = std::rotl(RuntimeNandSettings::kScrambleSeed, static_cast<int>(n % 32));
      image[n] = static_cast<char>(static_cast<uint8_t>(text[n]) ^ static_cast<uint8_t>(key));
    }
    WriteFile(file, image);
  }

  // Runs `body` in a child process whose NAND root is the test's root; the
  // body adds a line to its failures for every check that does not hold.
  // Returns what the child wrote to standard error.
  std::string RunChild(const std::function<void(std::string& failures)>& body, int exitCode) {
    const fs::path errors = folder_ / "stderr.txt";
    const fs::path failuresFile = folder_ / "failures.txt";
    const fs::path root = root_;
    const fs::path logs = logs_;
    // Removes the result of an earlier run in the same test, so that a child that never wrote its
    // failures cannot pass on an old empty file.
    fs::remove(failuresFile);
    // Standard error goes to the file first, so the pattern for the death test is empty. Log
    // folder and root are set before the body, because the identity is kept from its first use.
    // std::_Exit runs no destructors, so the child does not clean up the folder the parent still
    // needs; the explicit flush is there because std::_Exit need not write out buffered text.
    EXPECT_EXIT(
        {
          if (std::freopen(errors.c_str(), "w", stderr) == nullptr) std::_Exit(90);
          SetRunLogDirectory(logs);
          RuntimeNandPath::NandRootOverride() = root;
          std::string failures;
          body(failures);
          WriteFile(failuresFile, failures);
          std::fflush(stderr);
          std::_Exit(0);
        },
        testing::ExitedWithCode(exitCode), "");
    // A body expected to end the process never reaches the write of the failures file, so that
    // file is read only for a normal exit.
    if (exitCode == 0) {
      EXPECT_EQ(ReadFile(failuresFile), "");
    }
    return ReadFile(errors);
  }

  // Expectations that fail inside the child would not be counted in the parent, so the body
  // collects text instead. It carries on after a failed check, and one run can report several.
  static void Check(std::string& failures, bool holds, const std::string& what) {
    if (!holds) failures += what + "\n";
  }

  // Must stay declared before root_ and logs_: members are initialized in declaration order, and
  // both paths are built from this folder.
  config_test::TempFolder folder_;
  config_test::ScopedEnvironment environment_;
  fs::path root_ = folder_ / "nand";
  fs::path logs_ = folder_ / "logs";
};

TEST_F(ConsoleIdentityProcess, TheIdentityIsReadOnceFromTheRootsSettingsFile) {
  // This serial's hash ends in 24 zero bits, so the MAC check below also covers the replaced
  // suffix 5A 17 C3. Its leading zeros must survive, since the identity keeps the serial as text.
  WriteSettings(SettingFile(), "AREA=USA\r\nMODEL=RVL-001(USA)\r\nCODE=LU\r\nSERNO=002377989\r\nGAME=US\r\n");
  const fs::path file = SettingFile();
  RunChild(
      [&file](std::string& failures) {
        // The first use in this process reads the file; the reference stays bound to the kept
        // identity.
        const Console::Identity& first = Console::Current();
        Check(failures, first.serial == "002377989", "serial " + first.serial);
        Check(failures, first.code == "LU", "code " + first.code);
        Check(failures, first.area == "USA", "area " + first.area);
        Check(failures, first.game == "US", "game " + first.game);
        Check(failures, first.mac == Console::MacAddress{0x00, 0x09, 0xBF, 0x5A, 0x17, 0xC3}, "mac");
        // A later change of the file is not seen.
        WriteSettings(file, "AREA=EUR\r\nCODE=LEH\r\nSERNO=123456789\r\nGAME=EU\r\n");
        const Console::Identity& again = Console::Current();
        // The same address alone would not prove much, since a reload could overwrite the object
        // in place; the old serial shows that its contents stayed too.
        Check(failures, &again == &first && again.serial == "002377989", "identity reloaded");
        // LoadFromNand itself reads the file anew.
        Check(failures, Console::LoadFromNand().serial == "123456789", "LoadFromNand did not read the file");
      },
      0);
}

TEST_F(ConsoleIdentityProcess, ARootWithoutASettingsFileGetsTheDefaultIdentity) {
  RunChild(
      [](std::string& failures) {
        const Console::Identity& identity = Console::Current();
        Check(failures, identity.area == "EUR" && identity.game == "EU" && identity.code == "LEH",
              "defaults " + identity.area + " " + identity.game + " " + identity.code);
        // Only the form of the serial is checked, not its value, and the MAC is compared with one
        // derived from whatever serial was given.
        Check(failures, Console::SerialNumber(identity.serial).has_value(), "serial " + identity.serial);
        Check(failures, identity.mac == Console::MacAddressOf(identity.serial), "mac");
      },
      0);
  // The child's memory is gone, but the file it created remains. Reading it from the parent shows
  // that the default identity was stored under the root, not just held in memory.
  const auto settings = RuntimeNandSettings::Read(root_);
  ASSERT_TRUE(settings);
  EXPECT_TRUE(RuntimeNandSettings::HasIdentity(*settings));
}

TEST_F(ConsoleIdentityProcess, ASettingsFileSpoiledAfterTheRootWasFoundEndsTheProcess) {
  const struct {
    const char* name;
    std::function<void(const fs::path& file)> spoil;
  } cases[] = {
      {"removed", [](const fs::path& file) { fs::remove(file); }},
      {"without GAME", [](const fs::path& file) { WriteSettings(file, "AREA=EUR\nCODE=LEH\nSERNO=123456789\n"); }},
      {"a serial with a letter",
       [](const fs::path& file) { WriteSettings(file, "AREA=EUR\nCODE=LEH\nSERNO=12345678X\nGAME=EU\n"); }},
  };
  const fs::path file = SettingFile();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty root and no logs, so neither the previous spoiled file nor
    // its crash report can satisfy the checks.
    fs::remove_all(root_);
    fs::remove_all(logs_);
    fs::create_directories(root_);
    const auto& spoil = c.spoil;
    const std::string errors = RunChild(
        [&spoil, &file](std::string&) {
          // Finding the root comes first because it gives an empty root a valid settings file.
          // Spoiling the file before that would leave it open to being filled in with defaults.
          // Current then finds the bad file and ends the process with code 1.
          RuntimeNandPath::DiscoverNandRootPath();
          spoil(file);
          Console::Current();
        },
        1);
    const std::string message =
        "NAND setting.txt is missing or has invalid console identity fields (SERNO, CODE, AREA, GAME)";
    // The same message is expected twice, on standard error and in the crash report, each time
    // with the path of the file at fault.
    EXPECT_THAT(errors, HasSubstr("[nand] ERROR: " + message + ": " + file.string() + "\n"));
    EXPECT_THAT(ReadFile(logs_ / "crash_nand_root.txt"), HasSubstr(message + "\n\nPath: " + file.string()));
  }
}

TEST_F(ConsoleIdentityProcess, TheSerialNumberReplacement) {
  WriteSettings(SettingFile(), "AREA=EUR\r\nCODE=LEH\r\nSERNO=123456789\r\nGAME=EU\r\n");
  RunChild(
      [](std::string& failures) {
        constexpr uint32_t kOut = 0x80008000;
        Fill(kOut, 8);
        // Covers the last four bytes of MEM2, so that the refused write at 0x97FFFFFE below can be
        // seen not to have stored even the two bytes that would fit.
        Fill(0x97FFFFFC, 4);
        // Here 1 means success and 0 refusal, the reverse of the ES stubs, where 0 is success.
        Check(failures, SCGetProductSN_HLE(kOut) == 1, "result");
        // The serial is stored as a binary number, not as text: 123456789 is 0x075BCD15. Nothing
        // behind the word is touched.
        Check(failures, Memory::Read32(kOut) == 0x075BCD15u && Untouched(kOut + 4, 4), "serial word");
        Check(failures, SCGetProductSN_HLE(0) == 0, "null accepted");
        Check(failures, SCGetProductSN_HLE(0x97FFFFFE) == 0 && Untouched(0x97FFFFFC, 4), "word off MEM2");
        Check(failures, SCGetProductSN_HLE(0x70000000) == 0, "unmapped accepted");
      },
      0);
}

TEST_F(ConsoleIdentityProcess, AreaAndRegionAreLookedUpInTheTitlesTables) {
  WriteSettings(SettingFile(), "AREA=EUR\r\nCODE=LEH\r\nSERNO=123456789\r\nGAME=EU\r\n");
  RunChild(
      [](std::string& failures) {
        constexpr uint32_t kAreas = 0x80009000;
        constexpr uint32_t kRegions = 0x80009100;
        // Three 5-byte entries, so the 0xFF end marker is at offset 15. The region table has
        // 4-byte entries and its marker at offset 12; the offsets used below depend on this.
        const uint8_t areas[] = {0, 'J', 'P', 'N', 0, 1, 'U', 'S', 'A', 0, 2, 'E', 'U', 'R', 0, 0xFF};
        const uint8_t regions[] = {0, 'J', 'P', 0, 1, 'U', 'S', 0, 2, 'E', 'U', 0, 0xFF};
        std::memcpy(Memory::GetPointer(kAreas, sizeof areas), areas, sizeof areas);
        std::memcpy(Memory::GetPointer(kRegions, sizeof regions), regions, sizeof regions);
        // The lookups cannot work until the title's table addresses are set. Until then they
        // answer -1, the same as for a name that is not listed.
        Check(failures, SCGetProductArea_HLE() == -1, "area before the tables are known");
        Check(failures, SCGetProductGameRegion_HLE() == -1, "region before the tables are known");
        Console::SetSystemConfigTables(kAreas, kRegions);
        Check(failures, SCGetProductArea_HLE() == 2, "area");
        Check(failures, SCGetProductGameRegion_HLE() == 2, "region");
        // Tables where the identity's texts are not.
        Console::SetSystemConfigTables(kAreas + 10, kRegions + 8);
        // Offset 10 is the start of the third area entry, so the table now begins with "EUR"
        // itself and the code is still 2.
        Check(failures, SCGetProductArea_HLE() == 2, "area still listed");
        Console::SetSystemConfigTables(kAreas, kRegions + 12);
        // Offset 12 is the end marker, so the walk stops at its very first entry.
        Check(failures, SCGetProductGameRegion_HLE() == -1, "region of an empty table");
        Console::SetSystemConfigTables(0x70000000, 0x70000000);
        Check(failures, SCGetProductArea_HLE() == -1 && SCGetProductGameRegion_HLE() == -1, "unmapped tables");
        Console::ClearSystemConfigTables();
        // Clearing returns the lookups to their state before any table was set, though the tables
        // themselves are still in guest memory.
        Check(failures, SCGetProductArea_HLE() == -1, "area after clearing");
      },
      0);
}

TEST_F(ConsoleIdentityProcess, TheEsStubsRefuseBadOutputsAndSayEachKindOnce) {
  const std::string errors = RunChild(
      [](std::string& failures) {
        constexpr uint32_t kOut = 0x8000A000;
        Fill(kOut, 64);
        Fill(0x97FFFFF8, 8);
        // The second round repeats all five refusals. Each must return the error again but print
        // nothing new.
        for (int round = 0; round < 2; ++round) {
          Check(failures, ESP_GetTitleId_stub(0) == Console::kEsInvalidArgument, "title id to null");
          // Four bytes of MEM2 are left at the address: no half title.
          Check(failures, ESP_GetTitleId_stub(0x97FFFFFC) == Console::kEsInvalidArgument, "title id off MEM2");
          Check(failures, ESP_GetDataDir_stub(1, 2, 0) == Console::kEsInvalidArgument, "data dir to null");
          // kOut is a multiple of 32 and mapped, so at kOut + 4 alignment is the only thing wrong.
          // The unmapped address in the next check is aligned and so gets as far as the memory
          // check.
          Check(failures, ESP_GetDataDir_stub(1, 2, kOut + 4) == Console::kEsInvalidArgument, "data dir misaligned");
          Check(failures, ESP_GetDataDir_stub(1, 2, 0x70000000) == Console::kEsInvalidArgument, "data dir unmapped");
        }
        Check(failures, Untouched(kOut, 64) && Untouched(0x97FFFFF8, 8), "a refused call wrote");
      },
      0);
  // Ten refused calls leave five lines, in the order of the first round: each kind of refusal is
  // reported once per process, and the two stubs keep separate null and memory messages.
  EXPECT_EQ(errors,
            "[hle] ESP_GetTitleId: null output pointer, returning error\n"
            "[hle] ESP_GetTitleId: output pointer is not guest memory, returning error\n"
            "[hle] ESP_GetDataDir: null output pointer, returning error\n"
            "[hle] ESP_GetDataDir: output pointer is not 32-byte aligned, returning error\n"
            "[hle] ESP_GetDataDir: output pointer is not guest memory, returning error\n");
}

}  // namespace
