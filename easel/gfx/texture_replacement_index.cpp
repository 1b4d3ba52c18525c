/*
 * Decides which image file belongs to a GX texture. build_index walks the configured folders and
 * turns each usable file name into a key; build_runtime_key makes the same kind of key from a
 * texture object by hashing its base level and, for a colour-indexed one, the palette entries it
 * uses; find_replacement_path matches the two. Palettes arrive by a separate path: register_tlut
 * copies one, load_tlut puts it into a slot, and this must have happened before the key of a
 * texture using that slot is built, or its palette hash is 0. The cache and dump code shares this
 * state.
 */
#include "easel/gfx/texture_replacement_index.h"

#include "easel/config.h"
#include "easel/gfx/dds.h"
#include "easel/gfx/texture_replacement_state.h"
#include "easel/gx/tex_buffer_size.h"
#include "easel/log.h"

#include <fmt/format.h>
#include <xxhash.h>

#if defined(__AVX2__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

namespace easel::gfx::texture_replacement {

namespace detail {

std::filesystem::path s_replacementRoot;
// Empty until build_index finds a cache path. While empty, nothing is dumped and index_root leaves
// out no folder.
std::filesystem::path s_dumpRoot;
// The first file found for a key keeps it, so the order in which the roots are walked is their
// order of precedence.
ReplacementIndex s_replacementIndex;
std::array<ReplacementIndex, 3> s_buttonIconIndex;
std::atomic<int32_t> s_buttonIconForced{-1};
std::atomic<int32_t> s_buttonIconStyle{-1};
// The style that lookups use. It follows the requested style when take_button_icon_style_change
// runs, so a style set on another thread cannot change the results half-way through a texture's
// lookup.
std::atomic<int32_t> s_appliedButtonIconStyle{-1};
std::atomic<bool> s_buttonIconStyleChanged{false};
// Palettes registered but not yet loaded into a slot, by the address of their object. The address
// serves as a name and is not followed.
absl::flat_hash_map<const GXTlutObj*, TlutMetadata> s_pendingTluts;
std::array<TlutMetadata, kTlutSlotCount> s_loadedTluts;

// Leaves the four style atomics alone, so the chosen icon style outlasts a shutdown.
void clear_index_state() {
  s_replacementIndex.clear();
  for (ReplacementIndex& set : s_buttonIconIndex) {
    set.clear();
  }
  s_pendingTluts.clear();
  for (TlutMetadata& slot : s_loadedTluts) {
    slot = TlutMetadata{};
  }
  s_replacementRoot.clear();
  s_dumpRoot.clear();
}

}  // namespace detail

using namespace detail;

namespace {

namespace fs = std::filesystem;

const Module Log{"easel::gfx::texture_replacement"};

// Parts of a stem that a name may have at most; one more fails the name.
constexpr size_t kMaxNameParts = 6;

bool replacement_enabled() { return g_config.textureReplacements != 0; }

bool is_colour_indexed(uint32_t format) {
  return format == GX_TF_C4 || format == GX_TF_C8 || format == GX_TF_C14X2;
}

std::string utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return {reinterpret_cast<const char*>(text.data()), text.size()};
}

// A directory of the renderer's configuration as a path; none when the host
// gave none, so that nothing is ever looked up relative to the working
// directory.
std::optional<fs::path> configured_directory(const char* text) {
  if (text == nullptr || *text == '\0') {
    return std::nullopt;
  }
  const std::string_view view(text);
  return fs::path(std::u8string(view.begin(), view.end()));
}

// The mods' "textures" folders, greatest mod path first.
std::vector<fs::path> mod_roots(const fs::path& configDir) {
  std::vector<fs::path> roots;
  std::error_code ec;
  fs::directory_iterator it(configDir / "mods", ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code statusError;
    if (!it->is_directory(statusError)) {
      continue;
    }
    const fs::path& mod = it->path();
    // Any entry named "disabled", even a dangling link, turns the mod off.
    std::error_code disabledError;
    if (fs::symlink_status(mod / "disabled", disabledError).type() != fs::file_type::not_found) {
      continue;
    }
    std::error_code texturesError;
    if (fs::is_directory(mod / "textures", texturesError)) {
      roots.push_back(mod / "textures");
    }
  }
  // Descending order together with first-come indexing lets the greater path win: mods/b/textures
  // is walked before mods/a/textures.
  std::sort(roots.begin(), roots.end(), std::greater<>());
  return roots;
}

// Indexes the replacement files below one root, following directory links.
// A link loop ends where the system stops resolving links (ELOOP): the link
// is then no directory and is not entered. Any other iteration error ends
// this root's walk; what was found so far stays.
void index_root(const fs::path& root) {
  std::error_code ec;
  fs::recursive_directory_iterator it(
      root, fs::directory_options::follow_directory_symlink | fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code statusError;
    if (!it->is_regular_file(statusError)) {
      continue;
    }
    const fs::path& path = it->path();
    // The dump folder can lie below a root. Without this test a dumped texture would become its
    // own replacement the next time the index is built.
    if (is_relative_to(path, s_dumpRoot)) {
      continue;
    }
    const std::string extension = utf8(path.extension());
    if (!iequals_ascii(extension, ".dds") && !iequals_ascii(extension, ".png")) {
      continue;
    }
    if (is_sidecar_mip(utf8(path.stem()))) {
      continue;
    }
    const std::optional<RuntimeTextureKey> key = parse_replacement_filename(utf8(path.filename()));
    if (key) {
      s_replacementIndex.try_emplace(*key, ReplacementIndexEntry{path});
    }
  }
}

void index_button_icons(const fs::path& configDir) {
  for (size_t style = 0; style < s_buttonIconIndex.size(); ++style) {
    ReplacementIndex& set = s_buttonIconIndex[style];
    std::error_code ec;
    fs::directory_iterator it(configDir / "button_icons" / kButtonIconStyles[style], ec);
    // Looks at the style folder's own entries only, not at subfolders. A missing folder leaves the
    // set empty, and lookups then fall through to the ordinary replacements.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const std::optional<RuntimeTextureKey> key = parse_replacement_filename(utf8(it->path().filename()));
      if (key) {
        set.try_emplace(*key, ReplacementIndexEntry{it->path()});
      }
    }
    Log.info("Button icons '{}': {} textures", kButtonIconStyles[style], set.size());
  }
}

