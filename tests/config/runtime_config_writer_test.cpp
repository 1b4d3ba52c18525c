// Editing one key of "Config.toml" in place: the line editor, comment removal,
// string formatting and what happens when the file cannot be read or written.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "runtime/config/runtime_config_file.h"
#include "tests/config/config_test_support.h"

namespace {
using config_test::ReadFile;
using config_test::TempFolder;
using config_test::WriteFile;
namespace fs = std::filesystem;

// Changes the first match only and works on its own copy of the text. If the default text no
// longer holds the expected line, a failure is recorded and the text comes back unchanged. EXPECT
// is used because the ASSERT macros need a function returning void.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Reads the text from memory through the same parser as a real file, so a check can ask what an
// edited text means without another load from disk.
RuntimeUserConfig Parse(const std::string& text) {
  std::istringstream in(text);
  return RuntimeConfigFile::ParseConfig(in, "Config.toml");
}

// One edit with the complete file before and after it. The value is raw TOML text, so a string has
// to bring its own quotes: "\"Space\"" and not "Space". The rows fill the fields by position, so
// the order of the members matters.
struct EditCase {
  const char* name;
  std::string before;
  const char* section;
  const char* key;
  const char* value;
  std::string after;
};

// Whole files are compared, so a change to any other line fails too. An edited line is written
// afresh as "key = value", which is why its indentation and trailing comment disappear, while
// header lines and neighbouring lines keep theirs.
TEST(WriteSetting, EditsOneLineAndKeepsEverythingElse) {
  const std::string defaults(RuntimeConfigFile::DefaultConfigText());
  // A new key goes after the last non-empty line of its section, not directly before the next
  // header: with "widescreen = true", a blank line and "[audio]", it lands before the blank line.
  // A new section gets one blank line in front unless the file already ends with one. A last line
  // holding only two spaces does not count as blank, so the separator is still added. When a
  // section occurs twice, a key present only in the second copy is not found, and the new line
  // goes into the first.
  const std::vector<EditCase> cases = {
      {"replace in place", defaults, "video", "aspect_mode", "1",
       Replaced(defaults, "aspect_mode = 3\n", "aspect_mode = 1\n")},
      {"insert after the last line of an existing section", defaults, "video", "window_width", "1280",
       Replaced(defaults, "texture_dumps = false\n", "texture_dumps = false\nwindow_width = 1280\n")},
      {"a commented-out key is a comment, not the key", defaults, "discord", "client_id", "\"42\"",
       Replaced(defaults, "# client_id = \"000000000000000000\"\n",
                "# client_id = \"000000000000000000\"\nclient_id = \"42\"\n")},
      {"create a missing section at the end", defaults, "keyboard", "jump", "\"Space\"",
       defaults + "\n[keyboard]\njump = \"Space\"\n"},
      {"no second blank line before a new section", "[video]\nwidescreen = true\n\n", "audio", "muted", "true",
       "[video]\nwidescreen = true\n\n[audio]\nmuted = true\n"},
      {"a line of blanks is not empty", "[video]\nwidescreen = true\n  ", "audio", "muted", "true",
       "[video]\nwidescreen = true\n  \n\n[audio]\nmuted = true\n"},
      {"a trailing comment on the edited line goes", "[video]\naspect_mode = 3 # cinematic\n", "video",
       "aspect_mode", "1", "[video]\naspect_mode = 1\n"},
      {"header with blanks and a comment, key indented", "[ video ]  # picture\n   aspect_mode=3\nfps60 = true\n",
       "video", "aspect_mode", "2", "[ video ]  # picture\naspect_mode = 2\nfps60 = true\n"},
      {"# inside double quotes is not a comment",
       "[paths]\ndvd_root = \"/games/#1/DATA\" # note\n[video]\n", "paths", "nand_root", "\"n\"",
       "[paths]\ndvd_root = \"/games/#1/DATA\" # note\nnand_root = \"n\"\n[video]\n"},
      {"# inside single quotes is not a comment",
       "[paths] # where\nrustwheel_root = '/r#w' # note\n\n[video]\n", "paths", "rustwheel_root", "'/x'",
       "[paths] # where\nrustwheel_root = '/x'\n\n[video]\n"},
      {"only the first copy of a section is searched", "[video]\nfps60 = true\n[audio]\n[video]\naspect_mode = 1\n",
       "video", "hdr", "true", "[video]\nfps60 = true\nhdr = true\n[audio]\n[video]\naspect_mode = 1\n"},
      {"same key in another section", "[network]\nenabled = true\n\n[discord]\nenabled = true\n", "discord",
       "enabled", "false", "[network]\nenabled = true\n\n[discord]\nenabled = false\n"},
      {"a section without lines", "[video]", "video", "aspect_mode", "1", "[video]\naspect_mode = 1\n"},
      {"section and key names are trimmed", "[video]\n", " video ", " aspect_mode\t", "0",
       "[video]\naspect_mode = 0\n"},
      {"carriage returns are dropped", "[video]\r\nwidescreen = true\r\n\r\n[audio]\r\nvolume = 1.0\r\n", "video",
       "aspect_mode", "1", "[video]\nwidescreen = true\naspect_mode = 1\n\n[audio]\nvolume = 1.0\n"},
      {"a byte-order mark stays and its header is found", "\xEF\xBB\xBF[video]\naspect_mode = 3\n", "video",
       "aspect_mode", "2", "\xEF\xBB\xBF[video]\naspect_mode = 2\n"},
  };
  for (const EditCase& test : cases) {
    // A folder for each row, so no row sees the file or temporary file of the one before.
    TempFolder temp;
    const fs::path file = temp / "Config.toml";
    WriteFile(file, test.before);
    EXPECT_TRUE(RuntimeConfigFile::WriteSettingTo(file, test.section, test.key, test.value)) << test.name;
    EXPECT_EQ(ReadFile(file), test.after) << test.name;
  }
}

TEST(WriteSetting, MissingFileIsCreatedWithTheKey) {
  TempFolder temp;
  // Neither folder exists yet, so the writer has to create both. The result starts directly with
  // the header: an empty file gets no separating blank line.
  const fs::path file = temp / "new/folder/Config.toml";
  EXPECT_TRUE(RuntimeConfigFile::WriteSettingTo(file, "video", "aspect_mode", "1"));
  EXPECT_EQ(ReadFile(file), "[video]\naspect_mode = 1\n");
}

TEST(WriteSetting, CarriageReturnFileReadsBackAfterTheEdit) {
  TempFolder temp;
  const fs::path file = temp / "Config.toml";
  std::string crlf(RuntimeConfigFile::DefaultConfigText());
  // Inserting "\r" at the position found moves the newline to at + 1, so the search goes on from
  // at + 2. In "a\nb\n" the first newline is at 1, moves to 2, and the next search starts at 3.
  // Resuming at at + 1 would find the same newline forever.
  for (size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2)) crlf.insert(at, "\r");
  WriteFile(file, crlf);
  ASSERT_TRUE(RuntimeConfigFile::WriteSettingTo(file, "video", "aspect_mode", "0"));
  const std::string written = ReadFile(file);
  // One edit turns the whole file to plain newlines, not just the edited line, so line endings are
  // never mixed.
  EXPECT_EQ(written.find('\r'), std::string::npos);
  EXPECT_EQ(written, Replaced(std::string(RuntimeConfigFile::DefaultConfigText()), "aspect_mode = 3",
                              "aspect_mode = 0"));
  EXPECT_EQ(Parse(written).aspect_mode, 0);
}

