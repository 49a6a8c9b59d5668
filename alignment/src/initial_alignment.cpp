/*
 * Works out a first projector orientation from four scanned targets. The eight numbers on the
 * argument line must repeat the steps already stored for those targets; then the steps are turned
 * into mirror angles, CandidateSearch picks a record, and that record becomes the initial
 * alignment in the context. The target set is changed on the way: its mx and my hold angles
 * afterwards, so a second run needs a new scan, and Refused checks for that. Progress goes to a
 * debug file and to the log.
 */
#include "kpx/alignment/initial_alignment.h"

#include <array>
#include <cstdio>
#include <string>

#include "kpx/alignment/candidate_search.h"
#include "kpx/alignment/projector_vector_file.h"
#include "kpx/log/log.h"
#include "kpx/paths/path_table.h"
#include "kpx/platform/clock.h"
#include "trace_file.h"

namespace kpx::alignment {
namespace {

using detail::TraceFile;

constexpr const char* kPairsScan = "%Lf %Lf %Lf %Lf %Lf %Lf %Lf %Lf";
constexpr int kPairValues = 2 * kInitialTargetCount;
constexpr int kTraceLevel = 3;

constexpr const char* kNoDebugFileLog = "ERROR: ManualAlignment: Unable To Open Target File %s for appending\n";
constexpr const char* kDebugCalled = "Manual Alignment called\n";
constexpr const char* kDebugTarget = "%.12f %.12f %.12f %.12f %.12f\n";
constexpr const char* kDebugNoSearch = "6x6 Did Not Run Properly - %d rot mat ind\n";
constexpr const char* kOriginalLog =
    "manual alignment\ntarget #%d\nX orig  %9.4f %9.4f\nY orig %9.4f %9.4f\nZ orig %9.4f %9.4f\n";
constexpr const char* kMatrixLog = "CoorMatrix\n%d %d %d\n%d %d %d\n%d %d %d\n";
constexpr const char* kTempLog = "tempx,y,z %9.4f %9.4f %9.4f\n";
constexpr const char* kRotatedLog =
    "After Rotation #%d\nX orig-rotated %9.4f %9.4f\nY orig-rotated %9.4f %9.4f\nZ orig-rotated %9.4f %9.4f\n";
// Refusals the answer code alone does not explain, for the log.
constexpr const char* kFewNumbersLog = "ALIGN_CALC_INITIAL: \"%.80s\" does not give eight numbers\n";
constexpr const char* kFewTargetsLog = "ALIGN_CALC_INITIAL: the target set holds %d targets, four are needed\n";
constexpr const char* kNotScannedLog = "ALIGN_CALC_INITIAL: target %d was not found by its last scan\n";
constexpr const char* kDiffersLog =
    "ALIGN_CALC_INITIAL: target %d was measured at %.3f %.3f, not at %.3Lf %.3Lf\n";
constexpr const char* kAnglesLog =
    "ALIGN_CALC_INITIAL: target %d holds the mirror angles of the last initial alignment; scan it again\n";

// Why the eight numbers are refused, or empty when they are taken.
bool Refused(const AlignmentContext& c, std::string_view line, std::array<long double, kPairValues>& v) {
  // The view need not end in a zero byte, which sscanf requires, so the line is copied.
  const std::string text(line);
  // All eight conversions must succeed; text after the eighth number is ignored.
  if (std::sscanf(text.c_str(), kPairsScan, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]) !=
      kPairValues) {
    log::Log(0, true, kFewNumbersLog, text.c_str());
    return true;
  }
  if (c.targets.count < kInitialTargetCount) {
    log::Log(0, true, kFewTargetsLog, c.targets.count);
    return true;
  }
  const std::vector<WorkingTarget>& previous = c.state.initialTargets;
  for (int i = 0; i < kInitialTargetCount; ++i) {
    const TargetRecord& t = c.targets.targets[static_cast<size_t>(i)];
    const long double mx = v[2 * static_cast<size_t>(i)], my = v[2 * static_cast<size_t>(i) + 1];
    if (t.valid == 0) {
      log::Log(0, true, kNotScannedLog, i + 1);
      return true;
    }
    // The comparison is exact, with no tolerance: 32768.0 matches a stored 32768, but 32768.5 is
    // refused.
    if (mx != static_cast<long double>(t.mx) || my != static_cast<long double>(t.my)) {
      log::Log(0, true, kDiffersLog, i + 1, t.mx, t.my, mx, my);
      return true;
    }
    // The previous run left its angles both in initialTargets and in the records. A record still
    // equal to them has not been rescanned, and its angles would be converted a second time as if
    // they were steps.
    if (previous.size() == kInitialTargetCount && previous[static_cast<size_t>(i)].mx == t.mx &&
        previous[static_cast<size_t>(i)].my == t.my) {
      log::Log(0, true, kAnglesLog, i + 1);
      return true;
    }
  }
  return false;
}

}  // namespace

