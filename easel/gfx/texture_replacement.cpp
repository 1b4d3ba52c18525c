/*
 * Gives a GX texture object the image file that stands in for it, as a GPU texture.
 * find_replacement makes a key from the object, asks the index for a file, then tries the cache
 * and the failed keys, and only after that reads the file, creates the texture and caches it. The
 * cache is a map, a recency list and a byte total that describe the same entries, so adding or
 * removing an entry must change all three. A new button-icon style waits until
 * take_button_icon_style_change applies it and drops the entries it affects.
 */
#include "easel/gfx/texture_replacement.h"

#include "easel/config.h"
#include "easel/gfx/dds.h"
#include "easel/gfx/png.h"
#include "easel/gfx/texture.h"
#include "easel/gfx/texture_convert.h"
#include "easel/gfx/texture_replacement_state.h"
#include "easel/gfx/texture_replacement_testing.h"
#include "easel/gfx/texture_services.h"
#include "easel/log.h"
#include "easel/webgpu/gpu.h"

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace easel::gfx::texture_replacement {

using namespace detail;

namespace {

namespace fs = std::filesystem;

const Module Log{"easel::gfx::texture_replacement"};

// Each entry keeps an iterator to its node in the recency list. List iterators stay valid while
// other nodes come, go or move, so using one entry never means updating another.
absl::flat_hash_map<RuntimeTextureKey, CachedReplacement> s_replacementCache;
// Most recently used first.
std::list<RuntimeTextureKey> s_replacementLru;
uint64_t s_replacementCacheBytes = 0;
// A key in here is not tried again until a style change takes it out or shutdown empties the set.
absl::flat_hash_set<RuntimeTextureKey> s_failedKeys;
absl::flat_hash_set<RuntimeTextureKey> s_reportedMisses;
uint64_t s_cacheBudget = kReplacementCacheBudget;

bool replacement_enabled() { return g_config.textureReplacements != 0; }
bool dumping_enabled() { return g_config.textureDumps != 0; }

std::string utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return {reinterpret_cast<const char*>(text.data()), text.size()};
}

fs::path path_from_utf8(std::string_view text) { return fs::path(std::u8string(text.begin(), text.end())); }

WGPUStringView label_view(std::string_view text) { return {text.data(), text.size()}; }

bool is_block_compressed(WGPUTextureFormat format) {
  return format >= WGPUTextureFormat_BC1RGBAUnorm && format <= WGPUTextureFormat_BC7RGBAUnormSrgb;
}

// Halves and rounds down, but never below 1: a side of 20 gives 2 at level 3 and 1 at level 5.
// Shifting a 32-bit value by 32 or more is undefined, hence the test of the level.
uint32_t mip_side(uint32_t side, uint32_t level) { return level < 32 ? std::max(1u, side >> level) : 1; }

// Drops one cache entry with its recency node and its share of the total.
void erase_cached(absl::flat_hash_map<RuntimeTextureKey, CachedReplacement>::iterator it) {
  s_replacementCacheBytes -= std::min(s_replacementCacheBytes, it->second.bytes);
  // The list node goes first, because the map entry holds the iterator to it.
  s_replacementLru.erase(it->second.lruPosition);
  s_replacementCache.erase(it);
}

}  // namespace

std::optional<ConvertedTexture> load_texture_file(const fs::path& path) {
  if (iequals_ascii(utf8(path.extension()), ".png")) {
    return png::load_png_file(path);
  }
  return dds::load_dds_file(path);
}

