// The per-draw dump of one draw whose vertex bytes, arrays and texture come
// from the input (anything a guest could have written). Every read must stay
// inside the draw's vertices, the arrays' own bytes and the texture's
// readable bytes, each held in a buffer of exactly its size, and nothing may
// be undefined behaviour.
//
// One input: the command byte; a flag byte (bit 0 big-endian vertices, 1 the
// traced draw, 2 the colour-check stage set-up, 3 texture map 0 mipmapped);
// the descriptor of attributes 0-20 (two bits each, six bytes); for position,
// normal, colour 0 and texture 0 of the draw's format a count, type and
// fraction byte; for each of their arrays a stride byte, a u16 size and its
// little-endian flag byte; texture map 0's u16 width, u16 height, format
// byte and u16 readable length; the number of TEV stages; a u16 count. The
// rest is, in order, the arrays' bytes, the texture's bytes and the vertex
// bytes (fewer when the input ends first; the count is cut to the vertices
// present). The vertex size follows from the descriptor, as the decoder's
// does; a layout outside the GX's tables, which ends the program before any
// draw is dumped, is skipped.
#include "easel/config.h"
#include "easel/gx/fifo/command_processor.h"
#include "easel/gx/fifo/dump.h"
#include "easel/gx/fifo/format.h"
#include "easel/gx/fifo/host_ranges.h"
#include "easel/gx/fifo/stats.h"
#include "easel/gx/gx_state.h"
#include "easel/gx/services.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

using namespace easel::gx;
using namespace easel::gx::fifo;

namespace {

void discard_log(EaselLogLevel, const char*, const char*, uint32_t) {}

// The texture files go to a folder of their own, removed at exit.
class DumpFolder {
 public:
  DumpFolder() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() / ("ferrowick-dump-fuzz-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  ~DumpFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t u16() {
    const uint16_t low = u8();
    return static_cast<uint16_t>(low | u8() << 8);
  }
  // Up to n of the remaining bytes, in a buffer of exactly that many.
  std::vector<uint8_t> take(size_t n) {
    n = std::min(n, size_ - std::min(pos_, size_));
    std::vector<uint8_t> bytes(data_ + pos_, data_ + pos_ + n);
    pos_ += n;
    return bytes;
  }
  size_t left() const { return size_ - std::min(pos_, size_); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

constexpr std::array<GXAttr, 4> kAttrs{GX_VA_POS, GX_VA_NRM, GX_VA_CLR0, GX_VA_TEX0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  easel::g_config.logCallback = discard_log;
  easel::g_config.logLevel = EASEL_LOG_DEBUG;
  static const DumpFolder folder;
  test_seams::set_draw_dump_folder(folder.path());
  test_seams::reset_draw_dump();
  RecordingServices services;

  Reader in(input, size);
  const uint8_t command = in.u8();
  const uint8_t flags = in.u8();
  const uint32_t format = command & 7u;
  GXState& s = g_gxState;
  s = GXState();
  for (uint32_t byte = 0, attr = 0; byte < 6; ++byte) {
    const uint8_t packed = in.u8();
    for (uint32_t k = 0; k < 4 && attr <= GX_VA_TEX7; ++k, ++attr) {
      // Matrix indices are present or not; the others may be indexed.
      s.vtxDesc[attr] = static_cast<GXAttrType>((packed >> (2 * k)) & (attr <= GX_VA_TEX7MTXIDX ? 1 : 3));
    }
  }
  for (const GXAttr attr : kAttrs) {
    VertexAttrFormat& f = s.vtxFmts[format][attr];
    f.compCount = static_cast<GXCompCnt>(in.u8() & 3);
    f.compType = static_cast<GXCompType>(in.u8() & 7);
    f.frac = in.u8();
  }
  std::array<uint32_t, 4> arraySizes{};
  for (size_t i = 0; i < kAttrs.size(); ++i) {
    ArrayState& array = s.arrays[kAttrs[i]];
    array.stride = in.u8();
    arraySizes[i] = in.u16();
    array.littleEndian = (in.u8() & 1) != 0;
  }
  GXTexObj& map0 = s.loadedTexObjs[0];
  map0.width = in.u16();
  map0.height = in.u16();
  map0.format = static_cast<GXTexFmt>(in.u8() & 0x3F);
  map0.flags = (flags & 8) != 0 ? 1 : 0;
  const uint16_t textureLength = in.u16();
  s.numTevStages = static_cast<uint8_t>(in.u8() & 0x1F);
  if ((flags & 4) != 0) {
    s.tevStages[0].colorPass.d = 10;
    s.tevStages[0].texMapId = 0xFF;
  }
  const uint32_t announced = in.u16();
  if (!vertex_layout_in_tables(s.vtxDesc, s.vtxFmts[format])) {
    return 0;
  }
  const uint32_t vertexSize = vertex_size(s.vtxDesc, s.vtxFmts[format]);

  std::array<std::unique_ptr<uint8_t[]>, 4> arrays;
  for (size_t i = 0; i < kAttrs.size(); ++i) {
    const std::vector<uint8_t> bytes = in.take(arraySizes[i]);
    if (bytes.empty()) {
      continue;
    }
    arrays[i] = std::make_unique<uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), arrays[i].get());
    s.arrays[kAttrs[i]].data = arrays[i].get();
    s.arrays[kAttrs[i]].size = static_cast<uint32_t>(bytes.size());
  }
  const std::vector<uint8_t> textureBytes = in.take(textureLength);
  const auto texture = std::make_unique<uint8_t[]>(std::max<size_t>(textureBytes.size(), 1));
  std::copy(textureBytes.begin(), textureBytes.end(), texture.get());
  map0.data = textureBytes.empty() ? nullptr : texture.get();
  const EaselHostRange range{texture.get(), textureBytes.size()};
  const ScopedReadableRanges readable(std::span<const EaselHostRange>(&range, textureBytes.empty() ? 0 : 1));

  const uint32_t count = vertexSize == 0 ? announced : std::min<uint32_t>(announced, in.left() / vertexSize);
  const std::vector<uint8_t> vertexBytes = in.take(uint64_t{count} * vertexSize);
  const auto vertices = std::make_unique<uint8_t[]>(std::max<size_t>(vertexBytes.size(), 1));
  std::copy(vertexBytes.begin(), vertexBytes.end(), vertices.get());

  Switches sw;
  sw.vtxIdx = (flags & 2) != 0 ? 0 : -1;
  test_seams::set_switches(sw);
  g_qlnDrawIdx = 0;
  g_qlnDrawDump = 1;
  qln_dump_draw("fifo", command, format, count, vertexSize, vertexBytes.empty() ? nullptr : vertices.get(),
                (flags & 1) != 0);
  g_qlnDrawDump = 0;
  return 0;
}
