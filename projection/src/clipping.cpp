// The clipping procedures: manual clipping by a box, the two
// multi-projector tests and ClipPoints, which picks one by ClipData.dat.
#include "kpx/projection/clipping.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "kpx/log/log.h"
#include "kpx/paths/path_table.h"
#include "kpx/platform/fs.h"
#include "kpx/projection/aim.h"

#include "aim_estimate.h"
#include "fixed_format.h"

namespace kpx::projection {
namespace {

// A mark that neither starts nor ends a run continues the current one.
bool ContinuesRun(char mark) { return mark != kMarkRunStart && mark != kMarkRunEnd; }

// One line of kClippingPointFormat. printf took most of a clipping call's
// time on a long job; WriteFixed12 writes the same digits.
size_t FormatClippingPoint(const CadPoint& p, char* out, size_t size) {
  char* at = out;
  char* const end = out + size;
  at = std::to_chars(at, end, p.id).ptr;
  for (const double v : {p.x, p.y, p.z}) {
    *at++ = ',';
    *at++ = ' ';
    at = detail::WriteFixed12(at, end, v);
  }
  *at++ = ',';
  *at++ = p.mark;
  *at++ = ',';
  *at++ = p.kind;
  *at++ = '\n';
  return static_cast<size_t>(at - out);
}

// Appends each record to the list and the file as it is made.
class ClipWriter {
 public:
  ClipWriter(std::FILE* file, std::vector<CadPoint>& clipped) : file_(file), clipped_(clipped) {
    clipped_.clear();
  }
  void Append(CadPoint p) {
    if (static_cast<int>(clipped_.size()) >= kMaxPoints) {
      if (!full_) log::Log(0, true, kClippedOverCapacityFormat, kMaxPoints, kMaxPoints);
      full_ = true;
      return;
    }
    p.id = static_cast<int32_t>(clipped_.size());
    clipped_.push_back(p);
    char line[1200];  // three fixed numbers of up to 330 digits each
    std::fwrite(line, 1, FormatClippingPoint(p, line, sizeof line), file_);
  }
  int Close() {
    std::fclose(file_);
    return static_cast<int>(clipped_.size());
  }

 private:
  std::FILE* file_;
  std::vector<CadPoint>& clipped_;
  bool full_ = false;
};

std::FILE* OpenClippingPoints(std::string_view path, const char* failureFormat) {
  std::FILE* f = platform::OpenFileAnew(path);
  // The message names the Data directory's file whichever one was opened.
  if (f == nullptr)
    log::Log(0, true, failureFormat, paths::GetFilePath(paths::kClippingPoints).c_str());
  return f;
}

CadPoint WithMark(CadPoint p, char mark) {
  p.mark = mark;
  return p;
}

// An outline's lit run ends where the stroke text after it begins.
void EndOutlineBeforeText(const CadPoint* points, int count, int j, CadPoint& cur) {
  if (cur.kind == kKindProjection && j < count - 1 && points[j + 1].kind == kKindText)
    cur.mark = kMarkRunEnd;
}

CadPoint At(const CadPoint& s, double t, double dx, double dy, double dz) {
  CadPoint p = s;
  p.x = s.x + t * dx;
  p.y = s.y + t * dy;
  p.z = s.z + t * dz;
  return p;
}

double Distance2(const CadPoint& a, const CadPoint& b) {
  return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z);
}

Vec3 Unit(Vec3 v) {
  const double n = std::sqrt(Dot(v, v));
  return n > 0 ? (1.0 / n) * v : v;
}

bool WithinField(const AimResult& a) {
  return std::fabs(a.x) < kClipGalvoLimit && std::fabs(a.y) < kClipGalvoLimit;
}

AimResult AimWith(const ClipProjector& p, Vec3 point, const ClipData& data) {
  return CalcAimAngles(p.rotation, p.vector, point, data.geometry);
}

// The point as projector p's turn sees it: back from ours, into its own.
Vec3 IntoFrameOf(const ClipProjector& p, Vec3 point, const ClipData& data) {
  return p.turn.Turn(data.turn.TurnBack(point));
}

// Our tool frame straight into projector p's own frame: the turn back from
// ours, p's turn and p's frame in one affine map, for the aim estimates.
struct FrameMap {
  RotationMatrix a;
  Vec3 b;
  Vec3 operator()(Vec3 q) const { return a * q - b; }
};

FrameMap MapInto(const ClipProjector& p, const ClipData& data) {
  FrameMap map;
  for (int c = 0; c < 3; ++c) {
    const Vec3 axis{c == 0 ? 1.0 : 0.0, c == 1 ? 1.0 : 0.0, c == 2 ? 1.0 : 0.0};
    const Vec3 column = p.rotation * IntoFrameOf(p, axis, data);
    map.a.m[0][c] = column.x, map.a.m[1][c] = column.y, map.a.m[2][c] = column.z;
  }
  map.b = p.rotation * Vec3{p.vector.X, p.vector.Y, p.vector.Z};
  return map;
}

}  // namespace

