// The projector vector: the 13 model parameters that place and describe the
// projector head (position, orientation, optical constants), followed by the
// results of the fit that produced them; and its rotation matrix.
#pragma once

#include <cstdint>
#include <string>

namespace kpx::projection {

struct Vec3 {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
};

inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(double s, Vec3 a) { return {s * a.x, s * a.y, s * a.z}; }
inline double Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

struct ProjectorVector {
  // Model parameters, in the order files and reports list them.
  double X = 0.0;        // projector position in tool coordinates (length unit)
  double Y = 0.0;
  double Z = 0.0;
  double omega = 0.0;    // rotation about X (rad)
  double phi = 0.0;      // rotation about Y (rad)
  double kappa = 0.0;    // rotation about Z (rad)
  double alpha = 0.0;    // fractional scale error of the Y galvo
  double beta = 0.0;     // fractional scale error of the X galvo
  double epsilon = 0.0;  // tilt of the incoming beam toward +v
  double gamma = 0.0;    // tilt of the incoming beam toward +w
  double rho = 0.0;      // tilt of the X mirror's normal about the beam axis
  double fy = 0.0;       // offset of the incoming beam along v (length unit)
  double fz = 0.0;       // offset of the incoming beam along w (length unit)
  // Fit results, written by the alignments; the model never reads them.
  double rms = 0.0;
  double angularRms = 0.0;
  double ind = 0.0;
  int32_t result = 0;
  int32_t iterations = 0;
  int32_t setting = 0;
  int32_t status = 0;
  std::string note;  // 16 characters at most in the record's files
  std::string id;
  std::string dts;
};

inline constexpr int kModelParameterCount = 13;

// Parameter i (0 = X ... 12 = fz) of the model, for fits that loop over them.
double& ModelParameter(ProjectorVector& v, int i);
double ModelParameter(const ProjectorVector& v, int i);

// Rotation matrix M, row-major: projector-frame coordinates are
// (u, v, w) = M (p - (X, Y, Z)).
struct RotationMatrix {
  double m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
};

inline Vec3 operator*(const RotationMatrix& r, Vec3 p) {
  const auto& m = r.m;
  return {m[0][0] * p.x + m[0][1] * p.y + m[0][2] * p.z,
          m[1][0] * p.x + m[1][1] * p.y + m[1][2] * p.z,
          m[2][0] * p.x + m[2][1] * p.y + m[2][2] * p.z};
}

// M^T p: back from the projector frame to tool axes.
inline Vec3 MultiplyTransposed(const RotationMatrix& r, Vec3 p) {
  const auto& m = r.m;
  return {m[0][0] * p.x + m[1][0] * p.y + m[2][0] * p.z,
          m[0][1] * p.x + m[1][1] * p.y + m[2][1] * p.z,
          m[0][2] * p.x + m[1][2] * p.y + m[2][2] * p.z};
}

// M = R_kappa R_phi R_omega of the vector's omega, phi, kappa.
RotationMatrix CalcRotationMatrix(const ProjectorVector& v);

// The projector-frame coordinates (u, v, w) of tool point p.
inline Vec3 ToProjectorFrame(const RotationMatrix& m, const ProjectorVector& v, Vec3 p) {
  return m * (p - Vec3{v.X, v.Y, v.Z});
}

}  // namespace kpx::projection
