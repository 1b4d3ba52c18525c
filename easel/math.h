// Vector and matrix records of the renderer. Plain aggregates of their
// components, zero by default; matrices are stored row by row, as the GX
// registers and the shaders' uniform blocks hold them.
#pragma once

namespace easel {

template <typename T>
struct Vec2 {
  T x{};
  T y{};
  bool operator==(const Vec2&) const = default;
};

template <typename T>
struct Vec3 {
  T x{};
  T y{};
  T z{};
  bool operator==(const Vec3&) const = default;
};

template <typename T>
struct Vec4 {
  T x{};
  T y{};
  T z{};
  T w{};
  bool operator==(const Vec4&) const = default;
};

// Three rows of four: an affine 3x4 transform (GX position, texture and
// post matrices).
template <typename T>
struct Mat3x4 {
  Vec4<T> m[3]{};
  bool operator==(const Mat3x4&) const = default;
};

// Four rows of four (the projection).
template <typename T>
struct Mat4x4 {
  Vec4<T> m[4]{};
  bool operator==(const Mat4x4&) const = default;
};

static_assert(sizeof(Vec4<float>) == 16);
static_assert(sizeof(Mat3x4<float>) == 48);
static_assert(sizeof(Mat4x4<float>) == 64);

}  // namespace easel
