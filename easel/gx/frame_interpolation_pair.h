// Transform pairs of frame interpolation: how the previous and the current
// value of a position or normal matrix are compared, tested for being
// blendable and blended at a fraction t between the two frames.
//
// Rigid and scaled transforms are decomposed into rotation, per-column scale
// and translation and blended as such, the rotation on the unit quaternion
// sphere, so that a turning object keeps its size half-way; the matrices of
// skinned draws blend element by element. Whatever cannot be blended gives
// the current (real) matrix.
#pragma once

#include "easel/math.h"

#include <array>
#include <cstdint>

namespace easel::gx {

struct Quaternion {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  float w = 1.0f;
};

// A 3x3 rotation, rotation[row][column].
using Rotation3 = std::array<std::array<float, 3>, 3>;

struct PreparedAffinePair {
  Mat3x4<float> from;
  Mat3x4<float> to;
  std::array<float, 3> fromScale{};
  std::array<float, 3> toScale{};
  std::array<float, 3> fromTranslation{};
  std::array<float, 3> toTranslation{};
  Quaternion fromRotation;
  Quaternion toRotation;
  uint8_t linear = 0;     // blend element by element
  uint8_t identical = 0;  // from and to are equal byte for byte
  uint8_t valid = 0;      // the pair may be blended
};

// Squared distance (beyond this a translation jumped: 1,500 units).
inline constexpr float kTranslationLimitSquared = 2'250'000.0f;

// Sum of the squared element differences, +inf when an element is not
// finite or the sum overflows a float.
float transform_match_distance_squared(const Mat3x4<float>& a, const Mat3x4<float>& b);

// Splits m into a proper rotation, per-column scales (the first negative for
// a mirrored m) and the translation; false for a zero column, a shear, a
// determinant far from +-1 or values beyond the float range.
bool decompose_affine(const Mat3x4<float>& m, Rotation3& rotation, std::array<float, 3>& scale,
                      std::array<float, 3>& translation, Quaternion& q);

// The unit quaternion of a proper rotation (Shepperd's method; the divisor
// comes from the reciprocal-square-root estimate refined by one Newton step).
Quaternion quaternion_from_rotation(const Rotation3& r);

// Affine pairs decompose both sides; indexed (skinned) pairs blend linearly.
PreparedAffinePair prepare_affine_pair(const Mat3x4<float>& from, const Mat3x4<float>& to);
PreparedAffinePair prepare_indexed_pair(const Mat3x4<float>& from, const Mat3x4<float>& to);

// Writes the blend at t into out and returns true; writes to and returns
// false when the pair cannot be blended or the blend leaves the float range
// (an identical pair gives to and true).
bool evaluate_affine_pair(const PreparedAffinePair& pair, float t, Mat3x4<float>& out);

// Convenience forms: t is clamped to [0, 1].
bool interpolate_transform(const Mat3x4<float>& a, const Mat3x4<float>& b, float t, Mat3x4<float>& out);
bool interpolate_transform_midpoint(const Mat3x4<float>& a, const Mat3x4<float>& b, Mat3x4<float>& out);
bool interpolate_indexed_transform(const Mat3x4<float>& a, const Mat3x4<float>& b, float t, Mat3x4<float>& out);

}  // namespace easel::gx
