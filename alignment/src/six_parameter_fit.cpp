/*
 * Fits six unknowns to the working targets and completes the resulting vector with quality figures
 * and session data. SixParameterFit runs the context's fitter, measures the result against the
 * targets, sets its status, copies that status to the session and appends the record. A failed fit
 * is still measured, recorded and returned, so callers must look at the status.
 */
#include "kpx/alignment/six_parameter_fit.h"

#include <cmath>
#include <vector>

#include "kpx/alignment/discrepancy_report.h"
#include "kpx/projection/aim.h"
#include "trace_file.h"

namespace kpx::alignment {

double AngularDiscrepancy(const projection::ProjectorVector& v, const projection::MirrorGeometry& geometry,
                          const config::LinearityTables& tables, std::span<const WorkingTarget> targets) {
  if (targets.empty()) return 0.0;
  const projection::RotationMatrix m = projection::CalcRotationMatrix(v);
  double sum = 0.0;
  for (const WorkingTarget& t : targets) {
    const projection::AimResult aim = projection::CalcAimAngles(m, v, {t.x, t.y, t.z}, geometry);
    const config::GalvoAngles measured = StepAngles(tables, t.gx, t.gy);
    // The lengths of the angle errors are averaged without squaring: errors of (3, 4) and (0, 0)
    // give 2.5.
    sum += std::hypot(aim.x - measured.x, aim.y - measured.y);
  }
  return sum / static_cast<double>(targets.size());
}

projection::ProjectorVector SixParameterFit(AlignmentContext& c, std::span<const WorkingTarget> working,
                                            const projection::ProjectorVector& start, bool fullModel) {
  const projection::MirrorGeometry geometry = c.Geometry();
  const FitOutcome fit = c.fitter.Fit(working, start, geometry,
                                      {FitUnknowns::kSix, fullModel, c.LinearTolerance()});
  projection::ProjectorVector v = fit.vector;
  // A fit is judged on its own outcome, not on the record it started from.
  v.result = 0;
  v.iterations = fit.iterations;

  std::vector<ReportTarget> report;
  report.reserve(working.size());
  for (const WorkingTarget& t : working) report.push_back({t.x, t.y, t.z, t.gx, t.gy});
  const DiscrepancySummary s = DiscrepancyReport(v, geometry, c.linearity, report, c.targets);
  v.rms = s.rms;
  v.ind = s.maxTotal;
  v.angularRms = AngularDiscrepancy(v, geometry, c.linearity, working);
  v.note = std::string(kSixParameterModel);
  // A refused fit also reports the maximum, so it takes the other branch, gets status 1 and keeps
  // the id and setting of start.
  if (fit.iterations < kMaxFitIterations) {
    v.id = c.state.session.name;
    v.setting = c.state.session.setting;
    v.status = 0;
  } else {
    v.status = 1;
  }
  c.state.session.status = v.status;
  detail::AppendFitRecord(v);
  return v;
}

}  // namespace kpx::alignment
