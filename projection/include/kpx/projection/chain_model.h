// What the projection chain needs from the projector model: the mirror
// geometry, the aim of a list of points and of a single fill point, the
// projector-frame coordinates and the active projector vector. The chain
// calls the model only through this interface, so the server wires the
// active alignment in and tests put a model of their own in its place.
#pragma once

#include <span>

namespace kpx::projection {

struct PointRecord;

// The 13 model parameters of the active projector vector and the result
// field of its fit (the angle error dump prints them).
struct ProjectorParameters {
  double x = 0, y = 0, z = 0;
  double omega = 0, phi = 0, kappa = 0;
  double alpha = 0, beta = 0, epsilon = 0, gamma = 0, rho = 0;
  double fy = 0, fz = 0;
  int result = 0;
};

struct FramePoint {
  double u = 0, v = 0, w = 0;
};

struct AimResult {
  double x = 0;  // X galvo angle, radians
  double y = 0;  // Y galvo angle, radians
  bool converged = false;
};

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
  // Projector-frame coordinates of one tool point.
  virtual FramePoint ToFrame(double x, double y, double z) const = 0;
  // Newton iteration from (x0, y0) for the frame point (u, v, w).
  virtual AimResult IterateAimAngles(double x0, double y0, double u, double v, double w,
                                     double s) = 0;
  virtual ProjectorParameters Parameters() const = 0;
};

}  // namespace kpx::projection
