// Riivolution documents: attribute values, both parsers, the game filter,
// option defaults and selections, patch generation and path resolution.
#include "runtime/disc/riivolution_contract.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {
using namespace RiivolutionContract;

// A one-patch document whose option picks the patch by `default`.
std::string OneOptionDocument(const std::string& optionAttributes, const std::string& patchBody,
                              const std::string& choices = "<choice name=\"on\"><patch id=\"p\"/></choice>") {
  // The section "Main" and the option "Speed" are fixed, so an option without an id is known as
  // "MainSpeed" in a configuration. optionAttributes goes into the tag as raw text and must be
  // empty or well-formed attributes.
  return "<wiidisc version=\"1\"><options><section name=\"Main\"><option name=\"Speed\" " + optionAttributes + ">" +
         choices + "</option></section></options><patch id=\"p\">" + patchBody + "</patch></wiidisc>";
}

// Returns an empty Disc after recording the failure, because the ASSERT macros of GoogleTest
// cannot be used in a function that returns a value. The test goes on running after a failed
// parse.
Disc Parse(const std::string& text) {
  std::optional<Disc> disc = ParseString(text);
  if (!disc) {
    ADD_FAILURE() << "did not parse: " << text;
    return Disc{};
  }
  return *disc;
}

// Each string goes through all three readers, with the defaults 7, -7 and true. No row holds 7 or
// -7 as its text, so those results show a fallback and not a parsed number.
TEST(RiivolutionAttributes, NumbersAndTruthValues) {
  struct Case {
    const char* what;
    const char* value;  // null: the attribute is missing
    uint32_t asUint;    // default 7
    int32_t asInt;      // default -7
    bool asBool;        // default true
  };
  // The signed reader takes what the unsigned one takes and reuses its bits: "4294967295" is
  // 0xFFFFFFFF for one and -1 for the other. Only a leading minus separates them, so "-5" is -5
  // signed and the default 7 unsigned. As the truth default is true, a false result can come only
  // from a recognised word or 0.
  const Case cases[] = {
      {"missing", nullptr, 7, -7, true},
      {"empty", "", 7, -7, true},
      {"decimal", "42", 42, 42, true},
      {"hexadecimal, either case of x and digits", "0XfF", 255, 255, true},
      {"exactly 0x counts as decimal and fails", "0x", 7, -7, true},
      {"a sign is not a digit", "+1", 7, -7, true},
      {"largest unsigned", "4294967295", 0xFFFFFFFF, -1, true},
      {"above 32 bits", "4294967296", 7, -7, true},
      {"0x80000000 is the signed parser's own default", "0x80000000", 0x80000000, -7, true},
      {"negative", "-5", 7, -5, true},
      {"a negative with a bad rest is the most negative value", "-x", 7, INT32_MIN, true},
      {"1 is true", "1", 1, 1, true},
      {"no is false", "no", 7, -7, false},
      {"false is false", "false", 7, -7, false},
      {"0 is false", "0", 0, 0, false},
      {"capitals are not recognised", "NO", 7, -7, true},
      {"a decimal fraction is not a number", "1.0", 7, -7, true},
  };
  for (const Case& row : cases) {
    XmlNode node;
    // A null value leaves the attribute list empty, which keeps the row for a missing attribute
    // apart from the row for an empty string.
    if (row.value != nullptr) node.attributes.push_back({"a", row.value});
    EXPECT_EQ(node.AttributeUint("a", 7), row.asUint) << row.what;
    EXPECT_EQ(node.AttributeInt("a", -7), row.asInt) << row.what;
    EXPECT_EQ(node.AttributeBool("a", true), row.asBool) << row.what;
  }
  XmlNode twice;
  twice.attributes = {{"a", "1"}, {"a", "2"}};
  EXPECT_EQ(twice.Attribute("a"), "1") << "the first of two equal names wins";
  EXPECT_EQ(twice.Attribute("b", "none"), "none");
}

