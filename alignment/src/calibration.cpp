/*
 * Runs the thirteen-parameter calibration and stores what comes of it. CalcCalibration gathers the
 * valid targets into a working list, converts steps to mirror angles, turns the coordinates, fits,
 * and measures the remaining discrepancies. The rotated target list has to be written before the
 * report, which reads its targets back from that list. An accepted vector becomes the working
 * alignment and the factory calibration, while the archive step also runs for a vector that was
 * not accepted.
 */
#include "kpx/alignment/calibration.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "kpx/alignment/discrepancy_report.h"
#include "kpx/alignment/final_fit.h"
#include "kpx/alignment/initial_alignment.h"
#include "kpx/alignment/projector_vector_file.h"
#include "kpx/config/linearity_files.h"
#include "kpx/log/log.h"
#include "kpx/paths/path_table.h"
#include "trace_file.h"

namespace kpx::alignment {
namespace {

using detail::TraceFile;

constexpr int kListDetail = 3;   // OutputDetail above this lists the working targets
constexpr int kCountDetail = 2;  // and above this the counts
constexpr const char* kWorkingDetail = ": %d %Lf %Lf %Lf %Lf %Lf\n";
constexpr const char* kCountsDetail = ": %d %lf %lf";
constexpr const char* kMetricLog = "ERROR: CALIBRATION: Metric Units Set\n";
constexpr const char* kUnexpectedSettingLog = "Final Calibration: Type #%d found - not expected\n";
constexpr const char* kCountLog =
    "ALIGN_CALC_CALIBRATION: %d valid targets; a calibration needs between %d and %d\n";
constexpr const char* kFlatLog =
    "ALIGN_CALC_CALIBRATION: the %d targets lie in one plane; the optical constants cannot be told "
    "apart from the pose\n";
constexpr const char* kNotConvergedLog = "ALIGN_CALC_CALIBRATION: the fit did not converge in %d iterations\n";

constexpr const char* kStampFormat = "%02d%02d%02d-%02d%02d%02d";
constexpr const char* kPjvFirstLine = "Projector Vector\n";
constexpr const char* kPjvColumns =
    "DTS x y z omega phi kappa alpha beta epsilon gamma rho fy fz result rms ind ID setting status\n";
constexpr const char* kPjvExtension = ".pjv";
constexpr const char* kPjvDebugName = "spjvect.dat";
constexpr const char* kPjvSeparator = "\n";  // before an appended vector
constexpr int kCreateMode = 1;

void LogWorking(int index, const WorkingTarget& w) {
  if (log::Settings().outputDetail > kListDetail)
    log::Log(2, false, kWorkingDetail, index, static_cast<long double>(w.x),
             static_cast<long double>(w.y), static_cast<long double>(w.z),
             static_cast<long double>(w.mx), static_cast<long double>(w.my));
}

int RecordCount(const TargetSet& set) {
  // Holds the count within 0 to kMaxTargets, so loops over the records stay inside the table; a
  // count of -3 gives 0.
  return set.count < 0 ? 0 : (set.count < kMaxTargets ? set.count : kMaxTargets);
}

// The measured steps of target i: what the set holds, unless it still holds
// the mirror angles the last initial alignment left there.
WorkingTarget Measured(const AlignmentContext& c, int i) {
  const TargetRecord& t = c.targets.targets[static_cast<size_t>(i)];
  const AlignmentState& s = c.state;
  const size_t k = static_cast<size_t>(i);
  // The comparison is exact, and both angles must match before the saved steps are used. Without
  // this swap, angles in radians would be looked up in the linearity tables as if they were steps.
  if (k < s.initialTargets.size() && k < s.initialSteps.size() && s.initialTargets[k].mx == t.mx &&
      s.initialTargets[k].my == t.my) {
    WorkingTarget w = TakeTarget(t);
    w.mx = s.initialSteps[k].mx, w.my = s.initialSteps[k].my;
    w.gx = s.initialSteps[k].gx, w.gy = s.initialSteps[k].gy;
    return w;
  }
  return TakeTarget(t);
}

Matrix3 MatrixOf(const projection::CoordinateMatrix& t) {
  // Rows stay rows and columns stay columns; nothing is transposed on the way.
  Matrix3 m{};
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) m[static_cast<size_t>(r)][static_cast<size_t>(k)] = t.t[r][k];
  return m;
}

uint16_t StemEntry(int setting) {
  switch (setting) {
    case kNearFieldRun: return paths::kNearLinStem2;
    case kFarFieldRun: return paths::kNearLinStem;
    default: break;
  }
  // ArchiveBaseName turns away unexpected settings first, so this stem serves the full calibration
  // run.
  return paths::kCalibStem;
}

// The working alignment's section and Pjvect.dat.
void StoreWorkingAlignment(AlignmentContext& c, const projection::ProjectorVector& v) {
  const config::AlignmentSection section = SectionFromVector(v);
  config::WriteSettingsGroup(config::SettingsGroup::kFinalAlignment,
                             paths::GetFilePath(paths::kProjectorIni), section, c.settings);
  c.settings.finalAlignment = section;
  WriteProjectorVectorFile(v);
}

// FactoryCalibration.dat and both backups; a backup that cannot be written
// is not reported.
void StoreFactoryCalibration(AlignmentContext& c, const projection::ProjectorVector& v) {
  const config::AlignmentSection section = SectionFromVector(v);
  for (uint16_t entry : {paths::kFactoryCalibration, paths::kFactoryCalibrationBackup,
                         paths::kFactoryCalibrationBackup2}) {
    config::WriteSettingsGroup(config::SettingsGroup::kFactoryCalibration, paths::GetFilePath(entry),
                               section, c.settings);
  }
  c.settings.factoryCalibration = section;
}

std::string WriteArchive(AlignmentContext& c, int setting, const projection::ProjectorVector& v) {
  if (setting != kNearFieldRun && setting != kFarFieldRun && setting != kFullCalibrationRun) {
    log::Log(0, true, kUnexpectedSettingLog, setting);
    return "";
  }
  // The name is built once, so the files that share this base carry the same stamp even if the
  // clock moves on while they are written.
  const std::string base = ArchiveBaseName(setting, platform::GetLocalTime());
  WriteCalibrationTargetFile(c.targets, setting);
  WriteTargetsFile(c.targets, base, kTargetsCreate);
  // The linearity tables and the vector are archived for a full run only; near and far field runs
  // keep just their targets.
  if (setting == kFullCalibrationRun) {
    config::WriteLinearityDump(base, true);
    WriteCalibrationVectorFile(v, base, kCreateMode);
  }
  return base;
}

}  // namespace

