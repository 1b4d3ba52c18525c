/*
 * Compares two 3x4 transforms, decides whether they can be blended, and blends them. Each
 * interpolate function first prepares a pair, which carries both matrices, the blend method and a
 * verdict, and then evaluates it at a fraction. The checks and decompositions happen in the
 * preparation, so one pair can be evaluated at several fractions without repeating them. A refused
 * pair keeps valid at 0, and evaluation then hands back the second matrix with false, so out is
 * written on every path. No state is kept between calls.
 */
#include "easel/gx/frame_interpolation_pair.h"

#include <xmmintrin.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace easel::gx {
namespace {

using Elements = std::array<float, 12>;

constexpr float kLargest = std::numeric_limits<float>::max();
constexpr float kMinimumScale = 1e-5f;
constexpr float kOrthogonalityTolerance = 0.05f;
constexpr float kDeterminantTolerance = 0.1f;
// The cosine of 45 degrees: quaternions this close are at most 90 degrees
// of rotation apart.
constexpr float kRotationLimit = 0.70710677f;
constexpr float kMinimumQuaternionLength = 1e-5f;

// The twelve floats lie row by row, so element (row, column) is row * 4 + column. The code below
// relies on this layout for columns and translations.
Elements elements(const Mat3x4<float>& m) { return std::bit_cast<Elements>(m); }
Mat3x4<float> matrix(const Elements& e) { return std::bit_cast<Mat3x4<float>>(e); }

// A magnitude within the float range: neither infinite nor NaN.
bool in_range(float v) { return std::fabs(v) <= kLargest; }

// 0.5 / sqrt(s) from the hardware estimate and one Newton step.
float half_reciprocal_sqrt(float s) {
  // The estimate needs s > 0: zero would give infinity here and NaN in the next step.
  // quaternion_from_rotation picks its branch so that s is about 1 or more.
  const float e = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(s)));
  // For s = 4 an estimate of 0.4999 becomes 0.5 * 0.4999 * (3 - 4 * 0.2499) = 0.49999997, and the
  // function returns about 0.25.
  const float refined = 0.5f * e * (3.0f - s * e * e);
  return 0.5f * refined;
}

// Works in double because the square of a float above roughly 1.8e19 no longer fits in a float.
double translation_distance_squared(const std::array<float, 3>& a, const std::array<float, 3>& b) {
  double sum = 0.0;
  for (size_t i = 0; i < 3; ++i) {
    const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
    sum += d * d;
  }
  return sum;
}

std::array<float, 3> translation_of(const Elements& e) { return {e[3], e[7], e[11]}; }

bool all_finite(const Elements& e) {
  for (float v : e) {
    if (!std::isfinite(v)) {
      return false;
    }
  }
  return true;
}

PreparedAffinePair empty_pair(const Mat3x4<float>& from, const Mat3x4<float>& to) {
  PreparedAffinePair pair;
  pair.from = from;
  pair.to = to;
  return pair;
}

// Compares bits, not values: equal NaN patterns match, while 0.0 and -0.0 differ and such a pair
// merely takes the ordinary blending path.
bool same_bytes(const Mat3x4<float>& a, const Mat3x4<float>& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

}  // namespace

float transform_match_distance_squared(const Mat3x4<float>& a, const Mat3x4<float>& b) {
  const Elements x = elements(a);
  const Elements y = elements(b);
  if (!all_finite(x) || !all_finite(y)) {
    return std::numeric_limits<float>::infinity();
  }
  double sum = 0.0;
  for (size_t i = 0; i < 12; ++i) {
    const double d = static_cast<double>(x[i]) - static_cast<double>(y[i]);
    sum += d * d;
  }
  // The limit is tested before the cast, since converting a double beyond the float range is
  // undefined.
  if (!std::isfinite(sum) || sum > static_cast<double>(kLargest)) {
    return std::numeric_limits<float>::infinity();
  }
  return static_cast<float>(sum);
}

