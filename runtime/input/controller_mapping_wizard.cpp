// The wizard's steps, captures and mapping file; the window is drawn in
// controller_mapping_wizard_draw.cpp.
#include "runtime/input/controller_mapping_wizard.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/folders.h"
#include "runtime/config/runtime_config_file.h"
#include "runtime/input/controller_mapping_wizard_testing.h"
#include "runtime/input/input_clock.h"

namespace controller_mapping_wizard {
namespace {

using testing::kStepCount;

// Decides which inputs a step listens to: buttons and hats answer kButton and kTrigger, axes
// answer kTrigger and kAxis.
enum StepKind { kButton = 0, kTrigger = 1, kAxis = 2 };

// `field` is the SDL mapping key written before the colon in the finished line. Prompt and kind
// belong to the same step, so an entry moves as a whole.
struct WizardStep {
  const char* field;
  const char* prompt;
  StepKind kind;
};

// GameCube Z is taken as the right shoulder.
constexpr std::array<WizardStep, kStepCount> kSteps = {{
    {"a", "Press the button for A (accelerate / select)", kButton},
    {"b", "Press the button for B (brake / back)", kButton},
    {"x", "Press the button for X", kButton},
    {"y", "Press the button for Y", kButton},
    {"start", "Press the button for pause (Start)", kButton},
    {"rightshoulder", "Press the button for rear view (Z)", kButton},
    {"lefttrigger", "Press or pull the control for using items (L)", kTrigger},
    {"righttrigger", "Press or pull the control for hop / drift (R)", kTrigger},
    {"dpup", "Press D-pad Up", kButton},
    {"dpdown", "Press D-pad Down", kButton},
    {"dpleft", "Press D-pad Left", kButton},
    {"dpright", "Press D-pad Right", kButton},
    {"leftx", "Move the Control Stick LEFT", kAxis},
    {"lefty", "Move the Control Stick UP", kAxis},
    {"rightx", "Move the C-Stick LEFT (or Skip)", kAxis},
    {"righty", "Move the C-Stick UP (or Skip)", kAxis},
}};

// 350 ms after a step begins, during which input is ignored, so that the press that answered one
// step does not also answer the next.
constexpr uint64_t kSettleNs = 350'000'000;
// Both thresholds are distances from the resting value on SDL's axis scale of -32768 to 32767, not
// absolute positions.
constexpr int kTriggerThreshold = 10000;
constexpr int kAxisThreshold = 16000;
constexpr char kMappingFile[] = "gamecontrollerdb.txt";

// `step` runs from 0 to kStepCount, the last value being the summary page, which has no entry in
// kSteps or `answers`. An empty answer means skipped or not yet asked. `joystick` is closed by the
// wizard only when `ownsJoystick` is set; otherwise it belongs to an open gamepad.
struct WizardState {
  bool active = false;
  SDL_JoystickID joystickId = -1;
  SDL_Joystick* joystick = nullptr;
  bool ownsJoystick = false;
  std::string name;
  int step = 0;
  std::array<std::optional<std::string>, kStepCount> answers;
  std::vector<int16_t> restReadings;
  uint64_t ignoreUntilNs = 0;
  std::string message;
};

WizardState g_wizard;

uint64_t NowNs() { return InputClock::NowMs() * 1'000'000; }

// Records each axis as it stands now, the index being the axis number. CaptureAxis measures
// movement against these values because a trigger may rest at -32768 rather than 0. A negative
// axis count from SDL leaves the list empty, and then no axis is accepted.
void CaptureRest() {
  g_wizard.restReadings.clear();
  const int axes = SDL_JoystickNumAxes(g_wizard.joystick);
  for (int axis = 0; axis < axes; ++axis) g_wizard.restReadings.push_back(SDL_JoystickGetAxis(g_wizard.joystick, axis));
}

// Compares the exact text; a skipped step holds no string and so matches nothing.
bool AlreadyBound(const std::string& binding) {
  return std::any_of(g_wizard.answers.begin(), g_wizard.answers.end(),
                     [&binding](const std::optional<std::string>& answer) { return answer == binding; });
}

// The caller must have checked that `step` is below kStepCount, since it indexes `answers` here.
// An empty binding records a skip. The deadline and the rest readings are renewed for the step
// that follows.
void AdvanceStep(std::optional<std::string> binding) {
  g_wizard.answers[static_cast<size_t>(g_wizard.step)] = std::move(binding);
  ++g_wizard.step;
  g_wizard.ignoreUntilNs = NowNs() + kSettleNs;
  CaptureRest();
}

// A refusal leaves the step and its deadline unchanged, so the user can try another control at
// once.
void Accept(const std::string& binding, const char* refusal) {
  if (AlreadyBound(binding)) {
    g_wizard.message = refusal;
    return;
  }
  g_wizard.message.clear();
  AdvanceStep(binding);
}

void CaptureButton(int button) { Accept("b" + std::to_string(button), "That button is already bound"); }

void CaptureHat(int hat, int value) {
  // Centred and diagonal positions name no one direction.
  if (value != SDL_HAT_UP && value != SDL_HAT_RIGHT && value != SDL_HAT_DOWN && value != SDL_HAT_LEFT) return;
  // SDL's notation is hat number, dot, direction bit: hat 0 pushed up gives "h0.1", pushed left
  // "h0.8".
  Accept("h" + std::to_string(hat) + "." + std::to_string(value), "That direction is already bound");
}

// Turns axis movement into "aN", or "aN~" for a reversed axis. A trigger resting at -32768 and
// read at -20000 has moved 12768, past 10000, and rose, so it gives "aN". A stick resting at 0 and
// read at 20000 when LEFT was asked gives "aN~".
void CaptureAxis(int axis, int value, StepKind kind) {
  if (axis < 0 || static_cast<size_t>(axis) >= g_wizard.restReadings.size()) return;
  const int rest = g_wizard.restReadings[static_cast<size_t>(axis)];
  const int delta = std::abs(value - rest);
  if (delta < (kind == kAxis ? kAxisThreshold : kTriggerThreshold)) return;
  const std::string plain = "a" + std::to_string(axis);
  // One physical axis has two spellings, so both are checked; otherwise "a2" could be bound again
  // as "a2~".
  if (AlreadyBound(plain) || AlreadyBound(plain + "~")) {
    g_wizard.message = "That axis is already bound";
    return;
  }
  // The stick prompts ask for LEFT and UP, SDL's negative directions; a
  // trigger is pulled towards positive.
  const bool inverted = kind == kAxis ? value > rest : value < rest;
  g_wizard.message.clear();
  AdvanceStep(inverted ? plain + "~" : plain);
}

// SDL opens joysticks by device index, which can change as devices come and go, while the wizard
// keeps the lasting instance ID. The index is therefore looked up just before use; -1 means the
// device is gone.
int DeviceIndexOf(SDL_JoystickID id) {
  const int count = SDL_NumJoysticks();
  for (int index = 0; index < count; ++index) {
    if (SDL_JoystickGetDeviceInstanceID(index) == id) return index;
  }
  return -1;
}

// A device name as one field of a mapping line: a comma would end the field
// and a line break the line.
std::string MappingName(const std::string& name) {
  std::string field = name;
  for (char& c : field) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == ',' || byte < 0x20 || byte == 0x7F) c = ' ';
  }
  return field;
}

