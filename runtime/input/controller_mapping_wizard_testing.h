// The wizard's state and the actions its window's buttons take, for tests
// (the drawing calls the same functions).
#pragma once

#include <SDL.h>

#include <array>
#include <filesystem>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace controller_mapping_wizard::testing {

inline constexpr int kStepCount = 16;

struct State {
  bool active = false;
  SDL_JoystickID joystickId = -1;
  bool ownsJoystick = false;
  std::string name;
  int step = 0;  // kStepCount: the summary page
  std::array<std::optional<std::string>, kStepCount> answers;
  std::string message;
};
State Current();

// A device of the setup list.
struct Candidate {
  SDL_JoystickID joystickId;
  std::string name;
  bool needsFix;  // a gamepad whose mapping lacks the left stick
};
std::vector<Candidate> Candidates();

// "Set up" or "Fix mapping": false when the joystick cannot be opened.
bool Start(SDL_JoystickID joystickId);
void Skip();
// Back from a step, or from the summary page to the last step.
void Back();
// Whether the summary page's Save is enabled.
bool CanSave();
void Save();
// Cancel, the window's close button.
void Stop();

// The question of a step; empty past the last.
const char* Prompt(int step);

// The SDL mapping line Save would write now.
std::string MappingLine();
std::filesystem::path MappingDbPath();

// The lines of a mapping file that LoadPersistedMappings hands to SDL on the
// platform (trimmed; no blanks or comments), and how many lines it leaves to
// other platforms.
struct StoredMappings {
  std::vector<std::string> lines;
  int otherPlatforms = 0;
};
StoredMappings ReadStoredMappings(std::istream& in, std::string_view platform);

}  // namespace controller_mapping_wizard::testing
