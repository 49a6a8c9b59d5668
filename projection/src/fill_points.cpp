/*
 * Turns CAD points into a closed list of aimed points and works out the nodes the beam passes
 * between them. TransformPoints has to run first, because BuildFillLists reads the angles and
 * frame points that the model leaves in state.points. Each segment gets a motion profile, which
 * CalcFillPointList samples at equal time steps and AimNode turns into aim angles. The nodes of
 * all segments share state.nodes; a FillList holds just a start index and a count, so it survives
 * a reallocation.
 */
#include "kpx/projection/fill_points.h"

#include <cmath>
#include <cstdio>
#include <new>

#include "kpx/log/log.h"
#include "kpx/paths/path_table.h"
#include "kpx/platform/fs.h"
#include "kpx/projection/timing.h"

namespace kpx::projection {
namespace {

constexpr const char* kTransformTitle = "Transform Points - %d Proj %d Text %d\n";
constexpr const char* kTransformPoint = "%d %d %f %f %f %c %c\n";
constexpr const char* kFillProjection = "P %d %d %c-%c ad %d XYZ %f %f %f MXY %f %f\n";
constexpr const char* kFillText = "T %d %d %c-%c ad %d XYZ %f %f %f MXY %f %f\n";

// Fill nodes kept ready so that an ordinary build does not reallocate.
constexpr size_t kNodeReserve = 4 * kMaxPoints;

bool ListingsOn() { return log::Settings().outputLevel > 2; }

PointRecord FromCad(const CadPoint& c) {
  PointRecord r;
  r.id = c.id;
  r.x = c.x;
  r.y = c.y;
  r.z = c.z;
  r.mark = c.mark;
  r.kind = c.kind;
  return r;
}

PointRecord CopyOf(const PointRecord& r, char mark, char kind) {
  PointRecord c;
  c.id = r.id;
  c.x = r.x;
  c.y = r.y;
  c.z = r.z;
  c.mark = mark;
  c.kind = kind;
  return c;
}

void WriteTransformListing(const ChainState& s, const PointCounts& counts) {
  std::FILE* f = platform::OpenFile(paths::GetFilePath(paths::kDebugTransformpts), "w");
  if (f == nullptr) return;
  std::fprintf(f, kTransformTitle, counts.total, counts.projection, counts.text);
  for (int i = 0; i < counts.total; ++i) {
    const PointRecord& r = s.points[i];
    std::fprintf(f, kTransformPoint, i + 1, r.id, r.x, r.y, r.z, r.mark, r.kind);
  }
  std::fclose(f);
}

void WriteFillListing(const ChainState& s, int count) {
  std::FILE* f = platform::OpenFile(paths::GetFilePath(paths::kDebugFillpts), "w");
  if (f == nullptr) return;
  int projection = 0, text = 0;
  for (int i = 0; i < count; ++i) {
    const PointRecord& r = s.points[i];
    if (r.kind != kKindProjection && r.kind != kKindText) continue;
    const bool isText = r.kind == kKindText;
    std::fprintf(f, isText ? kFillText : kFillProjection, i + 1, isText ? text++ : projection++,
                 r.kind, r.mark, r.delay, r.x, r.y, r.z, r.xAngle, r.yAngle);
  }
  std::fclose(f);
}

void DumpAngleError(const FillNode& node, ChainEnv& env, ChainState& state) {
  // The first dump replaces the file and later ones are appended to it, for as long as the flag in
  // state stays set.
  const char* mode = state.angleErrorDumpStarted ? "a" : "w";
  state.angleErrorDumpStarted = true;
  std::FILE* f = platform::OpenFile(paths::GetFilePath(paths::kDebugAngErr), mode);
  if (f == nullptr) return;
  using LD = long double;
  const ProjectorVector& p = env.model.Vector();
  std::fputs(kAngErrTitle, f);
  // The format strings must match long double here, so a change to these casts goes with a change
  // to the formats.
  std::fprintf(f, kAngErrPoint, LD(node.u), LD(node.v), LD(node.w));
  std::fputs(kAngErrVectorTitle, f);
  std::fprintf(f, kAngErrVector, LD(p.X), LD(p.Y), LD(p.Z), LD(p.omega), LD(p.phi), LD(p.kappa),
               LD(p.alpha), LD(p.beta), LD(p.epsilon), LD(p.gamma), LD(p.rho), LD(p.fy), LD(p.fz),
               p.result);
  std::fclose(f);
}

void AimNode(FillNode& node, double s, ChainEnv& env, ChainState& state) {
  // The origin gives no direction to aim in, and v / w would be 0 / 0.
  if (node.u == 0 && node.v == 0 && node.w == 0) {
    node.x = node.y = 0;
    return;
  }
  // Start angles of the ideal geometry, without the scale corrections.
  const double y0 = -std::atan(node.v / node.w);
  // For u = 1000, v = 0, w = -1000 and s = 0, y0 is 0 and x0 is atan(1000 / 1000), which is 45
  // degrees.
  const double x0 = std::atan(std::cos(y0) * node.u / (std::cos(y0) * s - node.w));
  const AimResult aim = env.model.IterateAimAngles(x0, y0, node.u, node.v, node.w, s);
  if (aim.converged) {
    node.x = aim.x;
    node.y = aim.y;
    return;
  }
  // Without convergence the node keeps the start angles, so the segment loses no point and its
  // count stays right.
  node.x = x0;
  node.y = y0;
  log::Log(0, true, "%s", kIterationFailure);
  DumpAngleError(node, env, state);
}

}  // namespace

ChainState::ChainState() : points(kMaxPoints), fills(kMaxPoints), display(kMaxPoints + 1) {
  nodes.reserve(kNodeReserve);
}

PointCounts TransformPoints(std::span<const CadPoint> cad, ChainEnv& env, ChainState& state) {
  std::vector<PointRecord>& pts = state.points;
  const size_t capacity = pts.size();
  size_t n = 0;
  // Points beyond the capacity are dropped, and the counts returned are of those kept.
  auto append = [&](const PointRecord& r) {
    if (n < capacity) pts[n++] = r;
  };
  for (const CadPoint& c : cad)
    if (c.kind == kKindProjection) append(FromCad(c));
  const size_t copied = n;
  if (copied > 0) {
    const PointRecord& first = pts[0];
    const PointRecord& last = pts[copied - 1];
    // A projection that does not end exactly on its first point is closed by a copy of it, marked
    // as a run end so that the laser is dark from there on.
    if (last.x != first.x || last.y != first.y || last.z != first.z)
      append(CopyOf(first, kMarkRunEnd, first.kind));
  }
  const size_t projection = n;
  if (cad.size() > copied) {
    // With connectText the text part begins and ends on the first projection point; otherwise it
    // is closed on its own first point.
    const bool connect = env.settings.galvo.connectText != 0 && projection > 0;
    if (connect) append(CopyOf(pts[0], kMarkRunEnd, kKindText));
    for (const CadPoint& c : cad)
      if (c.kind == kKindText) append(FromCad(c));
    if (connect)
      append(CopyOf(pts[0], kMarkRunEnd, kKindText));
    else if (n > projection)
      append(CopyOf(pts[projection], kMarkRunEnd, kKindText));
  }
  PointCounts counts{static_cast<int>(n), static_cast<int>(projection),
                     static_cast<int>(n - projection)};
  if (ListingsOn()) WriteTransformListing(state, counts);
  std::span<PointRecord> list(pts.data(), n);
  env.model.CalcAimAngleList(list);
  env.model.CalcFramePoints(list);
  return counts;
}

// The mode belongs to the segment that leaves the point. A point with neither mark inherits from
// the last one seen: after a run end it stays dark, otherwise it is lit in the mode of its kind.
int SegmentModeOf(char mark, char kind, char& lastRunMark) {
  const int lit = kind == kKindText ? kModeText : kModeProjection;
  if (mark == kMarkRunEnd) {
    lastRunMark = kMarkRunEnd;
    return kModeLaserOff;
  }
  if (mark == kMarkRunStart) {
    lastRunMark = kMarkRunStart;
    return lit;
  }
  return lastRunMark == kMarkRunEnd ? kModeLaserOff : lit;
}

void BuildFillLists(int count, ChainEnv& env, ChainState& state) {
  if (ListingsOn()) WriteFillListing(state, count);
  state.nodes.clear();
  for (int k = 0; k + 1 < count; ++k) {
    PointRecord& a = state.points[k];
    const PointRecord& b = state.points[k + 1];
    const int mode = SegmentModeOf(a.mark, a.kind, state.lastRunMark);
    state.limits = SelectSegmentLimits(mode, env.settings.galvo, state.recordImage);
    const SegmentProfile profile = CalcSegmentProfile(
        {a.xAngle, a.yAngle, a.u, a.v, a.w}, {b.xAngle, b.yAngle, b.u, b.v, b.w}, state.limits);
    state.fills[k] = CalcFillPointList(profile, state.limits.tau, {a.u, a.v, a.w}, env, state);
  }
  // The last point has no segment after it; an empty list replaces what an earlier build left in
  // its place.
  if (count > 0) state.fills[count - 1] = FillList{};
}

FillList CalcFillPointList(const SegmentProfile& p, double tau, Vec3 start,
                           ChainEnv& env, ChainState& state) {
  // A tau of zero or less would keep t from ever reaching the end of a phase; the negated form
  // turns away NaN as well.
  if (p.total <= tau || !(tau > 0)) return FillList{};
  std::vector<FillNode>& nodes = state.nodes;
  const size_t begin = nodes.size();
  const double q0[3] = {start.x, start.y, start.z};
  const char* failure = kNewFail1;
  auto emit = [&](auto position) {
    FillNode node;
    node.u = position(0);
    node.v = position(1);
    node.w = position(2);
    nodes.push_back(node);
  };
  try {
    // t runs on through all three phases, so the spacing stays tau across their borders. With tAcc
    // 3, tCruise 4, total 10 and tau 2 the nodes fall at 2, then 4 and 6, then 8; 10 is the end of
    // the segment and gets none.
    double t = tau;
    for (; t <= p.tAcc; t += tau) {
      emit([&](int q) { return q0[q] + 0.5 * p.accel[q] * t * t; });
      failure = kNewFail2;
    }
    if (nodes.size() > begin) failure = kNewFail3;
    for (; t <= p.tAcc + p.tCruise; t += tau) {
      emit([&](int q) { return q0[q] + p.delta[q] * p.fAcc + (t - p.tAcc) * p.velocity[q]; });
      failure = kNewFail3;
    }
    if (nodes.size() > begin) failure = kMallocFail4;
    for (; t < p.total; t += tau) {
      const double s = t - (p.tAcc + p.tCruise);
      emit([&](int q) {
        return q0[q] + p.delta[q] * p.fAcc + p.delta[q] * p.fCruise + s * p.velocity[q] -
               0.5 * p.accel[q] * s * s;
      });
    }
  } catch (const std::bad_alloc&) {
    // Only this segment's nodes are given back, so the ranges of earlier segments stay valid; this
    // one is left without fill.
    nodes.resize(begin);
    log::Log(0, true, "%s", failure);
    return FillList{};
  }
  const double s = env.model.MirrorSpacing();
  for (size_t i = begin; i < nodes.size(); ++i) AimNode(nodes[i], s, env, state);
  return FillList{static_cast<uint32_t>(begin), static_cast<uint32_t>(nodes.size() - begin)};
}

}  // namespace kpx::projection
