// The console settings file: its scrambled image, the identity rule, and
// creation that never leaves a partial file or replaces an existing one.
#include "runtime/wii/console_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <bit>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/config/config_test_support.h"

namespace {
namespace fs = std::filesystem;
using Settings = RuntimeNandSettings::Settings;
using testing::IsEmpty;

// The plain text of an image the way the format defines it, independent of
// the reader under test: stored byte XOR the seed rotated by the position.
std::string Descramble(const std::string& image) {
  std::string text;
  for (size_t n = 0; n < image.size(); ++n) {
    const uint32_t key = std::rotl(RuntimeNandSettings::kScrambleSeed, static_cast<int>(n % 32));
    const char plain = static_cast<char>(static_cast<uint8_t>(image[n]) ^ static_cast<uint8_t>(key));
    if (plain == '\0') break;
    text += plain;
  }
  return text;
}

std::string Scramble(const std::string& text, size_t size = 256) {
  std::string image(size, '\0');
  for (size_t n = 0; n < text.size() && n < size; ++n) {
    const uint32_t key = std::rotl(RuntimeNandSettings::kScrambleSeed, static_cast<int>(n % 32));
    image[n] = static_cast<char>(static_cast<uint8_t>(text[n]) ^ static_cast<uint8_t>(key));
  }
  return image;
}

std::string ImageText(const RuntimeNandSettings::Image& image) {
  return std::string(reinterpret_cast<const char*>(image.data()), image.size());
}

Settings NewFileSettings(const std::string& serial) {
  return {{"AREA", "EUR"}, {"MODEL", "RVL-001(EUR)"}, {"DVD", "0"},   {"MPCH", "0x7FFE"},
          {"CODE", "LEH"}, {"SERNO", serial},         {"VIDEO", "PAL"}, {"GAME", "EU"}};
}

constexpr const char* kValidText = "AREA=EUR\r\nCODE=LEH\r\nSERNO=123456789\r\nGAME=EU\r\n";

class ConsoleSettings : public testing::Test {
 protected:
  fs::path SettingFile() const { return RuntimeNandSettings::FilePath(root_.path()); }
  void WriteSetting(const std::string& bytes) const { config_test::WriteFile(SettingFile(), bytes); }
  std::vector<fs::path> DataFolderEntries() const {
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(SettingFile().parent_path())) entries.push_back(entry.path());
    return entries;
  }

  config_test::TempFolder root_;
};

TEST_F(ConsoleSettings, TheFileLiesInTheSystemMenuDataFolder) {
  EXPECT_EQ(RuntimeNandSettings::FilePath("/nand"), fs::path("/nand/title/00000001/00000002/data/setting.txt"));
}

TEST_F(ConsoleSettings, ANewImageHoldsTheEightLinesAndNoZeroInsideItsText) {
  // A range of serials wide enough that some lines must move behind an empty
  // line to avoid storing a 0 byte.
  bool someLineMoved = false;
  for (int64_t seconds = 1; seconds < 3000; seconds += 7) {
    const std::string serial = RuntimeNandSettings::GenerateSerial(seconds * 104729);
    SCOPED_TRACE(serial);
    const std::optional<RuntimeNandSettings::Image> image = RuntimeNandSettings::EncodeNew(serial);
    ASSERT_TRUE(image);
    EXPECT_EQ(RuntimeNandSettings::Decode(*image), NewFileSettings(serial));
    // The writer's text ends at the first stored 0 byte; only 0 bytes follow.
    const std::string stored = ImageText(*image);
    const size_t end = stored.find('\0');
    EXPECT_EQ(stored.find_first_not_of('\0', end), std::string::npos) << "a 0 byte inside the text";
    const std::string text = Descramble(stored.substr(0, end));
    std::string withoutEmptyLines = text;
    for (size_t at; (at = withoutEmptyLines.find("\n\n")) != std::string::npos;) withoutEmptyLines.erase(at, 1);
    if (withoutEmptyLines.front() == '\n') withoutEmptyLines.erase(0, 1);
    EXPECT_EQ(withoutEmptyLines, "AREA=EUR\r\nMODEL=RVL-001(EUR)\r\nDVD=0\r\nMPCH=0x7FFE\r\nCODE=LEH\r\nSERNO=" +
                                     serial + "\r\nVIDEO=PAL\r\nGAME=EU\r\n");
    someLineMoved = someLineMoved || withoutEmptyLines.size() != text.size();
  }
  EXPECT_TRUE(someLineMoved);
}

TEST_F(ConsoleSettings, NoImageForASerialThatFailsTheIdentityRule) {
  for (const char* serial : {"", "000000000", "1234567890", "12345678a"}) {
    SCOPED_TRACE(serial);
    EXPECT_FALSE(RuntimeNandSettings::EncodeNew(serial));
  }
}