// The version follows the number rules of the attribute table: 0x1 reads as 1, while 1.0 is no
// number, so that document is refused just like one without a version.
TEST(RiivolutionParse, DocumentElementAndVersion) {
  struct Case {
    const char* what;
    const char* text;
    bool parses;
  };
  const Case cases[] = {
      {"version 1", "<wiidisc version=\"1\"/>", true},
      {"version written as hexadecimal 0x1", "<wiidisc version=\"0x1\"/>", true},
      {"version 1.0", "<wiidisc version=\"1.0\"/>", false},
      {"no version", "<wiidisc/>", false},
      {"version 2", "<wiidisc version=\"2\"/>", false},
      {"another document element", "<riivolution version=\"1\"/>", false},
      {"names are case-sensitive", "<WIIDISC version=\"1\"/>", false},
      {"not well-formed", "<wiidisc version=\"1\">", false},
      {"empty text", "", false},
      {"entities are resolved and text is dropped",
       "<?xml version=\"1.0\"?><!-- c --><wiidisc version=\"1\">text<patch id=\"a&amp;b\"/></wiidisc>", true},
  };
  for (const Case& row : cases) EXPECT_EQ(ParseString(row.text).has_value(), row.parses) << row.what;
  // Index 9 is the last row, the one with the entity. A row inserted before it shifts the index,
  // and this check would then parse another document.
  EXPECT_EQ(Parse(cases[9].text).patches.at(0).id, "a&b");
}

// A mend: a tree deeper than the parser will copy is refused like a document
// that does not load, instead of exhausting the stack.
TEST(RiivolutionParse, DeeplyNestedDocumentsAreRefused) {
  // The document element counts as the first level, so both loops start at 1: nested(3) is one
  // wiidisc holding two nested a elements, and nested(1) is the bare document.
  const auto nested = [](uint32_t depth) {
    std::string text = "<wiidisc version=\"1\">";
    for (uint32_t i = 1; i < depth; ++i) text += "<a>";
    for (uint32_t i = 1; i < depth; ++i) text += "</a>";
    return text + "</wiidisc>";
  };
  // The limit itself is still accepted and one level more is refused, which pins the comparison to
  // the exact depth. The 200000 levels then show that the depth is checked on the way down, before
  // the recursion gets that far.
  EXPECT_TRUE(ParseString(nested(kMaxXmlDepth)).has_value());
  EXPECT_FALSE(ParseString(nested(kMaxXmlDepth + 1)).has_value());
  EXPECT_FALSE(ParseString(nested(200000)).has_value());
}

TEST(RiivolutionParse, PatchEntriesCarryTheirAttributesAndDefaults) {
  // Most element kinds appear twice, once with attributes and once bare or nearly so, so that the
  // second shows the defaults. The unknown element must neither fail the parse nor add an entry.
  const Disc disc = Parse(
      "<wiidisc version=\"1\" root=\"/doc\">"
      "<patch id=\"p\">"
      "<file disc=\"/a\" external=\"x\" resize=\"maybe\" create=\"YES\" offset=\"0x10\" fileoffset=\"2\" length=\"3\"/>"
      "<file create=\"yes\" resize=\"false\"/>"
      "<folder disc=\"/d\" external=\"e\" recursive=\"no\" length=\"9\"/>"
      "<savegame external=\"/save\" clone=\"0\"/><savegame/>"
      "<memory offset=\"0x80001000\" value=\"01\" valuefile=\"v\" original=\"00\" ocarina=\"true\" search=\"1\" "
      "align=\"4\"/><memory/>"
      "<unknown/></patch>"
      "<patch id=\"q\" root=\"/own\"/></wiidisc>");
  // The size checks are ASSERTs because the lines after them index into the lists; a wrong count
  // has to end the test before an element that does not exist is read.
  ASSERT_EQ(disc.patches.size(), 2u);
  const Patch& p = disc.patches[0];
  EXPECT_EQ(p.root, "/doc") << "an empty root takes the document's";
  EXPECT_EQ(disc.patches[1].root, "/own");
  ASSERT_EQ(p.files.size(), 2u);
  // Neither "maybe" nor "YES" is a recognised truth value, and the two fall back to opposite
  // results because resize defaults to true and create to false.
  EXPECT_TRUE(p.files[0].resize) << "resize=\"maybe\" keeps its default";
  EXPECT_FALSE(p.files[0].create) << "create=\"YES\" keeps its default";
  EXPECT_EQ(p.files[0].offset, 0x10u);
  EXPECT_EQ(p.files[0].fileoffset, 2u);
  EXPECT_EQ(p.files[0].length, 3u);
  EXPECT_TRUE(p.files[1].create);
  EXPECT_FALSE(p.files[1].resize);
  // A missing attribute reads as the empty string, so an entry without a disc path is still kept
  // in the list.
  EXPECT_EQ(p.files[1].disc, "");
  ASSERT_EQ(p.folders.size(), 1u);
  EXPECT_FALSE(p.folders[0].recursive);
  EXPECT_TRUE(p.folders[0].resize);
  EXPECT_EQ(p.folders[0].length, 9u);
  ASSERT_EQ(p.savegames.size(), 2u);
  EXPECT_FALSE(p.savegames[0].clone);
  // The bare savegame shows that clone defaults to true; the one before it needs its explicit 0 to
  // turn cloning off.
  EXPECT_TRUE(p.savegames[1].clone);
  ASSERT_EQ(p.memoryPatches.size(), 2u);
  EXPECT_EQ(p.memoryPatches[0].offset, 0x80001000u);
  EXPECT_EQ(p.memoryPatches[0].valuefile, "v");
  EXPECT_TRUE(p.memoryPatches[0].ocarina);
  EXPECT_TRUE(p.memoryPatches[0].search);
  EXPECT_EQ(p.memoryPatches[0].align, 4u);
  // The bare memory element has an alignment of 1 by default, against the explicit 4 of the entry
  // before it.
  EXPECT_EQ(p.memoryPatches[1].align, 1u);
}