// The kind of quote decides what a backslash means. In double quotes \" does not end the string,
// so the hash in "x\"#y" stays, but in "x\\"#y the two backslashes are one escaped backslash, the
// quote closes the string and the hash starts a comment. In single quotes a backslash is an
// ordinary character, so 'C:\' is complete. Each kind of quote is plain text inside the other.
// Blanks before the hash are kept, so callers have to trim.
TEST(RemoveComment, CutsAtTheFirstHashOutsideStrings) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a = 1 # c", "a = 1 "},
      {"# all of it", ""},
      {"a = 1", "a = 1"},
      {"a = \"x#y\" # c", "a = \"x#y\" "},
      {"a = 'x#y'", "a = 'x#y'"},
      {"a = \"x\\\"#y\"", "a = \"x\\\"#y\""},
      {"a = \"x\\\\\"#y", "a = \"x\\\\\""},
      {"a = \"it's\" # c", "a = \"it's\" "},
      {"a = 'C:\\' # c", "a = 'C:\\' "},
      {"a = '\"' # c", "a = '\"' "},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(RuntimeConfigFile::RemoveComment(line), expected) << line;
}

TEST(FormatString, BasicStringOnOneLine) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "\"\""},
      {"D:/Games/DATA", "\"D:/Games/DATA\""},
      {"C:\\Games \"x\"", "\"C:\\\\Games \\\"x\\\"\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string("\x01\x1F\x7F", 3), "\"\\u0001\\u001F\\u007F\""},
      {std::string(1, '\0'), "\"\\u0000\""},
      {"gr\xC3\xBC\xC3\x9F", "\"gr\xC3\xBC\xC3\x9F\""},
      {std::string(200, 'x'), "\"" + std::string(200, 'x') + "\""},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(RuntimeConfigFile::FormatString(text), expected) << text;
    // Whatever the text, it reads back as itself.
    EXPECT_EQ(Parse("[keyboard]\nv = " + expected + "\n").keyboard_bindings.at("v"), text);
  }
}

