// A fixture for the texture resolution without a GPU: a counting fake
// texture factory, host byte arrays as guest memory, and a counting fake
// guest-write generation hook whose generations the test bumps when it
// "writes" a range.
#pragma once

#include "easel/gfx/guest_write.h"
#include "easel/gx/copy_texture_cache.h"
#include "easel/gx/fifo/command_processor.h"
#include "easel/gx/gx_state.h"
#include "easel/gx/texture_cache.h"
#include "easel/gx/texture_cache_detail.h"
#include "easel/gx/texture_cache_testing.h"
#include "easel/gx/texture_resolve.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace texres_test {

using namespace easel::gx;
using TexturePtr = std::shared_ptr<easel::gfx::TextureRef>;

// The factory table holds plain function pointers with no context argument, so counters and
// records are static. They outlive a test and have to be cleared by reset() before the next one.
struct FakeFactory {
  static inline uint32_t staticTextures = 0;
  static inline uint32_t convTextures = 0;
  static inline uint64_t bytesRead = 0;
  static inline std::vector<std::string> labels;
  static inline std::vector<easel::gfx::tex_palette_conv::ConvRequest> conversions;
  static inline bool styleChange = false;
  // Volatile, so the store of the byte sum must happen and the reads that produce it cannot be
  // optimised away.
  static inline volatile uint64_t sink = 0;

  static void reset() {
    staticTextures = 0;
    convTextures = 0;
    bytesRead = 0;
    labels.clear();
    conversions.clear();
    styleChange = false;
  }
  // Fills in size, mip count and format only; no GPU object stands behind the reference.
  static TexturePtr make(uint32_t width, uint32_t height, uint32_t mipCount, uint32_t gxFormat) {
    auto texture = std::make_shared<easel::gfx::TextureRef>();
    texture->size = {width, height, 1};
    texture->mipCount = mipCount;
    texture->gxFormat = gxFormat;
    return texture;
  }
  // Reads every byte it is given, so that a wrong size shows under ASan.
  static TexturePtr new_static_texture_2d(uint32_t width, uint32_t height, uint32_t mipCount, uint32_t gxFormat,
                                          easel::ArrayRef<uint8_t> data, bool, std::string_view label) {
    ++staticTextures;
    labels.emplace_back(label);
    uint64_t sum = 0;
    for (const uint8_t byte : data) {
      sum += byte;
    }
    sink = sum;
    bytesRead += data.size();
    return make(width, height, mipCount, gxFormat);
  }
  static TexturePtr new_conv_texture(uint32_t width, uint32_t height, uint32_t gxFormat, std::string_view label) {
    ++convTextures;
    labels.emplace_back(label);
    return make(width, height, 1, gxFormat);
  }
  // An empty pointer means no replacement exists, so resolution carries on with the guest's own
  // data.
  static TexturePtr find_replacement(const GXTexObj&) { return {}; }
  // Reading the flag clears it: a test that sets styleChange has the change reported exactly once.
  static bool take_button_icon_style_change() { return std::exchange(styleChange, false); }
  static void queue_palette_conv(easel::gfx::tex_palette_conv::ConvRequest request) {
    conversions.push_back(std::move(request));
  }
  static constexpr TextureFactory kTable{
      .new_static_texture_2d = new_static_texture_2d,
      .new_conv_texture = new_conv_texture,
      .find_replacement = find_replacement,
      .take_button_icon_style_change = take_button_icon_style_change,
      .queue_palette_conv = queue_palette_conv,
  };
};

// Generations by range start; a range never "written" has generation 1.
// With untracked set every answer is the untracked value.
struct FakeGenerations {
  static inline uint32_t calls = 0;
  static inline bool untracked = false;
  static inline std::map<const void*, uint64_t> generations;

  static void reset() {
    calls = 0;
    untracked = false;
    generations.clear();
  }
  // Looks up the exact start pointer and ignores the length. A write to the middle of a range goes
  // unseen by a lookup of its start, so tests must bump the address the texture or palette begins
  // at.
  static uint64_t hook(const void* pointer, uint64_t) {
    ++calls;
    if (untracked) {
      return easel::kUntrackedGuestWriteGeneration;
    }
    const auto it = generations.find(pointer);
    return it != generations.end() ? it->second : 1;
  }
  // The right side is evaluated first, so an address not seen before reads as 1 and is stored as
  // 2; the next write makes it 3. Going through hook() also adds one to calls, which a test that
  // counts lookups must allow for.
  static void write(const void* pointer) { generations[pointer] = hook(pointer, 0) + 1; }
};

