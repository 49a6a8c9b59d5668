/*
 * Turns a projector's pose into the closed outline its field cuts on the tool plane.
 * ParseSystemOrientation reads the pose from text, a position line and then three rows of the
 * matrix. FieldOfView walks the square of extreme galvo angles, carries each exit ray into the
 * tool frame through that pose, and intersects it with the plane given by the view's origin and
 * normal. No state is kept between calls; text that cannot be read gives nullopt, and a field with
 * fewer than three hits gives an empty outline.
 */
#include <cmath>
#include <cstdlib>
#include <string>

#include "kpx/config/linearity.h"
#include "kpx/projection/projector_model.h"
#include "kpx/station/plan_builders.h"

namespace kpx::station {
namespace {

using projection::Vec3;

// Three finite numbers and nothing else, commas or blanks between them.
bool ThreeNumbers(std::string line, double out[3]) {
  for (char& c : line)
    if (c == ',') c = ' ';
  const char* at = line.c_str();
  for (int i = 0; i < 3; ++i) {
    char* end = nullptr;
    out[i] = std::strtod(at, &end);
    // strtod leaves end at at when it finds no number, and it accepts "inf" and "nan", which
    // isfinite turns away.
    if (end == at || !std::isfinite(out[i])) return false;
    at = end;
  }
  while (*at == ' ' || *at == '\t' || *at == '\r') ++at;
  return *at == '\0';
}

// Rotation alone: the caller adds the position for a point and leaves it out for a direction.
Vec3 Turned(const ProjectorPose& pose, Vec3 d) {
  const auto& g = pose.g;
  return {g[0][0] * d.x + g[0][1] * d.y + g[0][2] * d.z,
          g[1][0] * d.x + g[1][1] * d.y + g[1][2] * d.z,
          g[2][0] * d.x + g[2][1] * d.y + g[2][2] * d.z};
}

Vec3 V(const PlanPoint& p) { return {p.x, p.y, p.z}; }

// The galvo angle pair at step i of the square's edge walked round once
// (four sides of kFieldSidePoints steps each).
void EdgeAngles(int i, double& x, double& y) {
  const double a = config::kMaxOpticalAngle;
  // f runs from -a to one step short of a, so a corner belongs to the side it starts and is not
  // doubled: step 0 is (-a, -a), step kFieldSidePoints is (a, -a).
  const double f = -a + 2 * a * (i % kFieldSidePoints) / kFieldSidePoints;
  switch (i / kFieldSidePoints) {
    case 0: x = f, y = -a; break;
    case 1: x = a, y = f; break;
    case 2: x = -f, y = a; break;
    default: x = -a, y = -f; break;
  }
}

}  // namespace

std::optional<ProjectorPose> ParseSystemOrientation(const std::vector<std::string>& lines) {
  if (lines.size() < 4) return std::nullopt;
  ProjectorPose pose;
  double position[3];
  if (!ThreeNumbers(lines[0], position)) return std::nullopt;
  pose.position = {position[0], position[1], position[2]};
  for (int row = 0; row < 3; ++row)
    if (!ThreeNumbers(lines[static_cast<size_t>(row) + 1], pose.g[row])) return std::nullopt;
  return pose;
}

PlanPolyline FieldOfView(const ProjectorPose& pose, const ViewPlane& plane) {
  const projection::MirrorGeometry geometry =
      projection::SetupMirrorGeometry(projection::ModelSettings{});
  const projection::ProjectorVector nominal;  // optics only: alpha ... fz at 0
  const Vec3 normal = V(plane.Normal()), onPlane = V(plane.origin), at = V(pose.position);
  PlanPolyline outline;
  for (int i = 0; i < 4 * kFieldSidePoints; ++i) {
    double x = 0, y = 0;
    EdgeAngles(i, x, y);
    const projection::Ray ray = projection::ExitRay(x, y, nominal, geometry);
    const Vec3 origin = at + Turned(pose, ray.origin);
    const Vec3 direction = Turned(pose, ray.direction);
    const double facing = projection::Dot(direction, normal);
    // A ray along the plane has no hit, and the division below would blow up.
    if (std::fabs(facing) < 1e-9) continue;
    const double distance = projection::Dot(onPlane - origin, normal) / facing;
    // The plane lies behind the mirror on this ray; the outline joins the neighbouring hits
    // straight across the gap.
    if (distance <= 0) continue;
    const Vec3 p = origin + distance * direction;
    outline.push_back({p.x, p.y, p.z});
  }
  if (outline.size() < 3) return {};
  outline.push_back(outline.front());
  return outline;
}

}  // namespace kpx::station
