// What the beam meets in the scene, and how much light comes back from it.
#pragma once

#include "kpx/headsim/geometry.h"
#include "kpx/headsim/scene.h"

namespace kpx::headsim {

struct SceneHit {
  enum Kind { kNothing, kTarget, kSurface } kind = kNothing;
  int index = -1;             // target or surface index
  Vec3 point;                 // tool coordinates
  double range = 0;           // from the beam origin
  double cosIncidence = 0;    // between the reversed beam and the face normal
  double reflectivity = 0;    // of the spot hit (targets: retro-reflective)
  bool inHole = false;        // the beam passed through a hole in the surface
};

// The first thing the ray meets (targets before the surface they sit on when
// nearer). A beam through a hole or past every surface meets nothing.
SceneHit TraceBeam(const Scene& scene, const Ray& beam);

// Returned optical power (relative units: a retro target face-on at 100 in is 1).
double ReturnedPower(const Scene& scene, const SceneHit& hit);

}  // namespace kpx::headsim