// Also removes the carriage return that std::getline leaves on lines ending in CRLF. In an
// all-blank line `first` lands at the end and `last` at the beginning, so the comparison yields an
// empty string instead of a reversed range.
std::string Trim(const std::string& line) {
  const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  const auto first = std::find_if_not(line.begin(), line.end(), blank);
  const auto last = std::find_if_not(line.rbegin(), line.rend(), blank).base();
  return first < last ? std::string(first, last) : std::string();
}

// The file with the GUID's old line replaced; false when an existing file
// cannot be read, so that it is never rewritten without its other lines.
bool StoreMapping(const std::filesystem::path& path, const std::string& guid, const std::string& mapping) {
  std::vector<std::string> lines;
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    // The comma makes the whole first field count, so a longer field that merely begins with this
    // GUID is kept.
    const std::string prefix = guid + ",";
    for (std::string line; std::getline(in, line);) {
      if (line.compare(0, prefix.size(), prefix) != 0) lines.push_back(line);
    }
    // Reaching the end of the file does not set badbit; a read error does, and returning here
    // keeps a partly read list from replacing the file.
    if (in.bad()) return false;
  }
  lines.push_back(mapping);
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  // The writer's result converts to true on failure, hence the negation.
  return !platform::WriteFileAtomically(path, text, true);
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  // Sizes are compared first because std::equal reads as many characters from `b` as `a` has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Whether a mapping line is meant for the platform: the community database
// carries one line per platform for many devices, whose button numbers
// differ between platforms. The field is found as SDL's own loader finds
// it: the first "platform:" anywhere in the line, its value up to the next
// comma (or the end), compared without regard to case; a line without one
// serves every platform. Looking for it only right after a comma missed a
// hand-edited ", platform:Windows", and the Windows buttons replaced the
// platform's own.
bool ForPlatform(std::string_view line, std::string_view platform) {
  constexpr std::string_view kField = "platform:";
  const size_t at = line.find(kField);
  if (at == std::string_view::npos) return true;
  const std::string_view value = line.substr(at + kField.size());
  return EqualsIgnoringCase(value.substr(0, value.find(',')), platform);
}

}  // namespace