int FindBoxCrossings(const CadPoint& s, const CadPoint& e, int wanted, const ClipBox& box,
                     std::array<CadPoint, 2>& crossings) {
  const double d[3] = {e.x - s.x, e.y - s.y, e.z - s.z};
  const double start[3] = {s.x, s.y, s.z};
  const double lo[3] = {box.xmin, box.ymin, box.zmin};
  const double hi[3] = {box.xmax, box.ymax, box.zmax};
  int found = 0;
  for (int axis = 0; axis < 3 && found < wanted; ++axis) {
    if (d[axis] == 0) continue;
    for (const double face : {hi[axis], lo[axis]}) {
      const double t = (face - start[axis]) / d[axis];
      if (t < 0 || t > 1) continue;
      CadPoint p = At(s, t, d[0], d[1], d[2]);
      if (!box.Inside(p)) continue;
      crossings[static_cast<size_t>(found++)] = p;
      if (found == wanted) break;
    }
  }
  if (wanted == 1) return found;
  if (found != 2) return 0;
  if (Distance2(crossings[0], s) > Distance2(crossings[1], s)) std::swap(crossings[0], crossings[1]);
  crossings[0].kind = s.kind;
  crossings[1].kind = e.kind;
  return 2;
}

int ManualClipping(const CadPoint* p, int n, const ClipBox& box, std::string_view path,
                   std::vector<CadPoint>& clipped) {
  std::FILE* f = OpenClippingPoints(path, kManualOpenFailedFormat);
  if (f == nullptr) return 0;
  ClipWriter out(f, clipped);
  if (n <= 0 || p[0].id == kEndOfListId) return out.Close();
  char runMark = p[0].mark;
  bool previousInside = box.Inside(p[0]);
  if (previousInside) out.Append(p[0]);
  std::array<CadPoint, 2> cross;
  for (int j = 1; j < n; ++j) {
    CadPoint cur = p[j];
    const CadPoint& prev = p[j - 1];
    EndOutlineBeforeText(p, n, j, cur);
    const bool inside = box.Inside(cur);
    if (!inside && previousInside) {
      // A point inside only through the tolerance may give no crossing:
      // it lies on the face itself, so the run ends there.
      CadPoint exit = FindBoxCrossings(prev, cur, 1, box, cross) == 1 ? cross[0] : prev;
      exit.kind = prev.kind;
      out.Append(WithMark(exit, kMarkRunEnd));
    } else if (!inside) {
      if (runMark == kMarkRunStart && FindBoxCrossings(prev, cur, 2, box, cross) == 2) {
        out.Append(WithMark(cross[0], kMarkRunStart));
        out.Append(WithMark(cross[1], kMarkRunEnd));
      }
    } else if (previousInside) {
      out.Append(cur);
    } else if (runMark == kMarkRunStart) {
      CadPoint entry = FindBoxCrossings(prev, cur, 1, box, cross) == 1 ? cross[0] : cur;
      entry.kind = prev.kind;
      out.Append(WithMark(entry, kMarkRunStart));
      out.Append(cur);
    } else {
      out.Append(cur.mark == kMarkRunStart ? cur : WithMark(cur, kMarkRunEnd));
    }
    previousInside = inside;
    if (!ContinuesRun(cur.mark)) runMark = cur.mark;
  }
  return out.Close();
}

