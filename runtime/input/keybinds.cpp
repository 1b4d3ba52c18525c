/*
 * Keeps the keys of each action and answers whether one is held, reading the configuration on
 * first use. A capture runs in steps: BeginCapture records the keys already down, PollCapture is
 * called repeatedly until a new key ends it, and Suppressed must then be polled, because only that
 * call notices that every key is up and lets Held report keys again. The public functions that
 * touch this state take the mutex themselves, and it is not recursive, so they must not call one
 * another.
 */
#include "runtime/input/keybinds.h"

#include <SDL.h>

#include <array>
#include <bitset>
#include <mutex>
#include <string_view>
#include <vector>

#include "easel/window/sdl.h"
#include "runtime/config/runtime_config_file.h"
#include "runtime/input/input_expr_text.h"

namespace Keybinds {
namespace {

struct ActionDefault {
  const char* key;
  const char* label;
  std::vector<int> codes;  // SDL scancodes
};

// Indexed by action number, so the rows must stay in the order of the Action enum. The keys are
// also the names used in the configuration.
const std::array<ActionDefault, kActionCount>& Defaults() {
  static const std::array<ActionDefault, kActionCount> kDefaults = {{
      {"up", "Up", {SDL_SCANCODE_UP}},
      {"down", "Down", {SDL_SCANCODE_DOWN}},
      {"left", "Left", {SDL_SCANCODE_LEFT}},
      {"right", "Right", {SDL_SCANCODE_RIGHT}},
      {"jump", "Jump (2)", {SDL_SCANCODE_X, SDL_SCANCODE_SPACE}},
      {"run", "Run / Fire (1)", {SDL_SCANCODE_Z, SDL_SCANCODE_LSHIFT}},
      {"a", "A", {SDL_SCANCODE_A}},
      {"shake", "Shake (Spin)", {SDL_SCANCODE_C, SDL_SCANCODE_LCTRL}},
      {"tilt_left", "Tilt Left", {SDL_SCANCODE_Q}},
      {"tilt_right", "Tilt Right", {SDL_SCANCODE_E}},
      {"plus", "+ (Pause)", {SDL_SCANCODE_RETURN, SDL_SCANCODE_ESCAPE}},
      {"minus", "- (Minus)", {SDL_SCANCODE_MINUS, SDL_SCANCODE_TAB}},
  }};
  return kDefaults;
}

std::mutex g_mutex;
std::array<std::vector<int>, kActionCount> g_codes;
bool g_loaded = false;
// Index of the action being rebound, or -1; PollCapture uses it as an array index without a
// further check.
int32_t g_capturing = -1;
// Keys down since the capture began; a bit is cleared once its key is seen released.
std::bitset<SDL_NUM_SCANCODES> g_heldAtCapture;
bool g_suppress = false;

// Names SDL does not know are skipped, so one bad name does not cost the action its other keys.
std::vector<int> ParseKeys(std::string_view value) {
  std::vector<int> codes;
  while (true) {
    const size_t comma = value.find(',');
    const std::string name(InputExpr::TrimBlanks(value.substr(0, comma)));
    if (!name.empty()) {
      const SDL_Scancode code = SDL_GetScancodeFromName(name.c_str());
      if (code != SDL_SCANCODE_UNKNOWN) codes.push_back(code);
    }
    if (comma == std::string_view::npos) return codes;
    value.remove_prefix(comma + 1);
  }
}

// Under g_mutex.
void LoadLocked() {
  if (g_loaded) return;
  g_loaded = true;
  for (uint32_t action = 0; action < kActionCount; ++action) {
    const std::string value = RuntimeConfigFile::KeyboardBinding(Defaults()[action].key);
    // Only an empty value selects the defaults. One that is not empty but names no known key, such
    // as ",", leaves the action without keys.
    g_codes[action] = value.empty() ? Defaults()[action].codes : ParseKeys(value);
  }
}

std::string JoinNames(const std::vector<int>& codes, std::string_view separator) {
  std::string text;
  for (size_t i = 0; i < codes.size(); ++i) {
    if (i != 0) text += separator;
    text += SDL_GetScancodeName(static_cast<SDL_Scancode>(codes[i]));
  }
  return text;
}

// Under g_mutex.
void SaveLocked(uint32_t action) {
  (void)RuntimeConfigFile::SetKeyboardBinding(Defaults()[action].key, JoinNames(g_codes[action], ","));
}

bool AnyKeyDown() {
  int count = 0;
  const uint8_t* keys = easel::sdl::GetKeyboardState(&count);
  // Without a keyboard state no key counts as down, so suppression can still end.
  if (keys == nullptr) return false;
  for (int code = 0; code < count; ++code) {
    if (keys[code] != 0) return true;
  }
  return false;
}

}  // namespace

std::string ActionKey(uint32_t action) { return action < kActionCount ? Defaults()[action].key : ""; }

std::string ActionName(uint32_t action) { return action < kActionCount ? Defaults()[action].label : ""; }

std::string KeyLabel(uint32_t action) {
  std::lock_guard lock(g_mutex);
  LoadLocked();
  if (action >= kActionCount) return {};
  return g_codes[action].empty() ? "None" : JoinNames(g_codes[action], " / ");
}

bool Held(uint32_t action) {
  std::lock_guard lock(g_mutex);
  LoadLocked();
  // Reads the flags directly, since Capturing and Suppressed would lock the mutex again.
  if (action >= kActionCount || g_capturing >= 0 || g_suppress) return false;
  int count = 0;
  const uint8_t* keys = easel::sdl::GetKeyboardState(&count);
  if (keys == nullptr) return false;
  for (const int code : g_codes[action]) {
    // Codes come from the configuration, so each is checked against the length of SDL's array.
    if (code < count && keys[code] != 0) return true;
  }
  return false;
}

void BeginCapture(uint32_t action) {
  std::lock_guard lock(g_mutex);
  LoadLocked();
  // The callers offer only the twelve actions; anything else is no capture.
  if (action >= kActionCount) return;
  // Without this record, a key still down from choosing the action would be captured at once.
  g_heldAtCapture.reset();
  int count = 0;
  const uint8_t* keys = easel::sdl::GetKeyboardState(&count);
  for (int code = 0; keys != nullptr && code < count && code < SDL_NUM_SCANCODES; ++code) {
    g_heldAtCapture[static_cast<size_t>(code)] = keys[code] != 0;
  }
  g_capturing = static_cast<int32_t>(action);
}

int32_t Capturing() {
  std::lock_guard lock(g_mutex);
  return g_capturing;
}

bool PollCapture() {
  std::lock_guard lock(g_mutex);
  if (g_capturing < 0) return true;
  int count = 0;
  const uint8_t* keys = easel::sdl::GetKeyboardState(&count);
  // The capture stays pending until there is a keyboard state to read.
  if (keys == nullptr || count <= 0) return false;
  int captured = -1;
  for (int code = 0; code < count; ++code) {
    const bool recorded = code < SDL_NUM_SCANCODES && g_heldAtCapture[static_cast<size_t>(code)];
    if (keys[code] == 0) {
      // Released: pressing it again counts.
      if (recorded) g_heldAtCapture[static_cast<size_t>(code)] = false;
      continue;
    }
    // The scan goes upwards, so of several new keys the one with the lowest scancode wins.
    if (!recorded) {
      captured = code;
      break;
    }
  }
  if (captured < 0) return false;
  const auto action = static_cast<uint32_t>(g_capturing);
  if (captured != SDL_SCANCODE_ESCAPE) {
    // Replaces the whole list: jump, bound to X and Space by default, is left with the captured
    // key alone.
    g_codes[action] = {captured};
    SaveLocked(action);
  }
  g_capturing = -1;
  // Set for Escape as well, which would otherwise act as the pause key it is bound to by default.
  g_suppress = true;
  return true;
}

bool Suppressed() {
  std::lock_guard lock(g_mutex);
  if (!g_suppress) return false;
  // Any key counts here, not just bound ones; the flag is cleared on the first call that finds
  // none down.
  if (AnyKeyDown()) return true;
  g_suppress = false;
  return false;
}

void ResetDefaults() {
  std::lock_guard lock(g_mutex);
  LoadLocked();
  for (uint32_t action = 0; action < kActionCount; ++action) {
    // The new codes must be stored first, because SaveLocked writes out what g_codes holds.
    g_codes[action] = Defaults()[action].codes;
    SaveLocked(action);
  }
}

void ResetForTesting() {
  std::lock_guard lock(g_mutex);
  // The old codes may stay, as the next LoadLocked overwrites every entry.
  g_loaded = false;
  g_capturing = -1;
  g_heldAtCapture.reset();
  g_suppress = false;
}

}  // namespace Keybinds