class TextureResolution : public ::testing::Test {
 protected:
  // The hook is installed last, after its counters are cleared, so a test starts with zero calls.
  // The member factory_ is constructed before SetUp and destroyed after TearDown, so the fake
  // table is in place during both resets.
  void SetUp() override {
    g_gxState = GXState();
    test_seams::reset_texture_resolution_for_testing();
    fifo::g_qlnAudit.fill(0);
    FakeFactory::reset();
    FakeGenerations::reset();
    easel_set_guest_write_hooks(&FakeGenerations::hook, nullptr);
  }
  void TearDown() override {
    easel_set_guest_write_hooks(nullptr, nullptr);
    test_seams::reset_texture_resolution_for_testing();
    g_gxState = GXState();
  }

  // A direct-colour object over data (generation 1, not mipmapped).
  static GXTexObj direct(const void* data, uint32_t width, uint32_t height, GXTexFmt format, uint32_t id) {
    GXTexObj obj;
    obj.data = data;
    obj.width = width;
    obj.height = height;
    obj.format = format;
    obj.id = id;
    obj.generation = 1;
    obj.flags = 2;
    // Packs width - 1 into bits 0 to 9, height - 1 into bits 10 to 19 and the low four format bits
    // from bit 20. For 8 x 4 with format 4 that is 7 | 3 << 10 | 4 << 20 = 0x400C07. Sizes must be
    // 1 to 1024, or a field spills into its neighbour.
    obj.image0 = (width - 1) | ((height - 1) << 10) | ((static_cast<uint32_t>(format) & 0xF) << 20);
    return obj;
  }
  static GXTexObj indexed(const void* data, uint32_t width, uint32_t height, GXTexFmt format, uint32_t id,
                          uint32_t tlut) {
    GXTexObj obj = direct(data, width, height, format, id);
    // Clears the value that direct() set to mark the object as direct colour; tlut then names the
    // palette slot, which load_tlut() fills.
    obj.flags = 0;
    obj.tlut = tlut;
    return obj;
  }
  static void load_tlut(uint32_t slot, const void* data, uint16_t entries, uint32_t id, uint32_t generation) {
    GXTlutObj& tlut = g_gxState.tluts[slot];
    tlut.data = data;
    tlut.entries = entries;
    tlut.format = GX_TL_RGB565;
    tlut.id = id;
    tlut.generation = generation;
    tlut.flags = 0;
  }
  // Loads obj into map and records one draw that samples only that map.
  static void draw(uint32_t map, const GXTexObj& obj) {
    g_gxState.loadedTexObjs[map] = obj;
    ShaderInfo info;
    info.sampledTextures.set(map);
    resolve_sampled_textures(info);
  }
  // What the texture copy leaves behind: the record under its key and its
  // copy under the address; the copy-state revision advances.
  static CopyTextureRef& make_copy(const void* address, uint32_t width, uint32_t height, GXTexFmt format) {
    GXState::CopyTextureRef& ref = g_gxState.copyTextures[GXState::CopyTextureKey{address, width, height, format}];
    // Repeating a copy with the same address, size and format keeps its texture and only raises
    // the generation. Another size or format at that address gets its own record and texture.
    if (!ref.texture) {
      ref.texture = FakeFactory::make(width, height, 1, format);
    }
    ++ref.generation;
    ref.width = width;
    ref.height = height;
    ref.format = format;
    ref.byteSize = 0;
    notify_copy_texture_created();
    // Comes after the fields are set, so the entry under the address matches the record. It is
    // overwritten by the latest copy to that address, whatever its size, and later changes through
    // the returned reference do not reach it.
    g_gxState.copyTexturesByAddress[address] = ref;
    return ref;
  }
  static const easel::gfx::TextureBind& slot(uint32_t map) { return g_gxState.textures[map]; }
  static const detail::TextureCacheCounters& counters() { return detail::g_textureCacheCounters; }
  static test_seams::TextureCacheSizes sizes() { return test_seams::texture_cache_sizes(); }
  static uint64_t revision() { return test_seams::static_texture_cache_validation_revision(); }

 private:
  ScopedTextureFactory factory_{FakeFactory::kTable};
};

}  // namespace texres_test
