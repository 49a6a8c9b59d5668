/*
 * Estimates projector parameters from measured targets by repeated linearised least squares. Fit
 * first checks that the targets are numerous enough and well enough spread for the chosen
 * unknowns, then builds two equations per target, solves for corrections and adds them until they
 * are small. ColumnsOf fixes which parameter each matrix column stands for, and the same table
 * guides the filling, the tolerance test and the update. The matrix buffers belong to the Fitter
 * and are reused from one call to the next, so one Fitter cannot serve two fits at the same time.
 */
#include "kpx/alignment/fitter.h"

#include <cmath>

namespace kpx::alignment {
namespace {

using projection::ProjectorVector;
using projection::Vec3;

// Relative to the size of the layout: with a span of 5000 a target must lie more than 0.005 off
// the line or plane to count.
constexpr double kLayoutTolerance = 1e-6;

// The fit columns in design-matrix order: "7b" puts beta in the seventh place.
struct Columns {
  int count = 6;
  FitParameter which[kFitParameterCount] = {kFitOmega, kFitPhi,     kFitKappa, kFitX, kFitY,
                                            kFitZ,     kFitAlpha,   kFitBeta,  kFitGamma,
                                            kFitEpsilon, kFitRho, kFitFy,    kFitFz};
};

Columns ColumnsOf(FitUnknowns u) {
  Columns c;
  c.count = UnknownCount(u);
  // Only the first count entries are used, so with seven unknowns beta takes alpha's column and
  // alpha keeps its starting value.
  if (u == FitUnknowns::kSevenBeta) c.which[6] = kFitBeta;
  return c;
}

double& Parameter(ProjectorVector& v, FitParameter p) {
  switch (p) {
    case kFitOmega: return v.omega;
    case kFitPhi: return v.phi;
    case kFitKappa: return v.kappa;
    case kFitX: return v.X;
    case kFitY: return v.Y;
    case kFitZ: return v.Z;
    case kFitAlpha: return v.alpha;
    case kFitBeta: return v.beta;
    case kFitGamma: return v.gamma;
    case kFitEpsilon: return v.epsilon;
    case kFitRho: return v.rho;
    case kFitFy: return v.fy;
    case kFitFz: break;
  }
  return v.fz;
}

bool Small(FitParameter p, double d, double linearTolerance) {
  // Lengths are held to the caller's tolerance, angles to a fixed one. A NaN correction compares
  // false and so is never small.
  const bool linear = p == kFitX || p == kFitY || p == kFitZ || p == kFitFy || p == kFitFz;
  return std::fabs(d) <= (linear ? linearTolerance : kAngleTolerance);
}

double Length(Vec3 a) { return std::sqrt(Dot(a, a)); }

Vec3 Cross(Vec3 a, Vec3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

Vec3 Point(const WorkingTarget& t) { return {t.x, t.y, t.z}; }

// The thirteen model parameters alone: copies of it allocate nothing.
ProjectorVector ModelOnly(const ProjectorVector& v) {
  ProjectorVector m;
  for (int i = 0; i < projection::kModelParameterCount; ++i)
    projection::ModelParameter(m, i) = projection::ModelParameter(v, i);
  return m;
}

void CopyModel(const ProjectorVector& from, ProjectorVector& to) {
  for (int i = 0; i < projection::kModelParameterCount; ++i)
    projection::ModelParameter(to, i) = projection::ModelParameter(from, i);
}

}  // namespace

int UnknownCount(FitUnknowns u) {
  switch (u) {
    case FitUnknowns::kSix: return 6;
    case FitUnknowns::kSevenAlpha:
    case FitUnknowns::kSevenBeta: return 7;
    case FitUnknowns::kEight: return 8;
    case FitUnknowns::kThirteen: break;
  }
  return kFitParameterCount;
}

bool IsFinite(const ProjectorVector& v) {
  for (int i = 0; i < projection::kModelParameterCount; ++i) {
    if (!std::isfinite(projection::ModelParameter(v, i))) return false;
  }
  return true;
}

bool DegenerateLayout(std::span<const WorkingTarget> targets) {
  if (targets.empty()) return true;
  // The two points furthest apart (near enough), then the largest distance
  // of any point from the line through them.
  Vec3 a = Point(targets[0]);
  double far = 0.0;
  for (const WorkingTarget& t : targets) {
    const double d = Length(Point(t) - Point(targets[0]));
    if (d > far) far = d, a = Point(t);
  }
  // If all points coincide, a is still the first target and the span stays zero, which the test
  // below reports as degenerate.
  Vec3 b = a;
  double span = 0.0;
  for (const WorkingTarget& t : targets) {
    const double d = Length(Point(t) - a);
    if (d > span) span = d, b = Point(t);
  }
  if (!(span > 0.0)) return true;
  const Vec3 axis = (1.0 / span) * (b - a);
  double off = 0.0;
  // The axis has length one, so the cross product's length is the distance from the line. Points
  // (0,0,0), (10,0,0) and (5,1,0) give 1 against a limit of 0.00001.
  for (const WorkingTarget& t : targets) off = std::fmax(off, Length(Cross(Point(t) - a, axis)));
  return !(off > kLayoutTolerance * span);
}

bool FlatLayout(std::span<const WorkingTarget> targets) {
  if (DegenerateLayout(targets)) return true;
  // The plane through the first point and the two that span the widest
  // triangle with it, then the largest distance of any point from it.
  const Vec3 a = Point(targets[0]);
  Vec3 b = a;
  double far = 0.0;
  for (const WorkingTarget& t : targets) {
    const double d = Length(Point(t) - a);
    if (d > far) far = d, b = Point(t);
  }
  Vec3 normal{};
  double area = 0.0;
  for (const WorkingTarget& t : targets) {
    // The length is twice the triangle's area; the largest one gives the normal least disturbed by
    // rounding.
    const Vec3 n = Cross(b - a, Point(t) - a);
    const double l = Length(n);
    if (l > area) area = l, normal = n;
  }
  if (!(area > 0.0)) return true;
  normal = (1.0 / area) * normal;
  double off = 0.0;
  for (const WorkingTarget& t : targets) off = std::fmax(off, std::fabs(Dot(Point(t) - a, normal)));
  return !(off > kLayoutTolerance * far);
}

Fitter::Fitter(int maxTargets) : solver_(2 * maxTargets, solver::kDefaultMaxColumns) {
  Reserve(2 * maxTargets);
}

void Fitter::Reserve(int rows) {
  // Buffers only grow, so a smaller fit allocates nothing here. The row pointers are rebuilt after
  // the assign calls because those may move the storage.
  if (rows <= capacityRows_) return;
  capacityRows_ = rows;
  a_.assign(static_cast<size_t>(rows) * kFitParameterCount, 0.0);
  b_.assign(static_cast<size_t>(rows), 0.0);
  x_.assign(static_cast<size_t>(rows), 0.0);
  aRows_.resize(static_cast<size_t>(rows));
  bRows_.resize(static_cast<size_t>(rows));
  xRows_.resize(static_cast<size_t>(rows));
  for (size_t r = 0; r < static_cast<size_t>(rows); ++r) {
    aRows_[r] = &a_[r * kFitParameterCount];
    bRows_[r] = &b_[r];
    xRows_[r] = &x_[r];
  }
}

FitOutcome Fitter::Fit(std::span<const WorkingTarget> targets, const ProjectorVector& start,
                       const projection::MirrorGeometry& geometry, const FitRequest& request) {
  const Columns cols = ColumnsOf(request.unknowns);
  const int rows = 2 * static_cast<int>(targets.size());
  FitOutcome out;
  out.vector = start;
  // Every refusal keeps this maximum, and SixParameterFit reads a count below it as success.
  out.iterations = kMaxFitIterations;
  // Six unknowns need at least three targets, eight need four and thirteen need seven, since seven
  // targets give fourteen rows.
  if (rows < cols.count) {
    out.refusal = FitRefusal::kTooFewTargets;
    return out;
  }
  if (DegenerateLayout(targets)) {
    out.refusal = FitRefusal::kDegenerateLayout;
    return out;
  }
  if (request.unknowns == FitUnknowns::kThirteen && FlatLayout(targets)) {
    out.refusal = FitRefusal::kFlatLayout;
    return out;
  }
  Reserve(rows);
  // The solver leaves the previous corrections in place when it cannot
  // solve, so they start at zero.
  for (int r = 0; r < rows; ++r) x_[static_cast<size_t>(r)] = 0.0;

  ProjectorVector v = ModelOnly(start);
  for (int iteration = 1; iteration <= kMaxFitIterations; ++iteration) {
    const ProjectorVector model = request.fullModel ? v : SimplifiedVector(v);
    const ResidualModel residuals(model, request.fullModel ? geometry : SimplifiedGeometry(geometry));
    for (size_t i = 0; i < targets.size(); ++i) {
      const WorkingTarget& t = targets[i];
      const TargetResiduals r = residuals.At(Point(t), t.mx, t.my);
      double* row1 = aRows_[2 * i];
      double* row2 = aRows_[2 * i + 1];
      for (int c = 0; c < cols.count; ++c) {
        row1[c] = r.d1[cols.which[c]];
        row2[c] = r.d2[cols.which[c]];
      }
      // With the residual negated, solving J d = -f gives the step that brings the linearised
      // residuals nearest to zero.
      b_[2 * i] = -r.f1;
      b_[2 * i + 1] = -r.f2;
    }
    solver_.lesqso(rows, cols.count, rows, cols.count, aRows_.data(), bRows_.data(), 1,
                   xRows_.data());

    bool small = true;
    bool finite = true;
    for (int c = 0; c < cols.count; ++c) {
      const double d = x_[static_cast<size_t>(c)];
      finite = finite && std::isfinite(d);
      small = small && Small(cols.which[c], d, request.linearTolerance);
    }
    if (!finite) {
      out.refusal = FitRefusal::kNotFinite;
      break;
    }
    // Finite corrections can still overflow a parameter, so the last finite vector is kept to go
    // back to.
    const ProjectorVector before = v;
    for (int c = 0; c < cols.count; ++c) Parameter(v, cols.which[c]) += x_[static_cast<size_t>(c)];
    if (!IsFinite(v)) {
      v = before;
      out.refusal = FitRefusal::kNotFinite;
      break;
    }
    // The test comes after the update, so the last small corrections are part of the answer.
    // Reaching the tolerance only in the final permitted pass does not count as converged.
    if (small) {
      out.iterations = iteration;
      out.converged = iteration < kMaxFitIterations;
      break;
    }
  }
  // Only the model parameters are replaced; the other fields of out.vector stay those of start.
  CopyModel(v, out.vector);
  return out;
}

}  // namespace kpx::alignment
