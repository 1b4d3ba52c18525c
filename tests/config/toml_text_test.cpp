// Text the TOML reader (toml11 3.7.1) must never see: not UTF-8, nested too
// deep, binary integers too long. Each is refused like any other parse error.
#include "runtime/config/toml_text.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/config/runtime_config_file.h"
#include "tests/config/config_test_support.h"

namespace {
using namespace config_test;
using runtime_config_text::FindInvalidUtf8;
using runtime_config_text::FindUnsafeToml;

// Builds balanced brackets, so Nested(2) is "a = [[]]" and only the depth can be a reason for
// refusal.
std::string Nested(int depth) { return "a = " + std::string(depth, '[') + std::string(depth, ']') + "\n"; }

// Found by fuzzing: an invalid byte inside a literal string key made the
// reader rewind a cursor into another buffer and read past the heap block.
TEST(TomlText, MalformedFileIsReportedWithDefaultsAndLeftAlone) {
  // The literal is split after \xbf because a hex escape takes in every hex digit that follows,
  // and the "a" of the next part is one.
  const std::string bytes =
      "'\xef\xbbvideo+nasp-audi'd_roo:x = \"\xbf" "aspe+audioeo+naspavdudi_roo:x = \"/x\"\n";
  TempFolder temp;
  const fs::path file = temp / "Config.toml";
  WriteFile(file, bytes);
  testing::internal::CaptureStderr();
  const RuntimeUserConfig config = RuntimeConfigFile::LoadConfigFileAt(file);
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(errors.rfind("[runtime-config] Invalid TOML; using built-in defaults: ", 0), 0u) << errors;
  // Positions count from zero: byte 0 is the opening quote, and byte 1 starts a three-byte
  // sequence that breaks off at the "v".
  EXPECT_NE(errors.find("not UTF-8 text (byte 1)"), std::string::npos) << errors;
  EXPECT_EQ(config, RuntimeUserConfig{});
  EXPECT_EQ(ReadFile(file), bytes);
}

// The position reported is where the bad sequence starts, not where it fails: "ok" followed by two
// bytes of a three-byte form gives 2, the lead byte. The first row passes its length explicitly so
// that the zero byte stays in the text.
TEST(TomlText, Utf8FollowsTheWellFormedByteTable) {
  struct Row {
    const char* name;
    std::string text;
    std::optional<size_t> firstBad;
  };
  const Row rows[] = {
      {"ASCII and the control characters", std::string("a\0\x7f", 3), std::nullopt},
      {"two, three and four byte forms", "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf", std::nullopt},
      {"a lone continuation byte", "ab\x80", 2},
      {"an overlong two-byte form", "\xc0\x80", 0},
      {"an overlong three-byte form", "x\xe0\x80\x80", 1},
      {"a surrogate", "\xed\xa0\x80", 0},
      {"past U+10FFFF", "\xf4\x90\x80\x80", 0},
      {"a lead byte never used", "\xf5\x80\x80\x80", 0},
      {"a sequence cut at the end", "ok\xe2\x82", 2},
  };
  for (const Row& row : rows) EXPECT_EQ(FindInvalidUtf8(row.text), row.firstBad) << row.name;
}

// Each limit is tried on both sides: 64 levels and 62 binary digits pass, 65 and 63 do not. The
// check measures only these limits and is no syntax check, so a number ending in an underscore is
// let through for the parser to judge, and unclosed braces are refused for their depth alone.
TEST(TomlText, UnsafeFormsAreRefusedAndTheirLimitsAccepted) {
  struct Row {
    const char* name;
    std::string text;
    bool refused;
  };
  const Row rows[] = {
      {"invalid byte in a literal string", "a = 'x\xff'\n", true},
      {"invalid byte in a multi-line literal string", "a = '''x\xff'''\n", true},
      {"nesting at the limit", Nested(64), false},
      {"nesting past the limit", Nested(65), true},
      {"inline tables count as nesting", "a = " + std::string(65, '{'), true},
      {"brackets inside strings and comments do not count",
       "a = \"" + std::string(100, '[') + "\" # " + std::string(100, '{') + "\nb = '''" + std::string(100, '[') +
           "'''\n",
       false},
      {"an escaped quote does not end a string", "a = \"\\\"" + std::string(100, '[') + "\"\n", false},
      {"binary integer of 62 digits", "a = 0b" + std::string(62, '1') + "\n", false},
      {"binary integer of 63 digits", "a = 0b" + std::string(63, '1') + "\n", true},
      {"underscores are not digits", "a = 0b" + std::string(62, '1') + "_\n", false},
  };
  for (const Row& row : rows) EXPECT_EQ(FindUnsafeToml(row.text).has_value(), row.refused) << row.name;

  // A refused text takes the parse-error path of the reader.
  EXPECT_THROW(runtime_config_text::ParseToml(Nested(65), "Config.toml"), std::exception);
  // Shows that the longest accepted binary integer is also read correctly: 62 ones are 2^62 - 1,
  // which fits a signed 64-bit integer.
  EXPECT_EQ(runtime_config_text::ParseToml("a = 0b" + std::string(62, '1') + "\n", "Config.toml")
                .as_table()
                .at("a")
                .as_integer(),
            (int64_t{1} << 62) - 1);
}
}  // namespace
