// Replacement file names as mod folders carry them, and texture and palette
// bytes as the guest hands them over. A name is either refused or parses to
// a key whose written name parses back to the same key; a texture's key
// hashes exactly its base level and exactly the palette entries its indices
// use (checked against a plain scan), reading nothing past either (each
// lives in an allocation of its own size).
//
// Input: name length, the name, then format selector, width - 1, height - 1,
// TLUT name, TLUT format, palette entry count (u16 LE), then the palette
// bytes (entry count x 2, zero-filled when the input ends) and the texture
// bytes (zero-filled or cut to the base level).
#include "easel/config.h"
#include "easel/gfx/texture_replacement.h"

#include <xxhash.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace easel::gfx::texture_replacement;

namespace {

constexpr GXTexFmt kFormats[] = {GX_TF_C4,   GX_TF_C8,    GX_TF_C14X2, GX_TF_I4,      GX_TF_I8,
                                 GX_TF_IA8,  GX_TF_RGBA8, GX_TF_CMPR,  GX_TF_R8_PC,   GX_TF_RGBA8_PC};

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t byte() { return at < size ? data[at++] : 0; }
  // n bytes into an allocation of exactly n bytes, zero-filled past the end.
  std::vector<uint8_t> bytes(size_t n) {
    std::vector<uint8_t> out(n, 0);
    const size_t take = std::min(n, size - std::min(at, size));
    std::copy(data + at, data + at + take, out.begin());
    at += take;
    return out;
  }
};

void check_name(std::string_view name) {
  const std::optional<RuntimeTextureKey> key = parse_replacement_filename(name);
  if (!key) {
    return;
  }
  const std::string written = format_replacement_filename(*key);
  const std::optional<RuntimeTextureKey> again = parse_replacement_filename(written);
  if (!again || *again != *key || format_replacement_filename(*again) != written) {
    __builtin_trap();
  }
}

// The palette hash by the plainest scan there is.
std::optional<uint64_t> expected_tlut_hash(GXTexFmt format, const std::vector<uint8_t>& texels,
                                           const std::vector<uint8_t>& palette, bool loaded) {
  if (!loaded || texels.empty()) {
    return std::nullopt;
  }
  uint32_t smallest = UINT32_MAX;
  uint32_t largest = 0;
  const auto see = [&](uint32_t index) {
    smallest = std::min(smallest, index);
    largest = std::max(largest, index);
  };
  if (format == GX_TF_C14X2) {
    for (size_t i = 0; i + 1 < texels.size(); i += 2) {
      see((uint32_t{texels[i]} << 8 | texels[i + 1]) & 0x3FFF);
    }
  } else {
    for (const uint8_t byte : texels) {
      if (format == GX_TF_C4) {
        see(byte & 0xF);
        see(byte >> 4);
      } else {
        see(byte);
      }
    }
  }
  if (smallest > largest || palette.size() < (size_t{largest} + 1) * 2) {
    return std::nullopt;
  }
  return XXH64(palette.data() + size_t{smallest} * 2, (size_t{largest} - smallest + 1) * 2, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  easel::g_config.logLevel = EASEL_LOG_FATAL;
  easel::g_config.textureReplacements = 1;
  Reader in{data, size};
  const size_t nameLength = in.byte();
  const std::vector<uint8_t> nameBytes = in.bytes(nameLength);
  check_name({reinterpret_cast<const char*>(nameBytes.data()), nameBytes.size()});

  const GXTexFmt format = kFormats[in.byte() % std::size(kFormats)];
  const uint32_t width = in.byte() + 1u;
  const uint32_t height = in.byte() + 1u;
  const uint32_t tlutName = in.byte() % 24;  // four names past the slots
  const auto tlutFormat = static_cast<GXTlutFmt>(in.byte() % 3);
  const uint16_t entries = static_cast<uint16_t>(in.byte() | in.byte() << 8);
  const std::vector<uint8_t> palette = in.bytes(size_t{entries} * 2);
  const std::vector<uint8_t> texels = in.bytes(static_cast<size_t>(texture_base_level_size(width, height, format)));

  // Every input starts without palettes: none is left from the last one.
  shutdown();
  static GXTlutObj tlut{};
  register_tlut(&tlut, palette.empty() ? nullptr : palette.data(), tlutFormat, entries);
  load_tlut(&tlut, tlutName);

  GXTexObj obj{};
  obj.data = texels.data();
  obj.width = width;
  obj.height = height;
  obj.format = format;
  obj.tlut = tlutName;
  const RuntimeTextureKey key = build_runtime_key(obj);
  const bool colourIndexed = format == GX_TF_C4 || format == GX_TF_C8 || format == GX_TF_C14X2;
  if (key.width != width || key.height != height || key.format != format || key.paletted != colourIndexed ||
      key.hash != XXH64(texels.data(), texels.size(), 0)) {
    __builtin_trap();
  }
  const bool loaded = tlutName < kTlutSlotCount && !palette.empty();
  const uint64_t tlutHash = colourIndexed ? expected_tlut_hash(format, texels, palette, loaded).value_or(0) : 0;
  if (key.tlutHash != tlutHash) {
    __builtin_trap();
  }
  check_name(format_replacement_filename(key));
  return 0;
}
