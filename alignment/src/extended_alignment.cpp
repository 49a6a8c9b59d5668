/*
 * Aligns a projector from one line of text: four targets feed a search repeated over a grid of
 * starting angles, and a fifth, kept out of the search, judges the results. Each trial writes its
 * start into c.settings.orientation, calls CandidateSearch and compares the fifth target's given
 * steps with those CheckSteps predicts. The first trial closer than AllowedCheckError ends the
 * loop. Results pass through c.state, where candidates.lastAligned picks the record that is
 * finally reported and, if the last search succeeded, installed as the initial vector.
 */
#include "kpx/alignment/extended_alignment.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "kpx/alignment/acceptance.h"
#include "kpx/alignment/candidate_search.h"
#include "kpx/alignment/initial_alignment.h"
#include "kpx/alignment/projector_vector_file.h"
#include "kpx/log/log.h"
#include "kpx/paths/path_table.h"
#include "kpx/platform/clock.h"
#include "trace_file.h"

namespace kpx::alignment {
namespace {

using detail::TraceFile;

constexpr int kCountDetail = 2;
constexpr double kStepsPerField = 65535.0;
constexpr double kRadiansPerDegree = 3.14159265358979323846 / 180.0;

constexpr const char* kNoDebugFileLog =
    "ERROR: ManualAlignmentExtended: Unable To Open Target File %s for appending\n";
constexpr const char* kCountsDetail = ": %d %lf %lf";
constexpr const char* kRefusedLog = "ALIGN_CALC_EXTENDED: \"%.120s\" does not give a grid mode and 25 numbers\n";
// Debug.dat
constexpr const char* kDebugCalled = "Manual Alignment Extended called\n";
constexpr const char* kDebugTarget = "%.12f %.12f %.12f %.12f %.12f\n";
constexpr const char* kDebugOriginal =
    "Manual Alignment Extended\ntarget #%d\nX orig  %9.4f %9.4f\nY orig %9.4f %9.4f\nZ orig %9.4f %9.4f\n";
constexpr const char* kDebugMatrix = "CoorMatrix\n%d %d %d\n%d %d %d\n%d %d %d\n";
constexpr const char* kDebugTemp = "tempx,y,z %9.4f %9.4f %9.4f\n";
constexpr const char* kDebugRotated =
    "After Rotation #%d\nX orig-rotated %9.4f %9.4f\nY orig-rotated %9.4f %9.4f\nZ orig-rotated %9.4f %9.4f\n";
// Align6x6Ext.dat
constexpr const char* kGridHead = "i  j  k  Omega  Phi  Kappa \n";
constexpr const char* kGridTrial = "%d %d %d %d   %5d   %5d   %5d\n";
constexpr const char* kGridFit = "*** #Iter %d result %d X,Y,Z,omega,phi,kappa %f %f %f %f %f %f\n";
constexpr const char* kGridDist = "*** dist %d gx found %d gx calc %d  gy found %d gy calc %d\n";
constexpr const char* kGridAllowed = "*** gdist %d distPerLs %f Allowed Error %f\n";
constexpr const char* kGridDone = "*** DONE at i,j,k %d %d %d - Omega,Phi,Kappa %Lf %LF %LF\n";

// The grid mode and the 25 numbers; false when fewer are read.
bool Parse(std::string_view line, int& mode, std::array<WorkingTarget, kExtendedTargetCount>& targets) {
  // sscanf needs a terminated string, which a string_view does not promise, hence the copy. %n
  // gives the characters used by one call and is not counted in the return value, so success is 1
  // and the read position moves on by used. After a failure, targets may be partly filled.
  const std::string text(line);
  const char* at = text.c_str();
  int used = 0;
  if (std::sscanf(at, "%d%n", &mode, &used) != 1) return false;
  at += used;
  for (WorkingTarget& t : targets) {
    long double v[5];
    for (long double& value : v) {
      if (std::sscanf(at, " %Lf%n", &value, &used) != 1) return false;
      at += used;
    }
    t.x = static_cast<double>(v[0]), t.y = static_cast<double>(v[1]), t.z = static_cast<double>(v[2]);
    t.mx = static_cast<double>(v[3]), t.my = static_cast<double>(v[4]);
  }
  return true;
}

// The check target's steps under the trial vector: the closed-form aim of
// the ideal two mirrors, without the tilts' scaling.
config::GalvoSteps CheckSteps(const AlignmentContext& c, const projection::ProjectorVector& trial,
                              projection::Vec3 turned, double spacing) {
  // The point is taken relative to the projector and into its frame; my is solved first because mx
  // needs cos(my). For f = (10, 0, -100) and spacing 0, my is 0 and mx is atan(10 / 100), about
  // 5.7 degrees.
  const projection::Vec3 f = projection::CalcRotationMatrix(trial) * (turned - projection::Vec3{trial.X, trial.Y, trial.Z});
  const double my = -std::atan(f.y / f.z);
  const double mx = std::atan(std::cos(my) * f.x / (std::cos(my) * spacing - f.z));
  return config::AnglesToGalvoSteps(c.linearity, mx, my);
}

}  // namespace

std::vector<GridPoint> StartGrid(bool fine) {
  const int n = fine ? static_cast<int>(kGridAngles.size()) : kCoarseGridAngles;
  std::vector<GridPoint> grid;
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        // Fine mode leaves out the pairs whose i and j both lie in the coarse part, at every k, so
        // N angles with C coarse ones give N * (N * N - C * C) points. The order counts, since the
        // caller stops at the first match.
        if (fine && j < kCoarseGridAngles && i < kCoarseGridAngles) continue;
        const size_t ki = static_cast<size_t>(k), ji = static_cast<size_t>(j), ii = static_cast<size_t>(i);
        grid.push_back({k, j, i, kGridAngles[ii], kGridAngles[ji], kGridAngles[ki]});
      }
  return grid;
}