// BUTTON_ICONS, when set, forces its style (an exact name) and makes it the
// requested one; a value that names no style forces nothing.
void apply_button_icons_environment() {
  const char* value = std::getenv("BUTTON_ICONS");
  if (value == nullptr) {
    return;
  }
  for (int32_t style = 0; style < 3; ++style) {
    if (std::strcmp(value, kButtonIconStyles[style]) == 0) {
      s_buttonIconForced.store(style);
    }
  }
  int32_t forced = s_buttonIconForced.load();
  if (forced < -1 || forced > 2) {
    forced = -1;
  }
  if (s_buttonIconStyle.exchange(forced) != forced) {
    s_buttonIconStyleChanged.store(true);
  }
}

// The smallest and largest palette index of a base level.
struct IndexRange {
  uint32_t smallest;
  uint32_t largest;
};

// The scans run once per texture creation over the whole base level, so
// they go 32 bytes at a time where the processor can (every build here
// targets x86-64-v3); the tail, and other processors, go element by element.
constexpr size_t kScanBlock = 32;

// A C4 byte holds two indices: 0x5A gives 10 here and 5 from the high half.
uint32_t c4_index_low(uint8_t byte) { return byte & 0xFu; }
uint32_t c4_index_high(uint8_t byte) { return byte >> 4; }
// A big-endian word whose top two bits are not part of the index: bytes 0xC1 0x02 make 0xC102, and
// the mask leaves 0x0102, index 258.
uint32_t c14x2_index(const uint8_t* word) { return (uint32_t{word[0]} << 8 | word[1]) & 0x3FFFu; }

