// Frame interpolation over a sequence of frames whose matrices come from
// the input, as guest matrices do: recording, merging, batch splits, pacing
// reports and finalize. After every frame that carries interpolated
// pictures, each float of each filled copy must be the real block's value
// or finite; nothing may be undefined behaviour.
//
// One input: a control byte (bits 0-1 pick the rate 120, 180, 240 or 120),
// then records. The first byte of a record picks the kind (low three bits)
// and gives its argument (high five bits):
//   0 begin a frame;  1 end it (finalize, then the check);
//   2 a draw: one more byte, the key (bits 0-3 word 0, 4-5 word 1, 6 word 3,
//     7 the draw takes per-vertex matrices), then a 16-bit little-endian
//     matrix mask;
//   3 a matrix: slot = argument modulo 10, argument bit 4 the normal one,
//     then 48 bytes of floats;
//   4 the current matrix index = argument;
//   5 a merge: a 16-bit mask for the last draw;
//   6 argument 0 a paced report, 1 a late one, 2 a batch split (replay
//     unsafe), 3 a batch end without the frame's end, 4 a viewport change;
//   7 a projection element (argument modulo 16), then 4 bytes of float.
#include "easel/config.h"
#include "easel/gx/frame_interpolation.h"
#include "easel/gx/frame_interpolation_pool.h"
#include "easel/gx/frame_interpolation_test_seams.h"
#include "easel/log.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string_view>
#include <vector>

using namespace easel::gx;

namespace {

constexpr uint64_t kBlockSize = 1024;
constexpr uint64_t kProjection = 0;
constexpr uint64_t kPosition = 64;
constexpr uint64_t kNormal = 544;
constexpr size_t kArenaSize = size_t{1} << 20;
constexpr size_t kMaxDraws = 2048;
constexpr uint32_t kRates[4] = {120, 180, 240, 120};

void discard_log(EaselLogLevel, const char*, const char*, uint32_t) {}

std::vector<uint8_t>& shared_arena() {
  static std::vector<uint8_t> arena(kArenaSize);
  return arena;
}

struct Copy {
  easel::gfx::Range range;
  const std::vector<uint8_t>* block;
};

struct Bench {
  test_seams::InterpolationTransformSource source;
  easel::Mat4x4<float> projection;
  // One arena for the process: a fresh megabyte per input costs more than
  // the input.
  std::vector<uint8_t>& arena = shared_arena();
  std::deque<std::vector<uint8_t>> blocks;
  std::vector<Copy> copies;  // of the frame being recorded
  bool inFrame = false;
  size_t draws = 0;

  void begin() {
    if (inFrame) {
      end();
    }
    test_seams::use_interpolation_uniform_arena(arena.data(), arena.size());
    begin_frame_interpolation();
    copies.clear();
    blocks.clear();
    inFrame = true;
  }

  void end() {
    if (!inFrame) {
      return;
    }
    finalize_frame_interpolation();
    inFrame = false;
    if (interpolated_frame_count() == 0 || !frame_interpolation_replay_safe()) {
      return;  // the copies are not shown
    }
    for (const Copy& copy : copies) {
      const uint8_t* filled = arena.data() + copy.range.offset;
      for (uint64_t at = 0; at + 4 <= kBlockSize; at += 4) {
        float value;
        std::memcpy(&value, filled + at, 4);
        if (std::memcmp(filled + at, copy.block->data() + at, 4) != 0 && !std::isfinite(value)) {
          std::abort();  // an invented non-finite value
        }
      }
    }
  }

  void draw(uint8_t key, uint16_t mask) {
    if (!inFrame || draws >= kMaxDraws) {
      return;
    }
    ++draws;
    const bool indexed = (key & 0x80) != 0;
    std::vector<uint8_t>& block = blocks.emplace_back(kBlockSize, 0);
    std::memcpy(block.data() + kProjection, &projection, sizeof(projection));
    for (size_t i = 0; i < 10; ++i) {
      std::memcpy(block.data() + kPosition + 48 * i, &source.position[i], 48);
      std::memcpy(block.data() + kNormal + 48 * i, &source.normal[i], 48);
    }
    InterpolatedUniformLayout layout;
    layout.data = block.data();
    layout.size = kBlockSize;
    layout.projectionOffset = kProjection;
    layout.positionOffset = kPosition;
    layout.normalOffset = kNormal;
    layout.matrixIndex = indexed ? 0 : std::min<uint32_t>(source.currentIndex, 9);
    layout.indexed = indexed ? 1 : 0;
    const FrameInterpolationDrawIdentity identity{
        {uint64_t{key} & 0xF, uint64_t{key} >> 4 & 3, 0, uint64_t{key} >> 6 & 1}};
    const InterpolationSlotRanges ranges = record_interpolation_draw(identity, projection, mask, layout);
    for (const easel::gfx::Range& range : ranges) {
      if (range.size != 0) {
        if (range.size < kBlockSize || uint64_t{range.offset} + range.size > arena.size()) {
          std::abort();  // a reservation outside the arena
        }
        copies.push_back(Copy{range, &block});
      }
    }
  }
};

uint16_t read_le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  easel::g_config.logCallback = discard_log;
  easel::g_config.logLevel = EASEL_LOG_FATAL;
  // Copies are filled on this thread: the pool's own tests cover it.
  static InterpolationWorkerPool noWorkers(1);
  if (size == 0) {
    return 0;
  }
  test_seams::reset_frame_interpolation();
  test_seams::use_interpolation_worker_pool(&noWorkers);
  Bench bench;
  test_seams::use_interpolation_transform_source(&bench.source);
  set_frame_interpolation_fps(kRates[data[0] & 3]);

  size_t at = 1;
  while (at < size) {
    const uint8_t head = data[at++];
    const uint8_t argument = head >> 3;
    switch (head & 7) {
      case 0:
        bench.begin();
        break;
      case 1:
        bench.end();
        break;
      case 2:
        if (at + 3 > size) {
          at = size;
          break;
        }
        bench.draw(data[at], read_le16(data + at + 1));
        at += 3;
        break;
      case 3: {
        if (at + 48 > size) {
          at = size;
          break;
        }
        const size_t slot = argument % 10;
        easel::Mat3x4<float>& m = (argument & 0x10) != 0 ? bench.source.normal[slot] : bench.source.position[slot];
        std::memcpy(&m, data + at, 48);
        at += 48;
        break;
      }
      case 4:
        bench.source.currentIndex = argument;
        break;
      case 5:
        if (at + 2 > size) {
          at = size;
          break;
        }
        if (bench.inFrame) {
          extend_interpolation_draw(read_le16(data + at));
        }
        at += 2;
        break;
      case 6:
        switch (argument % 5) {
          case 0:
          case 1:
            report_producer_paced(argument % 5 == 0);
            break;
          case 2:
            mark_frame_interpolation_replay_unsafe();
            bench.copies.clear();
            break;
          case 3:
            drop_pending_frame_interpolation_uniforms();
            bench.copies.clear();
            break;
          default:
            bench.source.viewport.width += 1.0f;
            break;
        }
        break;
      default: {
        if (at + 4 > size) {
          at = size;
          break;
        }
        float value;
        std::memcpy(&value, data + at, 4);
        std::memcpy(reinterpret_cast<uint8_t*>(&bench.projection) + 4 * (argument % 16), &value, 4);
        at += 4;
        break;
      }
    }
  }
  bench.end();
  test_seams::reset_frame_interpolation();
  return 0;
}