// Divides each column by its length to get scale and rotation, then tests that what remains is
// nearly orthonormal. The outputs are filled along the way, so after false they may hold partial
// results.
bool decompose_affine(const Mat3x4<float>& m, Rotation3& rotation, std::array<float, 3>& scale,
                      std::array<float, 3>& translation, Quaternion& q) {
  const Elements e = elements(m);
  translation = translation_of(e);
  for (float v : translation) {
    if (!in_range(v)) {
      return false;
    }
  }
  for (size_t j = 0; j < 3; ++j) {
    const float c0 = e[j];
    const float c1 = e[4 + j];
    const float c2 = e[8 + j];
    // The squares are summed in float, so a very long column overflows to infinity and is refused
    // by the next test. That test also keeps the divisions below away from zero.
    const float s = std::sqrt(c0 * c0 + c1 * c1 + c2 * c2);
    if (!std::isfinite(s) || s < kMinimumScale) {
      return false;
    }
    scale[j] = s;
    rotation[0][j] = c0 / s;
    rotation[1][j] = c1 / s;
    rotation[2][j] = c2 / s;
  }
  const auto column_dot = [&rotation](size_t a, size_t b) {
    return rotation[0][a] * rotation[0][b] + rotation[1][a] * rotation[1][b] + rotation[2][a] * rotation[2][b];
  };
  if (std::fabs(column_dot(0, 1)) > kOrthogonalityTolerance || std::fabs(column_dot(0, 2)) > kOrthogonalityTolerance ||
      std::fabs(column_dot(1, 2)) > kOrthogonalityTolerance) {
    return false;
  }
  const Rotation3& r = rotation;
  const float det = r[0][0] * (r[1][1] * r[2][2] - r[1][2] * r[2][1]) -
                    r[0][1] * (r[1][0] * r[2][2] - r[1][2] * r[2][0]) +
                    r[0][2] * (r[1][0] * r[2][1] - r[1][1] * r[2][0]);
  if (!in_range(det) || std::fabs(std::fabs(det) - 1.0f) > kDeterminantTolerance) {
    return false;
  }
  // For a diagonal of (-2, 1, 1) the lengths are (2, 1, 1) and the determinant is -1. Negating the
  // first column and its scale gives the identity rotation with scale (-2, 1, 1), and the product
  // is unchanged.
  if (det < 0.0f) {
    // A mirrored transform keeps a proper rotation; the mirror goes into
    // the first scale.
    scale[0] = -scale[0];
    for (size_t row = 0; row < 3; ++row) {
      rotation[row][0] = -rotation[row][0];
    }
  }
  q = quaternion_from_rotation(rotation);
  return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

Quaternion quaternion_from_rotation(const Rotation3& r) {
  Quaternion q;
  const float trace = r[0][0] + r[1][1] + r[2][2];
  // The branches compute the component that is safely away from zero from a square root, and the
  // other three from it. A positive trace means s > 1, so w is above 0.5.
  if (trace > 0.0f) {
    const float s = trace + 1.0f;
    const float e = half_reciprocal_sqrt(s);
    q.w = 0.5f * std::sqrt(s);
    q.x = (r[2][1] - r[1][2]) * e;
    q.y = (r[0][2] - r[2][0]) * e;
    q.z = (r[1][0] - r[0][1]) * e;
  } else if (r[0][0] > r[1][1] && r[0][0] > r[2][2]) {
    // For a half turn about x the diagonal is (1, -1, -1): the trace is -1, s is 1 + 1 + 2 = 4, x
    // becomes 1 and the rest 0.
    const float s = r[0][0] + 1.0f - (r[1][1] + r[2][2]);
    const float e = half_reciprocal_sqrt(s);
    q.x = 0.5f * std::sqrt(s);
    q.w = (r[2][1] - r[1][2]) * e;
    q.y = (r[1][0] + r[0][1]) * e;
    q.z = (r[2][0] + r[0][2]) * e;
  } else if (r[1][1] > r[2][2]) {
    const float s = r[1][1] + 1.0f - (r[0][0] + r[2][2]);
    const float e = half_reciprocal_sqrt(s);
    q.y = 0.5f * std::sqrt(s);
    q.w = (r[0][2] - r[2][0]) * e;
    q.x = (r[1][0] + r[0][1]) * e;
    q.z = (r[2][1] + r[1][2]) * e;
  } else {
    const float s = r[2][2] + 1.0f - (r[0][0] + r[1][1]);
    const float e = half_reciprocal_sqrt(s);
    q.z = 0.5f * std::sqrt(s);
    q.w = (r[1][0] - r[0][1]) * e;
    q.x = (r[0][2] + r[2][0]) * e;
    q.y = (r[1][2] + r[2][1]) * e;
  }
  return q;
}

PreparedAffinePair prepare_affine_pair(const Mat3x4<float>& from, const Mat3x4<float>& to) {
  PreparedAffinePair pair = empty_pair(from, to);
  if (same_bytes(from, to)) {
    pair.identical = 1;
    pair.valid = 1;
    return pair;
  }
  Rotation3 rotation{};
  // The matrix form of the rotation is scratch space shared by both calls; only the quaternions
  // are kept. When from fails, to is not decomposed at all.
  if (!decompose_affine(from, rotation, pair.fromScale, pair.fromTranslation, pair.fromRotation) ||
      !decompose_affine(to, rotation, pair.toScale, pair.toTranslation, pair.toRotation)) {
    return pair;
  }
  const double jump = translation_distance_squared(pair.fromTranslation, pair.toTranslation);
  // Written as a negated comparison so that a NaN would be refused too. A move of (900, 1200, 0)
  // gives exactly 2,250,000 and still passes.
  if (!(jump <= static_cast<double>(kTranslationLimitSquared))) {
    return pair;
  }
  const Quaternion& a = pair.fromRotation;
  // A reference, so the sign flip below is stored in the pair and evaluate_affine_pair blends the
  // flipped quaternion.
  Quaternion& b = pair.toRotation;
  float d = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
  if (d < 0.0f) {
    // q and -q are the same rotation: blend the short way.
    b = Quaternion{-b.x, -b.y, -b.z, -b.w};
    d = -d;
  }
  // The dot product is the cosine of half the angle between the rotations: 60 degrees apart gives
  // 0.866 and passes, 120 degrees gives 0.5 and is refused.
  if (!std::isfinite(d) || d < kRotationLimit) {
    return pair;
  }
  pair.valid = 1;
  return pair;
}

PreparedAffinePair prepare_indexed_pair(const Mat3x4<float>& from, const Mat3x4<float>& to) {
  PreparedAffinePair pair = empty_pair(from, to);
  // Set before any return, so a refused pair is marked linear as well. The scale, translation and
  // rotation fields keep their defaults, because the linear blend reads only from and to.
  pair.linear = 1;
  if (same_bytes(from, to)) {
    pair.identical = 1;
    pair.valid = 1;
    return pair;
  }
  const Elements a = elements(from);
  const Elements b = elements(to);
  for (size_t i = 0; i < 12; ++i) {
    if (!in_range(a[i]) || !in_range(b[i])) {
      return pair;
    }
  }
  const double jump = translation_distance_squared(translation_of(a), translation_of(b));
  pair.valid = jump <= static_cast<double>(kTranslationLimitSquared) ? 1 : 0;
  return pair;
}

bool evaluate_affine_pair(const PreparedAffinePair& pair, float t, Mat3x4<float>& out) {
  // This test comes first because an identical pair was never decomposed or checked for finite
  // values; its matrix is passed through as it is.
  if (pair.valid != 1 || pair.identical == 1) {
    out = pair.to;
    return pair.valid == 1;
  }
  Elements result{};
  if (pair.linear == 1) {
    const Elements a = elements(pair.from);
    const Elements b = elements(pair.to);
    for (size_t i = 0; i < 12; ++i) {
      result[i] = a[i] + (b[i] - a[i]) * t;
    }
  } else {
    const Quaternion& a = pair.fromRotation;
    const Quaternion& b = pair.toRotation;
    const float u = 1.0f - t;
    float x = u * a.x + t * b.x;
    float y = u * a.y + t * b.y;
    float z = u * a.z + t * b.z;
    float w = u * a.w + t * b.w;
    const float n = std::sqrt(x * x + y * y + z * z + w * w);
    // Pairs accepted above stay far from this limit: at the 90 degree limit the half-way blend
    // still has a length of about 0.92.
    if (!std::isfinite(n) || n < kMinimumQuaternionLength) {
      out = pair.to;
      return false;
    }
    x /= n;
    y /= n;
    z /= n;
    w /= n;
    std::array<float, 3> scale{};
    std::array<float, 3> translation{};
    for (size_t i = 0; i < 3; ++i) {
      scale[i] = pair.fromScale[i] + (pair.toScale[i] - pair.fromScale[i]) * t;
      translation[i] = pair.fromTranslation[i] + (pair.toTranslation[i] - pair.fromTranslation[i]) * t;
    }
    const float r[3][3] = {
        {1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y - z * w), 2.0f * (x * z + y * w)},
        {2.0f * (x * y + z * w), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z - x * w)},
        {2.0f * (x * z - y * w), 2.0f * (y * z + x * w), 1.0f - 2.0f * (x * x + y * y)},
    };
    for (size_t row = 0; row < 3; ++row) {
      for (size_t column = 0; column < 3; ++column) {
        // Scaling by column undoes the division in decompose_affine, and a negative first scale
        // brings the mirror back.
        result[row * 4 + column] = r[row][column] * scale[column];
      }
      result[row * 4 + 3] = translation[row];
    }
  }
  // Two far-apart finite elements can blend past the float range; the real
  // value is shown rather than an infinite one.
  if (!all_finite(result)) {
    out = pair.to;
    return false;
  }
  out = matrix(result);
  return true;
}

namespace {

// NaN gives the current frame's value.
float clamp_fraction(float t) {
  // NaN fails both comparisons and falls through to 1, which selects the second matrix's end of
  // the blend.
  if (t < 0.0f) {
    return 0.0f;
  }
  return t <= 1.0f ? t : 1.0f;
}

}  // namespace

bool interpolate_transform(const Mat3x4<float>& a, const Mat3x4<float>& b, float t, Mat3x4<float>& out) {
  return evaluate_affine_pair(prepare_affine_pair(a, b), clamp_fraction(t), out);
}

bool interpolate_transform_midpoint(const Mat3x4<float>& a, const Mat3x4<float>& b, Mat3x4<float>& out) {
  return evaluate_affine_pair(prepare_affine_pair(a, b), 0.5f, out);
}

bool interpolate_indexed_transform(const Mat3x4<float>& a, const Mat3x4<float>& b, float t, Mat3x4<float>& out) {
  return evaluate_affine_pair(prepare_indexed_pair(a, b), clamp_fraction(t), out);
}

}  // namespace easel::gx