void widen(IndexRange& range, uint32_t index) {
  range.smallest = std::min(range.smallest, index);
  range.largest = std::max(range.largest, index);
}

#if defined(__AVX2__)
// The smallest and largest byte, or 16-bit lane, of two vectors.
template <bool Words>
void reduce(IndexRange& range, __m256i lo, __m256i hi) {
  // Both vectors go through the same widen. That works because in each lane lo is at most hi, so a
  // minimum cannot raise the largest and a maximum cannot lower the smallest. It needs at least
  // one scanned block; untouched start values would count as indices.
  alignas(32) uint8_t loBytes[kScanBlock];
  alignas(32) uint8_t hiBytes[kScanBlock];
  _mm256_store_si256(reinterpret_cast<__m256i*>(loBytes), lo);
  _mm256_store_si256(reinterpret_cast<__m256i*>(hiBytes), hi);
  if constexpr (Words) {
    for (size_t j = 0; j < kScanBlock; j += 2) {
      widen(range, uint32_t{loBytes[j]} | uint32_t{loBytes[j + 1]} << 8);
      widen(range, uint32_t{hiBytes[j]} | uint32_t{hiBytes[j + 1]} << 8);
    }
  } else {
    for (size_t j = 0; j < kScanBlock; ++j) {
      widen(range, loBytes[j]);
      widen(range, hiBytes[j]);
    }
  }
}
#endif

// A level without any index gives the empty range (smallest > largest).
IndexRange scan_c8(const uint8_t* data, uint64_t size) {
  IndexRange range{UINT32_MAX, 0};
  uint64_t i = 0;
#if defined(__AVX2__)
  if (size >= kScanBlock) {
    __m256i lo = _mm256_set1_epi8(static_cast<char>(0xFF));
    __m256i hi = _mm256_setzero_si256();
    for (; i + kScanBlock <= size; i += kScanBlock) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
      lo = _mm256_min_epu8(lo, v);
      hi = _mm256_max_epu8(hi, v);
    }
    reduce<false>(range, lo, hi);
  }
#endif
  for (; i < size; ++i) {
    widen(range, data[i]);
  }
  return range;
}

IndexRange scan_c4(const uint8_t* data, uint64_t size) {
  IndexRange range{UINT32_MAX, 0};
  uint64_t i = 0;
#if defined(__AVX2__)
  if (size >= kScanBlock) {
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    __m256i lo = nibble;
    __m256i hi = _mm256_setzero_si256();
    for (; i + kScanBlock <= size; i += kScanBlock) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
      const __m256i low = _mm256_and_si256(v, nibble);
      // AVX2 has no byte-wise shift, so 16-bit lanes are shifted and bits of the neighbouring byte
      // land in the upper half; the mask removes them.
      const __m256i high = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
      lo = _mm256_min_epu8(lo, _mm256_min_epu8(low, high));
      hi = _mm256_max_epu8(hi, _mm256_max_epu8(low, high));
    }
    reduce<false>(range, lo, hi);
  }
#endif
  for (; i < size; ++i) {
    widen(range, c4_index_low(data[i]));
    widen(range, c4_index_high(data[i]));
  }
  return range;
}

IndexRange scan_c14x2(const uint8_t* data, uint64_t size) {
  IndexRange range{UINT32_MAX, 0};
  // Drops an odd last byte, which is half a word; the tail loop below would otherwise read one
  // byte past the end.
  const uint64_t bytes = size & ~uint64_t{1};
  uint64_t i = 0;
#if defined(__AVX2__)
  if (bytes >= kScanBlock) {
    const __m256i mask = _mm256_set1_epi16(0x3FFF);
    __m256i lo = mask;
    __m256i hi = _mm256_setzero_si256();
    for (; i + kScanBlock <= bytes; i += kScanBlock) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
      // Big-endian words to host order, then the index bits.
      const __m256i words =
          _mm256_and_si256(_mm256_or_si256(_mm256_slli_epi16(v, 8), _mm256_srli_epi16(v, 8)), mask);
      lo = _mm256_min_epu16(lo, words);
      hi = _mm256_max_epu16(hi, words);
    }
    reduce<true>(range, lo, hi);
  }
