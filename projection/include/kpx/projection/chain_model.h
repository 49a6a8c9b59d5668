// What the projection chain needs from the projector model: the mirror
// geometry, the aim of a list of points and of a single fill point, the
// projector-frame coordinates and the active projector vector. The chain
// calls the model only through this interface, so the server wires the
// active alignment in and tests put a model of their own in its place.
#pragma once

#include <span>

#include "kpx/projection/aim.h"
#include "kpx/projection/point_record.h"
#include "kpx/projection/projector_vector.h"

namespace kpx::projection {

class ChainModel {
 public:
  virtual ~ChainModel() = default;

  // Sets the mirror geometry from the settings; returns the mirror spacing S.
  virtual double SetupMirrorGeometry() = 0;
  // The mirror spacing set by the last SetupMirrorGeometry.
  virtual double MirrorSpacing() const = 0;
  // X and Y angle of every record, start angles where the iteration fails.
  virtual void CalcAimAngleList(std::span<PointRecord> points) = 0;
  // u, v, w of every record.
  virtual void CalcFramePoints(std::span<PointRecord> points) = 0;
  // Projector-frame coordinates (u, v, w) of one tool point.
  virtual Vec3 ToFrame(Vec3 point) const = 0;
  // Newton iteration from (x0, y0) for the frame point (u, v, w).
  virtual AimResult IterateAimAngles(double x0, double y0, double u, double v, double w,
                                     double s) = 0;
  // The active projector vector.
  virtual const ProjectorVector& Vector() const = 0;
};

}  // namespace kpx::projection