int ClassifyByGalvoAngle(const CadPoint& cur, const ClipData& data) {
  const ClipProjector& own = data.entries[static_cast<size_t>(data.own)];
  const Vec3 point{cur.x, cur.y, cur.z};
  const AimResult a = AimWith(own, point, data);
  if (!WithinField(a)) return kCoverageNotHere;
  const double r = a.x * a.x + a.y * a.y;
  int coverage = kCoverageOnlyHere;
  for (const ClipProjector& other : data.entries) {
    if (other.number == data.own) continue;
    const AimResult b = AimWith(other, IntoFrameOf(other, point, data), data);
    if (!WithinField(b)) continue;
    coverage = kCoverageShared;
    if (b.x * b.x + b.y * b.y < r) return kCoverageElsewhere;  // a tie is drawn by both
  }
  return coverage;
}

int ClassifyByNormal(const CadPoint& cur, const ClipData& data) {
  const ClipProjector& own = data.entries[static_cast<size_t>(data.own)];
  const Vec3 point{cur.x, cur.y, cur.z};
  if (!WithinField(AimWith(own, point, data))) return kCoverageNotHere;
  Vec3 normal{cur.vx, cur.vy, cur.vz};
  if (data.reverseNormals) normal = -1.0 * normal;
  if (Dot(normal, normal) == 0) return kCoverageShared;
  normal = Unit(normal);
  const Vec3 ownPosition{own.vector.X, own.vector.Y, own.vector.Z};
  const double cosOwn = Dot(Unit(ownPosition - point), normal);
  if (cosOwn <= data.cosLimit) return kCoverageNotHere;
  int coverage = kCoverageOnlyHere;
  for (const ClipProjector& other : data.entries) {
    if (other.number == data.own) continue;
    const Vec3 there = IntoFrameOf(other, point, data);
    if (!WithinField(AimWith(other, there, data))) continue;
    const Vec3 normalThere = IntoFrameOf(other, normal, data);
    const Vec3 position{other.vector.X, other.vector.Y, other.vector.Z};
    const double cosOther = Dot(Unit(position - there), normalThere);
    if (cosOther > data.cosLimit) coverage = kCoverageShared;
    if (cosOther > cosOwn) return kCoverageElsewhere;
  }
  return coverage;
}

namespace {

bool WithinField(double x, double y) {
  return std::fabs(x) < kClipGalvoLimit && std::fabs(y) < kClipGalvoLimit;
}

// Aims every record with projector p, as CalcAimAngles aims one.
void AimAll(const ClipProjector& p, const ClipData& data, std::vector<PointRecord>& records) {
  ActiveAlignment aim;
  aim.vector = p.vector;
  aim.rotation = p.rotation;
  CalcAimAngleList(aim, data.model, p.vector, records.data(), static_cast<int>(records.size()));
}

// The working lists of ClassifyPoints. A long job's run to megabytes; kept
// per thread (the command thread and the creation thread both clip) so that
// every build reuses them rather than faulting fresh pages in.
struct ClassifyScratch {
  std::vector<PointRecord> records;
  std::vector<double> measure;
  std::vector<Vec3> normals;
  std::vector<int> pending, candidates, aimed;
  detail::FramePoints frames;
  std::vector<detail::AimEstimate> estimates;
};

ClassifyScratch& Scratch() {
  thread_local ClassifyScratch scratch;
  return scratch;
}

}  // namespace

