// Reading Riivolution documents: pugixml handles the syntax, this file the
// elements, attributes and defaults above it.
#include <pugixml.hpp>

#include <cstring>

#include "runtime/disc/riivolution_contract.h"

namespace RiivolutionContract {
namespace {

// The nesting depth of the tree under `root` (1 for a leaf), walked without
// recursion; stops counting once past `limit`.
uint32_t DepthOf(const pugi::xml_node& root, uint32_t limit) {
  uint32_t depth = 1;
  uint32_t deepest = 1;
  pugi::xml_node node = root.first_child();
  if (!node) return deepest;
  // The walk starts on the first child, one level below the root.
  depth = 2;
  while (node && node != root) {
    // Text and comment nodes take part in the walk but do not count: an element a holding an
    // element b holding text gives 2, although the text sits at level 3.
    if (node.type() == pugi::node_element && depth > deepest) {
      deepest = depth;
      // One past the limit already settles the caller's comparison, so the rest of a huge tree is
      // not visited.
      if (deepest > limit) return deepest;
    }
    if (node.first_child()) {
      node = node.first_child();
      ++depth;
      continue;
    }
    // Climbs to the nearest ancestor with a following sibling. The root is tested first, so nodes
    // that follow the root itself, such as a trailing comment, are never entered.
    while (node != root && !node.next_sibling()) {
      node = node.parent();
      --depth;
    }
    if (node == root) break;
    node = node.next_sibling();
  }
  return deepest;
}

// Recurses once per nesting level, so the depth has to be checked before this is called. Names and
// values are copied into strings of their own because the pugixml document is gone once ParseXml
// returns.
XmlNode CopyXmlNode(const pugi::xml_node& element) {
  XmlNode node;
  node.name = element.name();
  for (const pugi::xml_attribute& attribute : element.attributes()) {
    node.attributes.emplace_back(attribute.name(), attribute.value());
  }
  for (const pugi::xml_node& child : element.children()) {
    if (child.type() == pugi::node_element) node.children.push_back(CopyXmlNode(child));
  }
  return node;
}

// The pointer leads into the node's own attribute list and holds only while that list is
// unchanged. With duplicates the first one wins.
const std::pair<std::string, std::string>* FindAttribute(const XmlNode& node, std::string_view name) {
  for (const auto& attribute : node.attributes) {
    if (attribute.first == name) return &attribute;
  }
  return nullptr;
}

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

File ReadFile(const XmlNode& element) {
  File file;
  file.disc = element.Attribute("disc");
  file.external = element.Attribute("external");
  file.resize = element.AttributeBool("resize", true);
  file.create = element.AttributeBool("create", false);
  file.offset = element.AttributeUint("offset", 0);
  file.fileoffset = element.AttributeUint("fileoffset", 0);
  file.length = element.AttributeUint("length", 0);
  return file;
}

Folder ReadFolder(const XmlNode& element) {
  Folder folder;
  folder.disc = element.Attribute("disc");
  folder.external = element.Attribute("external");
  folder.resize = element.AttributeBool("resize", true);
  folder.create = element.AttributeBool("create", false);
  folder.recursive = element.AttributeBool("recursive", true);
  folder.length = element.AttributeUint("length", 0);
  return folder;
}

MemoryPatch ReadMemory(const XmlNode& element) {
  MemoryPatch memory;
  memory.offset = element.AttributeUint("offset", 0);
  memory.value = element.Attribute("value");
  memory.valuefile = element.Attribute("valuefile");
  memory.original = element.Attribute("original");
  memory.ocarina = element.AttributeBool("ocarina", false);
  memory.search = element.AttributeBool("search", false);
  memory.align = element.AttributeUint("align", 1);
  return memory;
}

Patch ReadPatch(const XmlNode& element, const std::string& documentRoot) {
  Patch patch;
  patch.id = element.Attribute("id");
  patch.root = element.Attribute("root");
  // A patch root replaces the document's root entirely; the two are not joined. An empty attribute
  // counts the same as a missing one.
  if (patch.root.empty()) patch.root = documentRoot;
  for (const XmlNode& child : element.children) {
    if (child.name == "file") {
      patch.files.push_back(ReadFile(child));
    } else if (child.name == "folder") {
      patch.folders.push_back(ReadFolder(child));
    } else if (child.name == "savegame") {
      patch.savegames.push_back({child.Attribute("external"), child.AttributeBool("clone", true)});
    } else if (child.name == "memory") {
      patch.memoryPatches.push_back(ReadMemory(child));
    }
  }
  return patch;
}

Option ReadOption(const XmlNode& element) {
  Option option;
  option.name = element.Attribute("name");
  option.id = element.Attribute("id");
  // Kept as written, without a comparison with the number of choices read below.
  option.selectedChoice = element.AttributeUint("default", 0);
  // Parameters are handed down from option to choice to patch reference, and the inner value wins.
  // With a=1 and b=2 on the option, a=3 on the choice and b=4 on the reference, the reference ends
  // up with a=3 and b=4.
  const Params optionParams = Detail::ReadParams(element, {});
  for (const XmlNode& choiceElement : element.children) {
    if (choiceElement.name != "choice") continue;
    Choice choice;
    choice.name = choiceElement.Attribute("name");
    // Gathered in a pass of its own before the patch references, so a param written after a patch
    // element still applies to it. Each choice starts from the option's set and sees nothing of
    // its siblings.
    const Params choiceParams = Detail::ReadParams(choiceElement, optionParams);
    for (const XmlNode& patchElement : choiceElement.children) {
      if (patchElement.name != "patch") continue;
      choice.patches.push_back({patchElement.Attribute("id"), Detail::ReadParams(patchElement, choiceParams)});
    }
    option.choices.push_back(std::move(choice));
  }
  return option;
}

// Appends to the document's sections, so several options elements add up in document order.
void ReadOptions(const XmlNode& element, Disc& disc) {
  for (const XmlNode& sectionElement : element.children) {
    if (sectionElement.name != "section") continue;
    Section section;
    section.name = sectionElement.Attribute("name");
    for (const XmlNode& optionElement : sectionElement.children) {
      if (optionElement.name == "option") section.options.push_back(ReadOption(optionElement));
    }
    disc.sections.push_back(std::move(section));
  }
}

void ReadId(const XmlNode& element, Disc& disc) {
  // Presence decides, not content: an empty game attribute still sets the filter, while a missing
  // one leaves the value of an earlier id element in place.
  for (const auto& [name, value] : element.attributes) {
    if (name == "game") {
      disc.gamePrefix = value;
    } else if (name == "developer") {
      disc.developer = value;
    } else if (name == "disc") {
      // A number that cannot be read becomes -1 and still sets the filter, unlike a missing
      // attribute, which leaves it unset.
      disc.disc = element.AttributeInt("disc", -1);
    } else if (name == "version") {
      disc.revision = element.AttributeInt("version", -1);
    }
  }
  std::vector<std::string> regions;
  bool anyRegion = false;
  for (const XmlNode& child : element.children) {
    if (child.name != "region") continue;
    anyRegion = true;
    // A region without a type adds an empty string, so it still replaces an earlier list.
    regions.push_back(child.Attribute("type"));
  }
  // An `id` without regions keeps those of an earlier one.
  if (anyRegion) disc.regions = std::move(regions);
}

}  // namespace

std::string XmlNode::Attribute(std::string_view attribute, std::string_view fallback) const {
  const auto* found = FindAttribute(*this, attribute);
  return found != nullptr ? found->second : std::string(fallback);
}

uint32_t XmlNode::AttributeUintFromText(std::string_view text, uint32_t fallback) {
  if (text.empty()) return fallback;
  uint64_t value = 0;
  // The length test sends a bare 0x to the decimal branch, where the x is rejected and the default
  // comes back.
  if (text.size() >= 3 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    for (const char c : text.substr(2)) {
      const int digit = HexDigitValue(c);
      if (digit < 0) return fallback;
      value = value * 16 + static_cast<uint64_t>(digit);
      // Checking after every digit keeps the value within 32 bits before the next multiplication,
      // so the 64-bit sum cannot overflow however long the text is. 0xFFFFFFFF passes; one more
      // digit gives the default.
      if (value > 0xFFFFFFFFu) return fallback;
    }
  } else {
    for (const char c : text) {
      if (!IsDecimalDigit(c)) return fallback;
      value = value * 10 + static_cast<uint64_t>(c - '0');
      if (value > 0xFFFFFFFFu) return fallback;
    }
  }
  return static_cast<uint32_t>(value);
}

uint32_t XmlNode::AttributeUint(std::string_view attribute, uint32_t fallback) const {
  const auto* found = FindAttribute(*this, attribute);
  if (found == nullptr) return fallback;
  return AttributeUintFromText(found->second, fallback);
}

int32_t XmlNode::AttributeInt(std::string_view attribute, int32_t fallback) const {
  // Serves as the failure marker for both branches below, which is why a real 0x80000000 cannot be
  // told from malformed text.
  constexpr uint32_t kUnparsed = 0x80000000u;
  const auto* found = FindAttribute(*this, attribute);
  if (found == nullptr || found->second.empty()) return fallback;
  std::string_view text = found->second;
  if (text.front() == '-') {
    const uint32_t magnitude = AttributeUintFromText(text.substr(1), kUnparsed);
    // Negated in unsigned arithmetic, where wrapping is defined: for -5 the magnitude 5 becomes
    // 0xFFFFFFFB, which is -5 as a signed value. The marker is its own negation, so a lone minus
    // sign yields the most negative value.
    return static_cast<int32_t>(0u - magnitude);
  }
  const uint32_t value = AttributeUintFromText(text, kUnparsed);
  // Values above the marker turn negative: 0xFFFFFFFF gives -1.
  return value == kUnparsed ? fallback : static_cast<int32_t>(value);
}

bool XmlNode::AttributeBool(std::string_view attribute, bool fallback) const {
  const auto* found = FindAttribute(*this, attribute);
  if (found == nullptr) return fallback;
  const std::string& value = found->second;
  if (value == "1" || value == "yes" || value == "true") return true;
  if (value == "0" || value == "false" || value == "no") return false;
  return fallback;
}

std::optional<XmlNode> ParseXml(std::string_view text) {
  pugi::xml_document document;
  const pugi::xml_parse_result result =
      document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!result) return std::nullopt;
  // Skips a declaration or comments ahead of the first element.
  const pugi::xml_node root = document.document_element();
  if (!root) return std::nullopt;
  // Must come before the copy, which recurses. DepthOf stops counting at 65, so 64 levels load and
  // 65 are refused.
  if (DepthOf(root, kMaxXmlDepth) > kMaxXmlDepth) return std::nullopt;
  return CopyXmlNode(root);
}