TEST(RiivolutionParse, IdElementsBuildTheGameFilter) {
  // The second id carries only a game. It overwrites "HJ" with "HJW" and leaves the developer,
  // disc, version and regions of the first id as they were, so several id elements merge field by
  // field.
  const Disc disc = Parse(
      "<wiidisc version=\"1\">"
      "<id game=\"HJ\" developer=\"2T\" disc=\"0\" disc=\"5\" version=\"1.0\"><region type=\"D\"/><region/></id>"
      "<id game=\"HJW\"/></wiidisc>");
  EXPECT_EQ(disc.gamePrefix, "HJW") << "a later id replaces the game";
  EXPECT_EQ(disc.developer, "2T");
  EXPECT_EQ(disc.disc, 0) << "the first disc attribute counts";
  EXPECT_EQ(disc.revision, -1) << "an unparsable version is -1";
  // The region list is optional, so a document that names no region differs from one with a list.
  // The ASSERT guards the dereference below, where the region without a type appears as an empty
  // string.
  ASSERT_TRUE(disc.regions.has_value());
  EXPECT_EQ(*disc.regions, (std::vector<std::string>{"D", ""})) << "an id without regions keeps the earlier ones";
}

TEST(RiivolutionFilter, IsValidForGame) {
  struct Case {
    const char* what;
    const char* idElement;
    const char* gameId;
    bool valid;
  };
  // In "HJWD2T" the game is "HJW", the region is the fourth character "D" and the developer is the
  // last two, "2T". The developer must match in full, so "T" alone fails, whereas the game is a
  // prefix of any length up to six. One matching region in the list is enough.
  const Case cases[] = {
      {"no filter", "", "HJWD2T", true},
      {"a game ID must have six characters", "", "HJWD2", false},
      {"game prefix", "<id game=\"HJW\"/>", "HJWD2T", true},
      {"another game", "<id game=\"GZL\"/>", "HJWD2T", false},
      {"a prefix longer than six", "<id game=\"HJWD2TX\"/>", "HJWD2T", false},
      {"developer", "<id developer=\"2T\"/>", "HJWD2T", true},
      {"developer of one character", "<id developer=\"T\"/>", "HJWD2T", false},
      {"a disc number needs one to be given", "<id disc=\"0\"/>", "HJWD2T", false},
      {"disc -1 matches none given", "<id disc=\"-1\"/>", "HJWD2T", true},
      {"a revision needs one to be given", "<id version=\"0\"/>", "HJWD2T", false},
      {"region of the fourth character", "<id><region type=\"E\"/><region type=\"D\"/></id>", "HJWD2T", true},
      {"two-letter regions never match", "<id><region type=\"DE\"/></id>", "HJWD2T", false},
  };
  for (const Case& row : cases) {
    // An empty idElement yields a document with no id at all, which is the case without a filter.
    const Disc disc = Parse(std::string("<wiidisc version=\"1\">") + row.idElement + "</wiidisc>");
    EXPECT_EQ(disc.IsValidForGame(row.gameId, std::nullopt, std::nullopt), row.valid) << row.what;
  }
  const Disc withDisc = Parse("<wiidisc version=\"1\"><id disc=\"1\" version=\"2\"/></wiidisc>");
  // The revision comes before the disc number in the arguments: version 2 and disc 1 match (2, 1),
  // and (2, 0) fails on the disc alone.
  EXPECT_TRUE(withDisc.IsValidForGame("HJWD2T", 2, 1));
  EXPECT_FALSE(withDisc.IsValidForGame("HJWD2T", 2, 0));
}

