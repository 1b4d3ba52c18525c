// Random texture objects, TLUT slots, copies and cache events, resolved on a
// counting fake texture factory. Every texture and palette gets a guest
// buffer of its own of exactly the size GXGetTexBufferSize gives (2 bytes
// per palette entry), and the fake factory reads every byte it is handed,
// so that ASan stops any read outside those ranges. With HALVQ_NO_TEXMEMO
// on (first byte, bit 0) every sampled map is resolved afresh, so each map
// left without a texture must be counted once in texnull, in palnull when
// colour-indexed and in nohandle when it has data; with the memos on no
// draw may count more empty maps than it left.
//
// One input: a control byte, then records of 16 bytes:
//   0 operation (modulo 6): 0 draw, 1 load a TLUT slot, 2 make a copy,
//     3 evict a copy, 4 evict a texture or TLUT object, 5 invalidate
//   1 map (0-7) or TLUT slot (0-19)
//   2-3 width (modulo 300; 0 takes image0's), 4-5 height (likewise)
//   6 format (modulo 16, or 38 when 0xFF; 0xFE takes image0's)
//   7 flags (bit 0 mipmapped, bit 7 evicted)
//   8-11 image0, 12 maximum LOD, 13 TLUT name (modulo 24), 14 object ID
//   (modulo 16), 15 data generation (modulo 4), and for TLUT loads bytes
//   2-3 entries (modulo 600), 6 TLUT format (modulo 4), 14 TLUT ID.
#include "easel/gfx/guest_write.h"
#include "easel/gx/copy_texture_cache.h"
#include "easel/gx/fifo/command_processor.h"
#include "easel/gx/gx_state.h"
#include "easel/gx/tex_buffer_size.h"
#include "easel/gx/texture_cache.h"
#include "easel/gx/texture_cache_testing.h"
#include "easel/gx/texture_resolve.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

using namespace easel::gx;

namespace {

using TexturePtr = std::shared_ptr<easel::gfx::TextureRef>;

volatile uint64_t g_sink = 0;

TexturePtr fake_texture(uint32_t width, uint32_t height, uint32_t mipCount, uint32_t gxFormat) {
  auto texture = std::make_shared<easel::gfx::TextureRef>();
  texture->size = {width, height, 1};
  texture->mipCount = mipCount;
  texture->gxFormat = gxFormat;
  return texture;
}

TexturePtr fake_static(uint32_t width, uint32_t height, uint32_t mipCount, uint32_t gxFormat,
                       easel::ArrayRef<uint8_t> data, bool, std::string_view) {
  uint64_t sum = 0;
  for (const uint8_t byte : data) {
    sum += byte;
  }
  g_sink = sum;
  return fake_texture(width, height, mipCount, gxFormat);
}

constexpr TextureFactory kFakeFactory{
    .new_static_texture_2d = fake_static,
    .new_conv_texture = [](uint32_t w, uint32_t h, uint32_t f, std::string_view) {
      return fake_texture(w, h, 1, f);
    },
    .find_replacement = [](const GXTexObj&) { return TexturePtr{}; },
    .take_button_icon_style_change = [] { return false; },
    .queue_palette_conv = [](easel::gfx::tex_palette_conv::ConvRequest) {},
};

uint64_t g_generation = 1;
uint64_t generation_hook(const void*, uint64_t) { return g_generation; }

uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t u32(const uint8_t* p) { return u16(p) | (uint32_t{u16(p + 2)} << 16); }

// The guest bytes an object's upload reads, by the texture-object rules,
// computed here apart from the caches.
uint32_t guest_bytes(const GXTexObj& obj) {
  const uint32_t width = obj.derived_width();
  const uint32_t height = obj.derived_height();
  const uint32_t longest = std::max(width, height);
  uint32_t mips = 1;
  if ((obj.flags & 1) != 0 && longest >= 2) {
    const uint32_t byLod = static_cast<uint32_t>(std::trunc(static_cast<float>((obj.mode1 >> 8) & 0xFF) / 16.0f)) + 1;
    mips = std::min<uint32_t>(static_cast<uint32_t>(std::bit_width(longest)), byLod);
  }
  const bool mipmapped = (obj.flags & 1) != 0 && longest >= 2;
  return GXGetTexBufferSize(static_cast<uint16_t>(width), static_cast<uint16_t>(height),
                            static_cast<uint32_t>(obj.derived_format()), mipmapped,
                            static_cast<uint8_t>(mipmapped ? mips - 1 : 0));
}

struct Run {
  // Buffers stay alive for the whole input: the caches keep their pointers.
  std::deque<std::unique_ptr<uint8_t[]>> buffers;
  struct Destination {
    const uint8_t* address;
    uint32_t width;
    uint32_t height;
    GXTexFmt format;
  };
  std::vector<Destination> destinations;

  const uint8_t* buffer(size_t size, uint8_t seed) {
    buffers.push_back(std::make_unique<uint8_t[]>(size == 0 ? 1 : size));
    std::memset(buffers.back().get(), seed, size);
    return size == 0 ? nullptr : buffers.back().get();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) {
    return 0;
  }
  const bool noMemo = (data[0] & 1) != 0;
  if (noMemo) {
    setenv("HALVQ_NO_TEXMEMO", "1", 1);
  } else {
    unsetenv("HALVQ_NO_TEXMEMO");
  }
  const ScopedTextureFactory factory(kFakeFactory);
  g_gxState = GXState();
  test_seams::reset_texture_resolution_for_testing();
  fifo::g_qlnAudit.fill(0);
  easel_set_guest_write_hooks((data[0] & 2) != 0 ? generation_hook : nullptr, nullptr);
  Run run;