std::optional<ConvertedTexture> load_replacement(const ReplacementIndexEntry& entry) {
  std::optional<ConvertedTexture> base = load_texture_file(entry.path);
  if (!base) {
    Log.warn("texture_replacement: failed to load texture {}", utf8(entry.path));
    return std::nullopt;
  }
  if (is_block_compressed(base->format) && !webgpu::g_bcTexturesSupported) {
    Log.warn("texture_replacement: failed to load texture {} due to unsupported format: {}", utf8(entry.path),
             static_cast<uint32_t>(base->format));
    return std::nullopt;
  }
  // A block-compressed texture's size must be whole blocks; the device would
  // refuse any other and leave an invalid texture in its place.
  const FormatInfo info = format_info(base->format);
  if (base->width % info.blockWidth != 0 || base->height % info.blockHeight != 0) {
    Log.warn("texture_replacement: failed to load texture {}", utf8(entry.path));
    return std::nullopt;
  }

  const std::string stem = utf8(entry.path.stem());
  const std::string extension = utf8(entry.path.extension());
  const fs::path folder = entry.path.parent_path();
  // More levels than the base's full chain cannot exist on the device: the
  // search stops at the 1 x 1 level.
  const uint32_t maxLevels = max_mip_count(base->width, base->height);
  std::vector<ConvertedTexture> levels;
  // A 64 x 16 base can have 7 levels, so _mip1 to _mip6 are looked for. The first file that is
  // absent, unreadable or misfitting ends the loop, and the levels found before it are kept.
  for (uint32_t i = 1; i < maxLevels; ++i) {
    const fs::path candidate = folder / path_from_utf8(fmt::format("{}_mip{}{}", stem, i, extension));
    std::error_code ec;
    if (!fs::is_regular_file(candidate, ec)) {
      break;
    }
    std::optional<ConvertedTexture> level = load_texture_file(candidate);
    if (!level) {
      Log.warn("texture_replacement: could not load mip {}", utf8(candidate));
      break;
    }
    const uint32_t expectedWidth = mip_side(base->width, i);
    const uint32_t expectedHeight = mip_side(base->height, i);
    // All levels share one GPU texture, so they need its format and the exact halved size: level 5
    // of a 64 x 16 base must be 2 x 1.
    if (level->format != base->format || level->width != expectedWidth || level->height != expectedHeight) {
      Log.warn("texture_replacement: expected {}x{} for mip {}, got {}x{}", expectedWidth, expectedHeight,
               utf8(candidate), level->width, level->height);
      break;
    }
    levels.push_back(std::move(*level));
  }
  if (levels.empty()) {
    return base;
  }

  const auto levelCount = static_cast<uint32_t>(1 + levels.size());
  const uint64_t total = calc_texture_size(base->format, base->width, base->height, levelCount);
  if (total == 0 || total == UINT64_MAX) {
    return std::nullopt;
  }
  ByteBuffer chain;
  chain.append_zeroes(total);
  uint64_t offset = 0;
  const auto append = [&](const ByteBuffer& bytes) {
    // offset never passes total, so this difference cannot wrap, while offset plus the size might.
    if (bytes.size() > total - offset) {
      return false;
    }
    if (bytes.size() != 0) {
      std::memcpy(chain.data() + offset, bytes.data(), bytes.size());
    }
    offset += bytes.size();
    return true;
  };
  if (!append(base->data)) {
    return std::nullopt;
  }
  for (const ConvertedTexture& level : levels) {
    if (!append(level.data)) {
      return std::nullopt;
    }
  }
  // A shortfall would leave the zero fill at the end to be shown as texels, so the chain has to
  // fill the total exactly.
  if (offset != total) {
    return std::nullopt;
  }
  ConvertedTexture result;
  result.format = base->format;
  result.width = base->width;
  result.height = base->height;
  result.mipCount = levelCount;
  result.data = std::move(chain);
  return result;
}

std::shared_ptr<TextureRef> load_replacement_texture(const RuntimeTextureKey& key,
                                                     const ReplacementIndexEntry& entry) {
  std::optional<ConvertedTexture> image = load_replacement(entry);
  if (!image) {
    s_failedKeys.insert(key);
    return nullptr;
  }
  const std::string label = fmt::format("TextureReplacement {}", format_replacement_filename(key));
  WGPUTextureDescriptor descriptor{};
  descriptor.label = label_view(label);
  descriptor.usage = WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding;
  descriptor.dimension = WGPUTextureDimension_2D;
  descriptor.size = {image->width, image->height, 1};
  descriptor.format = image->format;
  descriptor.mipLevelCount = image->mipCount;
  descriptor.sampleCount = 1;
  auto ref = std::make_shared<TextureRef>();
  ref->texture = webgpu::Texture::adopt(wgpuDeviceCreateTexture(webgpu::g_device.get(), &descriptor));
  const std::string viewLabel = fmt::format("{} view", label);
  WGPUTextureViewDescriptor view{};
  view.label = label_view(viewLabel);
  view.format = image->format;
  view.dimension = WGPUTextureViewDimension_2D;
  view.baseMipLevel = 0;
  view.mipLevelCount = image->mipCount;
  view.baseArrayLayer = 0;
  view.arrayLayerCount = 1;
  view.aspect = WGPUTextureAspect_All;
  ref->view = webgpu::TextureView::adopt(wgpuTextureCreateView(ref->texture.get(), &view));
  ref->size = descriptor.size;
  ref->format = image->format;
  ref->mipCount = image->mipCount;
  ref->gxFormat = 0xFFFFFFFFu;
  ref->hasArbitraryMips = false;
  ref->isReplacement = true;
  write_texture(*ref, {image->data.data(), static_cast<size_t>(image->data.size())});
  return ref;
}

