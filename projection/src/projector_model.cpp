/*
 * Traces a beam over two mirrors to get the ray that leaves the projector, and finds the galvo
 * steps that aim at a given point. The forward path goes from steps to angles, through the mirrors
 * in projector coordinates, then by the alignment into world coordinates. The reverse path turns
 * the world point first and leaves the angles to CalcAimAngleList.
 */
#include "kpx/projection/projector_model.h"

#include <algorithm>
#include <cmath>

#include "aim_model.h"

namespace kpx::projection {
namespace {

constexpr double kMillimetresPerInch = 25.4;

}  // namespace

// The table is in inches; uom 0 converts it to millimetres, so a spacing of 0.203 becomes 5.1562.
MirrorGeometry SetupMirrorGeometry(config::SystemType systemType, int uom) {
  MirrorGeometry g;
  switch (systemType) {
    case config::SystemType::KPX2:
      g = {0.203, 0.02, 0.02};
      break;
    case config::SystemType::KPX4:
    case config::SystemType::KPX5:
      g = {0.365, 0.0256, 0.0256};
      break;
    default:
      g = {0.73, 0.0452756, 0.0452756};
      break;
  }
  if (uom == 0) {
    g.spacing *= kMillimetresPerInch;
    g.offset1 *= kMillimetresPerInch;
    g.offset2 *= kMillimetresPerInch;
  }
  return g;
}

Ray ExitRay(double xAngle, double yAngle, const ProjectorVector& vector,
            const MirrorGeometry& geometry) {
  using namespace detail;
  // beta scales the x angle and alpha the y angle, crosswise to their order.
  const double tx = (1.0 + vector.beta) * xAngle;
  const double ty = (1.0 + vector.alpha) * yAngle;
  // A mirror turns by half the angle its beam turns.
  const double phi1 = kAngle45 + tx / 2.0;
  const double phi2 = kAngle53_5 + ty / 2.0;
  const double c1 = std::cos(phi1), s1 = std::sin(phi1);
  // The mirror 1 normal is used as the model states it, not normalised.
  const Vec3 n1{-c1, kCos17 * s1 - kSin17 * vector.rho * c1, kSin17 * s1 + kCos17 * vector.rho * c1};
  const Vec3 n2{0.0, std::cos(phi2), std::sin(phi2)};

  const Vec3 d0{1.0, vector.epsilon, vector.gamma};
  // Reflection at mirror 1. With all angles and model parameters zero, d1 is (0, cos 17, sin 17),
  // straight from o1 to the origin, and d2 is (0, 0, -1).
  const Vec3 d1 = d0 - 2.0 * Dot(d0, n1) * n1;
  const Vec3 d2 = d1 - 2.0 * Dot(d1, n2) * n2;

  const double S = geometry.spacing;
  const Vec3 o1{0.0, -S * kCos17, -S * kSin17};
  const Vec3 b0 = o1 + Vec3{0.0, vector.fy, vector.fz};
  // Solves for the point where the beam meets mirror 1, whose plane lies offset1 along n1 from o1;
  // t below does the same for mirror 2, set back by offset2 from the origin.
  const double s = (geometry.offset1 - Dot(n1, b0 - o1)) / Dot(n1, d0);
  const Vec3 h1 = b0 + s * d0;
  const double t = (-geometry.offset2 - Dot(n2, h1)) / Dot(n2, d1);
  const Vec3 h2 = h1 + t * d1;

  // d2 is not of unit length when epsilon, gamma or rho is set, so it is scaled here.
  return {h2, (1.0 / std::sqrt(Dot(d2, d2))) * d2};
}

Ray CalcGalvoRay(const ActiveAlignment& active, const ModelSettings& settings,
                 const config::LinearityTables& tables, uint16_t stepX, uint16_t stepY) {
  const MirrorGeometry g = SetupMirrorGeometry(settings);
  const config::GalvoAngles a = config::GalvoStepsToAngles(tables, stepX, stepY);
  return ExitRay(a.x, a.y, active.vector, g);
}

Ray CalcWorldRay(ActiveAlignment& active, const ModelSettings& settings,
                 const config::LinearityTables& tables, uint16_t stepX, uint16_t stepY) {
  ReadCoordinateMatrix(active.coordinates);
  const Ray local = CalcGalvoRay(active, settings, tables, stepX, stepY);
  const ProjectorVector& v = active.vector;
  // Only the origin takes the shift by X, Y, Z; a direction is just turned.
  const Vec3 origin = MultiplyTransposed(active.rotation, local.origin) + Vec3{v.X, v.Y, v.Z};
  const Vec3 direction = MultiplyTransposed(active.rotation, local.direction);
  return {active.coordinates.TurnBack(origin), active.coordinates.TurnBack(direction)};
}

config::GalvoSteps WorldPointToGalvoSteps(const ActiveAlignment& active,
                                          const ModelSettings& settings,
                                          const config::LinearityTables& tables, Vec3 point) {
  // Uses the coordinates as they stand; unlike CalcWorldRay, it does not call ReadCoordinateMatrix
  // first.
  const Vec3 turned = active.coordinates.Turn(point);
  PointRecord record;
  record.x = turned.x;
  record.y = turned.y;
  record.z = turned.z;
  CalcAimAngleList(active, settings, active.vector, &record, 1);
  return config::AnglesToGalvoSteps(tables, record.xAngle, record.yAngle);
}

// A galvo axis may run against its world axis, so the two corners are sorted per axis; the maxima
// come first in the result.
GalvoBox WorldBoxToGalvoBox(const ActiveAlignment& active, const ModelSettings& settings,
                            const config::LinearityTables& tables, Vec3 a, Vec3 b) {
  const config::GalvoSteps sa = WorldPointToGalvoSteps(active, settings, tables, a);
  const config::GalvoSteps sb = WorldPointToGalvoSteps(active, settings, tables, b);
  return {std::max(sa.x, sb.x), std::max(sa.y, sb.y), std::min(sa.x, sb.x),
          std::min(sa.y, sb.y)};
}

}  // namespace kpx::projection
