/*
 * Fits the final projector vector and grades it. ChooseModel decides from the targets' spread in
 * steps which tilts are fitted, FinalFit takes the pose from the initial alignment or a default,
 * and a seven-parameter result that fails AcceptanceTest is replaced by a six-parameter fit.
 * Tolerances are checked last, on figures that Report draws from Targets.dat, so that file must be
 * current before the call.
 */
#include "kpx/alignment/final_fit.h"

#include <cstdlib>

#include "kpx/alignment/acceptance.h"
#include "kpx/alignment/discrepancy_report.h"
#include "kpx/alignment/six_parameter_fit.h"
#include "trace_file.h"

namespace kpx::alignment {
namespace {

constexpr int kFieldSteps = 65535;
constexpr int kFieldCentre = 32768;
constexpr double kNoHighestZ = -100000000.0;

FitUnknowns UnknownsOf(FinalModel m) {
  switch (m) {
    case FinalModel::kEight: return FitUnknowns::kEight;
    case FinalModel::kSevenAlpha: return FitUnknowns::kSevenAlpha;
    case FinalModel::kSevenBeta: break;
  }
  return FitUnknowns::kSevenBeta;
}

// The report over Targets.dat, into the record.
void Report(AlignmentContext& c, projection::ProjectorVector& v) {
  const std::vector<ReportTarget> targets = ReportTargetsFromFile();
  const DiscrepancySummary s = DiscrepancyReport(v, c.Geometry(), c.linearity, targets, c.targets);
  v.rms = s.rms;
  v.ind = s.maxTotal;
}

}  // namespace

const char* ModelName(FinalModel m) {
  switch (m) {
    case FinalModel::kEight: return "8";
    case FinalModel::kSevenAlpha: return "7a";
    case FinalModel::kSevenBeta: break;
  }
  return "7b";
}

FinalModel ChooseModel(std::span<const WorkingTarget> working) {
  int minX = kFieldSteps, minY = kFieldSteps, maxX = 0, maxY = 0;
  for (const WorkingTarget& w : working) {
    minX = w.gx < minX ? w.gx : minX;
    maxX = w.gx > maxX ? w.gx : maxX;
    minY = w.gy < minY ? w.gy : minY;
    maxY = w.gy > maxY ? w.gy : maxY;
  }
  const double spanX = static_cast<double>(maxX - minX) / kFieldSteps;
  const double spanY = static_cast<double>(maxY - minY) / kFieldSteps;
  if (spanY >= kWideSpread || spanX >= kWideSpread) return FinalModel::kEight;
  // The tilt of the axis lying farther off centre is fitted, since a tilt scales its angle and
  // shows little near zero. With gx 10000 to 14000 and gy 40000 to 44000 the offsets are -20768
  // and 9232, giving kSevenBeta when neither span is wide; a tie does too.
  const int offX = (minX + maxX) / 2 - kFieldCentre;
  const int offY = (minY + maxY) / 2 - kFieldCentre;
  return std::abs(offY) > std::abs(offX) ? FinalModel::kSevenAlpha : FinalModel::kSevenBeta;
}

int ToleranceResult(double rms, double ind, double rmsMax, double indMax) {
  // The RMS is judged first, so it names the failure when both are too large; a value equal to its
  // limit passes.
  if (rms > rmsMax) return kFinalRmsTooLarge;
  if (ind > indMax) return kFinalIndTooLarge;
  return kFinalAccepted;
}

projection::ProjectorVector FinalFit(AlignmentContext& c, std::span<const WorkingTarget> working) {
  const projection::ProjectorVector factory = c.FactoryVector();
  const FinalModel model = ChooseModel(working);

  projection::ProjectorVector start = factory;
  AlignmentState& s = c.state;
  if (s.initialFlag) {
    start.X = s.initial.X, start.Y = s.initial.Y, start.Z = s.initial.Z;
    start.omega = s.initial.omega, start.phi = s.initial.phi, start.kappa = s.initial.kappa;
    // Lowering the flag uses the initial vector up: the next final fit starts from the default
    // pose unless the flag is raised again.
    s.initialFlag = false;
  } else {
    start.X = start.Y = 0.0;
    start.Z = c.StartHeight();
    start.omega = start.phi = start.kappa = 0.0;
  }
  // The six-parameter fallback keeps both factory tilts.
  const projection::ProjectorVector fallbackStart = start;
  // A fitted tilt starts at zero and a held one keeps its factory value: both are cleared for
  // kEight, only alpha for kSevenAlpha.
  if (model != FinalModel::kSevenBeta) start.alpha = 0.0;
  if (model != FinalModel::kSevenAlpha) start.beta = 0.0;

  const projection::MirrorGeometry geometry = c.Geometry();
  const FitOutcome fit =
      c.fitter.Fit(working, start, geometry, {UnknownsOf(model), true, c.LinearTolerance()});
  projection::ProjectorVector v = fit.vector;
  v.result = 0;
  v.iterations = fit.iterations;
  // Has to precede the trace record, which prints v.rms.
  Report(c, v);
  detail::AppendFitRecord(v);
  v.note = std::string(ModelName(model));

  const double highest = HighestZ(working, kNoHighestZ);
  const config::SystemType type = c.settings.systemType;
  if (model != FinalModel::kEight && !AcceptanceTest(v, highest, false, type, c.settings.uom)) {
    v = SixParameterFit(c, working, fallbackStart, true);
  }
  if (!AcceptanceTest(v, highest, false, type, c.settings.uom)) {
    v.result = kFinalNotAccepted;
    return v;
  }
  // Measured again because v may now come from the six-parameter fit.
  Report(c, v);
  v.result = ToleranceResult(v.rms, v.ind, c.targets.RmsErrMax, c.targets.IndErrMax);
  v.id = s.session.name;
  v.setting = s.session.setting;
  v.status = v.result;
  s.session.status = v.result;
  return v;
}

}  // namespace kpx::alignment