#endif
  for (; i < bytes; i += 2) {
    widen(range, c14x2_index(data + i));
  }
  return range;
}

}  // namespace

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    // tolower is undefined for negative values, which a plain char above 0x7F can be, hence the
    // casts.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

bool is_relative_to(const fs::path& path, const fs::path& base) {
  if (base.empty()) {
    return false;
  }
  auto p = path.begin();
  // Compares whole path components, so "dumps2" is not below "dumps", and the folder itself counts
  // as below it. Case is ignored, and neither links nor ".." are resolved.
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (p == path.end() || !iequals_ascii(utf8(*p), utf8(*b))) {
      return false;
    }
  }
  return true;
}

bool is_sidecar_mip(std::string_view stem) {
  size_t digits = 0;
  // Counts digits from the end: "a_mip12" has two, and what remains ends in "_mip". In "a_14" the
  // rest is "a_", so that is no side file.
  while (digits < stem.size() && std::isdigit(static_cast<unsigned char>(stem[stem.size() - 1 - digits])) != 0) {
    ++digits;
  }
  if (digits == 0) {
    return false;
  }
  const std::string_view rest = stem.substr(0, stem.size() - digits);
  return rest.size() >= 4 && rest.substr(rest.size() - 4) == "_mip";
}

std::optional<uint64_t> parse_hex(std::string_view text) {
  if (text.empty()) {
    return std::nullopt;
  }
  uint64_t value = 0;
  for (const char c : text) {
    uint64_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint64_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint64_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint64_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    // Each digit pushes the value up four bits: "1f" gives 1, then 1 * 16 + 15 = 31. Leading zeros
    // do not matter, and past 16 significant digits the first ones are shifted out.
    value = value << 4 | digit;
  }
  return value;
}

