// The aim residuals and the Newton iteration, inline so that the point loop
// of CalcAimAngleList keeps the model in registers and calls nothing for a
// point inside the field but the start angles' atan and cos.
//
// The formulas are written once, as templates over the number type: double
// for one point, Lanes<N> for N points side by side (vector registers; the
// compiler splits them to what the machine has). Each lane performs exactly
// the operations of the double form, so both give the same bits.
#pragma once

#include <cmath>

#include "kpx/projection/aim.h"
#include "kpx/solver/householder.h"

namespace kpx::projection::detail {

template <int N>
struct LanesOf {
  typedef double type __attribute__((vector_size(N * sizeof(double))));
};
template <int N>
using Lanes = typename LanesOf<N>::type;

// Mirror 1 sends the beam 17 deg above the v axis; mirror 2 rests at 53.5 deg.
inline constexpr double kAngle45 = 0.7853981633974483;
inline constexpr double kAngle53_5 = 0.9337511498169663;
inline constexpr double kSqrt2 = 1.4142135623730951;
inline constexpr double kCos17 = 0.9563047559630354;
inline constexpr double kSin17 = 0.29237170472273677;
inline constexpr double kCos8_5 = 0.9890158633619168;
inline constexpr double kSin8_5 = 0.14780941112961063;

// Mirror half angles stay inside +-0.3 rad over the whole field (+-30 deg
// optical is 0.26). There the Taylor series to x^13 (sin) and x^12 (cos) are
// exact to the last bit or two; beyond it the library is asked.
inline constexpr double kSeriesLimit = 0.3;

template <typename T>
[[gnu::always_inline]] inline void SeriesSinCos(const T& x, T* s, T* c) {
  const T z = x * x, z2 = z * z, z4 = z2 * z2;
  const T ps = (-0.16666666666666666 + z * 0.008333333333333333) +
               z2 * (-0.0001984126984126984 + z * 2.7557319223985893e-06) +
               z4 * (-2.505210838544172e-08 + z * 1.6059043836821613e-10);
  const T pc = (-0.5 + z * 0.041666666666666664) +
               z2 * (-0.001388888888888889 + z * 2.48015873015873e-05) +
               z4 * (-2.755731922398589e-07 + z * 2.08767569878681e-09);
  *s = x + x * (z * ps);
  *c = 1.0 + z * pc;
}

inline void HalfAngleSinCos(double x, double* s, double* c) {
  if (std::fabs(x) <= kSeriesLimit) SeriesSinCos(x, s, c);
  else sincos(x, s, c);
}

template <typename V>
[[gnu::always_inline]] inline void HalfAngleSinCos(const V& x, V* s, V* c) {
  constexpr int n = sizeof(V) / sizeof(double);
  bool inside = true;
  for (int lane = 0; lane < n; ++lane) inside &= std::fabs(x[lane]) <= kSeriesLimit;
  if (inside) {
    SeriesSinCos(x, s, c);
    return;
  }
  for (int lane = 0; lane < n; ++lane) {
    double sl, cl;
    HalfAngleSinCos(x[lane], &sl, &cl);
    (*s)[lane] = sl;
    (*c)[lane] = cl;
  }
}

// The model parameters the aim needs, copied out of the vector once, with
// the products that depend neither on the point nor on the angles.
struct AimModel {
  double alpha1, beta1;  // 1 + alpha, 1 + beta
  double spacing, rho;
  double k1;             // gamma s17 + epsilon c17
  double k2;             // gamma c17 - epsilon s17
  double m1;             // fy s17 - fz c17
  double m2;             // fy c17 + fz s17
  double e1Plus;         // sqrt2 e1: 2 e1 sin(h + 45) = e1Plus (sin h + cos h)
  double e2Sum;          // sqrt2 e2 (cos 8.5 + sin 8.5)
  double e2Diff;         // sqrt2 e2 (cos 8.5 - sin 8.5)

