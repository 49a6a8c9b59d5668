// The head's truth as JSON, for tests and users comparing what the server
// measured with what is there (headsim/PROTOCOL.md, "The truth").
#include <algorithm>
#include <cmath>
#include <numbers>

#include <nlohmann/json.hpp>

#include "kpx/headsim/simulated_head.h"

namespace kpx::headsim {
namespace {
using json = nlohmann::ordered_json;

// The steps a 16-bit DAC can be set to.
constexpr double kLowestStep = 0;
constexpr double kHighestStep = 65535;
// Feature outlines are told as points this far apart along them, inches: fine
// enough that a polyline through them stays on a straight side to well under
// a step, and on a hole's rim (64 points) to a fraction of one.
constexpr double kOutlineSpacing = 0.5;
constexpr int kRimPoints = 64;
// A feature counts on a surface within this distance of its plane, as in the
// world the beam meets.
constexpr double kOnSurface = 0.02;

json Triple(Vec3 v) { return json::array({v.x, v.y, v.z}); }

json Pose(const ProjectorTruth& p) {
  return {{"position", Triple(p.position)},
          {"omega", p.omega},
          {"phi", p.phi},
          {"kappa", p.kappa},
          {"alpha", p.alpha},
          {"beta", p.beta},
          {"epsilon", p.epsilon},
          {"gamma", p.gamma},
          {"rho", p.rho},
          {"fy", p.fy},
          {"fz", p.fz},
          {"mirror_spacing", p.mirrorSpacing},
          {"mirror_offset_1", p.mirrorOffset1},
          {"mirror_offset_2", p.mirrorOffset2}};
}

bool WithinField(const GalvoSteps& s) {
  return s.x >= kLowestStep && s.x <= kHighestStep && s.y >= kLowestStep && s.y <= kHighestStep;
}

Vec3 SurfaceNormal(const Surface& s) { return Unit(Cross(s.edgeU, s.edgeV)); }

// Points from a to b, kOutlineSpacing apart from a, and b itself.
std::vector<Vec3> Along(Vec3 a, Vec3 b) {
  const double length = Norm(b - a);
  std::vector<Vec3> points;
  for (int i = 0; i * kOutlineSpacing < length - 1e-9; ++i) points.push_back(a + (i * kOutlineSpacing / length) * (b - a));
  points.push_back(b);
  return points;
}

// The part of the line p + t d that the surface holds, as the world decides
// what is on a surface (its u and v within 0 to 1); false when none.
bool ClipToSurface(const Surface& s, Vec3 p, Vec3 d, Vec3& from, Vec3& to) {
  double lo = -1e300, hi = 1e300;
  for (const Vec3& edge : {s.edgeU, s.edgeV}) {
    const double len2 = Dot(edge, edge);
    const double at = Dot(p - s.corner, edge) / len2, rate = Dot(d, edge) / len2;
    if (std::abs(rate) < 1e-15) {
      if (at < 0 || at > 1) return false;
      continue;
    }
    const double t0 = -at / rate, t1 = (1 - at) / rate;
    lo = std::max(lo, std::min(t0, t1));
    hi = std::min(hi, std::max(t0, t1));
  }
  if (!(hi > lo)) return false;
  from = p + lo * d;
  to = p + hi * d;
  return true;
}

// The features of the scene with their outlines in galvo steps.
class FeatureTruth {
 public:
  explicit FeatureTruth(const SimulatedHead& head) : head_(head), scene_(head.GetScene()) {}

  json StepsJson(Vec3 toolPoint) const {
    const std::optional<GalvoSteps> steps = head_.StepsForPoint(toolPoint);
    return steps && WithinField(*steps) ? json::array({steps->x, steps->y}) : json();
  }

  json StepsJson(const std::vector<Vec3>& toolPoints) const {
    json out = json::array();
    for (const Vec3& p : toolPoints) out.push_back(StepsJson(p));
    return out;
  }

  // The rim lies where the hole's sphere of drilling meets the surface nearest
  // its centre: a circle about the centre's foot on that surface, in order
  // counter-clockwise seen from the side the surface normal points to, from
  // the surface's u.
  json HolesTruth() const {
    json holes = json::array();
    for (std::size_t i = 0; i < scene_.holes.size(); ++i) {
      const Hole& h = scene_.holes[i];
      const Surface* on = nullptr;
      double height = 0;
      for (const Surface& s : scene_.surfaces) {
        const double d = Dot(h.centre - s.corner, SurfaceNormal(s));
        if (!on || std::abs(d) < std::abs(height)) on = &s, height = d;
      }
      std::vector<Vec3> rim;
      if (on && std::abs(height) < h.diameter / 2) {
        const Vec3 n = SurfaceNormal(*on);
        const Vec3 u = Unit(on->edgeU - Dot(on->edgeU, n) * n), w = Cross(n, u);
        const Vec3 foot = h.centre - height * n;
        const double r = std::sqrt(h.diameter * h.diameter / 4 - height * height);
        for (int k = 0; k < kRimPoints; ++k) {
          const double a = 2 * std::numbers::pi * k / kRimPoints;
          rim.push_back(foot + (r * std::cos(a)) * u + (r * std::sin(a)) * w);
        }
      }
      holes.push_back({{"index", i},
                       {"centre", Triple(h.centre)},
                       {"diameter", h.diameter},
                       {"steps", StepsJson(h.centre)},
                       {"outline_steps", StepsJson(rim)}});
    }
    return holes;
  }