std::string ArchiveStamp(const platform::LocalTime& t) {
  char text[64];
  // Zero padding keeps the fields at fixed places, so names sort by time: 5 March 2024 at 14:07:09
  // gives 20240305-140709.
  std::snprintf(text, sizeof text, kStampFormat, t.year, t.month, t.day, t.hour, t.minute, t.second);
  return text;
}

std::string ArchiveBaseName(int setting, const platform::LocalTime& t) {
  // An empty name has a meaning further on: WriteCalibrationVectorFile takes it as a request for
  // the debug file.
  if (setting != kNearFieldRun && setting != kFarFieldRun && setting != kFullCalibrationRun) return "";
  return paths::GetFilePath(StemEntry(setting)) + "-" + ArchiveStamp(t);
}

FitOutcome ThirteenParameterFit(AlignmentContext& c, std::span<const WorkingTarget> working) {
  // Apart from its height the start vector keeps its defaults, so no earlier solution seeds this
  // fit. The working list must already hold turned coordinates and mirror angles.
  projection::ProjectorVector start;
  start.Z = c.StartHeight();
  return c.fitter.Fit(working, start, c.Geometry(), {FitUnknowns::kThirteen, true, c.LinearTolerance()});
}

bool WriteCalibrationVectorFile(const projection::ProjectorVector& v, const std::string& baseName, int mode) {
  // Checked before the file is opened, because mode "w" would empty an existing file even if
  // nothing were then written.
  if (!IsFinite(v) || !std::isfinite(v.rms) || !std::isfinite(v.ind)) return false;
  const std::string path =
      baseName.empty() ? paths::GetFilePath(paths::kDebugDir) + kPjvDebugName : baseName + kPjvExtension;
  TraceFile f(path, mode == kCreateMode ? "w" : "a");
  if (!f) return false;
  if (mode != kCreateMode) f.Print("%s", kPjvSeparator);
  f.Print("%s", kPjvFirstLine);
  f.Print("%s", kPjvColumns);
  f.Print(kPjvectTextFormat, v.dts.c_str());
  // The values must come in the order named by kPjvColumns; reordering the model parameters alone
  // would put them under the wrong headings.
  for (int i = 0; i < projection::kModelParameterCount; ++i)
    f.Print(kPjvectValueFormat, projection::ModelParameter(v, i));
  f.Print(kPjvectIntegerFormat, v.result);
  f.Print(kPjvectValueFormat, v.rms);
  f.Print(kPjvectValueFormat, v.ind);
  f.Print(kPjvectTextFormat, v.id.c_str());
  f.Print(kPjvectIntegerFormat, v.setting);
  f.Print(kPjvectIntegerFormat, v.status);
  return true;
}

