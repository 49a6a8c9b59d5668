// Aiming: the galvo angle pair that makes the beam pass through a point.
//
// The closed-form start angles solve the ideal two-mirror geometry; a Newton
// iteration on the aim residuals F1, F2 then takes the small model
// parameters (beam tilts and offsets, mirror tilt and offsets) into account.
// These run for every projected point and every fill point, so they use
// closed-form derivatives, a fixed 2x2 solve and no allocation.
#pragma once

#include "kpx/projection/point_record.h"
#include "kpx/projection/projector_model.h"

namespace kpx::projection {

struct AnglePair {
  double x = 0.0;  // X galvo (first mirror), optical, rad
  double y = 0.0;  // Y galvo (second mirror)
};

struct AimResult {
  double x = 0.0;
  double y = 0.0;
  bool converged = false;
  int corrections = 0;  // Newton corrections made (1 ... 15)
};

// The residuals F1, F2 of an angle pair for a projector-frame point and
// their exact partial derivatives with respect to the commanded angles.
struct AimResiduals {
  double dF1dY = 0.0;
  double dF1dX = 0.0;
  double dF2dY = 0.0;
  double dF2dX = 0.0;
  double f1 = 0.0;
  double f2 = 0.0;
};

inline constexpr double kAimTolerance = 0.00001;  // rad, per correction
inline constexpr int kMaxAimCorrections = 15;

// Start angles of the projector-frame point (u, v, w).
AnglePair StartAngles(Vec3 uvw, const ProjectorVector& vector, double spacing);

// Start angles of a tool point (already turned by T).
AnglePair CalcStartAngles(const RotationMatrix& m, const ProjectorVector& vector, double spacing,
                          Vec3 point);

AimResiduals CalcAimResiduals(double x, double y, double u, double v, double w,
                              const ProjectorVector& vector, const MirrorGeometry& geometry);

// Newton iteration from (x, y). Converged when a correction of at most
// kAimTolerance on both angles came before the 15th correction; the angles
// returned are the last iterate either way.
AimResult IterateAimAngles(double x, double y, double u, double v, double w,
                           const ProjectorVector& vector, const MirrorGeometry& geometry);

// One tool point: start angles, then the iteration; when that does not
// converge the start angles are returned with converged = false.
AimResult CalcAimAngles(const RotationMatrix& m, const ProjectorVector& vector, Vec3 point,
                        const MirrorGeometry& geometry);

// Aims count point records with vector and the active rotation matrix,
// writing xAngle and yAngle (start angles where the iteration fails).
// Returns how many points did not converge.
int CalcAimAngleList(const ActiveAlignment& active, const ModelSettings& settings,
                     const ProjectorVector& vector, PointRecord* points, int count);

// Writes u, v, w of each point record.
void CalcFramePoints(const RotationMatrix& m, const ProjectorVector& vector, PointRecord* points,
                     int count);

}  // namespace kpx::projection
