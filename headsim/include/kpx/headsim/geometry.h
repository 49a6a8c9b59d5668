// Small vector and matrix types for the head's optics, in double precision.
#pragma once

#include <array>
#include <cmath>

namespace kpx::headsim {

struct Vec3 {
  double x = 0, y = 0, z = 0;
};

inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(double s, Vec3 a) { return {s * a.x, s * a.y, s * a.z}; }
inline double Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// Right-handed and order-sensitive: X cross Y gives Z, and swapping the arguments flips the sign.
inline Vec3 Cross(Vec3 a, Vec3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double Norm(Vec3 a) { return std::sqrt(Dot(a, a)); }
// The vector must have non-zero length; a zero vector divides by zero and comes back as NaN
// components.
inline Vec3 Unit(Vec3 a) { return (1.0 / Norm(a)) * a; }

// Row-major 3x3 matrix.
struct Mat3 {
  // Starts as the identity, so a default Mat3 leaves a vector unchanged.
  std::array<double, 9> m{1, 0, 0, 0, 1, 0, 0, 0, 1};
  // Row r, column c sits at r * 3 + c, so (1, 2) is m[5]; indices are not range-checked.
  double operator()(int r, int c) const { return m[r * 3 + c]; }
  double& operator()(int r, int c) { return m[r * 3 + c]; }
};

// With column vectors, (a * b) * v applies b first, then a.
inline Mat3 operator*(const Mat3& a, const Mat3& b) {
  Mat3 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0;
      for (int k = 0; k < 3; ++k) s += a(i, k) * b(k, j);
      r(i, j) = s;
    }
  return r;
}
inline Vec3 operator*(const Mat3& a, Vec3 v) {
  return {a(0, 0) * v.x + a(0, 1) * v.y + a(0, 2) * v.z, a(1, 0) * v.x + a(1, 1) * v.y + a(1, 2) * v.z,
          a(2, 0) * v.x + a(2, 1) * v.y + a(2, 2) * v.z};
}
// For a pure rotation the transpose is also the inverse, so it turns vectors back.
inline Mat3 Transpose(const Mat3& a) {
  Mat3 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r(i, j) = a(j, i);
  return r;
}

// Nothing here normalises direction; whoever fills the ray must, or distances along it are scaled.
struct Ray {
  Vec3 origin;
  Vec3 direction;  // unit
};

}  // namespace kpx::headsim
