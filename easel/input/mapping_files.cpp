/*
 * Converts controller mappings and keyboard bindings between their structures and fixed-layout
 * byte records, and moves those records through SDL streams. Loading puts defaults in place, lays
 * the file's fields over them, then checks the merged result section by section and resets what
 * fails. Saving starts in PADSerializeMappings, which loads any mapping not yet read before it
 * writes, so that saved settings are not replaced by empty ones. The decode and encode functions
 * walk the same offsets and must change together, along with the record sizes and version numbers
 * they share.
 */
#include "easel/input/mapping_files.h"

#include "easel/input/file_bytes.h"
#include "easel/input/mappings.h"

#include <fmt/format.h>

#include <algorithm>

namespace easel::input {

namespace {

constexpr size_t kFileHeaderSize = 32;

bool is_pad_button(uint16_t button) {
  for (uint16_t bit : kKeyButtonOrder) {
    if (button == bit) {
      return true;
    }
  }
  return false;
}

// Fields of one record at their offsets; each is taken only when the bytes
// read reach its end, so a short file leaves the rest as it was.
void decode_record(const uint8_t* in, size_t length, GameController& controller, bool withRumble) {
  // The bytes past length were never filled, so each access has to pass this test. With length 14
  // the first button, at offset 10, gets its native value (10 + 4 <= 14) but keeps its old
  // padButton (14 + 2 > 14).
  const auto has = [length](size_t offset, size_t size) { return offset + size <= length; };
  PADDeadZones& zones = controller.deadZones;
  if (has(0, 1)) zones.emulateTriggers = in[0];
  if (has(1, 1)) zones.useDeadzones = in[1];
  if (has(2, 2)) zones.stickDeadZone = get_u16(in + 2);
  if (has(4, 2)) zones.substickDeadZone = get_u16(in + 4);
  if (has(6, 2)) zones.leftTriggerActivationZone = get_u16(in + 6);
  if (has(8, 2)) zones.rightTriggerActivationZone = get_u16(in + 8);
  // The running offset adds up to the record size: 10 for the dead zones, 12 buttons of 8 bytes
  // reach 106, and 10 axes of 16 bytes reach 266, where the rumble strengths begin.
  size_t offset = kDeadZoneRecordSize;
  for (PADButtonMapping& mapping : controller.buttonMappings) {
    if (has(offset, 4)) mapping.native = get_u32(in + offset);
    if (has(offset + 4, 2)) mapping.padButton = get_u16(in + offset + 4);
    offset += kButtonRecordSize;
  }
  for (PADAxisMapping& mapping : controller.axisMappings) {
    if (has(offset, 4)) mapping.axis = static_cast<int32_t>(get_u32(in + offset));
    if (has(offset + 4, 4)) mapping.sign = static_cast<int32_t>(get_u32(in + offset + 4));
    if (has(offset + 8, 4)) mapping.button = get_u32(in + offset + 8);
    if (has(offset + 12, 2)) mapping.direction = get_u16(in + offset + 12);
    offset += kAxisRecordSize;
  }
  if (withRumble) {
    if (has(offset, 2)) controller.rumbleIntensityLow = get_u16(in + offset);
    if (has(offset + 2, 2)) controller.rumbleIntensityHigh = get_u16(in + offset + 2);
  }
}

// Mirror of decode_record; returns the bytes used, 266 or, with rumble, 270. The caller's buffer
// must hold that many, as nothing is checked here. The two spare bytes after each button and axis
// are written as 0 so that no leftover stack contents reach the file.
size_t encode_record(uint8_t* out, const GameController& controller, bool withRumble) {
  const PADDeadZones& zones = controller.deadZones;
  out[0] = zones.emulateTriggers;
  out[1] = zones.useDeadzones;
  put_u16(out + 2, zones.stickDeadZone);
  put_u16(out + 4, zones.substickDeadZone);
  put_u16(out + 6, zones.leftTriggerActivationZone);
  put_u16(out + 8, zones.rightTriggerActivationZone);
  size_t offset = kDeadZoneRecordSize;
  for (const PADButtonMapping& mapping : controller.buttonMappings) {
    put_u32(out + offset, mapping.native);
    put_u16(out + offset + 4, mapping.padButton);
    put_u16(out + offset + 6, 0);
    offset += kButtonRecordSize;
  }
  for (const PADAxisMapping& mapping : controller.axisMappings) {
    put_u32(out + offset, static_cast<uint32_t>(mapping.axis));
    put_u32(out + offset + 4, static_cast<uint32_t>(mapping.sign));
    put_u32(out + offset + 8, mapping.button);
    put_u16(out + offset + 12, mapping.direction);
    put_u16(out + offset + 14, 0);
    offset += kAxisRecordSize;
  }
  if (withRumble) {
    put_u16(out + offset, controller.rumbleIntensityLow);
    put_u16(out + offset + 2, controller.rumbleIntensityHigh);
    offset += kRumbleRecordSize;
  }
  return offset;
}

// Requires each entry's direction to equal its index, so a table with swapped or repeated
// directions fails as a whole. An axis of -1 means that a button drives the direction, and its
// sign is then not looked at. A real axis needs a sign of exactly 1 or -1.
bool axes_valid(const GameController& controller) {
  for (size_t i = 0; i < controller.axisMappings.size(); ++i) {
    const PADAxisMapping& mapping = controller.axisMappings[i];
    if (mapping.direction != i) {
      return false;
    }
    const bool axisOk = mapping.axis == -1 || (mapping.axis >= 0 && mapping.axis < sdl::kGamepadAxisCount &&
                                               (mapping.sign == 1 || mapping.sign == -1));
    if (!axisOk) {
      return false;
    }
  }
  return true;
}

// Axis readings are signed 16-bit and end at 32767, so a threshold of 0x8000 or more could not be
// reached.
bool dead_zones_valid(const PADDeadZones& zones) {
  return zones.stickDeadZone < 0x8000 && zones.substickDeadZone < 0x8000 &&
         zones.leftTriggerActivationZone < 0x8000 && zones.rightTriggerActivationZone < 0x8000;
}

// Every entry must drive one of the twelve console buttons; 0 or a stray
// bit would otherwise reach the guest's record.
bool buttons_valid(const GameController& controller) {
  for (const PADButtonMapping& mapping : controller.buttonMappings) {
    if (!is_pad_button(mapping.padButton)) {
      return false;
    }
  }
  return true;
}

// Layout of one port: the active flag at 0, then 12 buttons and 10 axes of 8 bytes each, 1 + 96 +
// 80 = 177 in all. The flag is a single byte, so the 32-bit fields after it are unaligned and have
// to go through get_u32.
void decode_keyboard_port(const uint8_t* in, size_t length, KeyboardBindings& bindings) {
  const auto has = [length](size_t offset, size_t size) { return offset + size <= length; };
  if (has(0, 1)) bindings.active = in[0];
  size_t offset = 1;
  for (PADKeyButtonBinding& binding : bindings.buttons) {
    if (has(offset, 4)) binding.key = static_cast<int32_t>(get_u32(in + offset));
    if (has(offset + 4, 2)) binding.padButton = get_u16(in + offset + 4);
    offset += 8;
  }
  for (PADKeyAxisBinding& binding : bindings.axes) {
    if (has(offset, 4)) binding.key = static_cast<int32_t>(get_u32(in + offset));
    if (has(offset + 4, 2)) binding.direction = get_u16(in + offset + 4);
    offset += 8;
  }
}

void encode_keyboard_port(uint8_t* out, const KeyboardBindings& bindings) {
  out[0] = bindings.active;
  size_t offset = 1;
  for (const PADKeyButtonBinding& binding : bindings.buttons) {
    put_u32(out + offset, static_cast<uint32_t>(binding.key));
    put_u16(out + offset + 4, binding.padButton);
    put_u16(out + offset + 6, 0);
    offset += 8;
  }
  for (const PADKeyAxisBinding& binding : bindings.axes) {
    put_u32(out + offset, static_cast<uint32_t>(binding.key));
    put_u16(out + offset + 4, binding.direction);
    put_u16(out + offset + 6, 0);
    offset += 8;
  }
}

// Writes one controller's mapping file; a failure is logged.
void write_mapping_file(const GameController& controller, const std::string& path) {
  // An existing file is opened for update because an adapter file holds the records of all ports:
  // "wb" would truncate it and lose the other three. "r+b" cannot create a file, hence the choice.
  const bool exists = sdl::PathExists(path.c_str());
  sdl::IOStream* stream = sdl::IOFromFile(path.c_str(), exists ? "r+b" : "wb");
  if (stream == nullptr) {
    // One unwritable file costs only itself; the others and the keyboard
    // file are still saved.
    Log.warn("PADSerializeMappings: failed to open {} for writing", path);
    return;
  }
  bool failed = false;
  uint8_t header[9];
  put_u32(header, kMappingsMagic);
  put_u32(header + 4, k_mappingsFileVersion);
  header[8] = controller.isGameCube ? 1 : 0;
  failed = sdl::SeekIO(stream, 0, sdl::kIOSeekSet) != 0;
  write_all(stream, header, sizeof(header), failed);
  failed = failed || seek_to_next_32(stream) < 0;
  if (controller.isGameCube) {
    // The port must not be negative here, which PADSerializeMappings ensures before calling. Port
    // 1 lands at 32 + 266 = 298, past the record of port 0.
    const int64_t port = player_index(controller.instanceId);
    const int64_t offset = static_cast<int64_t>(kFileHeaderSize) + static_cast<int64_t>(kMappingRecordSize) * port;
    failed = failed || sdl::SeekIO(stream, offset, sdl::kIOSeekSet) != offset;
  }
  uint8_t record[kMappingRecordSize + kRumbleRecordSize];
  const size_t size = encode_record(record, controller, !controller.isGameCube);
  write_all(stream, record, size, failed);
  // The close stands first in the expression so that it runs even after a failed write. It can
  // also report an error itself, when buffered data is flushed.
  failed = !sdl::CloseIO(stream) || failed;
  if (failed) {
    Log.warn("PADSerializeMappings: failed to write {}", path);
  }
}

void save_keyboard_bindings() {
  const std::string path = configuration_file(kKeyboardBindingsFile);
  // Truncating is fine here, unlike for a mapping file, because the loop below writes all ports
  // every time.
  sdl::IOStream* stream = sdl::IOFromFile(path.c_str(), "wb");
  if (stream == nullptr) {
    Log.warn("save_keyboard_bindings: failed to open {} for writing", path);
    return;
  }
  bool failed = false;
  uint8_t header[8];
  put_u32(header, kKeyboardMagic);
  put_u32(header + 4, static_cast<uint32_t>(k_keyboardVersion));
  write_all(stream, header, sizeof(header), failed);
  failed = failed || seek_to_next_32(stream) < 0;
  for (const KeyboardBindings& bindings : g_keyboardBindings) {
    uint8_t block[kKeyboardPortSize];
    encode_keyboard_port(block, bindings);
    write_all(stream, block, sizeof(block), failed);
  }
  failed = !sdl::CloseIO(stream) || failed;
  if (failed) {
    Log.warn("save_keyboard_bindings: failed to write {}", path);
  }
}

}  // namespace

// "A/B" with vendor 0x12 and product 0xAB gives "A_B_0012_00AB.controller".
std::string mapping_file_name(std::string_view sdlName, uint16_t vendor, uint16_t product) {
  std::string name(sdlName);
  std::replace(name.begin(), name.end(), '/', '_');
  return fmt::format("{}_{:04X}_{:04X}.controller", name, vendor, product);
}

void __PADLoadMapping(GameController* controller) {
  const int port = sdl::GetGamepadPlayerIndex(controller->gamepad);
  if (port < 0) {
    return;
  }
  // Defaults go in before the file is read, so a missing, rejected or short file still leaves a
  // usable mapping. A later call skips this and lays the file over the current values.
  if (!controller->mappingLoaded) {
    __PADSetDefaultMapping(controller);
    controller->axisMappings = default_axes();
  }
  // Set even when no file turns up, so that loaded_controller does not search again at every
  // access. The return above for a pad without a port comes earlier, which leaves such a pad to be
  // loaded once it has one.
  controller->mappingLoaded = true;
  // Named after the gamepad that plays on the port: normally this one.
  const GameController* named = get_controller_for_player(static_cast<uint32_t>(port));
  const char* name = sdl::GetGamepadName(named != nullptr ? named->gamepad : controller->gamepad);
  const std::string path =
      configuration_file(mapping_file_name(name != nullptr ? name : "", controller->vendorId, controller->productId));
  if (path.empty()) {
    return;
  }
  sdl::IOStream* stream = sdl::IOFromFile(path.c_str(), "rb");
  if (stream == nullptr) {
    return;
  }
  read_mapping_stream(stream, *controller, port, path);
  sdl::CloseIO(stream);
}

void read_mapping_stream(sdl::IOStream* stream, GameController& controller, int32_t port, std::string_view path) {
  // Zeroed, so the version message and the layout test read defined values when the file ends
  // early. A file without the ninth byte counts as the single-record layout.
  uint8_t header[9] = {};
  const size_t headerRead = read_up_to(stream, header, 4);
  if (headerRead < 4 || get_u32(header) != kMappingsMagic) {
    Log.warn("Invalid controller mapping magic!");
    return;
  }
  const size_t versionRead = read_up_to(stream, header + 4, 4);
  if (versionRead < 4 || get_u32(header + 4) != k_mappingsFileVersion) {
    Log.warn("Invalid controller mapping version! (Expected {0}, found {1})", k_mappingsFileVersion,
             get_u32(header + 4));
    return;
  }
  read_up_to(stream, header + 8, 1);
  const bool adapterLayout = header[8] == 1;
  // The stream stands at 9, or at 8 when the flag byte was missing, and both round up to 32, where
  // the records start.
  if (seek_to_next_32(stream) < 0) {
    Log.warn("Unable to seek in controller bindings! Path: \"{}\"", path);
    return;
  }
  // Port 2 reads from 32 + 266 * 2 = 564. The clamp keeps an out-of-range port inside the stored
  // records.
  if (adapterLayout) {
    // The file's own flag decides the layout, whatever the controller is.
    const int64_t offset = static_cast<int64_t>(kFileHeaderSize) +
                           static_cast<int64_t>(kMappingRecordSize) * std::clamp(port, 0, PAD_CHANMAX - 1);
    if (sdl::SeekIO(stream, offset, sdl::kIOSeekSet) < 0) {
      return;
    }
  }
  uint8_t record[kMappingRecordSize + kRumbleRecordSize];
  // Adapter records carry no rumble strengths, and the four bytes that follow belong to the next
  // port. decode_record gets the same choice, so the controller's rumble values then stay as they
  // were.
  const size_t wanted = adapterLayout ? kMappingRecordSize : kMappingRecordSize + kRumbleRecordSize;
  const size_t got = read_up_to(stream, record, wanted);
  decode_record(record, got, controller, !adapterLayout);

  // These checks look at the merged controller, not at the raw bytes, so values kept because the
  // file was short are tested as well.
  if (!dead_zones_valid(controller.deadZones)) {
    Log.warn("__PADLoadMapping port={}: invalid deadzone data in file, resetting to defaults", port);
    controller.deadZones = default_dead_zones(controller);
  }
  if (!axes_valid(controller)) {
    Log.warn("__PADLoadMapping port={}: corrupt axis data in file, resetting axes to defaults", port);
    controller.axisMappings = default_axes();
  }
  // Here the reset picks the table for the pad's own model and touches only the buttons, so the
  // dead zones and axes just checked survive.
  if (!buttons_valid(controller)) {
    Log.warn("__PADLoadMapping port={}: corrupt button data in file, resetting buttons to defaults", port);
    __PADSetDefaultMapping(&controller);
  }
  // The file holds no alternate set.
  reset_alternate_mappings(controller);
}

void load_keyboard_bindings() {
  const std::string path = configuration_file(kKeyboardBindingsFile);
  if (path.empty()) {
    return;
  }
  sdl::IOStream* stream = sdl::IOFromFile(path.c_str(), "rb");
  if (stream == nullptr) {
    // A missing file is not worth a message: the bindings already in memory simply stay.
    return;
  }
  read_keyboard_stream(stream);
  sdl::CloseIO(stream);
}

void read_keyboard_stream(sdl::IOStream* stream) {
  uint8_t header[8] = {};
  if (read_up_to(stream, header, 4) < 4 || get_u32(header) != kKeyboardMagic) {
    Log.warn("keyboard_bindings.dat: invalid magic");
    return;
  }
  const size_t versionRead = read_up_to(stream, header + 4, 4);
  const auto version = static_cast<int32_t>(get_u32(header + 4));
  if (versionRead < 4 || version != k_keyboardVersion) {
    Log.warn("keyboard_bindings.dat: version mismatch (expected {}, got {})", k_keyboardVersion, version);
    return;
  }
  if (seek_to_next_32(stream) < 0) {
    return;
  }
  // The blocks follow each other without padding, so each read starts where the last one ended. In
  // a file that stops after port 0, the later ports read 0 bytes and keep their values.
  for (size_t port = 0; port < g_keyboardBindings.size(); ++port) {
    KeyboardBindings& bindings = g_keyboardBindings[port];
    uint8_t block[kKeyboardPortSize];
    const size_t got = read_up_to(stream, block, sizeof(block));
    decode_keyboard_port(block, got, bindings);
    bool buttonsOk = true;
    // Buttons are stored in a fixed order, so an identifier out of place means the block is
    // damaged or shifted. One mismatch resets all the keys of this port's buttons, as the keys
    // beside them cannot be relied on either.
    for (size_t i = 0; i < bindings.buttons.size(); ++i) {
      buttonsOk = buttonsOk && bindings.buttons[i].padButton == kKeyButtonOrder[i];
    }
    if (!buttonsOk) {
      Log.warn("keyboard_bindings.dat port={}: corrupt button identifiers, resetting to defaults", port);
      restore_default_key_buttons(bindings);
    }
    bool axesOk = true;
    for (size_t i = 0; i < bindings.axes.size(); ++i) {
      axesOk = axesOk && bindings.axes[i].direction == i;
    }
    if (!axesOk) {
      Log.warn("keyboard_bindings.dat port={}: corrupt axis identifiers, resetting to defaults", port);
      restore_default_key_axes(bindings);
    }
    // An active port without a single bound key could produce no input, so it is switched off. The
    // test comes after the repairs because restored defaults do bind keys.
    if (bindings.active == 1) {
      bool anyKey = false;
      for (const PADKeyButtonBinding& binding : bindings.buttons) {
        anyKey = anyKey || binding.key != PAD_KEY_NONE;
      }
      for (const PADKeyAxisBinding& binding : bindings.axes) {
        anyKey = anyKey || binding.key != PAD_KEY_NONE;
      }
      if (!anyKey) {
        bindings.active = 0;
      }
    }
  }
}

void __PADWriteDeadZones(sdl::IOStream* stream, const GameController* controller) {
  if (stream == nullptr || controller == nullptr) {
    return;
  }
  uint8_t record[kMappingRecordSize + kRumbleRecordSize];
  // encode_record knows only whole records, so one is built in full and its first 10 bytes are
  // written. A failed write is not reported to the caller.
  encode_record(record, *controller, false);
  bool failed = false;
  write_all(stream, record, kDeadZoneRecordSize, failed);
}

}  // namespace easel::input

using namespace easel::input;
namespace sdl = easel::sdl;

extern "C" void PADSerializeMappings(void) {
  // Without a configuration directory there is nowhere to write, so neither the mappings nor the
  // keyboard bindings are saved.
  if (configuration_directory().empty()) {
    return;
  }
  for (uint32_t index = 0; index < controller_count(); ++index) {
    GameController* controller = controller_at_index(index);
    if (!controller->mappingLoaded) {
      __PADLoadMapping(controller);
    }
    // A controller that never had a port never loaded its mapping; writing
    // its empty sets would replace the saved ones. An adapter port also
    // needs its port to place its record.
    if (!controller->mappingLoaded || (controller->isGameCube && player_index(controller->instanceId) < 0)) {
      continue;
    }
    // Pads of one model share a file name. Unless they use the per-port layout, each overwrites
    // the single record, and the one with the highest index remains.
    const char* name = sdl::GetGamepadName(controller->gamepad);
    write_mapping_file(*controller, configuration_file(mapping_file_name(name != nullptr ? name : "",
                                                                         controller->vendorId, controller->productId)));
  }
  // A save before the first read would otherwise replace the file with
  // bindings that were never set up.
  ensure_keyboard_bindings();
  save_keyboard_bindings();
}