  AimModel(const ProjectorVector& v, const MirrorGeometry& g)
      : alpha1(1.0 + v.alpha), beta1(1.0 + v.beta), spacing(g.spacing), rho(v.rho),
        k1(v.gamma * kSin17 + v.epsilon * kCos17), k2(v.gamma * kCos17 - v.epsilon * kSin17),
        m1(v.fy * kSin17 - v.fz * kCos17), m2(v.fy * kCos17 + v.fz * kSin17),
        e1Plus(kSqrt2 * g.offset1), e2Sum(kSqrt2 * g.offset2 * (kCos8_5 + kSin8_5)),
        e2Diff(kSqrt2 * g.offset2 * (kCos8_5 - kSin8_5)) {}
};

template <typename T>
struct Residuals6 {
  T dF1dY, dF1dX, dF2dY, dF2dX, f1, f2;
};

// F1 and F2 of the model gathered by the terms they share (tx = (1+beta) X,
// ty = (1+alpha) Y, s and c their sines and cosines):
//   A = v cy + w sy,  B = v sy - w cy + S,  C = cx - k1 sx,  P = sx + k1 cx
//   F1 = A C + B (rho (1 - sx) + k2) + cx (sqrt2 e2 (sin + cos)(ty/2 - 8.5) - m1)
//   F2 = u (-cy C - k2 sy + rho sy (sx - 1)) + P (S cy - w) + sx sy m1 + cy m2
//        - 2 e1 cy sin(tx/2 + 45) - sqrt2 e2 sx (sin(ty/2 + 8.5) + cos(ty/2 - 8.5))
// which is the model's F1, F2 term for term; dC/dtx = -P and dP/dtx = C.
// sgx, cgx, shy, chy are sin and cos of tx/2 and ty/2.
template <typename T>
[[gnu::always_inline]] inline Residuals6<T> ResidualsFromHalfAngles(
    const AimModel& k, const T& sgx, const T& cgx, const T& shy, const T& chy, const T& u,
    const T& v, const T& w) {
  const T sx = 2.0 * sgx * cgx, cx = cgx * cgx - sgx * sgx;
  const T sy = 2.0 * shy * chy, cy = chy * chy - shy * shy;
  const double S = k.spacing, rho = k.rho;
  const T A = v * cy + w * sy;
  const T B = v * sy - w * cy + S;
  const T dA = w * cy - v * sy;  // dA/dty; dB/dty = A
  const T C = cx - k.k1 * sx;
  const T P = sx + k.k1 * cx;
  const T tilt = rho * (1.0 - sx) + k.k2;
  // Mirror 2 offset: sqrt2 e2 (sin + cos)(ty/2 - 8.5) and its ty derivative,
  // sqrt2 e2 (sin(ty/2 + 8.5) + cos(ty/2 - 8.5)) and its.
  const T e2p = k.e2Sum * shy + k.e2Diff * chy;
  const T e2dp = 0.5 * (k.e2Sum * chy - k.e2Diff * shy);
  const T e2q = k.e2Sum * (shy + chy);
  const T e2dq = 0.5 * k.e2Sum * (chy - shy);
  // Mirror 1 offset: 2 e1 sin(tx/2 + 45) and its tx derivative.
  const T e1g = k.e1Plus * (sgx + cgx);
  const T e1dg = 0.5 * k.e1Plus * (cgx - sgx);
  const T f1c = e2p - k.m1;
  const T reach = S * cy - w;

  Residuals6<T> r;
  r.f1 = A * C + B * tilt + cx * f1c;
  const T f1x = -A * P - B * rho * cx - sx * f1c;
  const T f1y = dA * C + A * tilt + cx * e2dp;
  const T uc = -cy * C - k.k2 * sy + rho * sy * (sx - 1.0);
  r.f2 = u * uc + P * reach + sx * sy * k.m1 + cy * k.m2 - cy * e1g - sx * e2q;
  const T f2x =
      u * (cy * P + rho * sy * cx) + C * reach + cx * sy * k.m1 - cy * e1dg - cx * e2q;
  const T f2y = u * (sy * C - k.k2 * cy + rho * cy * (sx - 1.0)) - P * S * sy +
                sx * cy * k.m1 - sy * k.m2 + sy * e1g - sx * e2dq;
  r.dF1dY = k.alpha1 * f1y;
  r.dF1dX = k.beta1 * f1x;
  r.dF2dY = k.alpha1 * f2y;
  r.dF2dX = k.beta1 * f2x;
  return r;
}

template <typename T>
[[gnu::always_inline]] inline Residuals6<T> ResidualsAt(const AimModel& k, const T& x,
                                                         const T& y, const T& u, const T& v,
                                                         const T& w) {
  T sgx, cgx, shy, chy;
  HalfAngleSinCos(0.5 * (k.beta1 * x), &sgx, &cgx);
  HalfAngleSinCos(0.5 * (k.alpha1 * y), &shy, &chy);
  return ResidualsFromHalfAngles(k, sgx, cgx, shy, chy, u, v, w);
}

inline AimResiduals Residuals(const AimModel& k, double x, double y, double u, double v,
                              double w) {
  const Residuals6<double> r = ResidualsAt(k, x, y, u, v, w);
  return {r.dF1dY, r.dF1dX, r.dF2dY, r.dF2dX, r.f1, r.f2};
}

// One Newton correction of one point: d holds (dY, dX) across corrections,
// since a singular system leaves the previous dX in it (and 1 in dY).
// Returns true when the correction met the tolerance; x, y are updated.
inline bool ApplyCorrection(double d[2], double& x, double& y) {
  const bool small = std::fabs(d[0]) <= kAimTolerance && std::fabs(d[1]) <= kAimTolerance;
  y += d[0];
  x += d[1];
  return small;
}

inline AimResult Iterate(const AimModel& k, double x, double y, double u, double v, double w) {
  double d[2] = {0.0, 0.0};
  for (int n = 1;; ++n) {
    const Residuals6<double> r = ResidualsAt(k, x, y, u, v, w);
    solver::Solve2x2(r.dF1dY, r.dF1dX, r.dF2dY, r.dF2dX, -r.f1, -r.f2, d);
    const bool small = ApplyCorrection(d, x, y);
    if (small || n == kMaxAimCorrections) return {x, y, small && n < kMaxAimCorrections, n};
  }
}

inline AnglePair Start(const AimModel& k, double u, double v, double w) {
  AnglePair a;
  a.y = -std::atan(v / w) / k.alpha1;
  const double c = std::cos(a.y);
  a.x = std::atan(c * u / (c * k.spacing - w)) / k.beta1;
  return a;
}

inline AimResult Aim(const AimModel& k, double u, double v, double w) {
  const AnglePair s = Start(k, u, v, w);
  AimResult r = Iterate(k, s.x, s.y, u, v, w);
  if (!r.converged) {
    r.x = s.x;
    r.y = s.y;
  }
  return r;
}

// N points at once: the same start angles, corrections and fallback as Aim
// for each, the arithmetic of all running side by side. A point that has
// finished keeps its angles while the others go on.
template <int N>
[[gnu::always_inline]] inline void AimLanes(const AimModel& k, const Vec3* frame, AimResult* out) {
  using V = Lanes<N>;
  AnglePair start[N];
  V x, y, U, Vv, W;
  for (int lane = 0; lane < N; ++lane) {
    start[lane] = Start(k, frame[lane].x, frame[lane].y, frame[lane].z);
    x[lane] = start[lane].x;
    y[lane] = start[lane].y;
    U[lane] = frame[lane].x;
    Vv[lane] = frame[lane].y;
    W[lane] = frame[lane].z;
  }
  double d[N][2] = {};
  bool done[N] = {};
  int remaining = N;
  for (int n = 1; remaining > 0; ++n) {
    const Residuals6<V> r = ResidualsAt(k, x, y, U, Vv, W);
    // Solve2x2 for every lane (same operations, lane by lane).
    const V b1 = -r.f1, b2 = -r.f2;
    const V det = r.dF1dY * r.dF2dX - r.dF1dX * r.dF2dY;
    const V inverse = 1.0 / det;
    const V d0 = (b1 * r.dF2dX - r.dF1dX * b2) * inverse;
    const V d1 = (r.dF1dY * b2 - r.dF2dY * b1) * inverse;
    bool regular = remaining == N;
    for (int lane = 0; lane < N && regular; ++lane)
      regular = !((r.dF1dY[lane] == 0.0 && r.dF2dY[lane] == 0.0) || det[lane] == 0.0);
    if (regular) {
      // Every point still going with a regular system: the usual case.
      y += d0;
      x += d1;
      bool anySmall = false;
      bool small[N];
      for (int lane = 0; lane < N; ++lane) {
        d[lane][1] = d1[lane];
        small[lane] =
            std::fabs(d0[lane]) <= kAimTolerance && std::fabs(d1[lane]) <= kAimTolerance;
        anySmall |= small[lane];
      }
      if (!anySmall && n < kMaxAimCorrections) continue;
      for (int lane = 0; lane < N; ++lane) {
        if (small[lane] || n == kMaxAimCorrections) {
          done[lane] = true;
          --remaining;
          out[lane] = {x[lane], y[lane], small[lane] && n < kMaxAimCorrections, n};
        }
      }
      continue;
    }
    for (int lane = 0; lane < N; ++lane) {
      if (done[lane]) continue;
      if ((r.dF1dY[lane] == 0.0 && r.dF2dY[lane] == 0.0) || det[lane] == 0.0) {
        d[lane][0] = 1.0;
      } else {
        d[lane][0] = d0[lane];
        d[lane][1] = d1[lane];
      }
      double xl = x[lane], yl = y[lane];
      const bool small = ApplyCorrection(d[lane], xl, yl);
      x[lane] = xl;
      y[lane] = yl;
      if (small || n == kMaxAimCorrections) {
        done[lane] = true;
        --remaining;
        out[lane] = {xl, yl, small && n < kMaxAimCorrections, n};
      }
    }
  }
  for (int lane = 0; lane < N; ++lane) {
    if (!out[lane].converged) {
      out[lane].x = start[lane].x;
      out[lane].y = start[lane].y;
    }
  }
}

}  // namespace kpx::projection::detail