  for (size_t at = 1; at + 16 <= size; at += 16) {
    const uint8_t* r = data + at;
    switch (r[0] % 6) {
      case 0: {
        const uint32_t map = r[1] & 7;
        GXTexObj obj;
        obj.width = u16(r + 2) % 300;
        obj.height = u16(r + 4) % 300;
        obj.format = r[6] == 0xFF ? GX_CTF_YUVA8
                     : r[6] == 0xFE ? kGXTexFmtFromImage0
                                    : static_cast<GXTexFmt>(r[6] % 16);
        obj.flags = r[7] & 0x83;
        obj.image0 = u32(r + 8);
        obj.mode1 = uint32_t{r[12]} << 8;
        obj.tlut = r[13] % 24;
        obj.id = r[14] % 16;
        obj.generation = r[15] % 4;
        const uint32_t bytes = guest_bytes(obj);
        // Textures of more than 4 MiB are left without data.
        obj.data = bytes <= (4u << 20) ? run.buffer(bytes, r[14]) : nullptr;
        if ((r[7] & 0x40) != 0 && !run.destinations.empty()) {
          // An object over a copy's destination takes the copy's size and
          // format, so that a fall-back to memory reads the copy's bytes.
          const Run::Destination& d = run.destinations[r[15] % run.destinations.size()];
          obj.data = d.address;
          obj.width = d.width;
          obj.height = d.height;
          obj.format = d.format;
          obj.flags &= ~1;
        }
        g_gxState.loadedTexObjs[map] = obj;
        ShaderInfo info;
        info.sampledTextures.set(map);
        if ((r[7] & 0x20) != 0) {
          info.sampledTextures.set((map + 3) & 7);
        }
        const std::array<uint32_t, 8> audit = fifo::g_qlnAudit;
        resolve_sampled_textures(info);
        uint32_t empty = 0;
        uint32_t emptyIndexed = 0;
        uint32_t emptyWithData = 0;
        for (uint32_t m = 0; m < 8; ++m) {
          if (!info.sampledTextures.test(m) || g_gxState.textures[m].texture) {
            continue;
          }
          const GXTexObj& loaded = g_gxState.loadedTexObjs[m];
          const uint32_t format = static_cast<uint32_t>(loaded.derived_format());
          ++empty;
          emptyIndexed += format == GX_TF_C4 || format == GX_TF_C8 || format == GX_TF_C14X2;
          emptyWithData += loaded.data != nullptr;
          if (g_gxState.textures[m].texObj.format != GX_TF_RGBA8) {
            std::abort();
          }
        }
        const uint32_t texNull = fifo::g_qlnAudit[fifo::kAuditTexNull] - audit[fifo::kAuditTexNull];
        const uint32_t palNull = fifo::g_qlnAudit[fifo::kAuditPalNull] - audit[fifo::kAuditPalNull];
        const uint32_t noHandle = fifo::g_qlnAudit[fifo::kAuditNoHandle] - audit[fifo::kAuditNoHandle];
        if (noMemo ? (texNull != empty || palNull != emptyIndexed || noHandle != emptyWithData) : texNull > empty) {
          std::abort();
        }
        break;
      }
      case 1: {
        GXTlutObj& tlut = g_gxState.tluts[r[1] % 20];
        tlut.entries = static_cast<uint16_t>(u16(r + 2) % 600);
        tlut.data = run.buffer(size_t{tlut.entries} * 2, r[15]);
        tlut.format = static_cast<GXTlutFmt>(r[6] % 4);
        tlut.id = r[14] % 8;
        tlut.generation = r[15] % 3;
        tlut.flags = r[7] & 0x80;
        break;
      }
      case 2: {
        const uint32_t width = u16(r + 2) % 300;
        const uint32_t height = u16(r + 4) % 300;
        const auto format = static_cast<GXTexFmt>(r[6] % 45);
        const uint8_t* address = run.buffer(GXGetTexBufferSize(static_cast<uint16_t>(width),
                                                               static_cast<uint16_t>(height), format, false, 0),
                                            r[15]);
        if (address == nullptr) {
          break;
        }
        run.destinations.push_back({address, width, height, format});
        GXState::CopyTextureRef& ref = g_gxState.copyTextures[GXState::CopyTextureKey{address, width, height, format}];
        if (!ref.texture || (r[7] & 1) != 0) {
          ref.texture = fake_texture(std::max(width, 1u), std::max(height, 1u), 1, format);
        }
        ++ref.generation;
        ref.width = width;
        ref.height = height;
        ref.format = format;
        notify_copy_texture_created();
        g_gxState.copyTexturesByAddress[address] = ref;
        break;
      }
      case 3:
        if (!run.destinations.empty()) {
          evict_copy_texture(run.destinations[r[1] % run.destinations.size()].address);
        }
        break;
      case 4:
        if ((r[1] & 1) != 0) {
          evict_tlut_object(r[14] % 8);
        } else {
          evict_texture_object(r[14] % 16);
        }
        break;
      default:
        ++g_generation;
        invalidate_static_texture_cache();
        break;
    }
  }
  // Patch targets only ever name textures whose data holds the address.
  for (const Run::Destination& destination : run.destinations) {
    for (const PatchTarget& target : find_patch_targets(destination.address)) {
      if (!target.texture) {
        std::abort();
      }
    }
  }
  test_seams::reset_texture_resolution_for_testing();
  g_gxState = GXState();
  easel_set_guest_write_hooks(nullptr, nullptr);
  return 0;
}