TEST(RiivolutionPatches, DefaultChoiceSelectsItsPatches) {
  // The default counts choices from one, so 1 is "a" and 2 is "b". Only "b" refers to a patch,
  // which makes the number of generated patches show which choice was taken.
  const std::string two = "<choice name=\"a\"/><choice name=\"b\"><patch id=\"p\"/></choice>";
  EXPECT_EQ(Parse(OneOptionDocument("default=\"2\"", "", two)).GeneratePatches("HJWD2T").size(), 1u);
  EXPECT_EQ(Parse(OneOptionDocument("default=\"3\"", "", two)).GeneratePatches("HJWD2T").size(), 0u)
      << "a default past the last choice selects nothing";
  EXPECT_EQ(Parse(OneOptionDocument("", "", two)).GeneratePatches("HJWD2T").size(), 0u) << "default 0 is off";
  // A patch referenced twice is produced twice; an unknown reference is skipped.
  const std::string twice = "<choice><patch id=\"p\"/><patch id=\"nothing\"/><patch id=\"p\"/></choice>";
  // Of the three references two name "p" and one names a patch that does not exist, which leaves
  // two patches and raises no error.
  EXPECT_EQ(Parse(OneOptionDocument("default=\"1\"", "", twice)).GeneratePatches("HJWD2T").size(), 2u);
}

TEST(RiivolutionPatches, ConfigurationDefaults) {
  // A configuration has its own document element and version, riivolution and 2. The unknown
  // element beside the option is passed over, which the count of one below confirms.
  const Config config = *ParseConfigString(
      "<riivolution version=\"2\"><option id=\"MainSpeed\" default=\"1\"/><ignored/></riivolution>");
  ASSERT_EQ(config.options.size(), 1u);

  Disc withoutId = Parse(OneOptionDocument("", ""));
  // The option has no id, so its key is the section name followed directly by the option name:
  // "Main" and "Speed" give "MainSpeed", which matches the configuration.
  ApplyConfigDefaults(withoutId, config);
  EXPECT_EQ(withoutId.sections[0].options[0].selectedChoice, 1u) << "section name then option name";

  Disc withId = Parse(OneOptionDocument("id=\"speed\"", ""));
  // An id replaces the joined name as the key. "speed" differs from "MainSpeed", so the option
  // keeps its choice 0.
  ApplyConfigDefaults(withId, config);
  EXPECT_EQ(withId.sections[0].options[0].selectedChoice, 0u) << "an option with an id of its own";

  // No range check: the generation skips what does not exist.
  Disc outOfRange = Parse(OneOptionDocument("id=\"speed\"", ""));
  // The option has a single choice, yet 9 is stored as given. Selections behave differently: they
  // drop a choice past the last.
  ApplyConfigDefaults(outOfRange, Config{2, {{"speed", 9}}});
  EXPECT_EQ(outOfRange.sections[0].options[0].selectedChoice, 9u);

  EXPECT_FALSE(ParseConfigString("<riivolution version=\"1\"/>").has_value());
  EXPECT_FALSE(ParseConfigString("<wiidisc version=\"2\"/>").has_value());
}

TEST(RiivolutionPatches, Selections) {
  const std::string two = "<choice name=\"a\"><patch id=\"p\"/></choice><choice name=\"b\"><patch id=\"p\"/></choice>";
  // The word "Speed" is the name of the option in section One and the id of the option in section
  // Two, so one selection can reach both. Both start at choice 1 and have two choices, which lets
  // 0, 1 and 2 be told apart.
  const std::string text = "<wiidisc version=\"1\"><options>"
                           "<section name=\"One\"><option name=\"Speed\" default=\"1\">" + two + "</option></section>"
                           "<section name=\"Two\"><option name=\"Other\" id=\"Speed\" default=\"1\">" + two +
                           "</option></section></options><patch id=\"p\"/></wiidisc>";
  struct Case {
    const char* what;
    std::vector<OptionSelection> selections;
    uint32_t one;
    uint32_t two;
  };
  // In the last row the first selection sets both options to 2 and the second then sets the one in
  // section One to 0, giving 0 and 2. Order in the list therefore matters.
  const Case cases[] = {
      {"an empty section hits every section, by name or id", {{"", "Speed", 2}}, 2, 2},
      {"a named section only", {{"Two", "Speed", 2}}, 1, 2},
      {"a choice past the last is ignored", {{"", "Speed", 5}}, 1, 1},
      {"choice 0 switches off", {{"", "Speed", 0}}, 0, 0},
      {"later selections win", {{"", "Speed", 2}, {"One", "Speed", 0}}, 0, 2},
  };
  for (const Case& row : cases) {
    // Each row parses the text again, because ApplySelections changes the document in place and a
    // choice would carry over into the next row.
    Disc disc = Parse(text);
    ApplySelections(disc, row.selections);
    EXPECT_EQ(disc.sections[0].options[0].selectedChoice, row.one) << row.what;
    EXPECT_EQ(disc.sections[1].options[0].selectedChoice, row.two) << row.what;
  }
}

