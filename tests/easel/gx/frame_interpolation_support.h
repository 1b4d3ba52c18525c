// A frame-interpolation bench for tests: a host arena for the uniform
// copies, a matrix and viewport record in place of the GX state, and draws
// whose uniform blocks hold the record's projection and matrices.
#pragma once

#include "easel/gx/frame_interpolation.h"
#include "easel/gx/frame_interpolation_state.h"
#include "easel/gx/frame_interpolation_test_seams.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <deque>
#include <vector>

namespace easel_test {

using easel::Mat3x4;
using easel::Mat4x4;

inline Mat3x4<float> moved(float x, float y = 0.0f, float z = 0.0f) {
  return std::bit_cast<Mat3x4<float>>(std::array<float, 12>{1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, z});
}

inline float x_of(const Mat3x4<float>& m) { return m.m[0].w; }

class InterpolationBench : public ::testing::Test {
 protected:
  static constexpr uint64_t kBlockSize = 1024;
  static constexpr uint64_t kProjection = 0;
  static constexpr uint64_t kPosition = 64;
  static constexpr uint64_t kNormal = 544;

  void SetUp() override {
    namespace seams = easel::gx::test_seams;
    seams::reset_frame_interpolation();
    arena_.assign(size_t{4} << 20, 0);
    seams::use_interpolation_uniform_arena(arena_.data(), arena_.size());
    seams::use_interpolation_transform_source(&source);
  }
  void TearDown() override { easel::gx::test_seams::reset_frame_interpolation(); }

  // Records a draw with the record's current matrices (indexed: the slots
  // of mask) and a block holding them.
  easel::gx::InterpolationSlotRanges draw(uint64_t key, bool indexed = false, uint16_t mask = 0) {
    std::vector<uint8_t>& block = blocks_.emplace_back(kBlockSize, 0);
    std::memcpy(block.data() + kProjection, &projection, sizeof(projection));
    for (size_t i = 0; i < 10; ++i) {
      std::memcpy(block.data() + kPosition + 48 * i, &source.position[i], 48);
      std::memcpy(block.data() + kNormal + 48 * i, &source.normal[i], 48);
    }
    easel::gx::InterpolatedUniformLayout layout;
    layout.data = block.data();
    layout.size = kBlockSize;
    layout.projectionOffset = kProjection;
    layout.positionOffset = kPosition;
    layout.normalOffset = kNormal;
    layout.matrixIndex = indexed ? 0 : std::min<uint32_t>(source.currentIndex, 9);
    layout.indexed = indexed ? 1 : 0;
    const easel::gx::FrameInterpolationDrawIdentity identity{{key, key * 3 + 1, 7, indexed ? 11u : 9u}};
    return easel::gx::record_interpolation_draw(identity, projection, mask, layout);
  }

  // A non-indexed draw at x.
  easel::gx::InterpolationSlotRanges draw_at(uint64_t key, float x) {
    source.currentIndex = 0;
    source.position[0] = moved(x);
    return draw(key);
  }

  // Matrix element of the copy in range.
  Mat3x4<float> position_in(const easel::gfx::Range& range, uint64_t element = 0) const {
    return read<Mat3x4<float>>(range.offset + kPosition + 48 * element);
  }
  Mat3x4<float> normal_in(const easel::gfx::Range& range, uint64_t element = 0) const {
    return read<Mat3x4<float>>(range.offset + kNormal + 48 * element);
  }
  Mat4x4<float> projection_in(const easel::gfx::Range& range) const {
    return read<Mat4x4<float>>(range.offset + kProjection);
  }

  static EaselFrameInterpolationDiagnostics diagnostics() {
    EaselFrameInterpolationDiagnostics d{};
    easel::gx::get_frame_interpolation_diagnostics(d);
    return d;
  }

  easel::gx::test_seams::InterpolationTransformSource source;
  Mat4x4<float> projection;

 private:
  template <typename T>
  T read(uint64_t offset) const {
    T value;
    std::memcpy(&value, arena_.data() + offset, sizeof(T));
    return value;
  }

  std::vector<uint8_t> arena_;
  std::deque<std::vector<uint8_t>> blocks_;
};

}  // namespace easel_test