void cache_replacement(const RuntimeTextureKey& key, std::shared_ptr<TextureRef> texture) {
  const uint64_t bytes =
      texture ? calc_texture_size(texture->format, texture->size.width, texture->size.height, texture->mipCount) : 0;
  // The node goes in before the map entry so that the entry can store its position; it is still
  // the front when begin() is taken below.
  s_replacementLru.push_front(key);
  const auto [it, inserted] = s_replacementCache.try_emplace(key);
  if (!inserted) {
    // A cached key is never cached again; should it be, the old entry goes.
    s_replacementCacheBytes -= std::min(s_replacementCacheBytes, it->second.bytes);
    s_replacementLru.erase(it->second.lruPosition);
  }
  it->second = CachedReplacement{std::move(texture), bytes, s_replacementLru.begin()};
  s_replacementCacheBytes += bytes;
  evict_replacement_cache_if_needed();
}

// Evicts from the back of the list. With a budget of 100 and sizes 40, 50 and 30 from newest to
// oldest, the total of 120 loses the 30 and stops at 90; a total equal to the budget stays.
void evict_replacement_cache_if_needed() {
  while (s_replacementCacheBytes > s_cacheBudget && !s_replacementLru.empty()) {
    const auto it = s_replacementCache.find(s_replacementLru.back());
    if (it == s_replacementCache.end()) {
      s_replacementLru.pop_back();
      continue;
    }
    erase_cached(it);
  }
}

void touch_cached_replacement(CachedReplacement& entry) {
  // splice moves the node itself, so nothing is allocated and the stored lruPosition still points
  // to it.
  s_replacementLru.splice(s_replacementLru.begin(), s_replacementLru, entry.lruPosition);
}

// The pointer leads into the hash map and holds only until an insertion moves the map's entries or
// this one is erased, so take what is needed from it at once.
CachedReplacement* find_cached_replacement(const RuntimeTextureKey& key) {
  const auto it = s_replacementCache.find(key);
  if (it == s_replacementCache.end()) {
    return nullptr;
  }
  touch_cached_replacement(it->second);
  return &it->second;
}

bool dump_editable_texture_dds(const RuntimeTextureKey& key, const GXTexObj& obj) {
  const TexObjShape shape = tex_obj_shape(obj);
  if (s_dumpRoot.empty() || shape.data == nullptr) {
    return false;
  }
  // The texture's own bytes are as long as its base level; the converter
  // reads no more than that.
  const ArrayRef<uint8_t> data{shape.data, ArrayRef<uint8_t>::kUnknownLength};
  const auto format = static_cast<GXTexFmt>(shape.format);
  ConvertedTexture image;
  // convert_texture would give palette indices for these formats, not colours, so they go through
  // the palette now loaded in their slot.
  if (shape.format == GX_TF_C4 || shape.format == GX_TF_C8 || shape.format == GX_TF_C14X2) {
    if (shape.tlut >= kTlutSlotCount || s_loadedTluts[shape.tlut].valid == 0) {
      return false;
    }
    const TlutMetadata& record = s_loadedTluts[shape.tlut];
    image = convert_texture_palette(format, shape.width, shape.height, 1, data,
                                    static_cast<GXTlutFmt>(record.format), record.entryCount,
                                    {record.palette.data(), static_cast<size_t>(record.palette.size())});
  } else {
    image = convert_texture(format, shape.width, shape.height, 1, data);
  }
  if (image.format != WGPUTextureFormat_RGBA8Unorm ||
      image.data.size() != uint64_t{shape.width} * shape.height * 4) {
    return false;
  }
  return dds::write_rgba8_dds(s_dumpRoot / format_replacement_filename(key), shape.width, shape.height,
                              {image.data.data(), static_cast<size_t>(image.data.size())});
}

