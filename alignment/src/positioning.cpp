/*
 * Converts between points, galvo steps and distances. AimSteps goes from a point to galvo steps,
 * OffsetAtRange from a step difference to a distance, and the clip functions read the limits of a
 * box from text. Triangulation goes from the steps of two heads to one point:
 * ParseTriangulationLine reads the request, TriangulationProblem checks its ranges, and
 * Triangulate solves for the point. The check has to come before Triangulate, which narrows the
 * steps to sixteen bits and uses the candidate numbers without testing them.
 */
#include "kpx/alignment/positioning.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kpx/alignment/candidate_rotations.h"
#include "kpx/paths/path_table.h"
#include "kpx/platform/fs.h"
#include "kpx/projection/aim.h"
#include "kpx/projection/clipping.h"

namespace kpx::alignment {

config::GalvoSteps AimSteps(const projection::RotationMatrix& m, const projection::ProjectorVector& vector,
                            const projection::MirrorGeometry& geometry, const config::LinearityTables& tables,
                            projection::Vec3 turned) {
  const projection::AimResult aim = projection::CalcAimAngles(m, vector, turned, geometry);
  return config::AnglesToGalvoSteps(tables, aim.x, aim.y);
}

// ---- Secondary targets --------------------------------------------------------

namespace {

constexpr int kClipOn = 1;
constexpr int kClipBounds = 6;

// Hands out one line without its newline and moves from past it; at the end it keeps returning an
// empty view. For the text 1, newline, 2 the calls give "1" with from at 2, then "2" with from at
// 3, then nothing.
std::string_view Line(std::string_view text, size_t& from) {
  if (from >= text.size()) return {};
  const size_t end = text.find('\n', from);
  const std::string_view line = text.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
  from = end == std::string_view::npos ? text.size() : end + 1;
  return line;
}

}  // namespace

ClipBox ParseClipBox(std::string_view text) {
  ClipBox box;
  size_t at = 0;
  const std::vector<std::string> first = projection::ClipDataTokens(Line(text, at));
  // Clipping counts as on only when the first number is exactly 1; otherwise the default box is
  // returned and the second line is not read.
  if (first.empty() || std::strtol(first[0].c_str(), nullptr, 10) != kClipOn) return box;
  const std::vector<std::string> bounds = projection::ClipDataTokens(Line(text, at));
  double* fields[kClipBounds] = {&box.xmin, &box.xmax, &box.ymin, &box.ymax, &box.zmin, &box.zmax};
  // Missing, open, non-numeric and non-finite bounds each leave the default in their field, and
  // the tokens after them keep their places.
  for (size_t i = 0; i < kClipBounds && i < bounds.size(); ++i) {
    const std::string& token = bounds[i];
    if (token[0] == 'I') continue;  // the clipping's way of writing an open bound
    char* end = nullptr;
    const double value = std::strtod(token.c_str(), &end);
    if (end != token.c_str() && std::isfinite(value)) *fields[i] = value;
  }
  return box;
}

ClipBox ReadClipBox() {
  std::string text;
  if (!platform::ReadTextFile(paths::GetFilePath(paths::kClipData), text)) return {};
  return ParseClipBox(text);
}

SecondaryOffset OffsetAtRange(const config::LinearityTables& tables, config::GalvoSteps predicted,
                              config::GalvoSteps found, double range) {
  const config::GalvoAngles p = config::GalvoStepsToAngles(tables, predicted.x, predicted.y);
  const config::GalvoAngles f = config::GalvoStepsToAngles(tables, found.x, found.y);
  const double dx = p.x - f.x, dy = p.y - f.y;
  // An angle times the range is the sideways distance, which holds for small angles in radians.
  // Differences of 0.003 and 0.004 at a range of 1000 give 3, 4 and a length of 5.
  return {dx * range, dy * range, std::sqrt(dx * dx + dy * dy) * range};
}

// ---- Triangulation -------------------------------------------------------------

namespace {

constexpr int kRequestReals = 2 * projection::kModelParameterCount;
constexpr int kRequestIntegers = 6;
constexpr int kFieldEnd = 65535;

// Advances over one blank-separated name token; false at the end of the line.
bool SkipToken(const char*& p) {
  while (*p == ' ' || *p == '\t') ++p;
  // A line break ends the search, so a name is never taken from a following line.
  if (*p == '\0' || *p == '\n' || *p == '\r') return false;
  while (*p != '\0' && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') ++p;
  return true;
}

// One row of the triangulation system per aim residual of one head: the
// residual's coefficients on the tool point and its value at the point.
struct Rows {
  double coefficient[2][3];
  double value[2];
};

Rows ResidualRows(const TriangulationRay& ray, config::GalvoAngles angles, const projection::MirrorGeometry& geometry,
                  projection::Vec3 p) {
  const projection::ProjectorVector& v = ray.vector;
  const projection::RotationMatrix m = projection::CalcRotationMatrix(v);
  const projection::CoordinateMatrix t = CandidateMatrix(static_cast<int>(ray.candidate));
  // A tool point is first turned by the candidate matrix T and then taken into the projector's
  // frame with M; the derivatives below must use the same two matrices.
  const projection::Vec3 f = projection::ToProjectorFrame(m, v, t.Turn(p));
  const auto at = [&](projection::Vec3 uvw) {
    return projection::CalcAimResiduals(angles.x, angles.y, uvw.x, uvw.y, uvw.z, v, geometry);
  };
  // F1 and F2 are affine in (u, v, w): their coefficients are what a unit
  // step along each axis adds to the value at the frame's origin.
  const projection::AimResiduals origin = at({0, 0, 0});
  // If F1 were 2u + 3, the origin would give 3 and the unit step 5, leaving the coefficient 2. The
  // step size does not matter because an affine function has no curvature.
  const projection::AimResiduals alongU = at({1, 0, 0}), alongV = at({0, 1, 0}), alongW = at({0, 0, 1});
  const double dF1[3] = {alongU.f1 - origin.f1, alongV.f1 - origin.f1, alongW.f1 - origin.f1};
  const double dF2[3] = {alongU.f2 - origin.f2, alongV.f2 - origin.f2, alongW.f2 - origin.f2};
  const projection::AimResiduals here = at(f);
  Rows rows{};
  rows.value[0] = here.f1;
  rows.value[1] = here.f2;
  // dF/dp = dF/d(u, v, w) . M . T
  for (int r = 0; r < 2; ++r) {
    const double* d = r == 0 ? dF1 : dF2;
    double mt[3] = {};
    // The derivative is a row vector multiplied from the left, first into M and then into T, so
    // the sums run over the matrices' row index.
    for (int c = 0; c < 3; ++c) mt[c] = d[0] * m.m[0][c] + d[1] * m.m[1][c] + d[2] * m.m[2][c];
    for (int c = 0; c < 3; ++c)
      rows.coefficient[r][c] = mt[0] * t.t[0][c] + mt[1] * t.t[1][c] + mt[2] * t.t[2][c];
  }
  return rows;
}

// The direction of a head's ray in the tool frame.
projection::Vec3 ToolDirection(const TriangulationRay& ray, config::GalvoAngles angles,
                               const projection::MirrorGeometry& geometry) {
  const projection::Ray exit = projection::ExitRay(angles.x, angles.y, ray.vector, geometry);
  // The transposed rotation undoes M and TurnBack undoes T, the reverse of the path a point takes
  // in ResidualRows. Only the direction is turned back, so no position is subtracted or added.
  const projection::Vec3 turned = projection::MultiplyTransposed(projection::CalcRotationMatrix(ray.vector), exit.direction);
  return CandidateMatrix(static_cast<int>(ray.candidate)).TurnBack(turned);
}

}  // namespace

std::optional<TriangulationRequest> ParseTriangulationLine(std::string_view line, std::string* problem) {
  const std::string text(line);
  const char* p = text.c_str();
  for (int i = 0; i < 2; ++i) {
    if (!SkipToken(p)) {
      if (problem) *problem = "the two name tokens are missing";
      return std::nullopt;
    }
  }
  long double reals[kRequestReals] = {};
  for (int i = 0; i < kRequestReals; ++i) {
    int used = 0;
    // The %n stores the characters consumed but is not counted in the return value, so success is
    // 1. The pointer then moves on by that many characters.
    if (std::sscanf(p, " %Lf%n", &reals[i], &used) != 1) {
      if (problem) *problem = "it gives " + std::to_string(i) + " of the 26 vector values";
      return std::nullopt;
    }
    p += used;
  }
  long integers[kRequestIntegers] = {};
  for (int i = 0; i < kRequestIntegers; ++i) {
    int used = 0;
    // The %ld stops at a decimal point: a step written 12.5 gives 12, and the next read fails on
    // the rest.
    if (std::sscanf(p, " %ld%n", &integers[i], &used) != 1) {
      if (problem) *problem = "it gives " + std::to_string(i) + " of the 6 steps and candidate indices";
      return std::nullopt;
    }
    p += used;
  }
  TriangulationRequest r;
  for (int k = 0; k < projection::kModelParameterCount; ++k) {
    // The two vectors are interleaved: values 0 and 1 are parameter 0 of A and of B, values 2 and
    // 3 are parameter 1.
    projection::ModelParameter(r.a.vector, k) = static_cast<double>(reals[2 * k]);
    projection::ModelParameter(r.b.vector, k) = static_cast<double>(reals[2 * k + 1]);
  }
  r.a.stepX = integers[0], r.a.stepY = integers[1];
  r.b.stepX = integers[2], r.b.stepY = integers[3];
  r.a.candidate = integers[4], r.b.candidate = integers[5];
  return r;
}

std::string TriangulationProblem(const TriangulationRequest& request) {
  // A step of 65536 would become 0 in Triangulate's narrowing, so it has to be caught here.
  const auto inField = [](long s) { return s >= 0 && s <= kFieldEnd; };
  for (const TriangulationRay* ray : {&request.a, &request.b}) {
    const char* name = ray == &request.a ? "A" : "B";
    if (!inField(ray->stepX) || !inField(ray->stepY))
      return std::string("steps ") + std::to_string(ray->stepX) + " " + std::to_string(ray->stepY) + " of " + name +
             " are outside 0 ... 65535";
    if (ray->candidate < 0 || ray->candidate >= kCandidateCount)
      return std::string("candidate index ") + std::to_string(ray->candidate) + " of " + name +
             " is outside 0 ... 23";
  }
  return {};
}

TriangulationResult Triangulate(const TriangulationRequest& request, const projection::MirrorGeometry& geometry,
                                const config::LinearityTables& tables, solver::LeastSquaresSolver& solver) {
  const config::GalvoAngles angleA = config::GalvoStepsToAngles(
      tables, static_cast<uint16_t>(request.a.stepX), static_cast<uint16_t>(request.a.stepY), false);
  const config::GalvoAngles angleB = config::GalvoStepsToAngles(
      tables, static_cast<uint16_t>(request.b.stepX), static_cast<uint16_t>(request.b.stepY), true);

  // Rays that (nearly) coincide in direction cross nowhere, or anywhere
  // along them: the solver sees that only when rounding leaves an exact
  // zero, so they are told apart here.
  const projection::Vec3 dA = ToolDirection(request.a, angleA, geometry);
  const projection::Vec3 dB = ToolDirection(request.b, angleB, geometry);
  const projection::Vec3 cross{dA.y * dB.z - dA.z * dB.y, dA.z * dB.x - dA.x * dB.z, dA.x * dB.y - dA.y * dB.x};
  // For directions of length one this is the sine of the angle between the rays. The negated
  // comparison also turns away a NaN.
  if (!(std::sqrt(projection::Dot(cross, cross)) >= kTriangulationLeastAngle)) return {};

  constexpr int kRows = 4, kColumns = 3;
  double a[kRows][kColumns], b[kRows][1], x[kRows][1];
  double* aRows[kRows] = {a[0], a[1], a[2], a[3]};
  double* bRows[kRows] = {b[0], b[1], b[2], b[3]};
  double* xRows[kRows] = {x[0], x[1], x[2], x[3]};

  // Since the residuals are affine in the point, the first solved correction already lands close
  // to the least-squares answer from any start; later passes work on what rounding left.
  projection::Vec3 p{0, 0, 0};
  TriangulationResult result;
  bool converged = false;
  for (int pass = 1; pass <= kTriangulationPasses && !converged; ++pass) {
    const Rows rowsA = ResidualRows(request.a, angleA, geometry, p);
    const Rows rowsB = ResidualRows(request.b, angleB, geometry, p);
    for (int r = 0; r < kRows; ++r) {
      // Rows 0 and 1 are head A's two residuals, rows 2 and 3 head B's: four equations for three
      // coordinates. Measured rays seldom meet exactly, so the result is a least-squares
      // compromise between them.
      const Rows& from = r < 2 ? rowsA : rowsB;
      for (int c = 0; c < kColumns; ++c) a[r][c] = from.coefficient[r % 2][c];
      b[r][0] = -from.value[r % 2];
      x[r][0] = 0.0;
    }
    // Parallel rays leave the system rank deficient: the solver then hands
    // back a correction of 1 that never meets the tolerance.
    solver.lesqso(kRows, kColumns, kRows, kColumns, aRows, bRows, 1, xRows);
    const projection::Vec3 d{x[0][0], x[1][0], x[2][0]};
    // Passes before kTriangulationFirstTest cannot end the loop, however small their correction.
    // The correction that passes the test is still added below.
    converged = pass >= kTriangulationFirstTest && std::fabs(d.x) < kTriangulationTolerance &&
                std::fabs(d.y) < kTriangulationTolerance && std::fabs(d.z) < kTriangulationTolerance;
    p = p + d;
    result.passes = pass;
    // The loop ends after the 15th pass even when it converged there, and
    // then the point counts as not found.
    if (pass == kTriangulationPasses) converged = false;
  }
  // A count below the maximum can only come from convergence, as nothing else ends the loop early.
  if (result.passes < kTriangulationPasses) {
    result.point = p;
    result.found = true;
  }
  return result;
}

}  // namespace kpx::alignment
