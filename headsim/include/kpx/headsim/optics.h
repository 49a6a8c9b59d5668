// The head's own optics: galvo steps to true mirror angles (with the head's
// linearity error), the laser traced by exact reflection off the two mirrors,
// and the inverse (which steps send the beam through a given tool point),
// solved numerically on the same trace. Nothing here shares code with the
// server's projector model: the head is the truth that model is fitted to.
#pragma once

#include <optional>

#include "kpx/headsim/geometry.h"
#include "kpx/headsim/scene.h"

namespace kpx::headsim {

// Nominal mechanical angle (degrees) -> actual mechanical angle (degrees).
double ActualMirrorAngle(const Linearity& lin, double nominalDeg);
// Galvo step (real-valued) -> nominal mechanical angle in degrees.
double NominalAngleOfStep(double step);

// Writes a 401-line linearity table in the galvox.dat format ("actual,
// nominal" in degrees, nominal from -15 to 15) describing lin; false when the
// file cannot be written.
bool WriteLinearityTable(const Linearity& lin, const std::string& path);

struct GalvoSteps {
  double x = 0, y = 0;
};

class Optics {
 public:
  Optics(const ProjectorTruth& projector, const GalvoTruth& galvo);

  // The beam leaving the head for the mirrors at these (real-valued) steps,
  // in tool coordinates.
  Ray BeamForSteps(double stepX, double stepY) const;
  // Projector-frame beam (before the turn into tool coordinates).
  Ray FrameBeamForSteps(double stepX, double stepY) const;
  // Steps whose beam passes through p; empty when p cannot be reached.
  std::optional<GalvoSteps> StepsForPoint(Vec3 p) const;

  const Mat3& Rotation() const { return rotation_; }

 private:
  ProjectorTruth p_;
  GalvoTruth g_;
  Mat3 rotation_;  // tool -> projector frame
};

}  // namespace kpx::headsim