TEST_F(ConsoleSettings, SerialsComeFromTheClock) {
  const struct {
    int64_t seconds;
    const char* serial;
  } cases[] = {
      {-1, ""}, {0, "000000000"}, {1234, "000001234"}, {1766000123, "766000123"}, {2000000000, "000000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(RuntimeNandSettings::GenerateSerial(c.seconds), c.serial);
  }
}

TEST_F(ConsoleSettings, TheIdentityRule) {
  const Settings valid = {{"SERNO", "123456789"}, {"CODE", "LEH"}, {"AREA", "EUR"}, {"GAME", "EU"}};
  const struct {
    const char* name;
    const char* key;
    std::optional<std::string> value;  // none: the key is removed
    bool holds;
  } cases[] = {
      {"all four valid", "SERNO", "123456789", true},
      {"serial with leading zeros", "SERNO", "000000001", true},
      {"one-digit serial", "SERNO", "7", true},
      {"nine zeros", "SERNO", "000000000", false},
      {"ten digits", "SERNO", "1234567890", false},
      {"a letter", "SERNO", "12345678x", false},
      {"empty serial", "SERNO", "", false},
      {"no serial", "SERNO", std::nullopt, false},
      {"five-character code", "CODE", "LEHAB", true},
      {"six-character code", "CODE", "LEHABC", false},
      {"no code", "CODE", std::nullopt, false},
      {"four-character area", "AREA", "EURO", false},
      {"empty area", "AREA", "", false},
      {"three-character game", "GAME", "EUR", false},
      {"no game", "GAME", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings settings = valid;
    if (c.value) {
      settings[c.key] = *c.value;
    } else {
      settings.erase(c.key);
    }
    EXPECT_EQ(RuntimeNandSettings::HasIdentity(settings), c.holds);
  }
}

TEST_F(ConsoleSettings, ReadingTheText) {
  const struct {
    const char* name;
    std::string bytes;
    std::optional<Settings> settings;
  } cases[] = {
      {"missing \\r", Scramble("AREA=EUR\nCODE=LEH\n"), Settings{{"AREA", "EUR"}, {"CODE", "LEH"}}},
      {"with \\r", Scramble("AREA=EUR\r\nCODE=LEH\r\n"), Settings{{"AREA", "EUR"}, {"CODE", "LEH"}}},
      {"first of a repeated key", Scramble("AREA=EUR\nAREA=USA\n"), Settings{{"AREA", "EUR"}}},
      {"lines without a key", Scramble("junk\n=x\nA==b\n"), Settings{{"A", "=b"}}},
      {"a last line without \\n", Scramble(std::string(250, '\n') + "last=1"), Settings{{"last", "1"}}},
      {"text ends at the first 0", Scramble(std::string("AREA=EUR\n\0CODE=LEH\n", 19)), Settings{{"AREA", "EUR"}}},
      {"only the first 256 bytes", Scramble(std::string(250, '\n') + "AREA=EUR\n", 300), Settings{{"AREA", "E"}}},
      {"255 bytes", Scramble(kValidText, 255), std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteSetting(c.bytes);
    EXPECT_EQ(RuntimeNandSettings::Read(root_.path()), c.settings);
  }
  fs::remove(SettingFile());
  EXPECT_EQ(RuntimeNandSettings::Read(root_.path()), std::nullopt);
}

TEST_F(ConsoleSettings, EnsureCreatesAFileThatReadsBackWithTheClocksSerial) {
  std::string error;
  ASSERT_TRUE(RuntimeNandSettings::Ensure(root_.path(), error, 1766000123)) << error;
  EXPECT_THAT(error, IsEmpty());
  EXPECT_EQ(fs::file_size(SettingFile()), 256u);
  EXPECT_EQ(RuntimeNandSettings::Read(root_.path()), NewFileSettings("766000123"));
  // The scratch folder it was written in is gone.
  EXPECT_EQ(DataFolderEntries(), std::vector<fs::path>{SettingFile()});
}

TEST_F(ConsoleSettings, EnsureNeverRewritesAValidFile) {
  const std::string bytes = Scramble(kValidText);
  WriteSetting(bytes);
  std::string error;
  EXPECT_TRUE(RuntimeNandSettings::Ensure(root_.path(), error, 1766000123)) << error;
  EXPECT_EQ(config_test::ReadFile(SettingFile()), bytes);
}

TEST_F(ConsoleSettings, EnsureRefusesAnExistingInvalidFileAndKeepsIt) {
  const struct {
    const char* name;
    void (*make)(const fs::path& file);
  } cases[] = {
      {"255 bytes", [](const fs::path& file) { config_test::WriteFile(file, Scramble(kValidText, 255)); }},
      {"serial of nine zeros",
       [](const fs::path& file) {
         config_test::WriteFile(file, Scramble("AREA=EUR\nCODE=LEH\nSERNO=000000000\nGAME=EU\n"));
       }},
      {"no identity keys", [](const fs::path& file) { config_test::WriteFile(file, Scramble("DVD=0\n")); }},
      {"a folder", [](const fs::path& file) { fs::create_directories(file); }},
      // Opening a pipe to read it would wait for a writer forever.
      {"a named pipe",
       [](const fs::path& file) {
         fs::create_directories(file.parent_path());
         ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
       }},
      {"a dangling link",
       [](const fs::path& file) {
         fs::create_directories(file.parent_path());
         fs::create_symlink(file.parent_path() / "elsewhere", file);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    config_test::TempFolder root;
    const fs::path file = RuntimeNandSettings::FilePath(root.path());
    c.make(file);
    const fs::file_type type = fs::symlink_status(file).type();
    const std::string before = type == fs::file_type::regular ? config_test::ReadFile(file) : "";
    std::string error;
    EXPECT_FALSE(RuntimeNandSettings::Ensure(root.path(), error, 1766000123));
    EXPECT_EQ(error, "Existing NAND setting.txt is unreadable or invalid; restore it from this console's backup");
    EXPECT_EQ(fs::symlink_status(file).type(), type);
    if (type == fs::file_type::regular) {
      EXPECT_EQ(config_test::ReadFile(file), before);
    }
  }
}

TEST_F(ConsoleSettings, EnsureFailuresBeforeWriting) {
  const struct {
    const char* name;
    int64_t now;
    void (*prepare)(const fs::path& root);
    const char* error;
  } cases[] = {
      {"negative clock", -1, [](const fs::path&) {}, "Cannot initialize NAND settings: invalid system clock"},
      {"clock on a multiple of 10^9 seconds", 2000000000, [](const fs::path&) {},
       "Cannot initialize NAND settings: invalid system clock"},
      {"a file where a folder belongs", 1766000123,
       [](const fs::path& root) { config_test::WriteFile(root / "title" / "00000001", "x"); },
       "Cannot inspect NAND setting.txt: Not a directory"},
      {"a dangling link where the data folder belongs", 1766000123,
       [](const fs::path& root) {
         fs::create_directories(root / "title" / "00000001" / "00000002");
         fs::create_symlink(root / "missing", root / "title" / "00000001" / "00000002" / "data");
       },
       "Cannot create NAND settings directory: File exists"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    config_test::TempFolder root;
    c.prepare(root.path());
    std::string error;
    EXPECT_FALSE(RuntimeNandSettings::Ensure(root.path(), error, c.now));
    EXPECT_EQ(error, c.error);
    EXPECT_FALSE(fs::exists(RuntimeNandSettings::FilePath(root.path())));
    EXPECT_FALSE(fs::exists(root / "title" / "00000001" / "00000002" / "data" / "setting.txt"));
  }
}

TEST_F(ConsoleSettings, ScratchFoldersSkipTakenNames) {
  std::error_code error;
  fs::create_directory(root_ / ".setting-init-7-0");
  config_test::WriteFile(root_ / ".setting-init-7-1", "a file");
  EXPECT_EQ(RuntimeNandSettings::CreateScratchDirectory(root_.path(), "7", error), root_ / ".setting-init-7-2");
  EXPECT_FALSE(error);
  EXPECT_TRUE(fs::is_directory(root_ / ".setting-init-7-2"));

  for (int attempt = 0; attempt < 128; ++attempt) {
    fs::create_directory(root_ / (".setting-init-9-" + std::to_string(attempt)));
  }
  EXPECT_EQ(RuntimeNandSettings::CreateScratchDirectory(root_.path(), "9", error), std::nullopt);
  EXPECT_EQ(error, std::errc::file_exists);
  EXPECT_FALSE(fs::exists(root_ / ".setting-init-9-128"));

  EXPECT_EQ(RuntimeNandSettings::CreateScratchDirectory(root_ / "missing", "7", error), std::nullopt);
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

TEST_F(ConsoleSettings, CreatorsRacingForOneRootAllSeeOneValidFile) {
  constexpr int kCreators = 8;
  std::vector<std::string> errors(kCreators);
  std::vector<char> results(kCreators, 0);
  {
    std::vector<std::thread> creators;
    for (int i = 0; i < kCreators; ++i) {
      creators.emplace_back([&, i] { results[i] = RuntimeNandSettings::Ensure(root_.path(), errors[i], 100 + i); });
    }
    for (std::thread& creator : creators) creator.join();
  }
  for (int i = 0; i < kCreators; ++i) EXPECT_TRUE(results[i]) << errors[i];
  const std::optional<Settings> settings = RuntimeNandSettings::Read(root_.path());
  ASSERT_TRUE(settings);
  EXPECT_TRUE(RuntimeNandSettings::HasIdentity(*settings));
  EXPECT_THAT(settings->at("SERNO"), testing::MatchesRegex("00000010[0-7]"));
  EXPECT_EQ(DataFolderEntries(), std::vector<fs::path>{SettingFile()});
}
}  // namespace