std::optional<uint32_t> parse_u32(std::string_view text, int base) {
  uint32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
  // from_chars stops at the first character it cannot use, so ptr must have reached the end: "12a"
  // is refused rather than read as 12. A value above 32 bits comes back as an error in ec.
  if (text.empty() || ec != std::errc() || ptr != end) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::pair<uint32_t, uint32_t>> parse_dimensions(std::string_view text) {
  const size_t x = text.find('x');
  if (x == std::string_view::npos) {
    return std::nullopt;
  }
  const std::optional<uint32_t> width = parse_u32(text.substr(0, x), 10);
  const std::optional<uint32_t> height = parse_u32(text.substr(x + 1), 10);
  if (!width || !height) {
    return std::nullopt;
  }
  return std::pair{*width, *height};
}

uint64_t texture_base_level_size(uint32_t width, uint32_t height, uint32_t format) {
  // The linear host formats and the tiled GX size, counted in 64 bits so that
  // no explicit size can wrap.
  return gx::tex_buffer_bytes(width, height, format, false, 0);
}

std::optional<RuntimeTextureKey> parse_replacement_filename(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || name.size() < 4 || dot != name.size() - 4) {
    return std::nullopt;
  }
  const std::string_view extension = name.substr(dot);
  if (!iequals_ascii(extension, ".dds") && !iequals_ascii(extension, ".png")) {
    return std::nullopt;
  }
  const std::string_view stem = name.substr(0, dot);
  if (stem.size() < 5 || stem.substr(0, 5) != "tex1_") {
    return std::nullopt;
  }

  std::string_view parts[kMaxNameParts];
  size_t count = 0;
  size_t start = 0;
  while (true) {
    if (count == kMaxNameParts) {
      return std::nullopt;
    }
    const size_t underscore = stem.find('_', start);
    parts[count++] = stem.substr(start, underscore == std::string_view::npos ? std::string_view::npos
                                                                             : underscore - start);
    if (underscore == std::string_view::npos) {
      break;
    }
    start = underscore + 1;
  }
  if (count < 4 || parts[0] != "tex1") {
    return std::nullopt;
  }

  const auto dimensions = parse_dimensions(parts[1]);
  if (!dimensions) {
    return std::nullopt;
  }
  // An "m" part moves the rest by one. In "tex1_64x32_m_ff_14" the hash is part 3 and two parts
  // remain from there; without the "m" it is part 2 and again two remain.
  const size_t hashIndex = parts[2] == "m" ? 3 : 2;
  const size_t tail = count - hashIndex;
  // Two parts are a hash and a format; the third is a palette hash between them or "arb" after
  // them. As count is at least 4, the subtraction above cannot wrap.
  if (tail != 2 && tail != 3) {
    return std::nullopt;
  }
  // A "$" is stored as the wildcard value, and find_replacement_path finds such a name by putting
  // the same value into the key it looks for.
  std::optional<uint64_t> hash = parts[hashIndex] == "$" ? std::optional<uint64_t>(kAnyDataHash)
                                                         : parse_hex(parts[hashIndex]);
  if (!hash) {
    return std::nullopt;
  }
  const size_t formatIndex = parts[count - 1] == "arb" ? count - 2 : count - 1;
  // "tex1_{w}x{h}_{hash}_arb" would read its hash as the format as well: a
  // name needs a format part of its own.
  if (formatIndex == hashIndex) {
    return std::nullopt;
  }
  const std::optional<uint32_t> format = parse_u32(parts[formatIndex], 10);
  if (!format) {
    return std::nullopt;
  }

  RuntimeTextureKey key;
  key.hash = *hash;
  key.width = dimensions->first;
  key.height = dimensions->second;
  key.format = *format;
  // Three parts from hash to format mean that a palette hash lies between. A trailing "arb" is
  // already left out of formatIndex and leaves no trace in the key.
  if (formatIndex - hashIndex + 1 == 3) {
    const std::string_view palette = parts[hashIndex + 1];
    const std::optional<uint64_t> tlutHash =
        palette == "$" ? std::optional<uint64_t>(kAnyTlutHash) : parse_hex(palette);
    if (!tlutHash) {
      return std::nullopt;
    }
    key.tlutHash = *tlutHash;
    key.paletted = true;
  }
  return key;
}

// Writes the form that parse_replacement_filename reads back: 64 x 32 with hash 0xFF and format 14
// becomes "tex1_64x32_00000000000000ff_14.dds".
std::string format_replacement_filename(const RuntimeTextureKey& key) {
  if (key.paletted) {
    return fmt::format("tex1_{}x{}_{:016x}_{:016x}_{}.dds", key.width, key.height, key.hash, key.tlutHash,
                       key.format);
  }
  return fmt::format("tex1_{}x{}_{:016x}_{}.dds", key.width, key.height, key.hash, key.format);
}

TexObjShape tex_obj_shape(const GXTexObj& obj) {
  TexObjShape shape{static_cast<const uint8_t*>(obj.data), obj.width, obj.height, obj.format, obj.tlut};
  if (obj.width == 0 && obj.height == 0) {
    // image0 holds width - 1 in bits 0 to 9, height - 1 in bits 10 to 19 and the format in bits 20
    // to 23: 0xE07C3F gives 64 x 32 and format 14.
    shape.width = (obj.image0 & 0x3FF) + 1;
    shape.height = (obj.image0 >> 10 & 0x3FF) + 1;
  }
  if (obj.format == kGXTexFmtFromImage0) {
    shape.format = obj.image0 >> 20 & 0xF;
  }
  return shape;
}