// Only a target count out of range returns early. After that the vector is kept in lastComputed
// whatever the outcome, but state.current changes only when the vector is accepted.
CalibrationOutcome CalcCalibration(AlignmentContext& c) {
  CalibrationOutcome out;
  TargetSet& set = c.targets;
  const int setting = c.state.session.setting;
  WriteTargetsFile(set, "", kTargetsCreate);

  // The first four come from the last initial alignment, already in mirror
  // angles; without one they are taken as the others are.
  std::vector<WorkingTarget> working;
  // source[j] is the record behind working[j], and the two lists must grow together. If only
  // record 5 is invalid, working[5] comes from record 6.
  std::vector<int> source;
  working.reserve(static_cast<size_t>(RecordCount(set)));
  // Only a complete set of four counts as an initial alignment. Otherwise first stays 0 and the
  // second loop takes the records from the beginning.
  const bool haveInitial = c.state.initialTargets.size() == static_cast<size_t>(kInitialTargetCount);
  int first = 0;
  if (haveInitial) {
    first = kInitialTargetCount;
    for (int i = 0; i < kInitialTargetCount && i < RecordCount(set); ++i) {
      if (set.targets[static_cast<size_t>(i)].valid == 0) continue;
      working.push_back(c.state.initialTargets[static_cast<size_t>(i)]);
      source.push_back(i);
      LogWorking(i, working.back());
    }
  }
  // Entries before this index already hold mirror angles, and those from it on still hold steps.
  // With one of the first four invalid it is 3, not 4, so it must be taken from the list and not
  // from the constant.
  const size_t appendedFrom = working.size();
  for (int i = first; i < RecordCount(set); ++i) {
    if (set.targets[static_cast<size_t>(i)].valid == 0) continue;
    working.push_back(Measured(c, i));
    source.push_back(i);
    LogWorking(i, working.back());
  }
  WriteTargetsFile(set, "", 0);

  // Fewer than seven leave thirteen unknowns with fewer equations: refused
  // as an out-of-range count is.
  const int workingCount = static_cast<int>(working.size());
  // Each target gives two equations, so six give 12 for thirteen unknowns and seven give 14.
  // Returning here leaves the session, the current vector and the archive as they were.
  if (workingCount < kMinCalibrationTargets || workingCount > kMaxWorkingTargets) {
    log::Log(0, true, kCountLog, workingCount, kMinCalibrationTargets, kMaxWorkingTargets);
    out.refused = true;
    out.result = kFinalRefused;
    return out;
  }
  if (log::Settings().outputDetail > kCountDetail)
    log::Log(2, false, kCountsDetail, workingCount, set.RmsErrMax, set.IndErrMax);
  c.state.session.mode = 1;

  for (size_t i = appendedFrom; i < working.size(); ++i) {
    WorkingTarget& w = working[i];
    // The lookup and the rounding both need the steps, so w.mx and w.my are overwritten last.
    // RoundStep also replaces the truncated values from TakeTarget: 1200.6 had become 1200 and now
    // becomes 1201.
    const config::GalvoAngles a = StepAngles(c.linearity, w.mx, w.my);
    w.gx = RoundStep(w.mx);
    w.gy = RoundStep(w.my);
    w.mx = a.x;
    w.my = a.y;
    // The rounded steps go back to the record before the set is handed to WriteRotatedTargetList
    // below.
    TargetRecord& t = set.targets[static_cast<size_t>(source[i])];
    t.gx = w.gx, t.gy = w.gy;
  }
  WriteTargetsFile(set, "", 0);
  if (c.settings.uom != 1) log::Log(0, true, "%s", kMetricLog);

  // The matrix is read afresh before it is used, so the turn does not depend on what an earlier
  // step left in the context.
  c.ReadCoordinates();
  const std::vector<RotatedTarget> turned = WriteRotatedTargetList(set, source, MatrixOf(c.coordinates));
  // Both lists follow source, so position j means the same target in each. The coordinates are
  // replaced, not turned in place, so a turn the first four may already carry is not applied
  // twice.
  for (size_t j = 0; j < turned.size() && j < working.size(); ++j) {
    working[j].x = static_cast<double>(turned[j].x);
    working[j].y = static_cast<double>(turned[j].y);
    working[j].z = static_cast<double>(turned[j].z);
  }
  WriteTargetsFile(set, "", 0);

  const FitOutcome fit = ThirteenParameterFit(c, working);
  projection::ProjectorVector v = fit.vector;
  v.result = 0;
  v.iterations = fit.iterations;
  detail::AppendFitRecord(v);
  if (fit.refusal == FitRefusal::kFlatLayout) log::Log(0, true, kFlatLog, workingCount);
  // Reaching the limit counts as not converged, the same rule as in AcceptanceTest. Only a fit
  // that stopped earlier is measured against its targets.
  if (fit.iterations < kMaxFitIterations) {
    const DiscrepancySummary s =
        DiscrepancyReport(v, c.Geometry(), c.linearity, ReportTargetsFromFile(), c.targets);
    v.rms = s.rms;
    // ind is the largest total distance of a single target, so one bad target can fail the
    // tolerance although the rms is within its limit.
    v.ind = s.maxTotal;
    v.result = ToleranceResult(v.rms, v.ind, set.RmsErrMax, set.IndErrMax);
    v.id = c.state.session.name;
    v.setting = setting;
    v.status = v.result;
    c.state.session.status = v.result;
  } else {
    // A flat layout has already been logged with its own reason, so it is not reported a second
    // time as a lack of convergence.
    if (fit.refusal != FitRefusal::kFlatLayout) log::Log(0, true, kNotConvergedLog, kMaxFitIterations);
    v.result = kCalibrationNotConverged;
  }

  v.dts = DateTimeText(platform::GetLocalTime());
  c.state.finalRotation = projection::CalcRotationMatrix(v);
  c.state.session.status = v.result;
  // The finite check stands beside the result code so that a NaN or infinite parameter cannot
  // reach the settings files.
  const bool accepted = v.result == kCalibrationAccepted && IsFinite(v);
  if (accepted) {
    StoreWorkingAlignment(c, v);
    c.state.current = v;
    out.installed = true;
  }
  c.state.lastComputed = v;
  c.state.lastComputedSet = true;

  out.archive = WriteArchive(c, setting, v);
  // The factory calibration is also the start for later candidate searches, so a vector that was
  // not accepted leaves it alone.
  if (accepted) StoreFactoryCalibration(c, v);
  out.result = v.result;
  out.rms = v.rms;
  out.ind = v.ind;
  out.vector = v;
  return out;
}

}  // namespace kpx::alignment