void LoadPersistedMappings() {
  std::ifstream in(testing::MappingDbPath(), std::ios::binary);
  if (!in) return;
  const testing::StoredMappings stored = testing::ReadStoredMappings(in, SDL_GetPlatform());
  int applied = 0;
  for (const std::string& line : stored.lines) {
    // SDL returns 1 for a new mapping, 0 for one that updates an existing mapping and -1 for an
    // error, so updates count as applied too.
    if (SDL_GameControllerAddMapping(line.c_str()) < 0) {
      std::fprintf(stderr, "[runtime-config] gamecontrollerdb.txt: rejected mapping: %s (%s)\n", line.c_str(),
                   SDL_GetError());
    } else {
      ++applied;
    }
  }
  // Nothing is logged for a file with only blanks and comments. If every line was refused, the
  // lines above have already said so.
  if (applied == 0 && stored.otherPlatforms == 0) return;
  const std::string skipped =
      stored.otherPlatforms > 0 ? ", skipped " + std::to_string(stored.otherPlatforms) + " for other platforms" : "";
  std::fprintf(stderr, "[runtime-config] gamecontrollerdb.txt: applied %d custom mapping%s%s\n", applied,
               applied == 1 ? "" : "s", skipped.c_str());
}

void HandleSdlEvent(const SDL_Event& event) {
  if (!g_wizard.active) return;
  // Tested before the step and settling checks, so that unplugging the device or pressing Escape
  // also ends the wizard on the summary page and during the pause. For a removal event `which` is
  // an instance ID, comparable with the stored one.
  if ((event.type == SDL_JOYDEVICEREMOVED && event.jdevice.which == g_wizard.joystickId) ||
      (event.type == SDL_KEYDOWN && event.key.keysym.scancode == SDL_SCANCODE_ESCAPE)) {
    testing::Stop();
    return;
  }
  // The summary page must return here, because the next statement indexes kSteps.
  if (g_wizard.step >= kStepCount || NowNs() < g_wizard.ignoreUntilNs) return;
  const StepKind kind = kSteps[static_cast<size_t>(g_wizard.step)].kind;
  switch (event.type) {
    case SDL_JOYAXISMOTION:
      if (event.jaxis.which == g_wizard.joystickId && kind != kButton) {
        CaptureAxis(event.jaxis.axis, event.jaxis.value, kind);
      }
      break;
    case SDL_JOYHATMOTION:
      if (event.jhat.which == g_wizard.joystickId && kind != kAxis) CaptureHat(event.jhat.hat, event.jhat.value);
      break;
    case SDL_JOYBUTTONDOWN:
      if (event.jbutton.which == g_wizard.joystickId && kind != kAxis) CaptureButton(event.jbutton.button);
      break;
    default:
      break;
  }
}

