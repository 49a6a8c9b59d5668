/*
 * Measures how far the beam lands from each target under a projector vector, and writes the
 * figures to two report files. CalcTargetDiscrepancy follows one measured step pair through the
 * model to the target's height, and Summarise reduces the rows to RMS values and maxima. Rows
 * carry no record number, so Walk pairs them with the valid records of the set by position before
 * anything is printed. The summary is returned even if a report file cannot be opened.
 */
#include "kpx/alignment/discrepancy_report.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "kpx/alignment/working_list.h"
#include "kpx/alignment/fit_model.h"
#include "kpx/paths/path_table.h"
#include "kpx/platform/clock.h"
#include "kpx/platform/file.h"
#include "kpx/projection/aim.h"

namespace kpx::alignment {
namespace {

using projection::Vec3;

// A 16-bit step runs from 0 to 65535, which makes 65535 intervals across the field.
constexpr double kStepsPerField = 65535.0;

// RawAccuracy.dat
constexpr const char* kRawVectorHead = "Projector Vector\n";
// Indexed by model parameter, so the labels must keep the order of ModelParameter. A missing entry
// would be a null format string.
constexpr const char* kRawParameterFormats[projection::kModelParameterCount] = {
    "X       %.12f\n", "Y       %.12f\n", "Z       %.12f\n", "Omega   %.12f\n", "Phi     %.12f\n",
    "Kappa   %.12f\n", "Alpha   %.12f\n", "Beta    %.12f\n", "Epsilon %.12f\n", "Gamma   %.12f\n",
    "Rho     %.12f\n", "Fy      %.12f\n", "Fz      %.12f\n"};
constexpr const char* kRawResultFormat = "Result  %.12f\n";
constexpr const char* kRawDistanceFormat = "Distance to tool is %.5f\n";
constexpr const char* kRawStepFormat = "Distance/laser step %.12f\n";
constexpr const char* kRawSpacingFormat = "Mirror Spacing is %11.6f\n";
constexpr const char* kRawTargetsHead = "Target #, X Y Z Xgalvo Ygalvo  Target Name\n";
constexpr const char* kRawTargetFormat = "%2d %11.6f %11.6f %11.6f %11.1f %11.1f %s\n";
constexpr const char* kRawUnnamedTargetFormat = "%2d %11.6f %11.6f %11.6f %11.1f %11.1f T%d\n";
constexpr const char* kRawDebugHead = "DEBUG DATA\n";
constexpr const char* kRawDebugPositionFormat = "\nPX %13.8f\nPY %13.8f\nPZ %13.8f\nA %13.8f\nB %13.8f\n";
constexpr const char* kRawDebugConstantsFormat =
    "gamma %13.8f\nepsilon %13.8f\nrho %13.8f\nfy %13.8f\nfz %13.8f\n";
constexpr const char* kRawDebugMatrixFormats[3] = {"m11 %13.8f m12 %13.8f m13 %13.8f\n",
                                                   "m21 %13.8f m22 %13.8f m23 %13.8f\n",
                                                   "m31 %13.8f m32 %13.8f m33 %13.8f\n"};
constexpr const char* kRawDebugEnd = "END OF DEBUG DATA\n";
constexpr const char* kRawRowFormat = "%2d %.5f %.5f %.5f %.5f %.5f    %s\n";
constexpr const char* kRawUnnamedRowFormat = "%2d %.5f %.5f %.5f %.5f %.5f    T%d\n";

// Accuracy.dat
constexpr const char* kRule = "*********************************************************\n";
constexpr const char* kTitle = "Nd:YAG KPX1 Target Discrepancy Report\n";
constexpr const char* kGeneratedFormat = "Generated on %4d/%2d/%2d at %2d:%2d:%2d\n\n";
constexpr const char* kRmsFormat = "RMS Of Discrepancies  is %10.5f \n\n";
constexpr const char* kRmsXFormat = "RMS Of X Discrepancies  is %10.5f \n";
constexpr const char* kRmsYFormat = "RMS Of Y Discrepancies  is %10.5f \n\n";
constexpr const char* kMaxXFormat = "Max   X   discrepancy of %10.5f occured at point #%d\n";
constexpr const char* kMaxYFormat = "Max   Y   discrepancy of %10.5f occured at point #%d\n";
constexpr const char* kMaxTotalFormat = "Max Total discrepancy of %10.5f occured at point #%d\n\n";
constexpr const char* kCountFormat = "Number of targets is %d\n\n";
constexpr const char* kColumnsHead = " #       X          Y        Total    Target Name\n\n";
constexpr const char* kInvalidFormat = "%2d  Target is Invalid or Missing\n";
constexpr const char* kRowFormat = "%2d %10.5f %10.5f %10.5f    %s\n";
constexpr const char* kUnnamedRowFormat = "%2d %10.5f %10.5f %10.5f    T%d\n";

const std::string& NameOf(const TargetSet& set, int record) {
  static const std::string kNone;
  // A record number outside the table gives an empty name, which makes the writers fall back to T
  // and the number. The empty string is static because a reference to it is returned.
  if (record < 0 || record >= kMaxTargets) return kNone;
  return set.targets[static_cast<size_t>(record)].name;
}

// The record each report row is matched with: rows take the valid records
// in order. Before each row the invalid records passed over are noted.
struct WalkStep {
  int firstSkipped = 0;  // records firstSkipped .. record-1 were invalid
  int record = 0;
};

// With record 0 valid, 1 and 2 invalid and 3 valid, two rows give the steps {0, 0} and {1, 3}: the
// second row belongs to record 3 and passed over 1 and 2.
std::vector<WalkStep> Walk(const TargetSet& set, size_t rows) {
  const int records = set.count < 0 ? 0 : (set.count < kMaxTargets ? set.count : kMaxTargets);
  std::vector<WalkStep> steps;
  int r = 0;
  for (size_t i = 0; i < rows; ++i) {
    WalkStep s;
    s.firstSkipped = r;
    while (r < records && set.targets[static_cast<size_t>(r)].valid == 0) ++r;
    // If there are more rows than valid records, r simply runs on, so each extra row still gets a
    // number of its own.
    s.record = r++;
    steps.push_back(s);
  }
  return steps;
}

void WriteRaw(const projection::ProjectorVector& v, const projection::RotationMatrix& m,
              const projection::MirrorGeometry& geometry, std::span<const ReportTarget> targets,
              std::span<const TargetDiscrepancy> rows, std::span<const WalkStep> walk,
              const TargetSet& set) {
  platform::File f = platform::File::Anew(paths::GetFilePath(paths::kRawAccuracy));
  if (!f) return;
  std::FILE* out = f.get();
  std::fputs(kRawVectorHead, out);
  for (int i = 0; i < projection::kModelParameterCount; ++i)
    std::fprintf(out, kRawParameterFormats[i], projection::ModelParameter(v, i));
  // The cast is needed because the format expects a double, and passing an int there would be
  // undefined.
  std::fprintf(out, kRawResultFormat, static_cast<double>(v.result));
  std::fprintf(out, kRawDistanceFormat, v.Z);
  // The height spread evenly over the step range, so a Z of 131.07 gives 0.002 for a step. It is a
  // rough scale for judging the discrepancies, not a value used in the fit.
  std::fprintf(out, kRawStepFormat, v.Z / kStepsPerField);
  std::fprintf(out, kRawSpacingFormat, geometry.spacing);
  std::fputs(kRawTargetsHead, out);
  for (size_t i = 0; i < targets.size(); ++i) {
    const ReportTarget& t = targets[i];
    const std::string& name = NameOf(set, static_cast<int>(i));
    const int row = static_cast<int>(i);
    if (name.empty())
      std::fprintf(out, kRawUnnamedTargetFormat, row, t.x, t.y, t.z, static_cast<double>(t.gx),
                   static_cast<double>(t.gy), row);
    else
      std::fprintf(out, kRawTargetFormat, row, t.x, t.y, t.z, static_cast<double>(t.gx),
                   static_cast<double>(t.gy), name.c_str());
  }
  std::fputs(kRawDebugHead, out);
  std::fprintf(out, kRawDebugPositionFormat, v.X, v.Y, v.Z, v.alpha, v.beta);
  std::fprintf(out, kRawDebugConstantsFormat, v.gamma, v.epsilon, v.rho, v.fy, v.fz);
  for (int r = 0; r < 3; ++r)
    std::fprintf(out, kRawDebugMatrixFormats[r], m.m[r][0], m.m[r][1], m.m[r][2]);
  std::fputs(kRawDebugEnd, out);
  for (size_t i = 0; i < rows.size(); ++i) {
    // The raw rows show each deviation with its sign and then as a magnitude: a dx of -0.003
    // prints as -0.00300 0.00300. The sign tells a common shift from scatter.
    const TargetDiscrepancy& d = rows[i];
    const int record = walk[i].record;
    const std::string& name = NameOf(set, record);
    // The first column counts from one while the substitute name uses the record index, so an
    // unnamed record 4 prints as 5 and T4.
    if (name.empty())
      std::fprintf(out, kRawUnnamedRowFormat, record + 1, d.dx, std::fabs(d.dx), d.dy,
                   std::fabs(d.dy), d.total, record);
    else
      std::fprintf(out, kRawRowFormat, record + 1, d.dx, std::fabs(d.dx), d.dy, std::fabs(d.dy),
                   d.total, name.c_str());
  }
}

void WriteAccuracy(const DiscrepancySummary& s, std::span<const TargetDiscrepancy> rows,
                   std::span<const WalkStep> walk, const TargetSet& set) {
  platform::File f = platform::File::Anew(paths::GetFilePath(paths::kAccuracy));
  if (!f) return;
  std::FILE* out = f.get();
  // Read once, so that the date and the time in the heading belong to the same moment.
  const platform::LocalTime now = platform::GetLocalTime();
  std::fputs(kRule, out);
  std::fputs("\n", out);
  std::fputs(kTitle, out);
  std::fprintf(out, kGeneratedFormat, now.year, now.month, now.day, now.hour, now.minute,
               now.second);
  std::fputs(kRule, out);
  std::fprintf(out, kRmsFormat, s.rms);
  std::fprintf(out, kRmsXFormat, s.rmsX);
  std::fprintf(out, kRmsYFormat, s.rmsY);
  std::fprintf(out, kMaxXFormat, s.maxX, s.maxXPoint);
  std::fprintf(out, kMaxYFormat, s.maxY, s.maxYPoint);
  std::fprintf(out, kMaxTotalFormat, s.maxTotal, s.maxTotalPoint);
  std::fputs(kRule, out);
  std::fputs("\n", out);
  std::fprintf(out, kCountFormat, s.count);
  std::fputs(kColumnsHead, out);
  for (size_t i = 0; i < rows.size(); ++i) {
    // Invalid records passed over on the way to this row are listed first, which keeps the numbers
    // in the first column in sequence.
    for (int r = walk[i].firstSkipped; r < walk[i].record; ++r) std::fprintf(out, kInvalidFormat, r + 1);
    const TargetDiscrepancy& d = rows[i];
    const int record = walk[i].record;
    const std::string& name = NameOf(set, record);
    if (name.empty())
      std::fprintf(out, kUnnamedRowFormat, record + 1, d.dx, d.dy, d.total, record);
    else
      std::fprintf(out, kRowFormat, record + 1, d.dx, d.dy, d.total, name.c_str());
  }
  std::fputs("\n", out);
  std::fputs(kRule, out);
}

}  // namespace

// Works in the projector's frame to find a point on the beam, goes back to the target frame, and
// extends the beam to the target's z. The result is the offset in x and y at that height.
TargetDiscrepancy CalcTargetDiscrepancy(const projection::ProjectorVector& v,
                                        const projection::RotationMatrix& m,
                                        const projection::MirrorGeometry& geometry,
                                        const config::LinearityTables& tables,
                                        const ReportTarget& target) {
  // The steps are rounded before the lookup, as in the calibration, so fit and report see the same
  // mirror angles for the same target.
  const config::GalvoAngles a = config::GalvoStepsToAngles(tables, RoundStep(target.gx), RoundStep(target.gy));
  const Vec3 p0{v.X, v.Y, v.Z};
  // Depth of the target along the projector's own z axis. Choosing the point on the beam at this
  // depth puts it close to the target when the fit is good, so the scaling by t below stays near
  // 1.
  const double w = (m * (Vec3{target.x, target.y, target.z} - p0)).z;
  // At the depth w, F1 depends on v alone and F2 on u alone.
  const projection::AimResiduals at = projection::CalcAimResiduals(a.x, a.y, 0.0, 0.0, w, v, geometry);
  const FrameGradients g = CalcFrameGradients(v, a.x, a.y);
  // The residuals were taken at u = v = 0, so they are intercepts, and one division by the
  // gradient gives the root. A residual of 0.06 with a gradient of 0.02 gives u = -3. This relies
  // on the residuals being linear in u and v, with the gradients taken at the same mirror angles.
  const double u = -at.f2 / g.f2.x;
  const double vv = -at.f1 / g.f1.y;
  // The transpose of a rotation is its inverse, so this brings the beam back from the projector's
  // frame.
  const Vec3 beam = projection::MultiplyTransposed(m, {u, vv, w});  // P - P0
  // Stretches the beam to the target's height: from Z = 100 down to z = 0 with beam.z = -99, t is
  // about 1.0101. A beam.z of zero gives an infinity or NaN, which the finite check below catches.
  const double t = (target.z - v.Z) / beam.z;
  const Vec3 reached = p0 + t * beam;
  TargetDiscrepancy d{reached.x - target.x, reached.y - target.y, 0.0};
  // Both parts are replaced even if only one is bad. A NaN left in a row would spoil the sums in
  // Summarise and yet never show up as a maximum, since comparisons with it are false.
  if (!std::isfinite(d.dx) || !std::isfinite(d.dy)) d.dx = d.dy = kUnreachedDiscrepancy;
  d.total = std::sqrt(d.dx * d.dx + d.dy * d.dy);
  return d;
}

DiscrepancySummary Summarise(std::span<const TargetDiscrepancy> rows) {
  DiscrepancySummary s;
  s.count = static_cast<int>(rows.size());
  // Leaves the defaults in place and avoids dividing by zero rows below.
  if (rows.empty()) return s;
  double sumX = 0, sumY = 0, sumTotal = 0;
  // Maxima are compared as squares, so a deviation of -0.5 outranks one of 0.4; the roots are
  // taken once at the end.
  double maxX2 = 0, maxY2 = 0, maxTotal2 = 0;
  int atX = 0, atY = 0, atTotal = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const double x2 = rows[i].dx * rows[i].dx, y2 = rows[i].dy * rows[i].dy;
    const double t2 = rows[i].total * rows[i].total;
    sumX += x2;
    sumY += y2;
    sumTotal += t2;
    // The strict comparison keeps the first of equal maxima. If every deviation is zero, the index
    // stays 0 and point 1 is reported.
    if (x2 > maxX2) maxX2 = x2, atX = static_cast<int>(i);
    if (y2 > maxY2) maxY2 = y2, atY = static_cast<int>(i);
    if (t2 > maxTotal2) maxTotal2 = t2, atTotal = static_cast<int>(i);
  }
  const double n = static_cast<double>(rows.size());
  // Divides by the number of rows, with no allowance for the fitted unknowns: totals of 3 and 4
  // give the root of 25 / 2, about 3.54.
  s.rms = std::sqrt(sumTotal / n);
  s.rmsX = std::sqrt(sumX / n);
  s.rmsY = std::sqrt(sumY / n);
  s.maxX = std::sqrt(maxX2);
  s.maxY = std::sqrt(maxY2);
  s.maxTotal = std::sqrt(maxTotal2);
  s.maxXPoint = atX + 1;
  s.maxYPoint = atY + 1;
  s.maxTotalPoint = atTotal + 1;
  return s;
}

