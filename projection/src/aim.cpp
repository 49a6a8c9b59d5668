/*
 * Turns points into mirror angle pairs for a projector: a point is moved into the projector frame,
 * closed-form start angles are taken there, and a Newton iteration refines them. The single-point
 * functions build a model on each call and hand over to the inline code in aim_model.h. The list
 * function builds the model once and runs the same arithmetic over several points side by side,
 * writing the angles back into the records. Frame coordinates are stored by a separate pass, which
 * the list aim neither needs nor performs.
 */
#include "kpx/projection/aim.h"

#include "aim_list.h"
#include "aim_model.h"

namespace kpx::projection {

AnglePair StartAngles(Vec3 uvw, const ProjectorVector& vector, double spacing) {
  MirrorGeometry g;
  // Spacing is the one geometry value to set, since the start formula reads no mirror offsets.
  g.spacing = spacing;
  return detail::Start(detail::AimModel(vector, g), uvw.x, uvw.y, uvw.z);
}

AnglePair CalcStartAngles(const RotationMatrix& m, const ProjectorVector& vector, double spacing,
                          Vec3 point) {
  return StartAngles(ToProjectorFrame(m, vector, point), vector, spacing);
}

AimResiduals CalcAimResiduals(double x, double y, double u, double v, double w,
                              const ProjectorVector& vector, const MirrorGeometry& geometry) {
  return detail::Residuals(detail::AimModel(vector, geometry), x, y, u, v, w);
}

// Returns the last angles reached even without convergence, unlike CalcAimAngles, which then falls
// back to the start angles. Meeting the tolerance only on the last allowed correction still counts
// as not converged.
AimResult IterateAimAngles(double x, double y, double u, double v, double w,
                           const ProjectorVector& vector, const MirrorGeometry& geometry) {
  return detail::Iterate(detail::AimModel(vector, geometry), x, y, u, v, w);
}

AimResult CalcAimAngles(const RotationMatrix& m, const ProjectorVector& vector, Vec3 point,
                        const MirrorGeometry& geometry) {
  const Vec3 f = ToProjectorFrame(m, vector, point);
  return detail::Aim(detail::AimModel(vector, geometry), f.x, f.y, f.z);
}

namespace detail {
namespace {

// Aims points kLanes at a time, the rest one by one.
template <int kLanes>
[[gnu::always_inline]] inline int AimPoints(const AimModel& model, const RotationMatrix& m,
                                            Vec3 origin, PointRecord* points, int count) {
  int failed = 0;
  int i = 0;
  // With 10 points and 4 lanes this loop handles 0 to 7 and leaves 8 and 9 to the loop below.
  for (; i + kLanes <= count; i += kLanes) {
    Vec3 frame[kLanes];
    for (int lane = 0; lane < kLanes; ++lane) {
      const PointRecord& p = points[i + lane];
      frame[lane] = m * (Vec3{p.x, p.y, p.z} - origin);
    }
    AimResult r[kLanes];
    AimLanes<kLanes>(model, frame, r);
    for (int lane = 0; lane < kLanes; ++lane) {
      // Angles are written for failed points too: they hold the start angles, and only the
      // returned count tells of the failure.
      points[i + lane].xAngle = r[lane].x;
      points[i + lane].yAngle = r[lane].y;
      failed += r[lane].converged ? 0 : 1;
    }
  }
  for (; i < count; ++i) {
    PointRecord& p = points[i];
    const Vec3 f = m * (Vec3{p.x, p.y, p.z} - origin);
    const AimResult r = Aim(model, f.x, f.y, f.z);
    p.xAngle = r.x;
    p.yAngle = r.y;
    failed += r.converged ? 0 : 1;
  }
  return failed;
}

}  // namespace

// Four points per 256-bit register where the processor has them. No fused
// multiply-add is enabled, so every lane computes what the one-point aim
// computes, to the bit.
__attribute__((target("avx2"))) int AimPointsAvx2(const AimModel& model, const RotationMatrix& m,
                                                  Vec3 origin, PointRecord* points, int count) {
  // The template is force-inlined, so its body is compiled with this function's AVX2 target.
  return AimPoints<4>(model, m, origin, points, count);
}

int AimPointsBaseline(const AimModel& model, const RotationMatrix& m, Vec3 origin,
                      PointRecord* points, int count) {
  return AimPoints<2>(model, m, origin, points, count);
}

bool HasAvx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}

}  // namespace detail

int CalcAimAngleList(const ActiveAlignment& active, const ModelSettings& settings,
                     const ProjectorVector& vector, PointRecord* points, int count) {
  const detail::AimModel model(vector, SetupMirrorGeometry(settings));
  const Vec3 origin{vector.X, vector.Y, vector.Z};
  // The processor check has to come first, because AVX2 instructions fault where they are not
  // supported.
  return detail::HasAvx2() ? detail::AimPointsAvx2(model, active.rotation, origin, points, count)
                           : detail::AimPointsBaseline(model, active.rotation, origin, points,
                                                       count);
}

// Fills u, v and w only; the position and angles of each record stay as they were.
void CalcFramePoints(const RotationMatrix& m, const ProjectorVector& vector, PointRecord* points,
                     int count) {
  for (int i = 0; i < count; ++i) {
    PointRecord& p = points[i];
    const Vec3 f = ToProjectorFrame(m, vector, {p.x, p.y, p.z});
    p.u = f.x;
    p.v = f.y;
    p.w = f.z;
  }
}

}  // namespace kpx::projection