  // An edge is a line on every surface whose plane holds its point, cut to that
  // surface; the points run along the direction, surface after surface.
  json EdgesTruth() const {
    json edges = json::array();
    for (std::size_t i = 0; i < scene_.edges.size(); ++i) {
      const Edge& e = scene_.edges[i];
      std::vector<Vec3> points;
      for (const Surface& s : scene_.surfaces) {
        const Vec3 n = SurfaceNormal(s);
        const double height = Dot(e.point - s.corner, n);
        const Vec3 along = e.direction - Dot(e.direction, n) * n;
        Vec3 from, to;
        if (std::abs(height) >= kOnSurface || Norm(along) < 1e-12 ||
            !ClipToSurface(s, e.point - height * n, Unit(along), from, to))
          continue;
        const std::vector<Vec3> part = Along(from, to);
        points.insert(points.end(), part.begin(), part.end());
      }
      edges.push_back({{"index", i},
                       {"point", Triple(e.point)},
                       {"direction", Triple(e.direction)},
                       {"reflectivity", e.reflectivity},
                       {"steps", StepsJson(points)}});
    }
    return edges;
  }

  json LinesTruth() const {
    json lines = json::array();
    for (std::size_t i = 0; i < scene_.lines.size(); ++i) {
      const PaintedLine& l = scene_.lines[i];
      lines.push_back({{"index", i},
                       {"from", Triple(l.from)},
                       {"to", Triple(l.to)},
                       {"width", l.width},
                       {"reflectivity", l.reflectivity},
                       {"from_steps", StepsJson(l.from)},
                       {"to_steps", StepsJson(l.to)},
                       {"steps", StepsJson(Along(l.from, l.to))}});
    }
    return lines;
  }

  // Side k runs from corner k to the next, so its first and last points are
  // the steps of those corners.
  json PatchesTruth() const {
    json patches = json::array();
    for (std::size_t i = 0; i < scene_.patches.size(); ++i) {
      const Patch& p = scene_.patches[i];
      json corners = json::array(), sides = json::array();
      for (std::size_t k = 0; k < p.corners.size(); ++k) {
        corners.push_back(Triple(p.corners[k]));
        sides.push_back(StepsJson(Along(p.corners[k], p.corners[(k + 1) % p.corners.size()])));
      }
      patches.push_back({{"index", i},
                         {"corners", corners},
                         {"reflectivity", p.reflectivity},
                         {"corner_steps", StepsJson(std::vector<Vec3>(p.corners.begin(), p.corners.end()))},
                         {"edge_steps", sides}});
    }
    return patches;
  }

 private:
  const SimulatedHead& head_;
  const Scene& scene_;
};
}  // namespace

std::string SimulatedHead::TruthJson() const {
  // The scene and the optics are fixed for the head's life (faults aside,
  // which the truth leaves out), so only the lens position needs the lock.
  json targets = json::array();
  for (std::size_t i = 0; i < scene_.targets.size(); ++i) {
    const Target& t = scene_.targets[i];
    const std::optional<GalvoSteps> steps = TargetCentreSteps(i);
    targets.push_back({{"index", i},
                       {"name", t.name},
                       {"centre", Triple(t.centre)},
                       {"diameter", t.diameter},
                       {"inner_diameter", t.innerDiameter},
                       {"solid", t.innerDiameter == 0},
                       {"steps", steps && WithinField(*steps) ? json::array({steps->x, steps->y}) : json()}});
  }
  const FeatureTruth features(*this);
  const json truth{{"pose", Pose(scene_.projector)},
                   {"galvo",
                    {{"lag_samples", scene_.galvo.lagSamples},
                     {"sample_period_us", scene_.detector.samplePeriodUs}}},
                   {"targets", targets},
                   {"holes", features.HolesTruth()},
                   {"edges", features.EdgesTruth()},
                   {"lines", features.LinesTruth()},
                   {"patches", features.PatchesTruth()},
                   {"focus",
                    {{"travel_steps", scene_.focus.travelSteps},
                     {"best_position", scene_.focus.bestPosition},
                     {"position", FocusPosition()}}}};
  return truth.dump();
}

}  // namespace kpx::headsim
