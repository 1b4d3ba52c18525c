// Real gamepads for the input tests: SDL2 virtual joysticks of gamepad type
// with chosen names and ids, rumble and LED callbacks that record what they
// are sent, SDL's dummy video driver, a temporary configuration folder, and
// writers of the three controller files.
#pragma once

#include "easel/config.h"
#include "easel/input/input.h"
#include "easel/input/mappings.h"
#include "easel/input/pad.h"
#include "easel/input/registry.h"
#include "easel/window/sdl.h"
#include "tests/config/config_test_support.h"
#include "tests/easel/log_capture.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace gamepad_test {

namespace fs = std::filesystem;

// Ids of models the tests use.
inline constexpr uint16_t kXboxVendor = 0x045E;
inline constexpr uint16_t kXbox360Product = 0x028E;
inline constexpr uint16_t kNintendoVendor = 0x057E;
inline constexpr uint16_t kSwitchProProduct = 0x2009;
inline constexpr uint16_t kNsoProduct = 0x2073;
inline constexpr uint16_t kAdapterProduct = 0x0337;

struct PadOptions {
  std::string name = "Test Pad";
  uint16_t vendor = kXboxVendor;
  uint16_t product = kXbox360Product;
  bool rumble = true;
  bool led = true;
  const char* serial = nullptr;  // reported through the layer's override
  // Joystick buttons; those past the gamepad's 21 are read as raw joystick
  // buttons only (SDL's Wii remotes have 26).
  int buttons = SDL_CONTROLLER_BUTTON_MAX;
  // The gamepad mapping after the name; null: kVirtualLayout.
  const char* layout = nullptr;
};

// Virtual joystick button n is SDL gamepad button n, axis n gamepad axis n.
inline constexpr char kVirtualLayout[] =
    "a:b0,b:b1,x:b2,y:b3,back:b4,guide:b5,start:b6,leftstick:b7,rightstick:b8,leftshoulder:b9,"
    "rightshoulder:b10,dpup:b11,dpdown:b12,dpleft:b13,dpright:b14,misc1:b15,paddle1:b16,paddle2:b17,"
    "paddle3:b18,paddle4:b19,touchpad:b20,leftx:a0,lefty:a1,rightx:a2,righty:a3,lefttrigger:a4,righttrigger:a5,";

// A port of the GameCube controller adapter as SDL2's adapter driver shows
// it: its name, 12 joystick buttons and 6 axes, and the mapping SDL2 makes
// for it, which leaves out joystick buttons 10 and 11, the clicks at the end
// of the R and L triggers.
inline constexpr char kAdapterLayout[] =
    "a:b0,b:b1,dpdown:b6,dpleft:b4,dpright:b5,dpup:b7,lefttrigger:a4,leftx:a0,lefty:a1,rightshoulder:b9,"
    "righttrigger:a5,rightx:a2,righty:a3,start:b8,x:b2,y:b3,";
inline constexpr int kAdapterRightClick = 10;
inline constexpr int kAdapterLeftClick = 11;

inline PadOptions AdapterPort() {
  PadOptions options;
  options.name = "Nintendo GameCube Controller";
  options.vendor = kNintendoVendor;
  options.product = kAdapterProduct;
  options.led = false;
  options.buttons = 12;
  options.layout = kAdapterLayout;
  return options;
}

