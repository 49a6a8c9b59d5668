/*
 * Binds the projection functions to one active alignment and its settings, so that they can be
 * called through a model object. SetupMirrorGeometry stores the geometry that IterateAimAngles
 * starts from, so it has to run first.
 */
#include "kpx/projection/chain_model_active.h"

namespace kpx::projection {

double ActiveChainModel::SetupMirrorGeometry() {
  geometry_ = projection::SetupMirrorGeometry(settings_);
  return geometry_.spacing;
}

void ActiveChainModel::CalcAimAngleList(std::span<PointRecord> points) {
  projection::CalcAimAngleList(active_, settings_, active_.vector, points.data(),
                               static_cast<int>(points.size()));
}

void ActiveChainModel::CalcFramePoints(std::span<PointRecord> points) {
  projection::CalcFramePoints(active_.rotation, active_.vector, points.data(),
                              static_cast<int>(points.size()));
}

Vec3 ActiveChainModel::ToFrame(Vec3 point) const {
  return ToProjectorFrame(active_.rotation, active_.vector, point);
}

AimResult ActiveChainModel::IterateAimAngles(double x0, double y0, double u, double v, double w,
                                             double s) {
  // A copy, so that spacing s holds for this call only and geometry_ stays unchanged.
  MirrorGeometry g = geometry_;
  g.spacing = s;
  return projection::IterateAimAngles(x0, y0, u, v, w, active_.vector, g);
}

}  // namespace kpx::projection
