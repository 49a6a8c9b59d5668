/*
 * Models the path from galvo steps to the beam in space, and back. A step becomes a nominal mirror
 * angle, then an actual one through the linearity table or polynomial; FrameBeamForSteps reflects
 * the laser off both mirrors in the head's own frame, and BeamForSteps moves the ray into tool
 * coordinates. StepsForPoint inverts this numerically by running the same forward model, so a
 * change to the mirror geometry carries over to aiming, though its starting guess has formulas of
 * its own.
 */
#include "kpx/headsim/optics.h"

#include <cmath>
#include <cstdio>
#include <numbers>

namespace kpx::headsim {
namespace {
constexpr double kDeg = std::numbers::pi / 180.0;
// Midway between codes 0 and 65535, which therefore map to -15 and +15 degrees; no whole step is
// exactly at 0.
constexpr double kStepCentre = 32767.5;
constexpr double kDegreesPerStep = 30.0 / 65535.0;
constexpr double kHalfRangeDeg = 15.0;
constexpr double kBeamRise = 17.0 * kDeg;     // mirror 1 sends the beam 17 deg above v
constexpr double kMirror1Rest = 45.0 * kDeg;
constexpr double kMirror2Rest = 53.5 * kDeg;
constexpr int kTableEntries = 401;
constexpr const char* kTableLineFormat = "%.9f,%.9f\n";

Mat3 RotationX(double a) {
  Mat3 r;
  r.m = {1, 0, 0, 0, std::cos(a), std::sin(a), 0, -std::sin(a), std::cos(a)};
  return r;
}
Mat3 RotationY(double a) {
  Mat3 r;
  r.m = {std::cos(a), 0, -std::sin(a), 0, 1, 0, std::sin(a), 0, std::cos(a)};
  return r;
}
Mat3 RotationZ(double a) {
  Mat3 r;
  r.m = {std::cos(a), std::sin(a), 0, -std::sin(a), std::cos(a), 0, 0, 0, 1};
  return r;
}

Vec3 Reflect(Vec3 d, Vec3 unitNormal) { return d - (2.0 * Dot(d, unitNormal)) * unitNormal; }

// Where the line o + s d meets the plane n . x = c.
Vec3 MeetPlane(Vec3 o, Vec3 d, Vec3 n, double c) { return o + ((c - Dot(n, o)) / Dot(n, d)) * d; }

double TableLookup(const std::vector<std::pair<double, double>>& table, double nominal) {
  // table: (actual, nominal), nominal ascending; linear inside, extended at the ends.
  std::size_t i = 1;
  while (i + 1 < table.size() && table[i].second < nominal) ++i;
  // The scan stops at the last pair, so angles outside the table use the end segment's slope. With
  // (-14.8, -15), (0.1, 0) and (15.2, 15), nominal 5 gives 0.1 + 5 * 15.1 / 15 = 5.133. At least
  // two pairs are needed, which ActualMirrorAngle checks.
  const auto& [a0, n0] = table[i - 1];
  const auto& [a1, n1] = table[i];
  return a0 + (nominal - n0) * (a1 - a0) / (n1 - n0);
}
}  // namespace

double NominalAngleOfStep(double step) { return (step - kStepCentre) * kDegreesPerStep; }

// A usable table takes precedence over the polynomial, whose variable is the angle as a fraction
// of 15 degrees. Coefficients {0.1, 0.2} at 7.5 degrees give an error of 0.1 + 0.2 * 0.5 = 0.2, so
// 7.7.
double ActualMirrorAngle(const Linearity& lin, double nominalDeg) {
  if (lin.table.size() >= 2) return TableLookup(lin.table, nominalDeg);
  const double t = nominalDeg / kHalfRangeDeg;
  double error = 0, power = 1;
  for (double c : lin.errorDeg) {
    error += c * power;
    power *= t;
  }
  return nominalDeg + error;
}

bool WriteLinearityTable(const Linearity& lin, const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  for (int i = 0; i < kTableEntries; ++i) {
    // 401 entries lie 0.075 degrees apart, with entry 200 at 0.
    const double nominal = -kHalfRangeDeg + i * (2 * kHalfRangeDeg / (kTableEntries - 1));
    std::fprintf(f, kTableLineFormat, ActualMirrorAngle(lin, nominal), nominal);
  }
  // Buffered text may reach the disk only on closing, so a full disk can first show here.
  return std::fclose(f) == 0;
}

Optics::Optics(const ProjectorTruth& projector, const GalvoTruth& galvo)
    : p_(projector), g_(galvo) {
  // Takes tool directions into the head's frame; BeamForSteps uses the transpose, its inverse, to
  // come back.
  rotation_ = RotationZ(p_.kappa) * RotationY(p_.phi) * RotationX(p_.omega);
}

Ray Optics::FrameBeamForSteps(double stepX, double stepY) const {
  // Optical deflection is twice the mechanical angle; the X galvo counts the other way.
  const double x = -2.0 * ActualMirrorAngle(g_.linearityX, NominalAngleOfStep(stepX)) * kDeg;
  const double y = 2.0 * ActualMirrorAngle(g_.linearityY, NominalAngleOfStep(stepY)) * kDeg;
  const double thetaX = (1 + p_.beta) * x;
  const double thetaY = (1 + p_.alpha) * y;
  const double c = std::cos(kBeamRise), s = std::sin(kBeamRise);

  const Vec3 axis1 = (-p_.mirrorSpacing) * Vec3{0, c, s};
  const Vec3 entry = axis1 + Vec3{0, p_.fy, p_.fz};
  const Vec3 d0 = Unit({1, p_.epsilon, p_.gamma});

  // thetaX is a deflection of the beam, and a mirror turns by half of what it deflects.
  const double phi1 = kMirror1Rest + thetaX / 2;
  const Vec3 n1 = Unit({-std::cos(phi1), c * std::sin(phi1) - s * p_.rho * std::cos(phi1),
                        s * std::sin(phi1) + c * p_.rho * std::cos(phi1)});
  const Vec3 h1 = MeetPlane(entry, d0, n1, p_.mirrorOffset1 + Dot(n1, axis1));
  const Vec3 d1 = Reflect(d0, n1);

  const double phi2 = kMirror2Rest + thetaY / 2;
  const Vec3 n2{0, std::cos(phi2), std::sin(phi2)};
  const Vec3 h2 = MeetPlane(h1, d1, n2, -p_.mirrorOffset2);
  return {h2, Unit(Reflect(d1, n2))};
}

Ray Optics::BeamForSteps(double stepX, double stepY) const {
  const Ray r = FrameBeamForSteps(stepX, stepY);
  const Mat3 back = Transpose(rotation_);
  return {back * r.origin + p_.position, back * r.direction};
}

std::optional<GalvoSteps> Optics::StepsForPoint(Vec3 p) const {
  // Start from the ideal two-mirror aim, then Newton on the traced beam: the
  // residual is where the beam crosses the plane through p facing the head.
  const Vec3 q = rotation_ * (p - p_.position);
  // The beam leaves towards negative z in the head's frame, so a point level with the head or
  // behind it cannot be aimed at.
  if (q.z >= 0) return std::nullopt;
  const double y0 = -std::atan(q.y / q.z);
  const double x0 = std::atan(std::cos(y0) * q.x / (std::cos(y0) * p_.mirrorSpacing - q.z));
  // Undoes the factor 2 and the sign of X from FrameBeamForSteps but leaves out the linearity
  // errors, which the iteration then removes.
  GalvoSteps s{kStepCentre + (-x0 / 2 / kDeg) / kDegreesPerStep, kStepCentre + (y0 / 2 / kDeg) / kDegreesPerStep};

  const Vec3 facing = Unit(p_.position - p);
  // The helper axis changes when facing is close to z, where the cross product would shrink
  // towards zero and give no usable direction.
  const Vec3 e1 = Unit(Cross(facing, std::abs(facing.z) < 0.9 ? Vec3{0, 0, 1} : Vec3{1, 0, 0}));
  const Vec3 e2 = Cross(facing, e1);
  auto residual = [&](double sx, double sy, double& r1, double& r2) {
    const Ray b = BeamForSteps(sx, sy);
    const double along = Dot(facing, b.direction);
    if (std::abs(along) < 1e-9) return false;
    const Vec3 hit = b.origin + (Dot(facing, p - b.origin) / along) * b.direction;
    r1 = Dot(hit - p, e1);
    r2 = Dot(hit - p, e2);
    return true;
  };
  constexpr double h = 0.5;
  for (int iter = 0; iter < 30; ++iter) {
    double r1, r2, a1, a2, b1, b2;
    if (!residual(s.x, s.y, r1, r2) || !residual(s.x + h, s.y, a1, a2) || !residual(s.x, s.y + h, b1, b2))
      return std::nullopt;
    // Slopes of the residual per step, from trial beams half a step away on each axis.
    const double j11 = (a1 - r1) / h, j21 = (a2 - r2) / h, j12 = (b1 - r1) / h, j22 = (b2 - r2) / h;
    const double det = j11 * j22 - j12 * j21;
    if (std::abs(det) < 1e-15) return std::nullopt;
    // Cramer's rule for the move that brings the linearised residual to zero.
    const double dx = (-r1 * j22 + r2 * j12) / det;
    const double dy = (-j11 * r2 + j21 * r1) / det;
    s.x += dx;
    s.y += dy;
    // The result is fractional and is not limited to 0..65535, so a point outside the scan range
    // can still return steps.
    if (std::abs(dx) < 1e-7 && std::abs(dy) < 1e-7) return s;
  }
  return std::nullopt;
}

}  // namespace kpx::headsim