bool report_missing_key(const RuntimeTextureKey& key, const GXTexObj& obj) {
  // The key is remembered before the dump is tried, so a dump that fails is not repeated.
  if (!s_reportedMisses.insert(key).second) {
    return false;
  }
  if (dumping_enabled()) {
    dump_editable_texture_dds(key, obj);
  }
  return true;
}

std::shared_ptr<TextureRef> find_replacement(const GXTexObj& obj) {
  if (!replacement_enabled()) {
    return nullptr;
  }
  const RuntimeTextureKey key = build_runtime_key(obj);
  const ReplacementIndexEntry* entry = find_replacement_path(key);
  if (entry == nullptr) {
    report_missing_key(key, obj);
    return nullptr;
  }
  // The cache goes by the texture's own key, not by the file: two textures matched by the same "$"
  // name each get their own entry and their own GPU texture.
  if (CachedReplacement* cached = find_cached_replacement(key)) {
    return cached->texture;
  }
  if (s_failedKeys.contains(key)) {
    return nullptr;
  }
  std::shared_ptr<TextureRef> texture = load_replacement_texture(key, *entry);
  if (!texture) {
    return nullptr;
  }
  // The cache gets a second reference. If the texture alone exceeds the budget it is evicted at
  // once, yet the caller's reference keeps it alive.
  cache_replacement(key, texture);
  return texture;
}

void set_button_icon_style(int32_t style) {
  const int32_t forced = s_buttonIconForced.load();
  int32_t used = forced >= 0 ? forced : style;
  if (used < -1 || used > 2) {
    used = -1;
  }
  // exchange returns the former style, so asking for the same one again raises no change. The flag
  // is raised after the style is stored, which take_button_icon_style_change depends on.
  if (s_buttonIconStyle.exchange(used) != used) {
    s_buttonIconStyleChanged.store(true);
  }
}

bool take_button_icon_style_change() {
  // Asked before every draw's texture resolution: a plain load answers the
  // common "no change", the exchange (a locked write) only takes a change.
  if (!s_buttonIconStyleChanged.load(std::memory_order_relaxed) || !s_buttonIconStyleChanged.exchange(false)) {
    return false;
  }
  // The flag was lowered before the style is read: a style set in between is either read here or
  // raises the flag again for the next call.
  s_appliedButtonIconStyle.store(s_buttonIconStyle.load());
  // All three sets are walked, since icons of the former style must go as well as keys of the new
  // one that were served by an ordinary replacement. Other cached textures stay.
  for (const ReplacementIndex& set : s_buttonIconIndex) {
    for (const auto& [key, entry] : set) {
      if (const auto it = s_replacementCache.find(key); it != s_replacementCache.end()) {
        erase_cached(it);
      }
      s_failedKeys.erase(key);
    }
  }
  return true;
}

int32_t button_icon_style() { return s_buttonIconStyle.load(); }

void initialize() { build_index(); }

void shutdown() {
  s_replacementCache.clear();
  s_replacementLru.clear();
  s_replacementCacheBytes = 0;
  s_failedKeys.clear();
  s_reportedMisses.clear();
  clear_index_state();
}

namespace test_seams {

void set_replacement_cache_budget_for_testing(uint64_t bytes) { s_cacheBudget = bytes; }

uint64_t replacement_cache_bytes_for_testing() { return s_replacementCacheBytes; }

// shutdown leaves these four values as they are, so one test's style would otherwise reach the
// next.
void reset_button_icon_styles_for_testing() {
  s_buttonIconForced.store(-1);
  s_buttonIconStyle.store(-1);
  s_appliedButtonIconStyle.store(-1);
  s_buttonIconStyleChanged.store(false);
}

}  // namespace test_seams

}  // namespace easel::gfx::texture_replacement
