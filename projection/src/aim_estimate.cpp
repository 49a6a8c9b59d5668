#include "aim_estimate.h"

#include "aim_list.h"   // HasAvx2
#include "aim_model.h"  // Lanes

namespace kpx::projection::detail {
namespace {

constexpr double kFloor = 1e-6;            // the polynomials' errors, with room
constexpr double kLargestMargin = 0.05;    // beyond it, aim in full
constexpr double kLargestVertical = 0.7;   // the series cosine's range
constexpr double kHalfPi = 1.5707963267948966;

// The formulas once, for one double or for lanes of them; a condition picks
// per lane (both sides are computed for lanes). Results go out through
// pointers: a vector returned by value would change the calling convention
// between the baseline and the AVX2 builds of the same template.

// atan to within 2e-8: the minimax polynomial of degree 17 on [-1, 1], and
// pi/2 - atan(1/t) beyond.
template <typename T>
[[gnu::always_inline]] inline void FastAtan(const T& t, T* out) {
  const T a = t < 0.0 ? -t : t;
  const T r = a > 1.0 ? 1.0 / a : a;
  const T z = r * r;
  const T p =
      r * (1.0 +
           z * (-0.3333314528 +
                z * (0.1999355085 +
                     z * (-0.1420889944 +
                          z * (0.1065626393 +
                               z * (-0.0752896400 +
                                    z * (0.0429096138 +
                                         z * (-0.0161657367 + z * 0.0028662257))))))));
  const T magnitude = a > 1.0 ? kHalfPi - p : p;
  *out = t < 0.0 ? -magnitude : magnitude;
}

// cos to within 1e-12 for |x| <= 0.7.
template <typename T>
[[gnu::always_inline]] inline void SeriesCos(const T& x, T* out) {
  const T z = x * x;
  *out = 1.0 + z * (-0.5 + z * (0.041666666666666664 +
                                z * (-0.001388888888888889 +
                                     z * (2.48015873015873e-05 +
                                          z * (-2.755731922398589e-07 + z * 2.08767569878681e-09)))));
}

template <typename T>
[[gnu::always_inline]] inline void Estimate(const AimEstimator::Constants& k, const T& u,
                                            const T& v, const T& w, T& x, T& y, T& margin) {
  margin = kFloor + k.angular + k.lengths / -w;
  T vertical, c, horizontal;
  FastAtan(v / w, &vertical);
  y = -vertical / k.alpha1;
  SeriesCos(y, &c);
  FastAtan(c * u / (c * k.spacing - w), &horizontal);
  x = horizontal / k.beta1;
}

// Which estimates the margin covers; see AimEstimator::At.
AimEstimate Judge(const AimEstimator::Constants& k, double w, double x, double y, double margin) {
  AimEstimate e;
  if (!(w < -10.0 * k.spacing) || !(margin <= kLargestMargin)) return e;
  e.usable = true;
  e.margin = margin;
  e.y = y;
  e.x = std::fabs(y) > kLargestVertical ? 0.0 : x;
  return e;
}

template <int kLanes>
[[gnu::always_inline]] inline void EstimateAll(const AimEstimator::Constants& k,
                                               const FramePoints& points,
                                               std::vector<AimEstimate>& out) {
  const size_t n = points.Size();
  out.resize(n);
  size_t i = 0;
  using V = Lanes<kLanes>;
  for (; i + kLanes <= n; i += kLanes) {
    V u, v, w, x, y, margin;
    for (int lane = 0; lane < kLanes; ++lane) {
      u[lane] = points.u[i + lane], v[lane] = points.v[i + lane], w[lane] = points.w[i + lane];
    }
    Estimate(k, u, v, w, x, y, margin);
    for (int lane = 0; lane < kLanes; ++lane)
      out[i + lane] = Judge(k, w[lane], x[lane], y[lane], margin[lane]);
  }
  for (; i < n; ++i) {
    double x, y, margin;
    Estimate(k, points.u[i], points.v[i], points.w[i], x, y, margin);
    out[i] = Judge(k, points.w[i], x, y, margin);
  }
}

__attribute__((target("avx2"))) void EstimateAllAvx2(const AimEstimator::Constants& k,
                                                     const FramePoints& points,
                                                     std::vector<AimEstimate>& out) {
  EstimateAll<4>(k, points, out);
}

void EstimateAllBaseline(const AimEstimator::Constants& k, const FramePoints& points,
                         std::vector<AimEstimate>& out) {
  EstimateAll<2>(k, points, out);
}

}  // namespace

AimEstimator::AimEstimator(const ProjectorVector& v, const MirrorGeometry& g)
    : k_{1.0 + v.alpha, 1.0 + v.beta, g.spacing,
         3.0 * (std::fabs(v.epsilon) + std::fabs(v.gamma) + 2.0 * std::fabs(v.rho)),
         3.0 * (std::fabs(v.fy) + std::fabs(v.fz) + 2.0 * std::fabs(g.offset1) +
                4.0 * std::fabs(g.offset2))} {}

AimEstimate AimEstimator::At(double u, double v, double w) const {
  double x, y, margin;
  Estimate(k_, u, v, w, x, y, margin);
  return Judge(k_, w, x, y, margin);
}

void AimEstimator::All(const FramePoints& points, std::vector<AimEstimate>& out) const {
  if (HasAvx2())
    EstimateAllAvx2(k_, points, out);
  else
    EstimateAllBaseline(k_, points, out);
}

}  // namespace kpx::projection::detail
