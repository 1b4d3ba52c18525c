// The registry of connected SDL gamepads, the port each plays on, the
// user's port preferences ("controller_ports.dat") and rumble.
//
// A gamepad's port is its SDL player index, also stored in its record; the
// stored value counts when SDL reports none. Records live in a map keyed by
// joystick instance id whose order (ascending ids, so connection order) is
// the controller list order; a record's address stays valid until its
// gamepad is removed. Main thread only.
#pragma once

#include "easel/input/input.h"
#include "easel/input/pad.h"
#include "easel/log.h"
#include "easel/window/sdl.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace easel::input {

extern const Module Log;

inline constexpr uint16_t kGameCubeAdapterVendor = 0x057E;
inline constexpr uint16_t kGameCubeAdapterProduct = 0x0337;
// The Switch Online GameCube controller, an SDL Switch Pro gamepad.
inline constexpr uint16_t kNsoGameCubeProduct = 0x2073;

struct GameController {
  sdl::Gamepad* gamepad = nullptr;
  bool isGameCube = false;       // a port of the USB GameCube adapter
  bool softStopAdapter = false;  // an adapter whose serial is "GCP+"
  uint32_t instanceId = 0;
  int32_t playerIndex = -1;  // the port when SDL reports none
  bool hasRumble = true;
  PADDeadZones deadZones{};
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  std::array<PADButtonMapping, PAD_BUTTON_MAPPING_COUNT> buttonMappings{};
  std::array<PADButtonMapping, PAD_BUTTON_MAPPING_COUNT> altButtonMappings{};
  std::array<PADAxisMapping, PAD_AXIS_COUNT> axisMappings{};
  uint16_t rumbleIntensityLow = 0x7FFF;
  uint16_t rumbleIntensityHigh = 0x7FFF;
  bool mappingLoaded = false;
  uint8_t colorRed = 255;
  uint8_t colorGreen = 255;
  uint8_t colorBlue = 255;
  bool colorChanged = true;
  bool hasRGBLED = false;
};

// The Switch Online GameCube controller: an SDL Switch Pro gamepad with its
// own product id, whose triggers are buttons.
bool is_nso_gamecube(const GameController& controller);

// What a port was set to by the user.
struct PortPreference {
  enum State : uint8_t {
    kNone = 0,        // free for any controller
    kEmpty = 1,       // cleared: nothing is placed on it automatically
    kController = 2,  // belongs to the controller identified below
  };
  uint8_t state = kNone;
  std::string guid;
  std::string serial;  // normalised, possibly empty
};
using PortPreferences = std::array<PortPreference, PAD_CHANMAX>;

struct ControllerIdentity {
  std::string guid;
  std::string serial;  // normalised
};

inline constexpr char kPortPreferencesFile[] = "controller_ports.dat";
inline constexpr char kPortPreferencesMagic[4] = {'C', 'P', 'R', 'T'};
inline constexpr uint32_t kPortPreferencesVersion = 2;
inline constexpr uint32_t kPortPreferenceStringMax = 256;

// ---- Registry ----

GameController* get_controller_for_player(uint32_t port);
uint32_t get_instance_for_player(uint32_t port);  // 0 when none
int32_t player_index(uint32_t instanceId);        // -1 when not registered
void set_player_index(uint32_t instanceId, int32_t port);
void persist_controller_for_player(uint32_t port, const GameController* controller);
std::string controller_name(uint32_t instanceId);
void controller_rumble(uint32_t instanceId, uint16_t low, uint16_t high, uint16_t durationMs);
bool is_gamecube(uint32_t instanceId);
bool controller_has_rumble(uint32_t instanceId);
uint32_t controller_count();

// The controller list: index n is the n-th record in registry order.
GameController* controller_at_index(uint32_t index);
int32_t index_of_controller(const GameController* controller);  // -1 when absent
GameController* find_controller(uint32_t instanceId);

// ---- Identities and preferences ----

// Drops '-' and ':' and lowers A to Z.
std::string normalize_serial(std::string_view serial);
// Both non-empty and equal once normalised.
bool serials_match(std::string_view a, std::string_view b);
ControllerIdentity controller_identity(const GameController& controller);
// 2 for the same GUID (and matching or no preferred serial), 1 for a GUID
// of the same vendor and product with matching serials, else 0.
int score_identity(const ControllerIdentity& identity, const PortPreference& preference);

// Reads a preference file's bytes; false (preferences untouched) when any
// part is missing or invalid.
bool read_port_preferences(sdl::IOStream* stream, PortPreferences& preferences);
// Writes them; false when a write moved no byte.
bool write_port_preferences(sdl::IOStream* stream, const PortPreferences& preferences);
// The preferences in force, loaded from the file at the first need.
const PortPreferences& port_preferences();
// Drops the loaded preferences so that the next need reads the file again:
// a test's fresh configuration folder starts with none.
void forget_port_preferences_for_testing();

// A file in the renderer's configuration directory; empty when there is
// none (nothing is then read or written).
std::string configuration_directory();
std::string configuration_file(std::string_view name);

}  // namespace easel::input
