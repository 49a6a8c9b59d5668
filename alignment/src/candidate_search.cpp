/*
 * Finds the candidate rotation of the target coordinates that best explains the measured mirror
 * angles. Each candidate is fitted from one common start vector and judged by the strict
 * acceptance test, and its outcome is kept in the state's candidate records. The accepted
 * candidate with the smallest angular discrepancy is then fitted again from its own solution. The
 * working list is turned in place throughout, so each turn starts from the untouched copy.
 */
#include "kpx/alignment/candidate_search.h"

#include <cmath>

#include "kpx/alignment/acceptance.h"
#include "kpx/alignment/six_parameter_fit.h"
#include "kpx/paths/path_table.h"
#include "kpx/platform/fs.h"
#include "trace_file.h"

namespace kpx::alignment {
namespace {

using detail::TraceFile;

// Start value for a maximum; TurnBy returns it unchanged for an empty list.
constexpr double kNoHighestZ = -1000000.0;
// Angular discrepancies this close (relative) are a tie.
constexpr double kTieTolerance = 1e-6;

// Debug.dat
constexpr const char* kDebugHead = "Testing - in trycalib routine!!!\n";
constexpr const char* kDebugColumns = "... #  Iter result X     Y     Z     omega     phi     kappa\n";
constexpr const char* kDebugAligned = "*** # %d Iter %d X,Y,Z,omega,phi,kappa %f %f %f %f %f %f\n";
constexpr const char* kDebugFailed = "... %d %d %d %f %f %f %f %f %f\n";
constexpr const char* kDebugTotal = "Index = %d  Discrepency Total = %Lf linear,  %Lf angular\n";
constexpr const char* kDebugMinimum = "Min Disc %Lf at %d\n";
constexpr const char* kDebugNoFit = "NO Fit%d\n";
constexpr const char* kDebugBest = "Best Fit was matrix %d\n";
constexpr const char* kDebugRefitFailed = "error on 6x13 initial fit:  %d %d %d %f %f %f %f %f %f\n";
// Calign.dat
constexpr const char* kCalignRotation = "ROTATION # %d\n";
constexpr const char* kCalignTarget = "%f %f %f %f %f \n";
constexpr const char* kCalignAlignedAt = "******Aligned at %d\n";
constexpr const char* kCalignAligned =
    "*** # %d Iter %d result %d X,Y,Z,omega,phi,kappa %f %f %f %f %f %f\n";
constexpr const char* kCalignDiscrepancy = "Discrepancy is %Lf linear,  %Lf angular\n";
constexpr const char* kCalignMatrix = "Rot Matrix is %d %d %d... %d %d %d... %d %d %d\n";
// TryCalib.dat
constexpr const char* kTryRule = "******************\n";
constexpr const char* kTryMatrix = "Matrix #%d\n";
constexpr const char* kTryTarget = "%f %f %f %f %f %d %d\n";

// Restores the coordinates and turns them by candidate k; the highest z.
double TurnBy(int k, std::span<WorkingTarget> working, std::span<const WorkingTarget> untouched) {
  const projection::CoordinateMatrix t = CandidateMatrix(k);
  double highest = kNoHighestZ;
  for (size_t i = 0; i < working.size(); ++i) {
    // Without the restore, candidate 2 would be turned on top of candidates 0 and 1. The two lists
    // must match in length and order; mirror angles and steps are left alone.
    working[i].x = untouched[i].x;
    working[i].y = untouched[i].y;
    working[i].z = untouched[i].z;
    TurnCoordinates(working[i], t);
    highest = working[i].z > highest ? working[i].z : highest;
  }
  return highest;
}

void PrintFailed(TraceFile& f, const char* format, int k, const projection::ProjectorVector& v) {
  f.Print(format, k, v.iterations, v.result, v.X, v.Y, v.Z, v.omega, v.phi, v.kappa);
}

void MarkFailed(projection::ProjectorVector& v) {
  // The result code keeps the record out of the selection and the discrepancy value keeps it out
  // of the totals. Pose and iteration count stay, so the debug line can still show where the fit
  // ended.
  v.result = -1;
  v.rms = kFailedDiscrepancy;
  v.angularRms = kFailedDiscrepancy;
}

}  // namespace

// Returns the chosen index, or -1 if no candidate passed. The index is returned even if the second
// fit fails, so a caller must also look at that record's result.
int CandidateSearch(AlignmentContext& c, std::span<WorkingTarget> working,
                    std::span<const WorkingTarget> untouched) {
  platform::RemoveFile(paths::GetFilePath(paths::kDebugTpirv));
  TraceFile debug(paths::GetFilePath(paths::kDebugDebug), "w");
  TraceFile calign(paths::GetFilePath(paths::kDebugCalign), "w");
  TraceFile tryCalib(paths::GetFilePath(paths::kDebugTryCalib), "w");
  debug.Print("%s", kDebugHead);
  debug.Print("%s", kDebugColumns);

  const config::InitialOrientation& o = c.settings.orientation;
  // The six pose values are replaced below, so what remains of the factory vector is its tilt and
  // optical constants.
  projection::ProjectorVector start = c.FactoryVector();
  start.X = 0.0;
  start.Y = 0.0;
  start.Z = c.StartHeight();
  start.omega = o.omega;
  start.phi = o.phi;
  start.kappa = o.kappa;

  CandidateResults& results = c.state.candidates;
  // Kept for each candidate because a turn changes which target is highest; the final acceptance
  // test needs the winner's value again.
  std::array<double, kCandidateCount> highest{};
  for (int k = 0; k < kCandidateCount; ++k) {
    highest[static_cast<size_t>(k)] = TurnBy(k, working, untouched);
    calign.Print(kCalignRotation, k);
    for (const WorkingTarget& w : working) calign.Print(kCalignTarget, w.x, w.y, w.z, w.mx, w.my);
    tryCalib.Print("%s", kTryRule);
    tryCalib.Print(kTryMatrix, k);
    for (const WorkingTarget& w : working)
      tryCalib.Print(kTryTarget, w.x, w.y, w.z, w.mx, w.my, w.gx, w.gy);

    // Starting from the common vector, and not from the previous solution, keeps one candidate's
    // bad fit from leading the next astray.
    projection::ProjectorVector solved = SixParameterFit(c, working, start, false);
    projection::ProjectorVector& record = results.records[static_cast<size_t>(k)];
    if (AcceptanceTest(solved, highest[static_cast<size_t>(k)], true, c.settings.systemType,
                       c.settings.uom)) {
      calign.Print(kCalignAlignedAt, k);
      calign.Print(kCalignAligned, k, solved.iterations, solved.result, solved.X, solved.Y, solved.Z,
                   solved.omega, solved.phi, solved.kappa);
      record = solved;
      calign.Print(kCalignDiscrepancy, static_cast<long double>(record.rms),
                   static_cast<long double>(record.angularRms));
      const auto& t = kCandidateRotations[k];
      calign.Print(kCalignMatrix, t[0][0], t[0][1], t[0][2], t[1][0], t[1][1], t[1][2], t[2][0],
                   t[2][1], t[2][2]);
      // Ends as the last index that passed, which need not be the best one.
      results.lastAligned = k;
      debug.Print(kDebugAligned, k, solved.iterations, solved.X, solved.Y, solved.Z, solved.omega,
                  solved.phi, solved.kappa);
    } else {
      record = solved;
      MarkFailed(record);
      PrintFailed(debug, kDebugFailed, k, record);
    }
  }

  for (int k = 0; k < kCandidateCount; ++k) {
    const projection::ProjectorVector& r = results.records[static_cast<size_t>(k)];
    // The exact comparison works because MarkFailed stores this very constant.
    if (r.rms != kFailedDiscrepancy)
      debug.Print(kDebugTotal, k, static_cast<long double>(r.rms),
                  static_cast<long double>(r.angularRms));
  }
  // The smallest angular discrepancy; the lower index wins a tie. Mountings
  // a quarter turn apart with kappa a quarter turn the other way describe
  // the same pose, and their fits then differ only by rounding and by the
  // iteration they stopped at: such values count as equal.
  int best = -1;
  double smallest = kFailedDiscrepancy;
  for (int k = 0; k < kCandidateCount; ++k) {
    const projection::ProjectorVector& r = results.records[static_cast<size_t>(k)];
    // With smallest at 0.002, a later candidate must fall below 0.001999998 to replace it;
    // 0.001999999 is a tie and the lower index stays. A NaN discrepancy fails the comparison and
    // is never chosen.
    if (r.result == 0 && r.angularRms < smallest * (1.0 - kTieTolerance)) {
      smallest = r.angularRms;
      best = k;
    }
  }
  debug.Print(kDebugMinimum, static_cast<long double>(smallest), best);
  if (best < 0) {
    debug.Print(kDebugNoFit, best);
    return -1;
  }

  debug.Print(kDebugBest, best);
  // The loop left the list turned by the last candidate, so the winner's turn has to be put back
  // before the second fit.
  TurnBy(best, working, untouched);
  projection::ProjectorVector& record = results.records[static_cast<size_t>(best)];
  // The record is the start of this fit and then receives its result, so the first solution is
  // gone afterwards.
  record = SixParameterFit(c, working, record, true);
  if (AcceptanceTest(record, highest[static_cast<size_t>(best)], false, c.settings.systemType,
                     c.settings.uom)) {
    // The matrix is stored and written only after the second fit has passed. After a failure the
    // previous matrix stays in force, and CalcCalibration would read that one.
    c.coordinates = CandidateMatrix(best);
    projection::WriteCoordinateMatrix(c.coordinates);
  } else {
    MarkFailed(record);
    PrintFailed(debug, kDebugRefitFailed, best, record);
  }
  return best;
}

}  // namespace kpx::alignment
