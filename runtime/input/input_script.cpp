/*
 * Turns the one-line script text into a list of timed button events and the number of remotes they
 * need. ParseInputScript splits the text at commas and hands each piece to ParseEvent, which
 * splits it again at colons and plus signs and looks the names up through ScriptButtonBit. A piece
 * that fails is dropped without touching the result. Nothing here keeps state or plays events.
 */
#include "runtime/input/input_script.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "runtime/input/input_expr_text.h"
#include "runtime/input/wii_remote_input.h"

namespace WiiRemoteInput {
namespace {

using InputExpr::TrimBlanks;

struct ButtonName {
  std::string_view name;
  uint32_t bit;
};

// Names match exactly, upper case included; "1" and "ONE" share a bit, as do "2" and "TWO".
constexpr std::array<ButtonName, 13> kButtonNames = {{
    {"A", kButtonA},
    {"B", kButtonB},
    {"1", kButtonOne},
    {"2", kButtonTwo},
    {"ONE", kButtonOne},
    {"TWO", kButtonTwo},
    {"UP", kButtonUp},
    {"DOWN", kButtonDown},
    {"LEFT", kButtonLeft},
    {"RIGHT", kButtonRight},
    {"PLUS", kButtonPlus},
    {"MINUS", kButtonMinus},
    {"HOME", kButtonHome},
}};

constexpr uint32_t kMaxRemotes = 4;

// The parts of `text` between the separators, empty ones included.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t begin = 0;
  while (true) {
    const size_t at = text.find(separator, begin);
    parts.push_back(text.substr(begin, at == std::string_view::npos ? std::string_view::npos : at - begin));
    if (at == std::string_view::npos) return parts;
    begin = at + 1;
  }
}

// Decimal digits only, the whole text, no overflow.
template <typename T>
bool ParseDecimal(std::string_view text, T& value) {
  if (text.empty()) return false;
  // The end check rejects trailing characters: "12x" fails although 12 has already been stored in
  // value.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// False when the piece is not an event or presses nothing.
bool ParseEvent(std::string_view piece, ScriptEvent& event) {
  // "1000:A+RIGHT:200:2" gives start 1000, end 1200, both buttons' bits and channel index 1.
  std::vector<std::string_view> fields = Split(piece, ':');
  if (fields.size() < 2 || fields.size() > 4) return false;
  for (std::string_view& field : fields) field = TrimBlanks(field);

  uint64_t start = 0;
  if (!ParseDecimal(fields[0], start)) return false;
  uint64_t duration = kScriptDefaultDurationMs;
  // An empty third field keeps the default duration, so a channel can be given without one:
  // "500:A::2" ends at 650.
  if (fields.size() >= 3 && !fields[2].empty() && !ParseDecimal(fields[2], duration)) return false;
  // Keeps start + duration from wrapping round to an end before the start.
  if (duration > std::numeric_limits<uint64_t>::max() - start) return false;

  uint32_t channel = 1;
  // Also undoes a partly read number: "3x" leaves 3 in channel before failing.
  if (fields.size() == 4 && (!ParseDecimal(fields[3], channel) || channel < 1 || channel > kMaxRemotes)) channel = 1;

  uint32_t buttons = 0;
  // Unknown names add no bits, so "A+FOO" still presses A.
  for (std::string_view name : Split(fields[1], '+')) buttons |= ScriptButtonBit(TrimBlanks(name));
  if (buttons == 0) return false;

  event.start = start;
  event.end = start + duration;
  event.buttons = buttons;
  event.channel = channel - 1;
  event.text = std::string(piece);
  return true;
}

}  // namespace

uint32_t ScriptButtonBit(std::string_view name) {
  for (const ButtonName& entry : kButtonNames) {
    if (entry.name == name) return entry.bit;
  }
  return 0;
}

InputScript ParseInputScript(std::string_view text, const char* remotes) {
  InputScript script;
  text = TrimBlanks(text);
  if (text.empty()) return script;
  // Set before any piece is parsed, so a text holding only bad pieces is armed with no events.
  script.armed = true;

  uint32_t count = 1;
  if (remotes != nullptr && ParseDecimal(TrimBlanks(remotes), count)) {
    script.remoteCount = std::clamp<uint32_t>(count, 1, kMaxRemotes);
  }

  for (std::string_view piece : Split(text, ',')) {
    piece = TrimBlanks(piece);
    if (piece.find(':') == std::string_view::npos) continue;
    ScriptEvent event;
    if (!ParseEvent(piece, event)) continue;
    // Only an event that plays asks for its channel's remote.
    script.remoteCount = std::max(script.remoteCount, event.channel + 1);
    script.events.push_back(std::move(event));
  }
  return script;
}

}  // namespace WiiRemoteInput