bool IsActive() { return g_wizard.active; }

namespace testing {

const char* Prompt(int step) { return step >= 0 && step < kStepCount ? kSteps[static_cast<size_t>(step)].prompt : ""; }

// A copy for drawing and tests; the joystick pointer, rest readings and deadline stay private.
State Current() {
  State state;
  state.active = g_wizard.active;
  state.joystickId = g_wizard.joystickId;
  state.ownsJoystick = g_wizard.ownsJoystick;
  state.name = g_wizard.name;
  state.step = g_wizard.step;
  state.answers = g_wizard.answers;
  state.message = g_wizard.message;
  return state;
}

// Lists joysticks that SDL does not treat as gamepads, and open gamepads whose mapping lacks
// either left stick axis. The latter need at least two axes to be listed, as there would otherwise
// be no stick to bind.
std::vector<Candidate> Candidates() {
  std::vector<Candidate> candidates;
  const int count = SDL_NumJoysticks();
  for (int index = 0; index < count; ++index) {
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(index);
    const char* deviceName = SDL_JoystickNameForIndex(index);
    const std::string name = deviceName != nullptr ? deviceName : "Unknown controller";
    if (SDL_IsGameController(index) != SDL_TRUE) {
      candidates.push_back({id, name, false});
      continue;
    }
    // Finds only gamepads that are already open; one that is not yields null and is passed over.
    SDL_GameController* gamepad = SDL_GameControllerFromInstanceID(id);
    if (gamepad == nullptr) continue;
    char* mapping = SDL_GameControllerMapping(gamepad);
    if (mapping == nullptr) continue;
    const bool lacksStick = std::strstr(mapping, "leftx:") == nullptr || std::strstr(mapping, "lefty:") == nullptr;
    // SDL allocates the mapping string for the caller, so it is freed once searched.
    SDL_free(mapping);
    SDL_Joystick* joystick = SDL_GameControllerGetJoystick(gamepad);
    if (lacksStick && joystick != nullptr && SDL_JoystickNumAxes(joystick) >= 2) candidates.push_back({id, name, true});
  }
  return candidates;
}

// Any earlier run is stopped first, which releases its joystick and clears its answers. If opening
// then fails, the wizard is left inactive.
bool Start(SDL_JoystickID joystickId) {
  Stop();
  SDL_Joystick* joystick = nullptr;
  bool owns = false;
  // An open gamepad lends its joystick, which must stay open after the wizard; a joystick opened
  // here is the wizard's to close.
  if (SDL_GameController* gamepad = SDL_GameControllerFromInstanceID(joystickId)) {
    joystick = SDL_GameControllerGetJoystick(gamepad);
  } else {
    const int index = DeviceIndexOf(joystickId);
    joystick = index >= 0 ? SDL_JoystickOpen(index) : nullptr;
    owns = true;
  }
  if (joystick == nullptr) {
    std::fprintf(stderr, "[runtime-config] controller wizard: failed to open joystick %d: %s\n",
                 static_cast<int>(joystickId), SDL_GetError());
    return false;
  }
  g_wizard.active = true;
  g_wizard.joystickId = joystickId;
  g_wizard.joystick = joystick;
  g_wizard.ownsJoystick = owns;
  const char* name = SDL_JoystickName(joystick);
  g_wizard.name = name != nullptr ? name : "Controller";
  g_wizard.step = 0;
  g_wizard.ignoreUntilNs = NowNs() + kSettleNs;
  // Needs the joystick stored above, from which it reads the axes.
  CaptureRest();
  return true;
}

void Skip() {
  if (!g_wizard.active || g_wizard.step >= kStepCount) return;
  g_wizard.message.clear();
  AdvanceStep(std::nullopt);
}

// Erases the answer of the step it returns to, which frees that control to be bound again. From
// the summary page, step 16, it goes to step 15.
void Back() {
  if (!g_wizard.active || g_wizard.step == 0) return;
  // The summary page keeps its message (a failed save) on the way back.
  if (g_wizard.step < kStepCount) g_wizard.message.clear();
  --g_wizard.step;
  g_wizard.answers[static_cast<size_t>(g_wizard.step)].reset();
  g_wizard.ignoreUntilNs = NowNs() + kSettleNs;
  CaptureRest();
}

bool CanSave() {
  return std::any_of(g_wizard.answers.begin(), g_wizard.answers.end(),
                     [](const std::optional<std::string>& answer) { return answer.has_value(); });
}

std::string MappingLine() {
  // 32 hexadecimal digits and the terminating zero.
  char guid[33] = {};
  SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(g_wizard.joystick), guid, sizeof guid);
  std::string mapping = std::string(guid) + "," + MappingName(g_wizard.name) + ",";
  for (size_t step = 0; step < kSteps.size(); ++step) {
    // Skipped controls are left out of the line. With A on button 0 and the stick on axis 0 the
    // fields read "a:b0,leftx:a0,".
    if (g_wizard.answers[step]) mapping += std::string(kSteps[step].field) + ":" + *g_wizard.answers[step] + ",";
  }
  return mapping + "platform:" + SDL_GetPlatform() + ",";
}

