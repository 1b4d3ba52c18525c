/*
 * Keeps the connected gamepads in one map and decides which console port each of them plays on.
 * The window layer starts it with initialize, then reports devices through add_controller,
 * remove_controller and refresh_controller; each of these ends by applying the user's port
 * preferences, so a preference outranks an automatic choice. Lookups by instance id, port or list
 * index all walk or search that same map. Preferences are read lazily from a file into one shared
 * array, and persist_controller_for_player changes that array and rewrites the file.
 */
#include "easel/input/registry.h"

#include "easel/config.h"
#include "easel/input/file_bytes.h"
#include "easel/input/mappings.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

namespace easel::input {

const Module Log{"easel::input"};

namespace {

// Keyed by joystick instance id. A node map keeps every record where it is
// while others come and go: callers hold record and mapping pointers.
std::map<uint32_t, GameController> g_GameControllers;
PortPreferences g_portPreferences;
bool g_portPreferencesLoaded = false;
bool g_subsystemsStarted = false;
float g_mouseScrollX = 0.0f;
float g_mouseScrollY = 0.0f;

// A device is turned away only when both values match; either one alone is accepted.
constexpr uint16_t kRefusedVendor = 0x05AC;
constexpr uint16_t kRefusedProduct = 0x0003;

// SDL's index wins and the stored one is the fallback: SDL 2 with stored 0 gives 2, SDL -1 with
// stored 1 gives 1. The result may be -1 or lie above 3, so callers check the range before using
// it as an array index.
int32_t effective_port(const GameController& controller) {
  const int sdlIndex = sdl::GetGamepadPlayerIndex(controller.gamepad);
  return sdlIndex >= 0 ? sdlIndex : controller.playerIndex;
}

// Both places must change together. If only SDL's index were set to -1, effective_port would fall
// back to the old stored port and the gamepad would still seem to sit there.
void put_on_port(GameController& controller, int32_t port) {
  sdl::SetGamepadPlayerIndex(controller.gamepad, port);
  controller.playerIndex = port;
}

void load_port_preferences() {
  if (g_portPreferencesLoaded) {
    return;
  }
  // Set before the file is tried, so a missing, unreadable or invalid file counts as loaded with
  // four kNone entries and is not tried again on each call.
  g_portPreferencesLoaded = true;
  g_portPreferences = PortPreferences{};
  const std::string path = configuration_file(kPortPreferencesFile);
  if (path.empty()) {
    return;
  }
  sdl::IOStream* stream = sdl::IOFromFile(path.c_str(), "rb");
  if (stream == nullptr) {
    return;
  }
  PortPreferences read;
  const bool valid = read_port_preferences(stream, read);
  sdl::CloseIO(stream);
  if (!valid) {
    Log.warn("Ignoring invalid controller port preference file '{}'", path);
    return;
  }
  g_portPreferences = std::move(read);
}

// One pass over ports 0 to 3: the first that no other gamepad plays on (and,
// when respecting preferences, that has none).
bool give_free_port(GameController& controller, bool respectPreferences) {
  for (int32_t port = 0; port < PAD_CHANMAX; ++port) {
    // Skips kEmpty as well as kController: a port the user cleared is not free for automatic
    // placement.
    if (respectPreferences && g_portPreferences[static_cast<size_t>(port)].state != PortPreference::kNone) {
      continue;
    }
    bool taken = false;
    for (const auto& [id, other] : g_GameControllers) {
      // The handle comparison leaves the controller itself out, since its own record may already
      // be in the map and must not block its port.
      if (other.gamepad != controller.gamepad && effective_port(other) == port) {
        taken = true;
        break;
      }
    }
    if (!taken) {
      put_on_port(controller, port);
      return true;
    }
  }
  return false;
}

void give_port(GameController& controller) {
  load_port_preferences();
  if (!give_free_port(controller, true)) {
    give_free_port(controller, false);
  }
}

// Reseats controllers in two steps. First, those sitting on a port with a preference are lifted
// off; then each kController port, from 0 up, picks its best match, which may also come from a
// port without preference. A lifted controller that no port picks stays at -1. With no preference
// set at all, the current ports are left alone.
void apply_port_preferences() {
  load_port_preferences();
  bool any = false;
  for (const PortPreference& preference : g_portPreferences) {
    any = any || preference.state != PortPreference::kNone;
  }
  if (!any) {
    return;
  }
  for (auto& [id, controller] : g_GameControllers) {
    const int32_t port = effective_port(controller);
    if (port >= 0 && port < PAD_CHANMAX && g_portPreferences[static_cast<size_t>(port)].state != PortPreference::kNone) {
      // All such ports are emptied before the first is filled, so a gamepad still sitting on a
      // preferred port cannot share it with the one chosen for it.
      put_on_port(controller, -1);
    }
  }
  std::vector<uint32_t> claimed;
  // One controller can match several ports. If ports 0 and 1 both name the same GUID without a
  // serial and two such gamepads have ids 3 and 5, port 0 takes 3 and port 1 takes 5; without this
  // list both ports would pick 3.
  const auto is_claimed = [&claimed](uint32_t id) {
    return std::find(claimed.begin(), claimed.end(), id) != claimed.end();
  };
  for (int32_t port = 0; port < PAD_CHANMAX; ++port) {
    const PortPreference& preference = g_portPreferences[static_cast<size_t>(port)];
    if (preference.state != PortPreference::kController) {
      continue;
    }
    GameController* remembered = nullptr;
    GameController* chosen = nullptr;
    for (auto& [id, controller] : g_GameControllers) {
      if (is_claimed(id)) {
        continue;
      }
      const int score = score_identity(controller_identity(controller), preference);
      if (score == 2) {
        chosen = &controller;
        break;
      }
      // Only the first score of 1 is kept, as a fallback; the search goes on because a later
      // record may still score 2.
      if (score == 1 && remembered == nullptr) {
        remembered = &controller;
      }
    }
    if (chosen == nullptr) {
      chosen = remembered;
    }
    if (chosen != nullptr) {
      put_on_port(*chosen, port);
      claimed.push_back(chosen->instanceId);
    }
  }
}

bool read_u32(sdl::IOStream* stream, uint32_t& value) {
  uint8_t bytes[4];
  if (!read_exact(stream, bytes, sizeof(bytes))) {
    return false;
  }
  value = get_u32(bytes);
  return true;
}

bool read_string(sdl::IOStream* stream, std::string& text) {
  uint32_t length = 0;
  // The length is checked before the string is sized, so a damaged file cannot ask for a huge
  // allocation: 256 is accepted, 257 makes the whole read fail.
  if (!read_u32(stream, length) || length > kPortPreferenceStringMax) {
    return false;
  }
  text.assign(length, '\0');
  return read_exact(stream, text.data(), length);
}

void write_string(sdl::IOStream* stream, const std::string& text, bool& failed) {
  // Cut to the limit read_string accepts; a longer string written in full would make the whole
  // file invalid at the next load.
  const uint32_t length = static_cast<uint32_t>(std::min<size_t>(text.size(), kPortPreferenceStringMax));
  uint8_t bytes[4];
  put_u32(bytes, length);
  write_all(stream, bytes, sizeof(bytes), failed);
  write_all(stream, text.data(), length, failed);
}

}  // namespace

bool is_nso_gamecube(const GameController& controller) {
  return sdl::GetGamepadType(controller.gamepad) == sdl::kGamepadTypeSwitchPro &&
         controller.productId == kNsoGameCubeProduct;
}

// ---- Entry points of the window layer ----

void initialize() {
  if (g_subsystemsStarted) {
    return;
  }
  if (!sdl::InitSubSystem(sdl::kInitJoystick | sdl::kInitHaptic | sdl::kInitGamepad)) {
    Log.fatal("Failed to initialize SDL subsystems: {}", sdl::GetError());
  }
  g_subsystemsStarted = true;
}

void shutdown() {
  for (auto& [id, controller] : g_GameControllers) {
    // Motors are stopped in a pass of their own before any gamepad is closed, because
    // controller_rumble needs both the open handle and the record still in the map.
    if (controller.hasRumble) {
      controller_rumble(id, 0, 0, 0);
    }
  }
  // The window layer quits SDL right after, which frees every gamepad; the
  // records go too, so that a later start in this process holds no freed
  // handle. The port preferences stay loaded for the run.
  for (auto& [id, controller] : g_GameControllers) {
    sdl::CloseGamepad(controller.gamepad);
  }
  g_GameControllers.clear();
  if (g_subsystemsStarted) {
    sdl::QuitSubSystem(sdl::kInitJoystick | sdl::kInitHaptic | sdl::kInitGamepad);
    g_subsystemsStarted = false;
  }
}

// Opens a device and registers it under its instance id, which is returned; -1 means it could not
// be opened or was refused. The device index serves only to open it, and later calls use the id.
int32_t add_controller(uint32_t deviceIndex) {
  const SDL_JoystickID existing = sdl::GetDeviceInstanceID(static_cast<int>(deviceIndex));
  // A device announced twice keeps its record, port and open handle instead of being opened again.
  if (existing >= 0 && g_GameControllers.count(static_cast<uint32_t>(existing)) != 0) {
    return existing;
  }
  sdl::Gamepad* gamepad = sdl::OpenGamepad(static_cast<int>(deviceIndex));
  if (gamepad == nullptr) {
    return -1;
  }
  const uint16_t vendor = sdl::GetGamepadVendor(gamepad);
  const uint16_t product = sdl::GetGamepadProduct(gamepad);
  // This device presents itself as a gamepad but is not one.
  if (vendor == kRefusedVendor && product == kRefusedProduct) {
    sdl::CloseGamepad(gamepad);
    return -1;
  }
  const auto key = static_cast<uint32_t>(sdl::GetGamepadID(gamepad));
  GameController& controller = g_GameControllers[key];
  // Starts from the defaults even if the key was already present, so no mapping, colour or rumble
  // setting of an earlier record survives.
  controller = GameController{};
  controller.gamepad = gamepad;
  controller.isGameCube = vendor == kGameCubeAdapterVendor && product == kGameCubeAdapterProduct;
  const char* serial = sdl::GetGamepadSerial(gamepad);
  controller.softStopAdapter = controller.isGameCube && serial != nullptr && std::strcmp(serial, "GCP+") == 0;
  controller.instanceId = key;
  controller.playerIndex = -1;
  controller.hasRumble = sdl::GamepadHasRumble(gamepad);
  controller.vendorId = vendor;
  controller.productId = product;
  controller.deadZones = default_dead_zones(controller);
  controller.hasRGBLED = sdl::GamepadHasRGBLED(gamepad);

  const int reported = sdl::GetGamepadPlayerIndex(gamepad);
  // An index SDL already reports is taken as it is, even if another gamepad has the same one; only
  // a gamepad without one looks for a free port.
  if (reported >= 0) {
    controller.playerIndex = reported;
  } else {
    give_port(controller);
  }
  // Needs the new record in the map with its port settled, since it goes over the map and may move
  // any controller, not just this one.
  apply_port_preferences();
  return static_cast<int32_t>(key);
}

void remove_controller(uint32_t instanceId) {
  const auto it = g_GameControllers.find(instanceId);
  if (it != g_GameControllers.end()) {
    // The handle is held by the record, so it is closed before the record is erased. Pointers to
    // this record or its mappings are invalid afterwards.
    sdl::CloseGamepad(it->second.gamepad);
    g_GameControllers.erase(it);
  }
  // The port just vacated may suit a remaining controller: with two identical gamepads and a
  // preference that has no serial, the second one now takes over.
  apply_port_preferences();
}

// Marks the mappings as not loaded and finds a port only for a controller that has none, so one
// already seated is moved by preferences alone. Returns false for an unknown id.
bool refresh_controller(uint32_t instanceId) {
  GameController* controller = find_controller(instanceId);
  if (controller == nullptr) {
    return false;
  }
  controller->mappingLoaded = false;
  if (player_index(instanceId) < 0) {
    give_port(*controller);
  }
  apply_port_preferences();
  return true;
}

// Each call replaces the stored values rather than adding to them, and get_mouse_scroll does not
// reset them.
void set_mouse_scroll(float x, float y) {
  g_mouseScrollX = x;
  g_mouseScrollY = y;
}

void get_mouse_scroll(float& x, float& y) {
  x = g_mouseScrollX;
  y = g_mouseScrollY;
}

// ---- Registry ----

GameController* find_controller(uint32_t instanceId) {
  const auto it = g_GameControllers.find(instanceId);
  return it != g_GameControllers.end() ? &it->second : nullptr;
}

GameController* get_controller_for_player(uint32_t port) {
  for (auto& [id, controller] : g_GameControllers) {
    // The sign test comes before the cast because -1 would turn into 0xFFFFFFFF and match a caller
    // passing that value. If two gamepads report the same port, the one with the lower instance id
    // is returned.
    if (effective_port(controller) >= 0 && static_cast<uint32_t>(effective_port(controller)) == port) {
      return &controller;
    }
  }
  return nullptr;
}

uint32_t get_instance_for_player(uint32_t port) {
  const GameController* controller = get_controller_for_player(port);
  return controller != nullptr ? controller->instanceId : 0;
}

int32_t player_index(uint32_t instanceId) {
  const GameController* controller = find_controller(instanceId);
  return controller != nullptr ? effective_port(*controller) : -1;
}

// Neither checks whether the port is occupied nor records a preference; use
// persist_controller_for_player to make the choice last.
void set_player_index(uint32_t instanceId, int32_t port) {
  if (GameController* controller = find_controller(instanceId)) {
    put_on_port(*controller, port);
  }
}

// Remembers the controller for the port, or marks the port as cleared when given null. No gamepad
// moves here; the new preference takes effect when preferences are next applied. Ports above 3 are
// ignored.
void persist_controller_for_player(uint32_t port, const GameController* controller) {
  if (port >= PAD_CHANMAX) {
    return;
  }
  // The file is rewritten as a whole, so the other three entries must be loaded first or they
  // would be saved as kNone.
  load_port_preferences();
  PortPreference& preference = g_portPreferences[port];
  if (controller != nullptr) {
    ControllerIdentity identity = controller_identity(*controller);
    preference.state = PortPreference::kController;
    preference.guid = std::move(identity.guid);
    preference.serial = std::move(identity.serial);
  } else {
    preference.state = PortPreference::kEmpty;
    preference.guid.clear();
    preference.serial.clear();
  }
  // The array has already changed, so the preference holds for this run even if there is no
  // directory or a later step fails.
  const std::string directory = configuration_directory();
  if (directory.empty()) {
    return;
  }
  if (!sdl::CreateDirectory(directory.c_str())) {
    Log.warn("Failed to create controller port preference directory '{}': {}", directory, sdl::GetError());
    return;
  }
  const std::string path = configuration_file(kPortPreferencesFile);
  sdl::IOStream* stream = sdl::IOFromFile(path.c_str(), "wb");
  if (stream == nullptr) {
    Log.warn("Failed to open controller port preference file '{}': {}", path, sdl::GetError());
    return;
  }
  bool ok = write_port_preferences(stream, g_portPreferences);
  // The call stands left of the && so that it runs even after a failure. The other way round, a
  // failed write would skip CloseIO and leave the stream open.
  ok = sdl::FlushIO(stream) && ok;
  ok = sdl::CloseIO(stream) && ok;
  if (!ok) {
    Log.warn("Failed to write controller port preference file '{}': {}", path, sdl::GetError());
  }
}

// Gives an empty string both for an unknown id and for a gamepad without a name.
std::string controller_name(uint32_t instanceId) {
  const GameController* controller = find_controller(instanceId);
  const char* name = controller != nullptr ? sdl::GetGamepadName(controller->gamepad) : nullptr;
  return name != nullptr ? name : "";
}

void controller_rumble(uint32_t instanceId, uint16_t low, uint16_t high, uint16_t durationMs) {
  const GameController* controller = find_controller(instanceId);
  if (controller == nullptr) {
    return;
  }
  // With SDL's rumble-brake hint on, this makes the adapter stop softly
  // instead of braking.
  if (controller->softStopAdapter && low == 0 && high == 0) {
    high = 1;
  }
  sdl::RumbleGamepad(controller->gamepad, low, high, durationMs);
}

bool is_gamecube(uint32_t instanceId) {
  const GameController* controller = find_controller(instanceId);
  return controller != nullptr && controller->isGameCube;
}

bool controller_has_rumble(uint32_t instanceId) {
  const GameController* controller = find_controller(instanceId);
  return controller != nullptr && controller->hasRumble;
}

uint32_t controller_count() { return static_cast<uint32_t>(g_GameControllers.size()); }

// Counts the index down while walking the map, so positions shift when a gamepad with a lower id
// is removed. An index past the end gives null.
GameController* controller_at_index(uint32_t index) {
  for (auto& [id, controller] : g_GameControllers) {
    if (index == 0) {
      return &controller;
    }
    --index;
  }
  return nullptr;
}

int32_t index_of_controller(const GameController* wanted) {
  int32_t index = 0;
  for (const auto& [id, controller] : g_GameControllers) {
    // Compares addresses, so the pointer must be the registry's own record; a copy of one gives
    // -1.
    if (&controller == wanted) {
      return index;
    }
    ++index;
  }
  return -1;
}

// ---- Identities and preferences ----

std::string normalize_serial(std::string_view serial) {
  std::string normalized;
  normalized.reserve(serial.size());
  for (char c : serial) {
    if (c == '-' || c == ':') {
      continue;
    }
    // Only ASCII capitals change and other bytes pass through: "AB-12:cD" becomes "ab12cd".
    normalized.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return normalized;
}

bool serials_match(std::string_view a, std::string_view b) {
  // The emptiness tests keep two devices that both lack a serial from counting as the same one.
  return !a.empty() && !b.empty() && normalize_serial(a) == normalize_serial(b);
}

ControllerIdentity controller_identity(const GameController& controller) {
  ControllerIdentity identity;
  // Room for the 32 hex digits of a 16-byte GUID and the closing zero.
  char text[33] = {};
  sdl::GUIDToString(sdl::GetGamepadGUID(controller.gamepad), text, sizeof(text));
  identity.guid = text;
  const char* serial = sdl::GetGamepadSerial(controller.gamepad);
  identity.serial = normalize_serial(serial != nullptr ? serial : "");
  return identity;
}

int score_identity(const ControllerIdentity& identity, const PortPreference& preference) {
  if (preference.guid.empty()) {
    return 0;
  }
  if (preference.guid == identity.guid) {
    // A preferred serial that differs, or that the gamepad does not report, gives 0 here and not
    // 1: with equal GUIDs it is another unit of the same model.
    return preference.serial.empty() || serials_match(preference.serial, identity.serial) ? 2 : 0;
  }
  // SDL's GUID also encodes the bus, so one controller can have different GUIDs over USB and
  // Bluetooth. A matching serial is required before vendor and product are compared.
  if (!serials_match(preference.serial, identity.serial)) {
    return 0;
  }
  uint16_t preferredVendor = 0;
  uint16_t preferredProduct = 0;
  uint16_t vendor = 0;
  uint16_t product = 0;
  sdl::GetJoystickGUIDInfo(sdl::StringToGUID(preference.guid.c_str()), &preferredVendor, &preferredProduct, nullptr,
                           nullptr);
  sdl::GetJoystickGUIDInfo(sdl::StringToGUID(identity.guid.c_str()), &vendor, &product, nullptr, nullptr);
  // SDL gives 0 for a vendor or product the GUID does not contain, so two zeros must not count as
  // equal.
  return preferredVendor != 0 && preferredVendor == vendor && preferredProduct != 0 && preferredProduct == product
             ? 1
             : 0;
}

bool read_port_preferences(sdl::IOStream* stream, PortPreferences& preferences) {
  char magic[4];
  uint32_t version = 0;
  if (!read_exact(stream, magic, sizeof(magic)) || std::memcmp(magic, kPortPreferencesMagic, sizeof(magic)) != 0 ||
      !read_u32(stream, version) || version != kPortPreferencesVersion) {
    return false;
  }
  // Filled apart from the caller's array and moved over only once all four entries are read, so a
  // file that breaks off midway changes nothing.
  PortPreferences read;
  for (PortPreference& preference : read) {
    if (!read_exact(stream, &preference.state, 1) || preference.state > PortPreference::kController ||
        !read_string(stream, preference.guid) || !read_string(stream, preference.serial)) {
      return false;
    }
  }
  preferences = std::move(read);
  return true;
}

// Writes the magic and version, then for each port a state byte and two strings, each preceded by
// a 4-byte length. With no strings set that is 8 + 4 * (1 + 4 + 4) = 44 bytes. The layout must
// stay in step with read_port_preferences, and a change to it needs a new version number.
bool write_port_preferences(sdl::IOStream* stream, const PortPreferences& preferences) {
  bool failed = false;
  uint8_t header[8];
  std::memcpy(header, kPortPreferencesMagic, 4);
  put_u32(header + 4, kPortPreferencesVersion);
  write_all(stream, header, sizeof(header), failed);
  for (const PortPreference& preference : preferences) {
    write_all(stream, &preference.state, 1, failed);
    write_string(stream, preference.guid, failed);
    write_string(stream, preference.serial, failed);
  }
  return !failed;
}

// The reference is to the live array, so later changes by persist_controller_for_player show
// through it.
const PortPreferences& port_preferences() {
  load_port_preferences();
  return g_portPreferences;
}

void forget_port_preferences_for_testing() {
  g_portPreferencesLoaded = false;
  g_portPreferences = PortPreferences{};
}

std::string configuration_directory() {
  const char* path = g_config.configPath;
  // A std::string must not be built from a null pointer, so a missing path becomes an empty
  // string, which callers take to mean that no file is used.
  return path != nullptr ? std::string(path) : std::string();
}

std::string configuration_file(std::string_view name) {
  std::string path = configuration_directory();
  if (path.empty()) {
    return path;
  }
  // Adds a separator only where none is present: "cfg" and "cfg/" both lead to
  // "cfg/controller_ports.dat". The empty path has returned above, as back() needs at least one
  // character.
  if (path.back() != '/' && path.back() != '\\') {
    path.push_back('/');
  }
  path.append(name);
  return path;
}

}  // namespace easel::input