std::vector<int> ClassifyPoints(const CadPoint* points, int count, int type, const ClipData& data) {
  std::vector<int> classes(static_cast<size_t>(std::max(count, 0)), kCoverageNotHere);
  if (count <= 0) return classes;
  const ClipProjector& own = data.entries[static_cast<size_t>(data.own)];
  const Vec3 ownPosition{own.vector.X, own.vector.Y, own.vector.Z};
  ClassifyScratch& scratch = Scratch();
  std::vector<PointRecord>& records = scratch.records;
  records.assign(static_cast<size_t>(count), PointRecord{});
  for (int j = 0; j < count; ++j) {
    PointRecord& r = records[static_cast<size_t>(j)];
    r.x = points[j].x, r.y = points[j].y, r.z = points[j].z;
  }
  AimAll(own, data, records);
  std::vector<double>& measure = scratch.measure;  // r, or cos_k
  measure.assign(static_cast<size_t>(count), 0.0);
  std::vector<Vec3>& normals = scratch.normals;
  normals.assign(type == kClipNormal ? static_cast<size_t>(count) : 0, Vec3{});
  std::vector<int>& pending = scratch.pending;
  pending.clear();
  for (int j = 0; j < count; ++j) {
    const size_t at = static_cast<size_t>(j);
    const PointRecord& r = records[at];
    if (!WithinField(r.xAngle, r.yAngle)) continue;
    if (type == kClipGalvoAngle) {
      measure[at] = r.xAngle * r.xAngle + r.yAngle * r.yAngle;
    } else {
      const CadPoint& p = points[j];
      Vec3 normal{p.vx, p.vy, p.vz};
      if (data.reverseNormals) normal = -1.0 * normal;
      if (Dot(normal, normal) == 0) {
        classes[at] = kCoverageShared;
        continue;
      }
      normals[at] = Unit(normal);
      measure[at] = Dot(Unit(ownPosition - Vec3{p.x, p.y, p.z}), normals[at]);
      if (measure[at] <= data.cosLimit) continue;
    }
    classes[at] = kCoverageOnlyHere;
    pending.push_back(j);
  }
  // Entry by entry, as the one-point tests go, over the points no entry has
  // taken yet. An entry changes a point's class only when it reaches the
  // point within its field and either is the first to do so (class 3 becomes
  // 2) or does better than this projector (class 1). Most points settle that
  // from the estimate of the entry's aim or from the normal alone; the rest
  // are aimed in full, together.
  std::vector<int>& candidates = scratch.candidates;
  std::vector<int>& aimed = scratch.aimed;
  detail::FramePoints& frames = scratch.frames;
  std::vector<detail::AimEstimate>& estimates = scratch.estimates;
  for (const ClipProjector& other : data.entries) {
    if (other.number == data.own) continue;
    if (pending.empty()) break;
    const detail::AimEstimator estimator(other.vector, data.geometry);
    const FrameMap intoOther = MapInto(other, data);
    const Vec3 position{other.vector.X, other.vector.Y, other.vector.Z};
    // What entry `other` does to point `at` once it is known to reach it;
    // true when it takes the point.
    auto reached = [&](size_t at, const Vec3& there, double xAngle, double yAngle) {
      if (type == kClipGalvoAngle) {
        classes[at] = kCoverageShared;
        return xAngle * xAngle + yAngle * yAngle < measure[at];
      }
      const double cosOther =
          Dot(Unit(position - there), IntoFrameOf(other, normals[at], data));
      if (cosOther > data.cosLimit) classes[at] = kCoverageShared;
      return cosOther > measure[at];
    };
    auto there = [&](int j) { return IntoFrameOf(other, {points[j].x, points[j].y, points[j].z}, data); };

    // The normal test needs no angle to see that an entry which cannot pass
    // the limit (or the point is shared already) nor beat this projector
    // changes nothing.
    candidates.clear();
    for (const int j : pending) {
      const size_t at = static_cast<size_t>(j);
      if (type == kClipNormal) {
        const double cosOther =
            Dot(Unit(position - there(j)), IntoFrameOf(other, normals[at], data));
        const bool shared = classes[at] == kCoverageShared;
        if ((shared || cosOther <= data.cosLimit) && cosOther <= measure[at]) continue;
      }
      candidates.push_back(j);
    }
    frames.Clear();
    for (const int j : candidates) frames.Add(intoOther({points[j].x, points[j].y, points[j].z}));
    estimator.All(frames, estimates);

    // Settle what the estimates settle; aim the rest in full, together.
    aimed.clear();
    records.clear();
    for (size_t c = 0; c < candidates.size(); ++c) {
      const int j = candidates[c];
      const size_t at = static_cast<size_t>(j);
      const detail::AimEstimate& e = estimates[c];
      if (e.usable) {
        if (e.SurelyBeyond(kClipGalvoLimit)) continue;
        const bool surelyWithin = e.SurelyWithin(kClipGalvoLimit);
        if (type == kClipGalvoAngle) {
          if (surelyWithin && e.GreatestRadius2() < measure[at]) {
            classes[at] = kCoverageElsewhere;  // reached, and nearer its centre
            continue;
          }
          if (e.LeastRadius2() >= measure[at] &&
              (surelyWithin || classes[at] == kCoverageShared)) {
            classes[at] = kCoverageShared;  // reached (or so before), not nearer
            continue;
          }
        } else if (surelyWithin) {
          if (reached(at, there(j), e.x, e.y)) classes[at] = kCoverageElsewhere;
          continue;
        }
      }
      const Vec3 q = there(j);
      PointRecord r;
      r.x = q.x, r.y = q.y, r.z = q.z;
      records.push_back(r);
      aimed.push_back(j);
    }
    if (!records.empty()) AimAll(other, data, records);
    for (size_t i = 0; i < aimed.size(); ++i) {
      const PointRecord& r = records[i];
      const size_t at = static_cast<size_t>(aimed[i]);
      if (WithinField(r.xAngle, r.yAngle) && reached(at, {r.x, r.y, r.z}, r.xAngle, r.yAngle))
        classes[at] = kCoverageElsewhere;
    }
    // A point leaves the walk once an entry takes it.
    std::erase_if(pending, [&](int j) { return classes[static_cast<size_t>(j)] == kCoverageElsewhere; });
  }
  return classes;
}