int CalcInitialAlignment(AlignmentContext& c, std::string_view argumentLine) {
  const std::string debugPath = paths::GetFilePath(paths::kDebugDebug);
  TraceFile debug(debugPath, "a");
  if (!debug) {
    log::Log(0, true, kNoDebugFileLog, debugPath.c_str());
    return kInitialNoDebugFile;
  }
  debug.Print("%s", kDebugCalled);
  std::array<long double, kPairValues> pairs{};
  // Both early returns come before the first change to the target set, so a refused call leaves
  // the targets and the earlier alignment as they were.
  if (Refused(c, argumentLine, pairs)) return kInitialRefused;

  std::array<WorkingTarget, kInitialTargetCount> working{};
  for (int i = 0; i < kInitialTargetCount; ++i) {
    TargetRecord& t = c.targets.targets[static_cast<size_t>(i)];
    working[static_cast<size_t>(i)] = TakeTarget(t);
    debug.Print(kDebugTarget, t.x, t.y, t.z, t.mx, t.my);
    // The working copy's gx and gy go back into the record so that the two agree.
    t.gx = working[static_cast<size_t>(i)].gx;
    t.gy = working[static_cast<size_t>(i)].gy;
  }
  std::array<WorkingTarget, kInitialTargetCount> untouched{};
  for (int i = 0; i < kInitialTargetCount; ++i) {
    WorkingTarget& w = working[static_cast<size_t>(i)];
    // The copy must be taken before mx and my are overwritten, because it keeps them in steps.
    // Positions are not altered here, so the log below shows each coordinate twice with the same
    // value.
    untouched[static_cast<size_t>(i)] = w;
    const config::GalvoAngles a = StepAngles(c.linearity, w.mx, w.my);
    TargetRecord& t = c.targets.targets[static_cast<size_t>(i)];
    w.mx = t.mx = a.x;
    w.my = t.my = a.y;
    log::Log(kTraceLevel, false, kOriginalLog, i, untouched[static_cast<size_t>(i)].x, w.x,
             untouched[static_cast<size_t>(i)].y, w.y, untouched[static_cast<size_t>(i)].z, w.z);
  }
  // Until the targets are scanned again the set holds these angles.
  c.state.initialTargets.assign(working.begin(), working.end());
  c.state.initialSteps.assign(untouched.begin(), untouched.end());
  // Closed for the length of the search and then reopened for appending, so the lines above are
  // kept.
  debug.Close();

  c.ReadStartOrientation();
  const int best = CandidateSearch(c, working, untouched);

  TraceFile again(debugPath, "a");
  c.ReadCoordinates();
  const projection::CoordinateMatrix& t = c.coordinates;
  // A failed search does not return yet: the matrix and the turned targets are logged first.
  if (best < 0) again.Print(kDebugNoSearch, t.index);
  // The file's order: the columns of T.
  log::Log(kTraceLevel, false, kMatrixLog, t.t[0][0], t.t[1][0], t.t[2][0], t.t[0][1], t.t[1][1],
           t.t[2][1], t.t[0][2], t.t[1][2], t.t[2][2]);
  for (int i = 0; i < kInitialTargetCount; ++i) {
    const WorkingTarget& u = untouched[static_cast<size_t>(i)];
    const projection::Vec3 r = t.Turn({u.x, u.y, u.z});
    log::Log(kTraceLevel, false, kTempLog, u.x, u.y, u.z);
    log::Log(kTraceLevel, false, kRotatedLog, i, u.x, r.x, u.y, r.y, u.z, r.z);
  }
  // Returning here skips the assignments to initial, initialRotation and initialFlag, although the
  // targets already hold angles.
  if (best < 0) return kInitialNoCandidate;

  // The index best points into the candidate records. The copy gets its own time stamp while the
  // record in the list stays unchanged.
  projection::ProjectorVector v = c.state.candidates.records[static_cast<size_t>(best)];
  v.dts = DateTimeText(platform::GetLocalTime());
  c.state.initial = v;
  c.state.initialRotation = projection::CalcRotationMatrix(v);
  c.state.initialFlag = true;
  return v.result;
}

}  // namespace kpx::alignment