// Hashes only the stretch of the palette between the smallest and the largest index used, so
// entries outside it can change without changing the texture's key.
std::optional<uint64_t> compute_referenced_tlut_hash(const GXTexObj& obj) {
  const TexObjShape shape = tex_obj_shape(obj);
  if (!is_colour_indexed(shape.format) || shape.tlut >= kTlutSlotCount || shape.data == nullptr) {
    return std::nullopt;
  }
  const uint64_t size = texture_base_level_size(shape.width, shape.height, shape.format);
  const TlutMetadata& record = s_loadedTluts[shape.tlut];
  if (size == 0 || record.valid == 0) {
    return std::nullopt;
  }
  IndexRange range{};
  switch (shape.format) {
    case GX_TF_C4:
      range = scan_c4(shape.data, size);
      break;
    case GX_TF_C8:
      range = scan_c8(shape.data, size);
      break;
    default:
      range = scan_c14x2(shape.data, size);
      break;
  }
  // The palette must reach the largest index. For indices 3 to 10 it needs 22 bytes, and the hash
  // covers 16 of them from byte 6.
  if (range.smallest > range.largest || record.palette.size() < (uint64_t{range.largest} + 1) * 2) {
    return std::nullopt;
  }
  return XXH64(record.palette.data() + size_t{range.smallest} * 2,
               (size_t{range.largest} - range.smallest + 1) * 2, 0);
}

RuntimeTextureKey build_runtime_key(const GXTexObj& obj) {
  const TexObjShape shape = tex_obj_shape(obj);
  RuntimeTextureKey key;
  key.width = shape.width;
  key.height = shape.height;
  key.format = shape.format;
  const uint64_t size = texture_base_level_size(shape.width, shape.height, shape.format);
  if (shape.data != nullptr && size != 0) {
    // The hashes in file names are compared with this value, so another algorithm or seed, or more
    // than the base level, would leave existing files unmatched.
    key.hash = XXH64(shape.data, static_cast<size_t>(size), 0);
  }
  key.paletted = is_colour_indexed(shape.format);
  if (key.paletted) {
    // 0 stands for a palette that is not loaded or too short. Such a texture can still match a
    // name with "$" for its palette.
    key.tlutHash = compute_referenced_tlut_hash(obj).value_or(0);
  }
  return key;
}

std::string build_texture_replacement_name(const GXTexObj& obj) {
  return format_replacement_filename(build_runtime_key(obj));
}

void register_tlut(const GXTlutObj* obj, const void* palette, GXTlutFmt format, uint16_t entryCount) {
  if (!replacement_enabled() || obj == nullptr || palette == nullptr) {
    return;
  }
  // Keeps the map bounded when palettes are registered and never loaded. An object already in the
  // map adds no entry and so clears nothing.
  if (s_pendingTluts.size() >= kMaxPendingTluts && !s_pendingTluts.contains(obj)) {
    s_pendingTluts.clear();
  }
  const uint32_t byteSize = uint32_t{entryCount} * 2;
  ByteBuffer copy;
  // The entries are copied now, as the caller's memory may hold something else by the time they
  // are hashed or dumped.
  copy.append(palette, byteSize);
  TlutMetadata& record = s_pendingTluts[obj];
  record.byteSize = byteSize;
  record.format = format;
  record.entryCount = entryCount;
  record.valid = 1;
  record.tlutObj = obj;
  record.palette = std::move(copy);
  record.ownsPalette = true;
}