// The targets must be the valid records of the set in the same order, because Walk matches them by
// position alone. Their coordinates must be turned the same way as those the vector was fitted to.
DiscrepancySummary DiscrepancyReport(const projection::ProjectorVector& v,
                                     const projection::MirrorGeometry& geometry,
                                     const config::LinearityTables& tables,
                                     std::span<const ReportTarget> targets, const TargetSet& set) {
  // Computed once, so the rows and the matrix printed in the raw file come from the same rotation.
  const projection::RotationMatrix m = projection::CalcRotationMatrix(v);
  std::vector<TargetDiscrepancy> rows;
  rows.reserve(targets.size());
  for (const ReportTarget& t : targets) rows.push_back(CalcTargetDiscrepancy(v, m, geometry, tables, t));
  const DiscrepancySummary s = Summarise(rows);
  // Sized by the rows, so both writers can index walk with a row number without a check.
  const std::vector<WalkStep> walk = Walk(set, rows.size());
  WriteRaw(v, m, geometry, targets, rows, walk, set);
  WriteAccuracy(s, rows, walk, set);
  return s;
}

std::vector<ReportTarget> ReportTargetsFromFile() {
  std::vector<ReportTarget> targets;
  // The order of the list is kept, since the report depends on it to find names. The calibration
  // writes the list before it calls this, otherwise the report would describe an earlier one.
  for (const RotatedTarget& r : ReadRotatedTargetList()) {
    targets.push_back({static_cast<double>(r.x), static_cast<double>(r.y), static_cast<double>(r.z),
                       r.gx, r.gy});
  }
  return targets;
}

}  // namespace kpx::alignment
