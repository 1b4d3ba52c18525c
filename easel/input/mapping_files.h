// The files that keep mappings between runs, in the renderer's
// configuration directory, all little-endian:
// - "{name}_{VVVV}_{PPPP}.controller" per gamepad model (magic "CTRL",
//   version 3, a layout flag at 8, records from 32: one of 270 bytes with
//   rumble strengths, or for the GameCube adapter four of 266 bytes, one
//   per port);
// - "keyboard_bindings.dat" (magic "KBND", version 3, four 177-byte port
//   blocks from 32).
// Bad magic or version rejects a file with one message; bad sections are
// repaired one by one, each with its message; fields a short file does not
// reach keep their values.
#pragma once

#include "easel/input/registry.h"
#include "easel/window/sdl.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace easel::input {

inline constexpr uint32_t kMappingsMagic = 0x4C525443;  // "CTRL"
inline constexpr uint32_t k_mappingsFileVersion = 3;
inline constexpr uint32_t kKeyboardMagic = 0x444E424B;  // "KBND"
inline constexpr int32_t k_keyboardVersion = 3;
inline constexpr char kKeyboardBindingsFile[] = "keyboard_bindings.dat";

inline constexpr size_t kDeadZoneRecordSize = 10;
inline constexpr size_t kButtonRecordSize = 8;
inline constexpr size_t kAxisRecordSize = 16;
inline constexpr size_t kMappingRecordSize = 266;  // without rumble strengths
inline constexpr size_t kRumbleRecordSize = 4;
inline constexpr size_t kKeyboardPortSize = 177;

// The mapping file name of a gamepad model. A '/' in the SDL name becomes
// '_', so the file always lies directly in the configuration directory.
std::string mapping_file_name(std::string_view sdlName, uint16_t vendor, uint16_t product);

// Reads the controller's mapping file (defaults first, at its first load).
// Nothing happens for a gamepad without a port.
void __PADLoadMapping(GameController* controller);
// The reading part of it, from an open stream; port picks the adapter's
// record and names the port in messages.
void read_mapping_stream(sdl::IOStream* stream, GameController& controller, int32_t port, std::string_view path);

// Reads "keyboard_bindings.dat" into the four ports' bindings.
void load_keyboard_bindings();
void read_keyboard_stream(sdl::IOStream* stream);

// Writes the controller's 10-byte dead-zone record at the stream position.
void __PADWriteDeadZones(sdl::IOStream* stream, const GameController* controller);

}  // namespace easel::input
