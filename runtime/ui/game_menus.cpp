/*
 * Answers every menu probe with a fixed value, whatever scene is showing. The real work is reading
 * two environment variables, each through a function-local static, so the first caller pays for
 * the lookup and later ones reuse the result. The state dump walks the parsed id list and prints a
 * zero beside each id.
 */
#include "runtime/ui/game_menus.h"

#include <cstdlib>

#include <fmt/format.h>

namespace GameMenus {
namespace {

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Needs a character that passed IsHexDigit: whatever is not 0-9 or a-f is computed as A-F.
uint32_t HexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint32_t>(c - 'a' + 10);
  return static_cast<uint32_t>(c - 'A' + 10);
}
bool IsSeparator(char c) { return c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

const std::vector<uint16_t>& DumpStateIds() {
  // Read on first use; changing the variable later changes nothing.
  static const std::vector<uint16_t> ids = [] {
    const char* text = std::getenv("HALVQ_DUMP_STATES");
    return text != nullptr ? ParseStateIds(text) : std::vector<uint16_t>{};
  }();
  return ids;
}

// The object profile HALVQ_DUMP_OBJ names, -1 without one. Read so the switch
// behaves as in the title that has these menus; it selects nothing here.
int32_t DumpObjectProfile() {
  static const int32_t profile = [] {
    const char* text = std::getenv("HALVQ_DUMP_OBJ");
    if (text == nullptr) return int32_t{-1};
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 16);
    // Text without a leading hexadecimal number leaves `end` at `text` and gives -1; a parsed
    // value is masked to 0 to 0xFFFF, so it can't be mistaken for -1.
    return end == text ? int32_t{-1} : static_cast<int32_t>(value & 0xFFFF);
  }();
  return profile;
}

}  // namespace

// The number in front of a bad character is still kept: "0x1F, 2g, 3" gives 0x1F and 2, then stops
// at the g.
std::vector<uint16_t> ParseStateIds(std::string_view text) {
  std::vector<uint16_t> ids;
  size_t at = 0;
  while (true) {
    while (at < text.size() && IsSeparator(text[at])) ++at;
    if (at == text.size()) break;
    // The prefix is skipped only when a digit follows; a bare "0x" reads as id 0 and stops at the
    // x.
    if (text.size() - at > 2 && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X') &&
        IsHexDigit(text[at + 2])) {
      at += 2;
    }
    if (!IsHexDigit(text[at])) break;
    uint32_t value = 0;
    // Digits shifted out at the top never reach the 16 bits kept: "12345" becomes 0x2345.
    for (; at < text.size() && IsHexDigit(text[at]); ++at) value = (value << 4) | HexValue(text[at]);
    ids.push_back(static_cast<uint16_t>(value));
    // A piece ends at a separator; anything else glued to the number ends the list.
    if (at < text.size() && !IsSeparator(text[at])) break;
  }
  return ids;
}

bool HasProfile(uint16_t) { return false; }
std::vector<uint16_t> Profiles() { return {}; }

int SelectPlayersState() { return 0; }
bool SelectPlayersSettled() { return false; }
int SelectPlayersCursor() { return 0; }

bool FileSelectWaiting() { return false; }
int FileSelectCursor() { return 0; }
int FileSelectRawCursor() { return -1; }

int PauseMenuKind() {
  DumpObjectProfile();
  return 0;
}
bool PauseMenuOpen() {
  DumpObjectProfile();
  return false;
}

uint32_t CourseSelectMenuObject() { return 0; }
uint32_t SelectCursorObject() { return 0; }
int CourseMenuCursor() { return -1; }

uint16_t CurrentScene() { return kNoScene; }

std::string DumpStates() {
  std::string text;
  for (const uint16_t id : DumpStateIds()) text += fmt::format("[{:03X} {:08X}]", id, 0u);
  return text;
}

void DumpObjectChanges() { DumpObjectProfile(); }

}  // namespace GameMenus
