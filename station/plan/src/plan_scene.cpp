/*
 * Chooses the plane a scene is seen in and works out the transform from that plane to pixels,
 * without drawing. ScenePlane fits a plane to the points, ToolBox measures the scene in it, and
 * FitView turns that box into a scale and origin, so the three must run in that order. ZoomAbout
 * and PanBy derive new transforms from old ones, and the arrow and cursor lookups use the same
 * plane and transform as the drawing. The functions share no state: results depend on the
 * arguments alone.
 */
#include "kpx/station/plan_scene.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kpx::station {
namespace {

using Vec = PlanPoint;

Vec Plus(Vec a, Vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec Minus(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec Times(double s, Vec a) { return {s * a.x, s * a.y, s * a.z}; }
double Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec Cross(Vec a, Vec b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Norm(Vec a) { return std::sqrt(Dot(a, a)); }
// Divides by the length, so a must not be the zero vector.
Vec Unit(Vec a) { return Times(1.0 / Norm(a), a); }

using Matrix = std::array<std::array<double, 3>, 3>;

// Eigenvalues (diagonal of a on return) and eigenvectors (columns of v) of
// a symmetric 3 x 3 matrix, by Jacobi rotations: a handful of sweeps reach
// the rounding of doubles for a matrix this small.
void SymmetricEigen(Matrix& a, Matrix& v) {
  v = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  for (int sweep = 0; sweep < 50; ++sweep) {
    const double off = a[0][1] * a[0][1] + a[0][2] * a[0][2] + a[1][2] * a[1][2];
    // The threshold is absolute; the sweep count ends the loop when rounding keeps the sum above
    // it.
    if (off < 1e-30) return;
    for (int p = 0; p < 2; ++p)
      for (int q = p + 1; q < 3; ++q) {
        // Skipping a zero entry avoids dividing by zero in theta.
        if (a[p][q] == 0.0) continue;
        const double theta = (a[q][q] - a[p][p]) / (2.0 * a[p][q]);
        // The smaller root keeps each rotation within 45 degrees. With 2 on the diagonal and 1 off
        // it, theta is 0 and t is 1, and the diagonal becomes 1 and 3.
        const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
        for (int k = 0; k < 3; ++k) {  // a = J^T a J, columns then rows
          const double akp = a[k][p], akq = a[k][q];
          a[k][p] = c * akp - s * akq;
          a[k][q] = s * akp + c * akq;
        }
        for (int k = 0; k < 3; ++k) {
          const double apk = a[p][k], aqk = a[q][k];
          a[p][k] = c * apk - s * aqk;
          a[q][k] = s * apk + c * aqk;
        }
        for (int k = 0; k < 3; ++k) {
          const double vkp = v[k][p], vkq = v[k][q];
          v[k][p] = c * vkp - s * vkq;
          v[k][q] = s * vkp + c * vkq;
        }
      }
  }
}

constexpr std::array<Vec, 3> kAxes{Vec{1, 0, 0}, Vec{0, 1, 0}, Vec{0, 0, 1}};

// The tool axis the normal lies within kAxisSnapDegrees of, or the normal.
Vec SnappedNormal(Vec n) {
  // The cosine test needs n of unit length. A normal pointing against an axis also snaps to the
  // positive axis; FacingPlane gives the same view for either sign.
  const double limit = std::cos(kAxisSnapDegrees * M_PI / 180.0);
  for (const Vec& axis : kAxes)
    if (std::fabs(Dot(n, axis)) >= limit) return axis;
  return n;
}

// Right along the tool's X where the plane holds some of it (its Y
// otherwise); up as seen from the side that shows up along the tool's Y or,
// for a plane more upright than that, along its Z.
ViewPlane FacingPlane(Vec normal, Vec origin) {
  Vec right = Minus(kAxes[0], Times(Dot(kAxes[0], normal), normal));
  // What is left of X is shorter than 0.5 when the normal lies within 30 degrees of X. Y then
  // keeps at least 0.86 of its length, so Unit never divides by nearly nothing.
  if (Norm(right) < 0.5) right = Minus(kAxes[1], Times(Dot(kAxes[1], normal), normal));
  right = Unit(right);
  Vec up = Unit(Cross(normal, right));
  // For a wall with normal Y, right is X and Y cross X is -Z, so up is flipped to Z.
  const bool flip = std::fabs(up.y) >= std::fabs(up.z) ? up.y < 0 : up.z < 0;
  if (flip) up = Times(-1, up);
  return {right, up, origin};
}

// False when the points do not span a plane (fewer than three, or all on
// one line); plane then keeps what it held but for its origin.
bool FitPlane(const std::vector<PlanPoint>& points, ViewPlane& plane) {
  if (points.empty()) return false;
  Vec centroid;
  for (const Vec& p : points) centroid = Plus(centroid, p);
  centroid = Times(1.0 / static_cast<double>(points.size()), centroid);
  // Set before the checks below, so even a single point moves the plane to itself.
  plane.origin = centroid;
  if (points.size() < 3) return false;
  Matrix scatter{};
  for (const Vec& p : points) {
    const Vec d = Minus(p, centroid);
    const double c[3] = {d.x, d.y, d.z};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) scatter[i][j] += c[i] * c[j];
  }
  Matrix vectors;
  SymmetricEigen(scatter, vectors);
  std::array<int, 3> order{0, 1, 2};
  std::sort(order.begin(), order.end(), [&](int a, int b) { return scatter[a][a] < scatter[b][b]; });
  // Each eigenvalue is the sum of squared distances along its direction, so 1e-9 rejects a set
  // narrower than about 1/30000 of its length. The smallest one's direction is the normal.
  const double largest = scatter[order[2]][order[2]];
  // A line (or a point) has no second direction: no plane to face.
  if (largest <= 0 || scatter[order[1]][order[1]] <= 1e-9 * largest) return false;
  const int n = order[0];
  const Vec normal = Unit({vectors[0][n], vectors[1][n], vectors[2][n]});
  plane = FacingPlane(SnappedNormal(normal), centroid);
  return true;
}

}  // namespace

const char* TargetStateText(TargetState state) {
  switch (state) {
    case TargetState::NotScanned: return "not scanned";
    case TargetState::Found: return "found";
    case TargetState::NotFound: return "not found";
    case TargetState::LeftOut: return "left out";
  }
  // Reached only by a value that is none of the states above.
  return "?";
}

double DiscrepancyLength(const PlanTarget& target) { return Norm(target.discrepancy); }

// Compares the full length in space, a discrepancy equal to the tolerance included; the arrow
// shows only the part along the plane.
bool WithinTolerance(const PlanTarget& target, double tolerance) {
  return DiscrepancyLength(target) <= tolerance;
}

// Measured from the tool's zero, not from the plane's origin, so moving the origin alone leaves u
// and v unchanged.
PlanePoint ViewPlane::At(const PlanPoint& p) const { return {Dot(p, right), Dot(p, up)}; }

PlanPoint ViewPlane::Normal() const { return Cross(right, up); }

// When the points span no plane, the result keeps its default directions and passes through their
// centroid.
ViewPlane PanelPlane(const std::vector<PlanPoint>& points) {
  ViewPlane plane;
  FitPlane(points, plane);
  return plane;
}

ViewPlane ScenePlane(const PlanScene& scene) {
  std::vector<PlanPoint> points;
  for (const PlanTarget& t : scene.targets) points.push_back(t.nominal);
  ViewPlane plane;
  // Targets that span no plane leave the choice to the outlines. With no outlines either, the
  // second fit changes nothing and the plane stays at the targets' centroid.
  if (FitPlane(points, plane)) return plane;
  points.clear();
  for (const PlanPly& ply : scene.plies)
    for (const PlanPolyline& line : ply.outlines) points.insert(points.end(), line.begin(), line.end());
  FitPlane(points, plane);
  return plane;
}

PlanPoint ToolPointAt(const ViewPlane& plane, PlanePoint p) {
  // u and v say nothing of the depth, so it is taken from the origin: on a flat plane at z 0.8, u
  // 10 and v 20 give (10, 20, 0.8).
  const Vec n = plane.Normal();
  return Plus(Plus(Times(p.u, plane.right), Times(p.v, plane.up)), Times(Dot(plane.origin, n), n));
}

void PlaneBox::Add(PlanePoint p) {
  // The first point sets all four limits; otherwise the box would also stretch to its initial
  // values.
  if (empty) {
    minU = maxU = p.u;
    minV = maxV = p.v;
    empty = false;
    return;
  }
  minU = std::min(minU, p.u), maxU = std::max(maxU, p.u);
  minV = std::min(minV, p.v), maxV = std::max(maxV, p.v);
}

// Drawn strokes and fields of view are left out, so they never change what the view is fitted to.
PlaneBox ToolBox(const PlanScene& scene, const ViewPlane& plane) {
  PlaneBox box;
  for (const PlanPly& ply : scene.plies) {
    for (const PlanPolyline& line : ply.outlines)
      for (const PlanPoint& p : line) box.Add(plane.At(p));
    for (const PlanPolyline& line : ply.labels)
      for (const PlanPoint& p : line) box.Add(plane.At(p));
  }
  for (const PlanTarget& t : scene.targets) box.Add(plane.At(t.nominal));
  return box;
}

ViewTransform FitView(const PlaneBox& box, double width, double height, double margin) {
  ViewTransform view;
  if (box.empty) {
    view.originX = width / 2, view.originY = height / 2;
    return view;
  }
  const double spanU = box.maxU - box.minU, spanV = box.maxV - box.minV;
  const double roomX = std::max(1.0, width - 2 * margin), roomY = std::max(1.0, height - 2 * margin);
  // Used when the box is a single point and no span sets a scale.
  double scale = 10;
  if (spanU > 0 && spanV > 0) scale = std::min(roomX / spanU, roomY / spanV);
  else if (spanU > 0) scale = roomX / spanU;
  else if (spanV > 0) scale = roomY / spanV;
  view.scale = std::clamp(scale, kMinScale, kMaxScale);
  const double centreU = (box.minU + box.maxU) / 2, centreV = (box.minV + box.maxV) / 2;
  // Puts the box's centre in the middle. For u 10..90 and v 8..52 in 800 x 600 without margin, the
  // scale is 10 and the origin (-100, 600), so u 10 falls on pixel 0.
  view.originX = width / 2 - view.scale * centreU;
  view.originY = height / 2 + view.scale * centreV;
  return view;
}

ViewTransform ZoomAbout(const ViewTransform& view, PixelPoint anchor, double factor) {
  const PlanePoint held = view.ToPlane(anchor);
  ViewTransform zoomed;
  zoomed.scale = std::clamp(view.scale * factor, kMinScale, kMaxScale);
  // Uses the clamped scale, so the point under the anchor stays there even at a zoom limit.
  zoomed.originX = anchor.x - zoomed.scale * held.u;
  zoomed.originY = anchor.y + zoomed.scale * held.v;
  return zoomed;
}

ViewTransform PanBy(const ViewTransform& view, double dx, double dy) {
  ViewTransform moved = view;
  moved.originX += dx;
  moved.originY += dy;
  return moved;
}

// A wheel notch is 120: one forward gives 1.25 and one back 0.8, which cancel.
double WheelZoomFactor(int angleDelta) { return std::pow(1.25, angleDelta / 120.0); }

// Pixels per inch of discrepancy, whatever the zoom: one equal to the tolerance is drawn
// kToleranceRadiusPixels long, one twice as large twice that.
double ArrowScale(double tolerance) {
  return kToleranceRadiusPixels / (tolerance > 0 ? tolerance : kDefaultArrowTolerance);
}

Arrow DiscrepancyArrow(const PlanTarget& target, const ViewPlane& plane, const ViewTransform& view,
                       double tolerance) {
  const PixelPoint tail = view.ToPixel(plane.At(target.nominal));
  const PlanePoint d = plane.Along(target.discrepancy);
  const double s = ArrowScale(tolerance);
  // v is subtracted because pixels count downwards.
  return {tail, {tail.x + s * d.u, tail.y - s * d.v}};
}

int TargetNear(const PlanScene& scene, const ViewPlane& plane, const ViewTransform& view,
               PixelPoint at, double radius) {
  int nearest = -1;
  // Squared distances are compared, and a target exactly at the radius still counts; -1 means none
  // is that near.
  double best = radius * radius;
  for (size_t i = 0; i < scene.targets.size(); ++i) {
    const PixelPoint p = view.ToPixel(plane.At(scene.targets[i].nominal));
    const double d = (p.x - at.x) * (p.x - at.x) + (p.y - at.y) * (p.y - at.y);
    if (d <= best) best = d, nearest = static_cast<int>(i);
  }
  return nearest;
}

}  // namespace kpx::station
