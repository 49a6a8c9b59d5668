/*
 * Follows one beam through the scene to the first thing it meets, then works out how much light
 * comes back. TraceBeam passes a single best hit through the surfaces and then the targets, and
 * each candidate replaces it only if strictly nearer. ReturnedPower takes that hit with the same
 * scene, because the hit holds an index into the scene's lists. Beam directions must be unit
 * length, as ranges and incidence cosines are read straight from them.
 */
#include "kpx/headsim/world.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace kpx::headsim {
namespace {
constexpr double kReferenceRange = 100.0;
constexpr double kOnSurface = 0.02;  // a feature counts on a surface within this distance

// Solves for the distance t along the beam; false when the beam runs parallel to the plane or the
// plane is not ahead.
bool MeetsPlane(const Ray& beam, Vec3 point, Vec3 normal, double& t) {
  const double along = Dot(normal, beam.direction);
  if (std::abs(along) < 1e-12) return false;
  t = Dot(normal, point - beam.origin) / along;
  return t > 1e-9;
}

double DistanceToSegment(Vec3 p, Vec3 a, Vec3 b) {
  const Vec3 ab = b - a;
  const double len2 = Dot(ab, ab);
  // Clamping gives painted lines rounded ends; a segment of no length becomes the point a.
  const double s = len2 > 0 ? std::clamp(Dot(p - a, ab) / len2, 0.0, 1.0) : 0.0;
  return Norm(p - (a + s * ab));
}

bool InHole(const Scene& scene, Vec3 p) {
  for (const Hole& h : scene.holes)
    if (Norm(p - h.centre) < h.diameter / 2) return true;
  return false;
}

// Inside when p is on the inner side of every side; the outline's own normal
// tells which side that is, so the corners may go either way round.
bool InPatch(const Patch& patch, Vec3 p) {
  const auto& c = patch.corners;
  Vec3 outline;
  // Sums to a normal twice the outline's area long, wherever the origin lies. The side test below
  // suits convex outlines only.
  for (std::size_t i = 0; i < c.size(); ++i) outline = outline + Cross(c[i], c[(i + 1) % c.size()]);
  for (std::size_t i = 0; i < c.size(); ++i)
    if (Dot(Cross(c[(i + 1) % c.size()] - c[i], p - c[i]), outline) < 0) return false;
  return true;
}

// Paint lies over everything; a ply laid on the surface (a patch) covers the
// ply edges under it.
double SurfaceReflectivity(const Scene& scene, const Surface& s, Vec3 p) {
  const Vec3 normal = Unit(Cross(s.edgeU, s.edgeV));
  for (const PaintedLine& l : scene.lines)
    if (std::abs(Dot(l.from - p, normal)) < kOnSurface && DistanceToSegment(p, l.from, l.to) < l.width / 2)
      return l.reflectivity;
  for (const Patch& patch : scene.patches)
    if (std::abs(Dot(patch.corners[0] - p, normal)) < kOnSurface && InPatch(patch, p)) return patch.reflectivity;
  // An edge has no ends: it covers everything to the left of its direction, seen with the normal
  // towards the viewer. The first match in the list wins.
  for (const Edge& e : scene.edges)
    if (std::abs(Dot(e.point - p, normal)) < kOnSurface && Dot(Cross(e.direction, p - e.point), normal) > 0)
      return e.reflectivity;
  return s.reflectivity;
}

void TryTargets(const Scene& scene, const Ray& beam, SceneHit& best) {
  for (std::size_t i = 0; i < scene.targets.size(); ++i) {
    const Target& tg = scene.targets[i];
    double t;
    if (!MeetsPlane(beam, tg.centre, tg.normal, t) || t >= best.range) continue;
    const Vec3 p = beam.origin + t * beam.direction;
    const double r = Norm(p - tg.centre);
    if (r >= tg.diameter / 2) continue;
    // The middle of a hollow target still counts as a hit, with no reflectivity, so it hides what
    // lies behind.
    best = {SceneHit::kTarget, static_cast<int>(i), p, t, -Dot(beam.direction, tg.normal),
            r < tg.innerDiameter / 2 ? 0.0 : tg.reflectivity, false};
  }
}

void TrySurfaces(const Scene& scene, const Ray& beam, SceneHit& best) {
  for (std::size_t i = 0; i < scene.surfaces.size(); ++i) {
    const Surface& s = scene.surfaces[i];
    const Vec3 normal = Unit(Cross(s.edgeU, s.edgeV));
    double t;
    if (!MeetsPlane(beam, s.corner, normal, t) || t >= best.range) continue;
    const Vec3 p = beam.origin + t * beam.direction;
    const Vec3 rel = p - s.corner;
    // Fractions along each side, 0 to 1 inside; this relies on the two edges being perpendicular.
    const double u = Dot(rel, s.edgeU) / Dot(s.edgeU, s.edgeU);
    const double v = Dot(rel, s.edgeV) / Dot(s.edgeV, s.edgeV);
    if (u < 0 || u > 1 || v < 0 || v > 1) continue;
    if (InHole(scene, p)) {
      // The hole keeps its range, so it blocks farther surfaces while a nearer one can still
      // replace it.
      best = {SceneHit::kNothing, static_cast<int>(i), p, t, 0, 0, true};
      continue;
    }
    best = {SceneHit::kSurface, static_cast<int>(i), p, t, std::abs(Dot(beam.direction, normal)),
            SurfaceReflectivity(scene, s, p), false};
  }
}
}  // namespace

SceneHit TraceBeam(const Scene& scene, const Ray& beam) {
  SceneHit best;
  best.range = std::numeric_limits<double>::infinity();
  TrySurfaces(scene, beam, best);
  TryTargets(scene, beam, best);
  // A complete miss reports range 0 instead of infinity; a hole keeps its distance.
  if (best.kind == SceneHit::kNothing && !best.inHole) best.range = 0;
  return best;
}

double ReturnedPower(const Scene& scene, const SceneHit& hit) {
  if (hit.kind == SceneHit::kNothing || hit.range <= 0) return 0.0;
  // Inverse square law: at range 200 the factor is 0.25, at 50 it is 4.
  const double spread = (kReferenceRange / hit.range) * (kReferenceRange / hit.range);
  if (hit.kind == SceneHit::kTarget) {
    const double maxIncidence = scene.detector.retroMaxIncidenceDeg * std::numbers::pi / 180.0;
    // A beam from behind has a negative cosine, so it returns nothing for limits up to 90 degrees.
    if (hit.cosIncidence <= std::cos(maxIncidence)) return 0.0;
    return hit.reflectivity * hit.cosIncidence * spread;
  }
  const Surface& surface = scene.surfaces[static_cast<std::size_t>(hit.index)];
  // Glare: near normal incidence a shiny face sends the beam straight back,
  // as bright as a retro target whatever paint or ply lies on it.
  const double cone = surface.specularConeDeg * std::numbers::pi / 180.0;
  if (surface.specularConeDeg > 0 && hit.cosIncidence >= std::cos(cone)) return hit.cosIncidence * spread;
  return hit.reflectivity * hit.cosIncidence * spread * scene.detector.diffuseFactor;
}

}  // namespace kpx::headsim