TEST(RiivolutionPatches, ParametersAndPlaceholders) {
  // The three parameters are set at different depths: "level" on the option only, "kind" also on
  // the choice, and "mode" also on the patch reference. Each shows the innermost value that
  // exists, which gives "option/choice/patch" for the file below.
  const std::string options =
      "<param name=\"level\" value=\"option\"/><param name=\"kind\" value=\"option\"/>"
      "<param name=\"mode\" value=\"option\"/><param name=\"__gameid\" value=\"mine\"/>"
      "<choice name=\"on\"><param name=\"kind\" value=\"choice\"/><param name=\"mode\" value=\"choice\"/>"
      "<patch id=\"p\"><param name=\"mode\" value=\"patch\"/></patch></choice>";
  const Disc disc = Parse(OneOptionDocument(
      "default=\"1\"",
      "<file disc=\"/files/{$__region}/x\" external=\"{$level}/{$kind}/{$mode}\"/>"
      "<folder disc=\"/{$__gameid}{$__maker}\" external=\"{$missing}{$level\"/>"
      "<savegame external=\"{$mode}\"/><memory valuefile=\"{$kind}\" value=\"{$kind}\"/>",
      options));
  const std::vector<Patch> patches = disc.GeneratePatches("HJWD2T");
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(patches[0].files[0].disc, "/files/D/x");
  EXPECT_EQ(patches[0].files[0].external, "option/choice/patch") << "patch over choice over option";
  // The built-in game ID is the first three characters, "HJW", and the maker is "2T". The option's
  // own "__gameid" with the value "mine" has no effect.
  EXPECT_EQ(patches[0].folders[0].disc, "/HJW2T") << "a parameter cannot replace a built-in";
  // The text holds two cases: a key that nothing defines, and "{$level" without its closing brace.
  // The second stays literal although "level" is a known parameter.
  EXPECT_EQ(patches[0].folders[0].external, "{$missing}{$level") << "unknown keys stay as they are";
  EXPECT_EQ(patches[0].savegames[0].external, "patch");
  EXPECT_EQ(patches[0].memoryPatches[0].valuefile, "choice");
  EXPECT_EQ(patches[0].memoryPatches[0].value, "{$kind}") << "only valuefile of a memory patch is substituted";
  // Substitution works on copies, so one parsed document can generate patches for several game
  // IDs, as the next call does.
  EXPECT_EQ(disc.patches[0].files[0].disc, "/files/{$__region}/x") << "the document stays unchanged";

  // The missing region becomes an empty string and the two slashes around it stay, as substitution
  // does not tidy the path.
  EXPECT_EQ(disc.GeneratePatches("HJW")[0].files[0].disc, "/files//x") << "no fourth character, no region";
  // A try block is used in place of EXPECT_THROW so that the message can be compared too; the text
  // is part of what is checked here.
  try {
    (void)disc.GeneratePatches("HJ");
    ADD_FAILURE() << "a two-character game ID was accepted";
  } catch (const std::out_of_range& error) {
    EXPECT_STREQ(error.what(), "string_view::substr");
  }
}

TEST(RiivolutionPaths, MakeAbsoluteFromRelative) {
  struct Case {
    const char* path;
    std::optional<std::string> result;
  };
  // A leading slash starts at the first folder, "/sd", and other paths start at the second,
  // "/sd/mod/xml". A path may step back only over what it entered itself: "a/b/../../.." goes to
  // depth 2, back to 0 and then below it, so it has no result. "../data//./f.bin" is refused too,
  // although it would stay inside "/sd". A backslash is refused anywhere, and empty or dot
  // segments vanish.
  const Case cases[] = {
      {"../data//./f.bin", std::nullopt},
      {"data/../f.bin", "/sd/mod/xml/f.bin"},
      {"/data/f.bin", "/sd/data/f.bin"},
      {"data\\f.bin", std::nullopt},
      {"/../f.bin", std::nullopt},
      {"a/b/../../..", std::nullopt},
      {"a/./b/", "/sd/mod/xml/a/b"},
      {"", "/sd/mod/xml"},
      {"///", "/sd"},
  };
  for (const Case& row : cases) {
    EXPECT_EQ(MakeAbsoluteFromRelative("/sd", "/sd/mod/xml", row.path), row.result) << row.path;
  }
  EXPECT_EQ(MakeAbsoluteFromRelative("/sd//", "/r", "/x"), "/sd/x") << "trailing slashes of the base go";
}

}  // namespace
