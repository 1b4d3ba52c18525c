// Riivolution patch documents ("wiidisc", version 1) and their option
// configuration ("riivolution", version 2): the model, the parsers, and the
// steps that turn a parsed document into the patches active for one game.
// Nothing here logs or keeps state; the overlay discovery calls these in a
// fixed order (parse, game filter, configuration defaults, selections, patch
// generation, path resolution) and logs the outcome.
//
// All text is UTF-8 from the document unchanged (entities resolved). Memory
// patches and the resize, offset, fileoffset and length values are parsed and
// carried; nothing in this program applies them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace RiivolutionContract {

// One element: its attributes in document order (duplicates kept) and its
// element children; text, comments and processing instructions are dropped.
struct XmlNode {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<XmlNode> children;

  // The first attribute of that exact name, else the default.
  std::string Attribute(std::string_view attribute, std::string_view fallback = {}) const;
  // Unsigned: decimal, or hexadecimal after "0x"/"0X" (at least one digit);
  // missing, empty, malformed or above 0xFFFFFFFF gives the default.
  uint32_t AttributeUint(std::string_view attribute, uint32_t fallback) const;
  // Signed: "-" and an unsigned value negated (a malformed one gives the most
  // negative value); without "-", an unsigned value taken as 32-bit signed,
  // where 0x80000000 and anything malformed give the default.
  int32_t AttributeInt(std::string_view attribute, int32_t fallback) const;
  // "1", "yes", "true" and "0", "false", "no" (lower case only); anything
  // else gives the default.
  bool AttributeBool(std::string_view attribute, bool fallback) const;
  static uint32_t AttributeUintFromText(std::string_view text, uint32_t fallback);
};

using Params = std::map<std::string, std::string>;  // ordered by byte-wise name

struct PatchReference {
  std::string id;
  Params params;
};

struct Choice {
  std::string name;
  std::vector<PatchReference> patches;
};

struct Option {
  std::string name;
  std::string id;
  std::vector<Choice> choices;
  uint32_t selectedChoice = 0;  // 1-based; 0 is off
};

struct Section {
  std::string name;
  std::vector<Option> options;
};

struct File {
  std::string disc;
  std::string external;
  bool resize = true;
  bool create = false;
  uint32_t offset = 0;
  uint32_t fileoffset = 0;
  uint32_t length = 0;
};

struct Folder {
  std::string disc;
  std::string external;
  bool resize = true;
  bool create = false;
  bool recursive = true;
  uint32_t length = 0;
};

struct Savegame {
  std::string external;
  bool clone = true;
};

struct MemoryPatch {
  uint32_t offset = 0;
  std::string value;
  std::string valuefile;
  std::string original;
  bool ocarina = false;
  bool search = false;
  uint32_t align = 1;
};

struct Patch {
  std::string id;
  std::string root;
  std::vector<File> files;
  std::vector<Folder> folders;
  std::vector<Savegame> savegames;
  std::vector<MemoryPatch> memoryPatches;
};

struct Disc {
  int32_t version = 1;
  // The game filter, from `id` elements.
  std::optional<std::string> gamePrefix;
  std::optional<std::string> developer;
  std::optional<int32_t> disc;
  std::optional<int32_t> revision;
  std::optional<std::vector<std::string>> regions;
  std::vector<Section> sections;
  std::vector<Patch> patches;

  // Whether the document applies to a six-character game ID; a filter on the
  // disc number or revision compares with -1 when none is given.
  bool IsValidForGame(std::string_view gameId, std::optional<uint16_t> revision,
                      std::optional<uint8_t> discNumber) const;
  // Copies of the patches the selected choices reference, in section, option
  // and reference order, with the placeholders substituted. Throws
  // std::out_of_range ("string_view::substr") for a game ID shorter than three.
  std::vector<Patch> GeneratePatches(std::string_view gameId) const;
};

struct ConfigOption {
  std::string id;
  uint32_t choice = 0;
};

struct Config {
  int32_t version = 2;
  std::vector<ConfigOption> options;
};

struct OptionSelection {
  std::string section;  // empty: every section
  std::string option;   // an option id or name
  uint32_t choice = 0;
};

// Documents nested deeper than this many elements are refused as not loading:
// Riivolution documents nest seven deep, and a copy of a deeper tree could
// exhaust the stack.
constexpr uint32_t kMaxXmlDepth = 64;

// The document element of the text, or none when the text does not load (or
// nests deeper than kMaxXmlDepth) or has no document element.
std::optional<XmlNode> ParseXml(std::string_view text);
std::optional<Disc> ParseString(std::string_view text);
std::optional<Config> ParseConfigString(std::string_view text);

namespace Detail {
// The element's `param` children merged into `params` (inserting or replacing).
Params ReadParams(const XmlNode& element, Params params);
}  // namespace Detail

// Sets the options a configuration entry names: by `id`, or for an option
// without one by section name followed by option name. No range check.
void ApplyConfigDefaults(Disc& disc, const Config& config);
// Sets the options each selection names (by id or name, in its section or in
// all); a choice above the option's choice count is ignored.
void ApplySelections(Disc& disc, const std::vector<OptionSelection>& selections);

// Resolves a slash-separated path from a document: one that starts with "/"
// against `absoluteBase`, else against `relativeBase`. None when it holds a
// backslash or climbs with ".." above the components it added itself.
std::optional<std::string> MakeAbsoluteFromRelative(std::string_view absoluteBase, std::string_view relativeBase,
                                                    std::string_view path);

}  // namespace RiivolutionContract