namespace Detail {
Params ReadParams(const XmlNode& element, Params params) {
  for (const XmlNode& child : element.children) {
    // Assignment through the index operator makes the last of several params with one name win,
    // and lets an inner param replace an inherited one.
    if (child.name == "param") params[child.Attribute("name")] = child.Attribute("value");
  }
  return params;
}
}  // namespace Detail

std::optional<Disc> ParseString(std::string_view text) {
  const std::optional<XmlNode> root = ParseXml(text);
  // The default of -1 makes a missing or malformed version fail the comparison, so such a document
  // is refused.
  if (!root || root->name != "wiidisc" || root->AttributeInt("version", -1) != 1) return std::nullopt;
  Disc disc;
  disc.version = 1;
  // Read before the children, because every patch without a root of its own needs it. Elements
  // with other names are ignored below.
  const std::string documentRoot = root->Attribute("root");
  for (const XmlNode& child : root->children) {
    if (child.name == "options") {
      ReadOptions(child, disc);
    } else if (child.name == "patch") {
      disc.patches.push_back(ReadPatch(child, documentRoot));
    } else if (child.name == "id") {
      ReadId(child, disc);
    }
  }
  return disc;
}

std::optional<Config> ParseConfigString(std::string_view text) {
  const std::optional<XmlNode> root = ParseXml(text);
  if (!root || root->name != "riivolution" || root->AttributeInt("version", -1) != 2) return std::nullopt;
  Config config;
  config.version = 2;
  for (const XmlNode& child : root->children) {
    // An option without a default is recorded with choice 0, which means off, and one without an
    // id is kept with an empty id.
    if (child.name == "option") config.options.push_back({child.Attribute("id"), child.AttributeUint("default", 0)});
  }
  return config;
}

}  // namespace RiivolutionContract