void load_tlut(const GXTlutObj* obj, uint32_t tlutName) {
  if (!replacement_enabled() || tlutName >= kTlutSlotCount) {
    return;
  }
  TlutMetadata& slot = s_loadedTluts[tlutName];
  // A pending record is newer than what any slot holds for this object, so it comes first. It
  // moves into the slot; loading the object again finds it there through the loop below.
  if (const auto pending = s_pendingTluts.find(obj); pending != s_pendingTluts.end()) {
    slot = std::move(pending->second);
    s_pendingTluts.erase(pending);
    return;
  }
  for (const TlutMetadata& loaded : s_loadedTluts) {
    if (loaded.valid != 0 && loaded.tlutObj == obj) {
      // Copied before the slot is written: the two may be the same record.
      ByteBuffer copy;
      copy.append(loaded.palette.data(), loaded.palette.size());
      const uint32_t byteSize = loaded.byteSize;
      const uint32_t format = loaded.format;
      const uint16_t entryCount = loaded.entryCount;
      slot.byteSize = byteSize;
      slot.format = format;
      slot.entryCount = entryCount;
      slot.valid = 1;
      slot.tlutObj = obj;
      slot.palette = std::move(copy);
      slot.ownsPalette = true;
      return;
    }
  }
  // An unknown object empties the slot; textures that use the slot would otherwise be hashed with
  // a palette that is no longer loaded.
  slot = TlutMetadata{};
}

const TlutMetadata* get_loaded_tlut(const GXTexObj& obj) {
  const TexObjShape shape = tex_obj_shape(obj);
  if (!is_colour_indexed(shape.format) || shape.tlut >= kTlutSlotCount || s_loadedTluts[shape.tlut].valid == 0) {
    return nullptr;
  }
  return &s_loadedTluts[shape.tlut];
}

// Icons of the applied style come first, then the exact name, then one that leaves the palette
// open, and last one that leaves the data open.
const ReplacementIndexEntry* find_replacement_path(const RuntimeTextureKey& key) {
  const auto find = [](const ReplacementIndex& index, const RuntimeTextureKey& k) -> const ReplacementIndexEntry* {
    const auto it = index.find(k);
    return it != index.end() ? &it->second : nullptr;
  };
  const int32_t style = s_appliedButtonIconStyle.load(std::memory_order_relaxed);
  if (style >= 0 && style < 3) {
    if (const ReplacementIndexEntry* icon = find(s_buttonIconIndex[static_cast<size_t>(style)], key)) {
      return icon;
    }
  }
  if (const ReplacementIndexEntry* entry = find(s_replacementIndex, key)) {
    return entry;
  }
  if (key.paletted) {
    RuntimeTextureKey anyPalette = key;
    anyPalette.tlutHash = kAnyTlutHash;
    if (const ReplacementIndexEntry* entry = find(s_replacementIndex, anyPalette)) {
      return entry;
    }
  }
  // Starts from the unchanged key, so a name with "$" for its data still has to carry the
  // texture's own palette hash.
  RuntimeTextureKey anyData = key;
  anyData.hash = kAnyDataHash;
  return find(s_replacementIndex, anyData);
}

void build_index() {
  if (!replacement_enabled()) {
    return;
  }
  const std::optional<fs::path> configDir = configured_directory(g_config.configPath);
  if (!configDir) {
    return;
  }
  s_replacementRoot = *configDir / "texture_replacements";
  if (const std::optional<fs::path> cacheDir = configured_directory(g_config.cachePath)) {
    s_dumpRoot = *cacheDir / "texture_dumps";
  }
  if (!dds::ensure_directory(s_replacementRoot)) {
    return;
  }
  if (g_config.textureDumps != 0 && !s_dumpRoot.empty() && !dds::ensure_directory(s_dumpRoot)) {
    return;
  }

  // This folder comes first and so beats the mods for a key that both have.
  std::vector<fs::path> roots{s_replacementRoot};
  for (fs::path& root : mod_roots(*configDir)) {
    roots.push_back(std::move(root));
  }
  for (const fs::path& root : roots) {
    index_root(root);
  }
  Log.info("Indexed {} texture replacements from {} folder(s) (texture_replacements + mods)",
           s_replacementIndex.size(), roots.size());

  index_button_icons(*configDir);
  // Reached only when replacement is on and the folders could be made; BUTTON_ICONS is not read
  // otherwise.
  apply_button_icons_environment();
}

}  // namespace easel::gfx::texture_replacement