// SDL gets the mapping before the file does, so a line it refuses is never stored. On either
// failure the wizard stays on the summary page with its message, and Save can be pressed again.
void Save() {
  if (!g_wizard.active || g_wizard.step < kStepCount || !CanSave()) return;
  const std::string mapping = MappingLine();
  if (SDL_GameControllerAddMapping(mapping.c_str()) < 0) {
    g_wizard.message = std::string("Failed to apply mapping: ") + SDL_GetError();
    std::fprintf(stderr, "[runtime-config] controller wizard: %s (%s)\n", g_wizard.message.c_str(), mapping.c_str());
    return;
  }
  const std::filesystem::path path = MappingDbPath();
  if (!StoreMapping(path, mapping.substr(0, mapping.find(',')), mapping)) {
    // The mapping stays in force for this run.
    g_wizard.message = "Failed to save mapping to " + RuntimeConfigFile::PathToUtf8(path);
    std::fprintf(stderr, "[runtime-config] controller wizard: %s\n", g_wizard.message.c_str());
    return;
  }
  std::fprintf(stderr, "[runtime-config] controller wizard: applied mapping %s\n", mapping.c_str());
  Stop();
}

// Does no harm when the wizard is inactive, as the default state owns no joystick. The close must
// come before the reset, which forgets the pointer.
void Stop() {
  if (g_wizard.ownsJoystick && g_wizard.joystick != nullptr) SDL_JoystickClose(g_wizard.joystick);
  g_wizard = WizardState{};
}

std::filesystem::path MappingDbPath() { return RuntimeConfigFile::ApplicationDataDirectory() / kMappingFile; }

StoredMappings ReadStoredMappings(std::istream& in, std::string_view platform) {
  StoredMappings stored;
  for (std::string raw; std::getline(in, raw);) {
    std::string line = Trim(raw);
    // Tested after trimming, so an indented "#" still starts a comment.
    if (line.empty() || line[0] == '#') continue;
    if (ForPlatform(line, platform)) {
      stored.lines.push_back(std::move(line));
    } else {
      ++stored.otherPlatforms;
    }
  }
  return stored;
}

}  // namespace testing
}  // namespace controller_mapping_wizard