double AllowedCheckError(double z, double extTol, bool metric) {
  // One step covers z / 65535 at distance z, which turns the tolerance from a length into steps.
  // With z = 65.535 and extTol = 0.25 a step is 0.001 and 250 steps are allowed; the metric factor
  // brings an extTol in inches to the scale of a z in millimetres.
  const double perStep = z / kStepsPerField;
  return extTol / perStep * (metric ? kMillimetresPerInch : 1.0);
}

ExtendedOutcome CalcExtendedAlignment(AlignmentContext& c, std::string_view argumentLine) {
  ExtendedOutcome out;
  const std::string debugPath = paths::GetFilePath(paths::kDebugDebug);
  // Opened before parsing, so a refused line still leaves its "called" entry; without this file no
  // alignment is attempted.
  TraceFile debug(debugPath, "a");
  if (!debug) {
    log::Log(0, true, kNoDebugFileLog, debugPath.c_str());
    out.code = kExtendedNoDebugFile;
    return out;
  }
  debug.Print("%s", kDebugCalled);
  int mode = 0;
  std::array<WorkingTarget, kExtendedTargetCount> working{};
  if (!Parse(argumentLine, mode, working)) {
    log::Log(0, true, kRefusedLog, std::string(argumentLine).c_str());
    out.refused = true;
    out.code = kExtendedRefused;
    return out;
  }
  if (log::Settings().outputDetail > kCountDetail)
    log::Log(2, false, kCountsDetail, kExtendedTargetCount, c.targets.RmsErrMax, c.targets.IndErrMax);

  for (WorkingTarget& w : working) {
    debug.Print(kDebugTarget, w.x, w.y, w.z, w.mx, w.my);
    // The cast cuts the fraction, 1234.9 becoming 1234, and has to come before mx and my turn into
    // angles below.
    w.gx = static_cast<int32_t>(w.mx);
    w.gy = static_cast<int32_t>(w.my);
  }
  const projection::MirrorGeometry geometry = c.Geometry();
  // Copied while mx and my are still steps: from here on untouched holds steps and working gets
  // mirror angles, and CandidateSearch is given both.
  std::array<WorkingTarget, kExtendedTargetCount> untouched = working;
  for (size_t i = 0; i < working.size(); ++i) {
    WorkingTarget& w = working[i];
    const config::GalvoAngles a = StepAngles(c.linearity, w.mx, w.my);
    w.mx = a.x;
    w.my = a.y;
    debug.Print(kDebugOriginal, static_cast<int>(i), untouched[i].x, w.x, untouched[i].y, w.y, untouched[i].z, w.z);
  }
  debug.Close();

  TraceFile grid(paths::GetFilePath(paths::kDebugAlign6x6Ext), "w");
  grid.Print("%s", kGridHead);
  const std::span<const WorkingTarget> four(untouched.data(), kInitialTargetCount);
  const WorkingTarget& check = untouched[kInitialTargetCount];
  config::InitialOrientation& o = c.settings.orientation;
  // Cleared so that a candidate from an earlier alignment cannot be taken for one of this run.
  c.state.candidates.lastAligned = -1;
  int last = -1;
  for (const GridPoint& p : StartGrid(mode == kFineGridMode)) {
    ++out.trials;
    o.omega = p.omega * kRadiansPerDegree;
    o.phi = p.phi * kRadiansPerDegree;
    o.kappa = p.kappa * kRadiansPerDegree;
    grid.Print(kGridTrial, out.trials, 0, p.phiIndex, p.omegaIndex, p.omega, p.phi, p.kappa);
    // A fresh copy for each trial, so changes a search makes to its targets do not carry over.
    std::array<WorkingTarget, kInitialTargetCount> searched{};
    for (size_t i = 0; i < searched.size(); ++i) searched[i] = working[i];
    last = CandidateSearch(c, searched, four);
    if (last < 0) continue;

    c.ReadCoordinates();
    const projection::ProjectorVector& trial =
        c.state.candidates.records[static_cast<size_t>(c.state.candidates.lastAligned)];
    c.state.initialRotation = projection::CalcRotationMatrix(trial);
    const config::GalvoSteps s = CheckSteps(c, trial, c.coordinates.Turn({check.x, check.y, check.z}),
                                            geometry.spacing);
    // Distance in steps, cut to a whole number: errors of 3 and 4 give 5. The test below is
    // strict, so 5 passes an allowance of 5.2 but not one of 5.0.
    const int dist = static_cast<int>(std::hypot(check.gx - static_cast<double>(s.x),
                                                 check.gy - static_cast<double>(s.y)));
    grid.Print(kGridFit, trial.iterations, trial.result, trial.X, trial.Y, trial.Z, trial.omega, trial.phi,
               trial.kappa);
    grid.Print(kGridDist, dist, check.gx, static_cast<int>(s.x), check.gy, static_cast<int>(s.y));
    const double allowed = AllowedCheckError(trial.Z, o.extTol, c.Metric());
    grid.Print(kGridAllowed, dist, trial.Z / kStepsPerField, allowed);
    if (dist < allowed) {
      grid.Print(kGridDone, 0, p.phiIndex, p.omegaIndex, static_cast<long double>(o.omega),
                 static_cast<long double>(o.phi), static_cast<long double>(o.kappa));
      out.accepted = true;
      break;
    }
  }
  grid.Close();

  TraceFile again(debugPath, "a");
  c.ReadCoordinates();
  const projection::CoordinateMatrix& t = c.coordinates;
  // The file's order: the columns of T.
  again.Print(kDebugMatrix, t.t[0][0], t.t[1][0], t.t[2][0], t.t[0][1], t.t[1][1], t.t[2][1], t.t[0][2],
              t.t[1][2], t.t[2][2]);
  for (size_t i = 0; i < untouched.size(); ++i) {
    const WorkingTarget& u = untouched[i];
    const projection::Vec3 r = t.Turn({u.x, u.y, u.z});
    again.Print(kDebugTemp, u.x, u.y, u.z);
    again.Print(kDebugRotated, static_cast<int>(i), u.x, r.x, u.y, r.y, u.z, r.z);
  }
  again.Close();

  const int aligned = c.state.candidates.lastAligned;
  if (aligned < 0) {
    out.code = kExtendedNoCandidate;
    return out;
  }
  projection::ProjectorVector v = c.state.candidates.records[static_cast<size_t>(aligned)];
  v.dts = DateTimeText(platform::GetLocalTime());
  // Installing depends on the final trial's search, not on out.accepted: when the grid runs out, a
  // vector found by the last search is still installed. If that search failed but lastAligned
  // names a record, only the record's result code is returned.
  if (last >= 0) {
    c.state.initial = v;
    c.state.initialRotation = projection::CalcRotationMatrix(v);
    c.state.initialFlag = true;
    out.installed = true;
  }
  out.code = v.result;
  return out;
}

}  // namespace kpx::alignment