// A file that exists but cannot be read must not be replaced by one that
// holds only the new key.
TEST(WriteSettingMends, UnreadableFileIsNotReplaced) {
  TempFolder temp;
  const fs::path file = temp / "Config.toml";
  fs::create_symlink("Config.toml", file);  // a link to itself: it exists, but opening it fails
  testing::internal::CaptureStderr();
  EXPECT_FALSE(RuntimeConfigFile::WriteSettingTo(file, "video", "aspect_mode", "1"));
  const std::string errors = testing::internal::GetCapturedStderr();
  // Only the start of the message is compared, so a reason may follow it.
  EXPECT_NE(errors.find("[runtime-config] Unable to read " + file.string()), std::string::npos) << errors;
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file)));
  // The link must also keep its target, which shows that it was not removed and made again as
  // something else.
  EXPECT_EQ(fs::read_symlink(file), "Config.toml");
}

// A quoted key is the same key as its bare form.
TEST(WriteSettingMends, QuotedKeyIsEditedInPlace) {
  const std::vector<EditCase> cases = {
      {"double quotes", "[video]\n\"aspect_mode\" = 1\nfps60 = true\n", "video", "aspect_mode", "2",
       "[video]\naspect_mode = 2\nfps60 = true\n"},
      {"single quotes", "[video]\n  'aspect_mode'  =  1 # old\n", "video", "aspect_mode", "2",
       "[video]\naspect_mode = 2\n"},
      {"escapes", "[keyboard]\n\"ju\\u006Dp\" = \"x\"\n", "keyboard", "jump", "\"Space\"",
       "[keyboard]\njump = \"Space\"\n"},
      {"a quoted key holding =", "[keyboard]\n\"a=b\" = \"x\"\n", "keyboard", "a", "\"y\"",
       "[keyboard]\n\"a=b\" = \"x\"\na = \"y\"\n"},
  };
  for (const EditCase& test : cases) {
    TempFolder temp;
    const fs::path file = temp / "Config.toml";
    WriteFile(file, test.before);
    EXPECT_TRUE(RuntimeConfigFile::WriteSettingTo(file, test.section, test.key, test.value)) << test.name;
    const std::string after = ReadFile(file);
    EXPECT_EQ(after, test.after) << test.name;
    testing::internal::CaptureStderr();
    // The result is dropped on purpose: only the parser's complaints matter, and it prints them to
    // stderr. A duplicate key, left by adding a bare key beside its quoted form, would show up
    // here.
    Parse(after);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << test.name << ": the edited file must still read";
  }
}

// Dotted keys and inline tables the line editor cannot change safely: the file
// stays as it is and the refusal is reported.
TEST(WriteSettingMends, DottedKeysAndInlineTablesAreLeftUnchanged) {
  // Adding the usual line would make each of these invalid TOML. In the first two, video already
  // exists as a table that a later [video] header may not define again. In the third,
  // aspect_mode.x makes aspect_mode a table, so it cannot also be given a number.
  const std::vector<std::string> refused = {
      "video.aspect_mode = 1\n",
      "video = { aspect_mode = 1, fps60 = true }\n",
      "[video]\naspect_mode.x = 1\n",
  };
  for (const std::string& before : refused) {
    TempFolder temp;
    const fs::path file = temp / "Config.toml";
    WriteFile(file, before);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(RuntimeConfigFile::WriteSettingTo(file, "video", "aspect_mode", "2")) << before;
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("[runtime-config] Unable to set video.aspect_mode in " + file.string()),
              std::string::npos)
        << errors;
    EXPECT_EQ(ReadFile(file), before);
  }
  // Dotted keys and inline tables elsewhere in the file do not stop an edit.
  TempFolder temp;
  const fs::path file = temp / "Config.toml";
  // Here window and color are tables of their own beside aspect_mode, so the edit conflicts with
  // neither.
  WriteFile(file, "[video]\nwindow = { x = 1 }\ncolor.r = 2\naspect_mode = 3\n");
  EXPECT_TRUE(RuntimeConfigFile::WriteSettingTo(file, "video", "aspect_mode", "2"));
  EXPECT_EQ(ReadFile(file), "[video]\nwindow = { x = 1 }\ncolor.r = 2\naspect_mode = 2\n");
  // A file that did not read before is edited as text, as it always was.
  WriteFile(file, "[video]\naspect_mode = 3\nbroken = \n");
  EXPECT_TRUE(RuntimeConfigFile::WriteSettingTo(file, "video", "aspect_mode", "2"));
  EXPECT_EQ(ReadFile(file), "[video]\naspect_mode = 2\nbroken = \n");
}

