// The length estimate of the current point list, its mean distance from the
// projector and the record-image velocity adaptation built on them.
#include <cmath>
#include <cstdio>

#include "kpx/log/log.h"
#include "kpx/paths/path_table.h"
#include "kpx/projection/chain.h"
#include "kpx/projection/timing.h"

namespace kpx::projection {
namespace {

// Taken off the point limit when a new velocity is worked out, so each correction overshoots the
// plain proportion a little. An estimate 20 % over the limit raises the velocity by 1.2 / 0.98,
// about 1.224, instead of 1.2.
constexpr double kFitMargin = 0.98;

int ReadPointList(const PointListSource& source, ChainState& state) {
  return ReadCadPoints(paths::GetFilePath(paths::kDisplayList), true, source.coordinateMatrix,
                       state.cad);
}

}  // namespace

int EstimateDisplayPoints(const PointListSource& source, ChainEnv& env, ChainState& state) {
  env.model.SetupMirrorGeometry();
  int count = ReadPointList(source, state);
  count = DropPointsBehindProjector(count, env.model, paths::GetFilePath(paths::kDisplayList),
                                    state.cad);
  if (source.clip) {
    // The clip gets the table alone, so the count left after the drop has to be stored in it
    // first.
    state.cad.count = count;
    const ClipOutcome clip = source.clip(state.cad);
    // A clip that ran replaces the list by what it wrote: lines without normals, read with the
    // default matrix because these points were already turned on the first read. One that wrote
    // nothing leaves 0 points, and the function returns below.
    if (clip.applied)
      count = clip.written > 0
                  ? ReadCadPoints(clip.readBack, false, CoordinateMatrix{}, state.cad)
                  : 0;
  }
  if (count <= 0) return count;
  const PointCounts counts =
      TransformPoints(std::span<const CadPoint>(state.cad.records.data(), count), env, state);
  if (env.settings.galvo.adap != 0) CalcAdaptiveDelays(counts.total, env, state);
  if (counts.total < 2) return counts.total;

  // Starts with the points themselves; each segment then adds its duration in whole ticks of tau.
  // A profile of 10.5 ticks adds 10.
  int n = counts.total;
  char lastRunMark = '?';  // the estimate keeps its own
  for (int k = 0; k + 1 < counts.total; ++k) {
    const PointRecord& a = state.points[k];
    const PointRecord& b = state.points[k + 1];
    const int mode = SegmentModeOf(a.mark, a.kind, lastRunMark);
    const SegmentLimits limits = SelectSegmentLimits(mode, env.settings.galvo, state.recordImage);
    // Comes after SegmentModeOf, so hidden text points still pass through the run mark logic. They
    // stay counted in n and only add no ticks.
    if (a.kind == kKindText && !source.textDisplayOn) continue;
    const SegmentProfile p = CalcSegmentProfile({a.xAngle, a.yAngle, a.u, a.v, a.w},
                                                {b.xAngle, b.yAngle, b.u, b.v, b.w}, limits);
    if (limits.tau > 0) n += static_cast<int>(p.total / limits.tau);
  }
  return n;
}

double AverageProjectionDistance(const PointListSource& source, ChainEnv& env,
                                 ChainState& state) {
  // Reads the display list afresh and overwrites state.cad, with neither the drop nor the clip of
  // the estimate applied here.
  const int count = ReadPointList(source, state);
  if (count <= 0) return 0;
  const ProjectorVector& v = env.model.Vector();
  double sum = 0;
  for (int i = 0; i < count; ++i) {
    const CadPoint& p = state.cad.records[i];
    sum += std::sqrt((p.x - v.X) * (p.x - v.X) + (p.y - v.Y) * (p.y - v.Y) +
                     (p.z - v.Z) * (p.z - v.Z));
  }
  return sum / count;
}

RecordImageResult AdaptRecordImageVelocity(const PointListSource& source, ChainEnv& env,
                                           ChainState& state, const std::function<void()>& build) {
  const config::GalvoSettings& g = env.settings.galvo;
  state.recordImage.on = true;
  state.recordImage.velocity = g.vOptIR;
  int n = EstimateDisplayPoints(source, env, state);
  // Each pass rebuilds the whole estimate at the new velocity. With a limit of 1000, n = 1470 and
  // velocity 100 the next try is 100 * 1470 / 980 = 150. The loop ends when the list fits or
  // vMaxIR is reached.
  while (n > g.maxProjPts && state.recordImage.velocity < g.vMaxIR) {
    const double v = state.recordImage.velocity * n / (kFitMargin * g.maxProjPts);
    state.recordImage.velocity = std::min(v, g.vMaxIR);
    n = EstimateDisplayPoints(source, env, state);
  }
  RecordImageResult r;
  r.velocity = state.recordImage.velocity;
  r.estimate = n;
  r.averageDistance = AverageProjectionDistance(source, env, state);
  const char* unit = env.settings.uom != 0 ? "inches" : "mm";
  if (n <= g.maxProjPts) {
    char text[256];
    std::snprintf(text, sizeof text, kRecordImageAccepted, r.velocity, n, r.averageDistance, unit);
    log::Log(0, false, "%s ", text);  // inside the command's trace line
    r.accepted = true;
    // The build runs with state.recordImage still on and holding the velocity just accepted.
    if (build) build();
    return r;
  }
  // The list did not fit, so the loop ended at the vMaxIR ceiling, and the figures are worked out
  // for that velocity. With a pointLength of 1.5, n = 2000 and a limit of 1500, they read 3000
  // against 2250.
  const double pointLength = 2 * g.tauOn * g.vMaxIR * r.averageDistance;
  char figures[128];
  std::snprintf(figures, sizeof figures, kRecordImageFigures, static_cast<int>(n * pointLength),
                static_cast<int>(pointLength * g.maxProjPts),
                static_cast<int>(r.averageDistance), env.settings.uom);
  r.response = figures;
  if (log::Settings().outputLevel >= 2) log::Log(2, false, "%s ", kRecordImageTooLong);
  return r;
}

}  // namespace kpx::projection