int NonInterpolatedClipping(const CadPoint* p, int n, int type, const ClipData& data,
                            std::string_view path, std::vector<CadPoint>& clipped) {
  std::FILE* f = OpenClippingPoints(path, kNonInterpolatedOpenFailedFormat);
  if (f == nullptr) return 0;
  ClipWriter out(f, clipped);
  if (n <= 0 || p[0].id == kEndOfListId) return out.Close();
  char runMark = p[0].mark;
  int previousClass = -1;  // none: not drawn here, and not "elsewhere"
  CadPoint prev;
  const std::vector<int> classes = ClassifyPoints(p, n, type, data);
  for (int j = 0; j < n; ++j) {
    CadPoint cur = p[j];
    EndOutlineBeforeText(p, n, j, cur);
    const int e = classes[static_cast<size_t>(j)];
    if (DrawnHere(e) && DrawnHere(previousClass)) {
      out.Append(cur);
    } else if (DrawnHere(e)) {
      if (runMark != kMarkRunStart || cur.mark == kMarkRunEnd) {
        out.Append(cur.mark == kMarkRunStart ? cur : WithMark(cur, kMarkRunEnd));
      } else if (previousClass == kCoverageElsewhere &&
                 (data.count >= 3 || e == kCoverageOnlyHere)) {
        // The handover segment from the better-placed projector's last
        // point is drawn here, since no one else draws it.
        out.Append(ContinuesRun(prev.mark) ? WithMark(prev, kMarkRunStart) : prev);
        out.Append(cur);
      } else {
        out.Append(WithMark(cur, kMarkRunStart));
      }
    } else if (DrawnHere(previousClass)) {
      if (e == kCoverageElsewhere && runMark == kMarkRunStart) {
        out.Append(cur);
        out.Append(WithMark(cur, kMarkRunEnd));
      } else {
        out.Append(WithMark(prev, kMarkRunEnd));
      }
    }
    if (!ContinuesRun(cur.mark)) runMark = cur.mark;
    previousClass = e;
    prev = cur;
  }
  return out.Close();
}

ClipResult ClipPoints(const CadPointTable& table, int count, const ClipContext& context,
                      ClipState& state) {
  ClipData data;
  const int type = ReadClipData(paths::GetFilePath(paths::kClipData), context.turn, data, state.box);
  if (type == kClipNone) return {kClipNone, count};
  const std::string path = paths::GetFilePath(context.output == ClipOutput::kProjectionData
                                                  ? paths::kProjDirClippingPoints
                                                  : paths::kClippingPoints);
  const CadPoint* points = table.records.data();
  if (type == kClipManual)
    return {type, ManualClipping(points, count, state.box, path, state.clipped)};
  data.model = context.model;
  data.geometry = SetupMirrorGeometry(context.model);
  data.turn = context.turn;
  data.reverseNormals = context.clipParameter != 0;
  return {type, NonInterpolatedClipping(points, count, type, data, path, state.clipped)};
}

ClipPointsFn MakeClipPointsFn(ClipContext context, ClipState& state) {
  return [context, &state](const CadPointTable& table) {
    const ClipResult r = ClipPoints(table, table.count, context, state);
    ClipOutcome outcome;
    if (r.type == kClipNone) return outcome;
    outcome.applied = true;
    outcome.written = r.written;
    outcome.readBack = paths::GetFilePath(context.output == ClipOutput::kProjectionData
                                              ? paths::kProjDirClippingPoints
                                              : paths::kClippingPoints);
    return outcome;
  };
}

}  // namespace kpx::projection
