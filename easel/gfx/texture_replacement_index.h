// Texture replacement, the file side: the replacement folders are walked
// once at start into an index from texture identity to file; the file names
// follow the "tex1_" custom-texture convention ("tex1_{w}x{h}[_m]_{data
// hash}[_{palette hash}]_{format}[_arb].dds|png", "$" for any hash); GX
// texture objects are turned into the same identity (XXH64 of the base
// level and of the palette entries it uses); the palettes loaded into the
// twenty TLUT slots are tracked for that; and a lookup answers which file
// replaces an identity, button-icon sets and wildcards included.
//
// Everything here runs on the main thread (the thread that decodes GX
// commands), except the button-icon style values, which are atomics. With
// the renderer's texture-replacement switch off, building the index and
// palette tracking do nothing and every lookup misses.
#pragma once

#include "easel/common.h"
#include "easel/gx/gx_api.h"

#include <absl/hash/hash.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace easel::gfx::texture_replacement {

// In an index key: any texture data ("$" as data hash).
inline constexpr uint64_t kAnyDataHash = 0xFFFFFFFFFFFFFFFFull;
// In an index key: any palette ("$" as palette hash).
inline constexpr uint64_t kAnyTlutHash = 0xFFFFFFFFFFFFFFFEull;
// TLUT names 0 to 19: the SDK's sixteen TLUTs and four big TLUTs.
inline constexpr uint32_t kTlutSlotCount = 20;
// Palette objects initialised but not yet loaded that are remembered at most;
// a game that keeps making new ones cannot grow the map without bound.
inline constexpr size_t kMaxPendingTluts = 4096;
// The icon sets, by style number.
inline constexpr const char* kButtonIconStyles[3] = {"xbox", "playstation", "nintendo"};

// The identity of a texture, the key of every map of the feature.
struct RuntimeTextureKey {
  // XXH64 of the base level; kAnyDataHash in an index key means any data.
  uint64_t hash = 0;
  // XXH64 of the palette entries the texture uses; 0 when not paletted;
  // kAnyTlutHash in an index key means any palette.
  uint64_t tlutHash = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  // Run time: a C4, C8 or C14X2 texture. From a file name: it carries a
  // palette-hash part.
  bool paletted = false;
  // The GXTexFmt value.
  uint32_t format = 0;

  bool operator==(const RuntimeTextureKey&) const = default;
  template <typename H>
  friend H AbslHashValue(H state, const RuntimeTextureKey& key) {
    return H::combine(std::move(state), key.hash, key.tlutHash, key.width, key.height, key.paletted, key.format);
  }
};

struct ReplacementIndexEntry {
  std::filesystem::path path;
};

// One palette as the guest initialised it: a copy of its big-endian 16-bit
// entries as they lay in guest memory.
struct TlutMetadata {
  uint32_t byteSize = 0;  // entryCount x 2
  uint32_t format = 0;    // GXTlutFmt
  uint16_t entryCount = 0;
  uint8_t valid = 0;
  // Identity only; never dereferenced.
  const GXTlutObj* tlutObj = nullptr;
  ByteBuffer palette;
  bool ownsPalette = true;
};

// Walks "texture_replacements" of the configuration directory, then the
// "textures" folder of every mod in "mods" (greatest path first), into the
// index (the first file found for a key wins), lists the three button-icon
// folders, and applies BUTTON_ICONS when it is set. Creates the replacement
// folder, and the dump folder when dumping is on; when either cannot be
// created the index stays empty.
void build_index();

// The key a file name stands for; none when it does not follow the grammar.
std::optional<RuntimeTextureKey> parse_replacement_filename(std::string_view name);
// The file name a replacement of the key must have (always ".dds").
std::string format_replacement_filename(const RuntimeTextureKey& key);

// Width, height, format and TLUT name of a texture object: its explicit
// values when set, else those of its packed image word.
struct TexObjShape {
  const uint8_t* data;
  uint32_t width;
  uint32_t height;
  uint32_t format;
  uint32_t tlut;
};
TexObjShape tex_obj_shape(const GXTexObj& obj);

RuntimeTextureKey build_runtime_key(const GXTexObj& obj);
// XXH64 of the palette entries from the smallest through the largest index
// the base level uses; none when the texture is not colour-indexed, its TLUT
// slot holds no palette or the palette is too short for those indices.
std::optional<uint64_t> compute_referenced_tlut_hash(const GXTexObj& obj);
// The replacement file name of the texture object (for tools).
std::string build_texture_replacement_name(const GXTexObj& obj);

// GXInitTlutObj: remembers a copy of the palette until the object is loaded.
void register_tlut(const GXTlutObj* obj, const void* palette, GXTlutFmt format, uint16_t entryCount);
// GXLoadTlut: puts the object's palette into the slot of the TLUT name.
void load_tlut(const GXTlutObj* obj, uint32_t tlutName);
// The palette a colour-indexed texture uses; null when the format is not
// colour-indexed, the TLUT name is above 19 or the slot holds none.
const TlutMetadata* get_loaded_tlut(const GXTexObj& obj);

// The file that replaces the key: the applied icon set, then the index,
// then the index with "$" as palette hash (paletted keys only), then with
// "$" as data hash. Null when none; valid until shutdown.
const ReplacementIndexEntry* find_replacement_path(const RuntimeTextureKey& key);

// Supporting rules of the grammar and the walk.
bool iequals_ascii(std::string_view a, std::string_view b);
// Whether every element of base equals the leading elements of path
// (ASCII case ignored); false for an empty base.
bool is_relative_to(const std::filesystem::path& path, const std::filesystem::path& base);
// A stem ending in "_mip" and one or more decimal digits.
bool is_sidecar_mip(std::string_view stem);
// Hexadecimal digits of any length; more than 16 keep the low 64 bits.
std::optional<uint64_t> parse_hex(std::string_view text);
// The whole text as an unsigned number in base (no sign, no spaces).
std::optional<uint32_t> parse_u32(std::string_view text, int base);
// "{width}x{height}", both decimal.
std::optional<std::pair<uint32_t, uint32_t>> parse_dimensions(std::string_view text);
// Bytes of the base level: width x height x 4 for GX_TF_RGBA8_PC, width x
// height for GX_TF_R8_PC, else the tiled GX size.
uint64_t texture_base_level_size(uint32_t width, uint32_t height, uint32_t format);

}  // namespace easel::gfx::texture_replacement