TEST(WriteSetting, TextThatWouldNotReadIsRefused) {
  TempFolder temp;
  const fs::path file = temp / "Config.toml";
  const std::string before = "[keyboard]\njump = \"Space\"\n";
  WriteFile(file, before);
  testing::internal::CaptureStderr();
  // A string without its quotes is not a TOML value, so a caller that skipped FormatString is
  // stopped here.
  EXPECT_FALSE(RuntimeConfigFile::WriteSettingTo(file, "keyboard", "jump", "Space"));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("the value (Space) is not a TOML value"), std::string::npos);
  testing::internal::CaptureStderr();
  // The value is valid this time, but a bare key cannot contain a blank. The file is compared once
  // after both refusals, since neither may change it.
  EXPECT_FALSE(RuntimeConfigFile::WriteSettingTo(file, "keyboard", "left shift", "\"x\""));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Unable to set keyboard.left shift"), std::string::npos);
  EXPECT_EQ(ReadFile(file), before);
}

// The file is replaced whole, never truncated and rewritten in place: a reader
// holding the old file still sees all of it.
TEST(WriteSettingMends, FileIsReplacedNotRewrittenInPlace) {
  TempFolder temp;
  const fs::path file = temp / "Config.toml";
  const std::string before(RuntimeConfigFile::DefaultConfigText());
  WriteFile(file, before);
  // Opened before the edit, so it stays attached to the old file even after another one takes over
  // the name. Truncating in place would cut off or change what this stream reads below.
  std::ifstream held(file, std::ios::binary);
  ASSERT_TRUE(RuntimeConfigFile::WriteSettingTo(file, "video", "aspect_mode", "1"));
  std::ostringstream seen;
  seen << held.rdbuf();
  EXPECT_EQ(seen.str(), before);
  EXPECT_EQ(ReadFile(file), Replaced(before, "aspect_mode = 3", "aspect_mode = 1"));
  // The temporary file must have become the real one, not have been copied and left behind.
  EXPECT_FALSE(fs::exists(temp / "Config.toml.tmp"));
}

TEST(WriteSettingMends, FullDiskLeavesTheOldFile) {
  // /dev/full is a Linux device that can be opened but fails on writing, so this reaches an error
  // that comes after a successful open. A directory at the temporary path, as the setter tests
  // use, fails already at the open.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  TempFolder temp;
  const fs::path file = temp / "Config.toml";
  const std::string before(RuntimeConfigFile::DefaultConfigText());
  WriteFile(file, before);
  // The new text goes to the temporary file first; on this one every write
  // fails with "no space left on device".
  fs::create_symlink("/dev/full", temp / "Config.toml.tmp");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(RuntimeConfigFile::WriteSettingTo(file, "video", "aspect_mode", "1"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[runtime-config] Unable to write " + file.string() + "\n");
  EXPECT_EQ(ReadFile(file), before);
  // symlink_status is needed because a plain exists follows the link and would report on
  // /dev/full. What has to be gone is the link itself.
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp / "Config.toml.tmp")));
}

TEST(WriteSetting, WritesThroughALinkAndKeepsIt) {
  TempFolder temp;
  WriteFile(temp / "dotfiles/ferrowick.toml", "[video]\naspect_mode = 3\n");
  const fs::path file = temp / "user/Config.toml";
  fs::create_directories(file.parent_path());
  // The target lies in another folder. Moving the new file onto the link's own path would replace
  // the link with a regular file and leave the target old, so the writer has to resolve the link
  // first.
  fs::create_symlink(temp / "dotfiles/ferrowick.toml", file);
  EXPECT_TRUE(RuntimeConfigFile::WriteSettingTo(file, "video", "aspect_mode", "1"));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file)));
  EXPECT_EQ(ReadFile(temp / "dotfiles/ferrowick.toml"), "[video]\naspect_mode = 1\n");
}
}  // namespace