// One SDL2 virtual joystick of gamepad type, held open for setting its state.
class VirtualPad {
 public:
  explicit VirtualPad(const PadOptions& options) : options_(options) {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = static_cast<Uint16>(options.buttons);
    desc.vendor_id = options.vendor;
    desc.product_id = options.product;
    desc.name = options_.name.c_str();
    desc.userdata = this;
    if (options.rumble) {
      desc.Rumble = &VirtualPad::on_rumble;
    }
    if (options.led) {
      desc.SetLED = &VirtualPad::on_led;
    }
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    EXPECT_GE(index, 0) << SDL_GetError();
    id_ = SDL_JoystickGetDeviceInstanceID(index);
    // SDL's own database knows some real ids (an Xbox 360 pad, with its
    // d-pad on a hat): every test pad gets the same plain layout instead,
    // under its own name.
    char guid[33] = {};
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), guid, sizeof(guid));
    const char* layout = options.layout != nullptr ? options.layout : kVirtualLayout;
    const std::string mapping = std::string(guid) + ",*," + layout;
    EXPECT_GE(SDL_GameControllerAddMapping(mapping.c_str()), 0) << SDL_GetError();
    // Our own reference: the registry's open and close share it.
    gamepad_ = SDL_GameControllerOpen(index);
    EXPECT_NE(gamepad_, nullptr) << SDL_GetError();
    joystick_ = SDL_GameControllerGetJoystick(gamepad_);
    if (options.serial != nullptr) {
      easel::sdl::SetGamepadSerialOverride(id_, options.serial);
    }
    // Triggers rest released (a virtual axis starts in its middle).
    set_trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 0);
    set_trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0);
  }
  ~VirtualPad() { detach(); }
  VirtualPad(const VirtualPad&) = delete;
  VirtualPad& operator=(const VirtualPad&) = delete;

  void detach() {
    if (gamepad_ == nullptr) {
      return;
    }
    SDL_GameControllerClose(gamepad_);
    gamepad_ = nullptr;
    joystick_ = nullptr;
    if (const int index = device_index(); index >= 0) {
      SDL_JoystickDetachVirtual(index);
    }
    easel::sdl::SetGamepadSerialOverride(id_, nullptr);
  }

  SDL_JoystickID id() const { return id_; }
  uint32_t instance() const { return static_cast<uint32_t>(id_); }

  int device_index() const {
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
      if (SDL_JoystickGetDeviceInstanceID(i) == id_) {
        return i;
      }
    }
    return -1;
  }

  std::string guid() const {
    char text[33] = {};
    SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(joystick_), text, sizeof(text));
    return text;
  }

  // Registers it as the window layer would on its added event.
  int32_t add() { return easel::input::add_controller(static_cast<uint32_t>(device_index())); }

  void set_button(int button, bool pressed) {
    SDL_JoystickSetVirtualButton(joystick_, button, pressed ? 1 : 0);
    SDL_JoystickUpdate();
  }
  void set_axis(int axis, int16_t value) {
    SDL_JoystickSetVirtualAxis(joystick_, axis, value);
    SDL_JoystickUpdate();
  }
  // A trigger's gamepad value (0 to 32767): SDL2 stretches the virtual
  // axis' full range over the trigger's, so look for the raw value.
  void set_trigger(int axis, int16_t value) {
    int32_t raw = (static_cast<int32_t>(value) * 65535 + 32766) / 32767 - 32768;
    for (int attempt = 0; attempt < 8; ++attempt) {
      set_axis(axis, static_cast<int16_t>(std::clamp(raw, -32768, 32767)));
      const int16_t got = read_axis(axis);
      if (got == value) {
        return;
      }
      raw += got < value ? 1 : -1;
    }
    ADD_FAILURE() << "trigger " << axis << " cannot reach " << value;
  }
  int16_t read_axis(int axis) const {
    return SDL_GameControllerGetAxis(gamepad_, static_cast<SDL_GameControllerAxis>(axis));
  }

  std::vector<std::pair<uint16_t, uint16_t>> rumbles;
  std::vector<std::array<uint8_t, 3>> leds;

 private:
  static int SDLCALL on_rumble(void* userdata, Uint16 low, Uint16 high) {
    static_cast<VirtualPad*>(userdata)->rumbles.emplace_back(low, high);
    return 0;
  }
  static int SDLCALL on_led(void* userdata, Uint8 red, Uint8 green, Uint8 blue) {
    static_cast<VirtualPad*>(userdata)->leds.push_back({red, green, blue});
    return 0;
  }

  PadOptions options_;
  SDL_JoystickID id_ = -1;
  SDL_GameController* gamepad_ = nullptr;
  SDL_Joystick* joystick_ = nullptr;
};

// Key state, focus and mouse buttons the layer reports instead of SDL's.
class FakeInput {
 public:
  FakeInput() { apply(); }
  ~FakeInput() { easel::sdl::SetInputOverride(nullptr); }
  FakeInput(const FakeInput&) = delete;
  FakeInput& operator=(const FakeInput&) = delete;

  void press(std::initializer_list<int> scancodes) {
    for (int code : scancodes) {
      keys_[static_cast<size_t>(code)] = 1;
    }
  }
  void release_all() {
    keys_.fill(0);
    mouse_ = 0;
  }
  void set_focus(bool focus) {
    focus_ = focus;
    apply();
  }
  void set_mouse(uint32_t buttons) {
    mouse_ = buttons;
    apply();
  }
  void press_now(std::initializer_list<int> scancodes) {
    release_all();
    press(scancodes);
    apply();
  }

 private:
  void apply() {
    easel::sdl::InputOverride override;
    override.keys = keys_.data();
    override.numKeys = static_cast<int>(keys_.size());
    override.keyboardFocus = focus_;
    override.mouseButtons = mouse_;
    easel::sdl::SetInputOverride(&override);
  }
  std::array<uint8_t, SDL_NUM_SCANCODES> keys_{};
  bool focus_ = true;
  uint32_t mouse_ = 0;
};

