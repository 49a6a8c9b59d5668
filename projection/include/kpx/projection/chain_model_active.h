// The chain's view of the real projector model: the active alignment, the
// mirror geometry of the settings' system type and unit, and the aim of
// aim.h. The server builds one over its alignment and settings.
#pragma once

#include "kpx/projection/chain_model.h"
#include "kpx/projection/projector_model.h"

namespace kpx::projection {

class ActiveChainModel : public ChainModel {
 public:
  ActiveChainModel(const ActiveAlignment& active, const ModelSettings& settings)
      : active_(active), settings_(settings) {}

  double SetupMirrorGeometry() override;
  double MirrorSpacing() const override { return geometry_.spacing; }
  void CalcAimAngleList(std::span<PointRecord> points) override;
  void CalcFramePoints(std::span<PointRecord> points) override;
  Vec3 ToFrame(Vec3 point) const override;
  AimResult IterateAimAngles(double x0, double y0, double u, double v, double w,
                             double s) override;
  const ProjectorVector& Vector() const override { return active_.vector; }

 private:
  const ActiveAlignment& active_;
  const ModelSettings& settings_;
  MirrorGeometry geometry_;
};

}  // namespace kpx::projection
