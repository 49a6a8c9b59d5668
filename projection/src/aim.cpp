#include "kpx/projection/aim.h"

#include "aim_model.h"

namespace kpx::projection {

AnglePair StartAngles(Vec3 uvw, const ProjectorVector& vector, double spacing) {
  MirrorGeometry g;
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

AimResult IterateAimAngles(double x, double y, double u, double v, double w,
                           const ProjectorVector& vector, const MirrorGeometry& geometry) {
  return detail::Iterate(detail::AimModel(vector, geometry), x, y, u, v, w);
}

AimResult CalcAimAngles(const RotationMatrix& m, const ProjectorVector& vector, Vec3 point,
                        const MirrorGeometry& geometry) {
  const Vec3 f = ToProjectorFrame(m, vector, point);
  return detail::Aim(detail::AimModel(vector, geometry), f.x, f.y, f.z);
}

int CalcAimAngleList(const ActiveAlignment& active, const ModelSettings& settings,
                     const ProjectorVector& vector, PointRecord* points, int count) {
  const detail::AimModel model(vector, SetupMirrorGeometry(settings));
  const RotationMatrix m = active.rotation;
  const Vec3 origin{vector.X, vector.Y, vector.Z};
  int failed = 0;
  int i = 0;
  for (; i + 1 < count; i += 2) {
    PointRecord& p0 = points[i];
    PointRecord& p1 = points[i + 1];
    const Vec3 f0 = m * (Vec3{p0.x, p0.y, p0.z} - origin);
    const Vec3 f1 = m * (Vec3{p1.x, p1.y, p1.z} - origin);
    const double u[2] = {f0.x, f1.x}, v[2] = {f0.y, f1.y}, w[2] = {f0.z, f1.z};
    AimResult r[2];
    detail::Aim2(model, u, v, w, r);
    p0.xAngle = r[0].x;
    p0.yAngle = r[0].y;
    p1.xAngle = r[1].x;
    p1.yAngle = r[1].y;
    failed += (r[0].converged ? 0 : 1) + (r[1].converged ? 0 : 1);
  }
  for (; i < count; ++i) {
    PointRecord& p = points[i];
    const Vec3 f = m * (Vec3{p.x, p.y, p.z} - origin);
    const AimResult r = detail::Aim(model, f.x, f.y, f.z);
    p.xAngle = r.x;
    p.yAngle = r.y;
    failed += r.converged ? 0 : 1;
  }
  return failed;
}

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
