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

namespace kpx::projection {
namespace {

// A mark that neither starts nor ends a run continues the current one.
bool ContinuesRun(char mark) { return mark != kMarkRunStart && mark != kMarkRunEnd; }

// One line of kClippingPointFormat. printf takes most of a clipping call's
// time on a long job; to_chars writes the same digits (both convert exactly
// and round to nearest) at a fraction of the cost.
size_t FormatClippingPoint(const CadPoint& p, char* out, size_t size) {
  char* at = out;
  char* const end = out + size;
  at = std::to_chars(at, end, p.id).ptr;
  for (const double v : {p.x, p.y, p.z}) {
    *at++ = ',';
    *at++ = ' ';
    at = std::to_chars(at, end, v, std::chars_format::fixed, 12).ptr;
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
  std::FILE* f = platform::OpenFile(path, "w");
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

}  // namespace

std::vector<int> ClassifyPoints(const CadPoint* points, int count, int type, const ClipData& data) {
  std::vector<int> classes(static_cast<size_t>(std::max(count, 0)), kCoverageNotHere);
  if (count <= 0) return classes;
  const ClipProjector& own = data.entries[static_cast<size_t>(data.own)];
  const Vec3 ownPosition{own.vector.X, own.vector.Y, own.vector.Z};
  std::vector<PointRecord> records(static_cast<size_t>(count));
  for (int j = 0; j < count; ++j) {
    PointRecord& r = records[static_cast<size_t>(j)];
    r.x = points[j].x, r.y = points[j].y, r.z = points[j].z;
  }
  AimAll(own, data, records);
  std::vector<double> measure(static_cast<size_t>(count));  // r, or cos_k
  std::vector<Vec3> normals(type == kClipNormal ? static_cast<size_t>(count) : 0);
  std::vector<int> pending;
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
  std::vector<int> still;
  for (const ClipProjector& other : data.entries) {
    if (other.number == data.own) continue;
    if (pending.empty()) break;
    records.resize(pending.size());
    for (size_t i = 0; i < pending.size(); ++i) {
      const CadPoint& p = points[pending[i]];
      const Vec3 there = IntoFrameOf(other, {p.x, p.y, p.z}, data);
      records[i].x = there.x, records[i].y = there.y, records[i].z = there.z;
    }
    AimAll(other, data, records);
    const Vec3 position{other.vector.X, other.vector.Y, other.vector.Z};
    still.clear();
    for (size_t i = 0; i < pending.size(); ++i) {
      const size_t at = static_cast<size_t>(pending[i]);
      const PointRecord& r = records[i];
      bool elsewhere = false;
      if (WithinField(r.xAngle, r.yAngle)) {
        if (type == kClipGalvoAngle) {
          classes[at] = kCoverageShared;
          elsewhere = r.xAngle * r.xAngle + r.yAngle * r.yAngle < measure[at];
        } else {
          const Vec3 normalThere = IntoFrameOf(other, normals[at], data);
          const double cosOther = Dot(Unit(position - Vec3{r.x, r.y, r.z}), normalThere);
          if (cosOther > data.cosLimit) classes[at] = kCoverageShared;
          elsewhere = cosOther > measure[at];
        }
      }
      if (elsewhere)
        classes[at] = kCoverageElsewhere;
      else
        still.push_back(pending[i]);
    }
    pending.swap(still);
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