// Scancodes the tests press.
inline constexpr int kKeyA = 4;
inline constexpr int kKeyD = 7;
inline constexpr int kKeyQ = 20;
inline constexpr int kKeySpace = 44;

// SDL's gamepad subsystems on the dummy video driver, with the renderer's
// configuration folder in a fresh temporary folder and its log captured.
class GamepadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    environment_.Set("SDL_VIDEODRIVER", "dummy");
    // SDL2 types a pad by its ids; these make the two Switch models.
    SDL_SetHint(SDL_HINT_GAMECONTROLLERTYPE, "0x057E/0x2073=SwitchPro,0x057E/0x2009=SwitchPro");
    configPath_ = folder_.path().string();
    easel::g_config = EaselInitConfig{};
    easel::g_config.configPath = configPath_.c_str();
    easel::g_config.logCallback = &easel_test::LogCapture::callback;
    easel_test::LogCapture::clear();
    // Preferences an earlier test of this process loaded or set belonged to
    // its own folder.
    easel::input::forget_port_preferences_for_testing();
    easel::input::reset_mappings_for_testing();
    // The tests' own hold on SDL keeps their pads valid across a shutdown
    // of the input layer.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    easel::input::initialize();
  }

  void TearDown() override {
    pads_.clear();
    easel::input::shutdown();
    SDL_Quit();
    easel::g_config = EaselInitConfig{};
  }

  VirtualPad& attach(const PadOptions& options = {}) {
    pads_.push_back(std::make_unique<VirtualPad>(options));
    return *pads_.back();
  }
  // Attaches and registers.
  VirtualPad& connect(const PadOptions& options = {}) {
    VirtualPad& pad = attach(options);
    EXPECT_EQ(pad.add(), pad.id());
    return pad;
  }
  void disconnect(VirtualPad& pad) {
    easel::input::remove_controller(pad.instance());
    pad.detach();
  }

  fs::path file(const std::string& name) const { return folder_ / name; }

  std::vector<uint8_t> read_file(const std::string& name) const {
    std::ifstream in(file(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  void write_file(const std::string& name, const std::vector<uint8_t>& bytes) const {
    std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  static bool logged(const std::string& text) { return easel_test::LogCapture::contains("easel::input", text); }
  static size_t warnings() {
    std::lock_guard lock(easel_test::LogCapture::mutex());
    return easel_test::LogCapture::lines().size();
  }

  config_test::ScopedEnvironment environment_;
  config_test::TempFolder folder_;
  std::string configPath_;
  std::vector<std::unique_ptr<VirtualPad>> pads_;
};

// ---- File writers (little-endian, written apart from the code under test) ----

class Bytes {
 public:
  Bytes& u8(uint8_t v) {
    data_.push_back(v);
    return *this;
  }
  Bytes& u16(uint16_t v) { return u8(static_cast<uint8_t>(v)).u8(static_cast<uint8_t>(v >> 8)); }
  Bytes& u32(uint32_t v) { return u16(static_cast<uint16_t>(v)).u16(static_cast<uint16_t>(v >> 16)); }
  Bytes& text(const std::string& s) {
    data_.insert(data_.end(), s.begin(), s.end());
    return *this;
  }
  Bytes& pad_to(size_t size) {
    if (data_.size() < size) {
      data_.resize(size, 0);
    }
    return *this;
  }
  std::vector<uint8_t> take() { return std::move(data_); }
  size_t size() const { return data_.size(); }

 private:
  std::vector<uint8_t> data_;
};

struct PortEntry {
  uint8_t state;
  std::string guid;
  std::string serial;
};

inline std::vector<uint8_t> port_file(const std::array<PortEntry, 4>& entries, uint32_t version = 2,
                                      const std::string& magic = "CPRT") {
  Bytes b;
  b.text(magic).u32(version);
  for (const PortEntry& e : entries) {
    b.u8(e.state).u32(static_cast<uint32_t>(e.guid.size())).text(e.guid);
    b.u32(static_cast<uint32_t>(e.serial.size())).text(e.serial);
  }
  return b.take();
}

// One mapping record as the file holds it.
struct MappingRecord {
  PADDeadZones zones{1, 1, 8000, 8000, 31150, 31150};
  std::array<PADButtonMapping, 12> buttons{};
  std::array<PADAxisMapping, 10> axes{};
  uint16_t rumbleLow = 0x7FFF;
  uint16_t rumbleHigh = 0x7FFF;
};

// The standard layout with every native value moved by `shift`, so a test
// can tell the file's buttons from the defaults.
inline MappingRecord standard_record(uint32_t shift = 0) {
  MappingRecord r;
  const uint16_t bits[12] = {PAD_BUTTON_A,  PAD_BUTTON_B,  PAD_BUTTON_X,  PAD_BUTTON_Y,    PAD_BUTTON_START, PAD_TRIGGER_Z,
                             PAD_TRIGGER_L, PAD_TRIGGER_R, PAD_BUTTON_UP, PAD_BUTTON_DOWN, PAD_BUTTON_LEFT,  PAD_BUTTON_RIGHT};
  const uint32_t natives[12] = {0, 1, 2, 3, 6, 10, PAD_NATIVE_NONE, PAD_NATIVE_NONE, 11, 12, 13, 14};
  for (size_t i = 0; i < 12; ++i) {
    r.buttons[i] = {natives[i] == PAD_NATIVE_NONE ? natives[i] : (natives[i] + shift) % 21, bits[i]};
  }
  const int32_t axes[10][2] = {{0, 1}, {0, -1}, {1, -1}, {1, 1}, {2, 1}, {2, -1}, {3, -1}, {3, 1}, {4, 1}, {5, 1}};
  for (size_t i = 0; i < 10; ++i) {
    r.axes[i] = {axes[i][0], axes[i][1], PAD_NATIVE_NONE, static_cast<uint16_t>(i)};
  }
  return r;
}

inline void append_record(Bytes& b, const MappingRecord& r, bool withRumble) {
  b.u8(r.zones.emulateTriggers).u8(r.zones.useDeadzones).u16(r.zones.stickDeadZone).u16(r.zones.substickDeadZone);
  b.u16(r.zones.leftTriggerActivationZone).u16(r.zones.rightTriggerActivationZone);
  for (const PADButtonMapping& m : r.buttons) {
    b.u32(m.native).u16(m.padButton).u16(0);
  }
  for (const PADAxisMapping& m : r.axes) {
    b.u32(static_cast<uint32_t>(m.axis)).u32(static_cast<uint32_t>(m.sign)).u32(m.button).u16(m.direction).u16(0);
  }
  if (withRumble) {
    b.u16(r.rumbleLow).u16(r.rumbleHigh);
  }
}

// A gamepad's file: one record with rumble strengths.
inline std::vector<uint8_t> mapping_file(const MappingRecord& r, uint32_t version = 3, uint32_t magic = 0x4C525443) {
  Bytes b;
  b.u32(magic).u32(version).u8(0).pad_to(32);
  append_record(b, r, true);
  return b.take();
}

// The GameCube adapter's file: four port records.
inline std::vector<uint8_t> adapter_mapping_file(const std::array<MappingRecord, 4>& records) {
  Bytes b;
  b.u32(0x4C525443).u32(3).u8(1).pad_to(32);
  for (const MappingRecord& r : records) {
    append_record(b, r, false);
  }
  return b.take();
}

struct KeyboardPort {
  uint8_t active = 1;
  std::array<int32_t, 12> keys{44, 225, 21, 9, 40, 6, 20, 8, 12, 14, 13, 15};
  std::array<uint16_t, 12> buttons{PAD_BUTTON_A,  PAD_BUTTON_B,  PAD_BUTTON_X,  PAD_BUTTON_Y,
                                   PAD_BUTTON_START, PAD_TRIGGER_Z, PAD_TRIGGER_L, PAD_TRIGGER_R,
                                   PAD_BUTTON_UP, PAD_BUTTON_DOWN, PAD_BUTTON_LEFT, PAD_BUTTON_RIGHT};
  std::array<int32_t, 10> axisKeys{7, 4, 26, 22, 79, 80, 82, 81, 20, 8};
  std::array<uint16_t, 10> directions{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
};

inline std::vector<uint8_t> keyboard_file(const std::array<KeyboardPort, 4>& ports, int32_t version = 3,
                                          uint32_t magic = 0x444E424B) {
  Bytes b;
  b.u32(magic).u32(static_cast<uint32_t>(version)).pad_to(32);
  for (const KeyboardPort& p : ports) {
    b.u8(p.active);
    for (size_t i = 0; i < 12; ++i) {
      b.u32(static_cast<uint32_t>(p.keys[i])).u16(p.buttons[i]).u16(0);
    }
    for (size_t i = 0; i < 10; ++i) {
      b.u32(static_cast<uint32_t>(p.axisKeys[i])).u16(p.directions[i]).u16(0);
    }
  }
  return b.take();
}

inline uint16_t le16(const std::vector<uint8_t>& bytes, size_t offset) {
  return static_cast<uint16_t>(bytes.at(offset) | bytes.at(offset + 1) << 8);
}
inline uint32_t le32(const std::vector<uint8_t>& bytes, size_t offset) {
  return static_cast<uint32_t>(le16(bytes, offset)) | static_cast<uint32_t>(le16(bytes, offset + 2)) << 16;
}

}  // namespace gamepad_test
