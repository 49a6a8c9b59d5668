#include "kpx/feature/pass_combination.h"

#include <algorithm>
#include <cmath>

#include "kpx/feature/feature_scan.h"

namespace kpx::feature {

namespace {

constexpr double kDotRatioLow = 0.98;
constexpr double kDotRatioHigh = 1.02;
constexpr double kFlatRun = 1e-6;  // a line with no vertical run still has a slope
constexpr double kAlongLinesDegrees = 3.0;

ImagePoint Slot(const featureproc::FeatureResult& r, size_t i) {
  return i < r.points.size() ? r.points[i] : ImagePoint{};
}

// The backward point where the forward pass would have seen it.
ImagePoint Corrected(ImagePoint p, const PassGeometry& g) {
  if (g.linesAlongY) p.y += g.displacement;
  else p.x += g.displacement;
  return p;
}

bool Agree(ImagePoint forward, ImagePoint backward, const PassGeometry& g) {
  if (!forward.Present() || !backward.Present()) return false;
  const ImagePoint c = Corrected(backward, g);
  return std::abs(forward.x - c.x) <= kAgreementPixels && std::abs(forward.y - c.y) <= kAgreementPixels;
}

ImagePoint Mean(ImagePoint a, ImagePoint b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2}; }

double Distance(ImagePoint a, ImagePoint b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Distance of p from the straight line through a and b.
double DistanceFromLine(ImagePoint p, ImagePoint a, ImagePoint b) {
  double dx = b.x - a.x, dy = b.y - a.y;
  if (dy == 0) dy = kFlatRun;
  return std::abs(dy * (p.x - a.x) - dx * (p.y - a.y)) / std::hypot(dx, dy);
}

std::vector<ImagePoint> PointByPoint(int type, const featureproc::FeatureResult& f,
                                     const featureproc::FeatureResult& b, const PassGeometry& g) {
  const size_t slots = std::max<size_t>(1, std::max(f.points.size(), b.points.size()));
  std::vector<ImagePoint> out(slots);
  for (size_t i = 0; i < slots; ++i)
    if (Agree(Slot(f, i), Slot(b, i), g)) out[i] = Mean(Slot(f, i), Slot(b, i));
  if (!out[0].Present()) return {};
  if (type != kDot || out.size() < 3 || (out[1].Present() && out[2].Present())) return out;
  // A dot whose centre agrees but whose axes do not: the forward pass's axes
  // stand when both passes measured the same shape.
  for (size_t i = 1; i < 3; ++i) {
    const ImagePoint fi = Slot(f, i), bi = Slot(b, i);
    if (!fi.Present() || !bi.Present()) return out;
    const double df = Distance(fi, Slot(f, 0)), db = Distance(bi, Slot(b, 0));
    if (db <= 0 || df / db < kDotRatioLow || df / db > kDotRatioHigh || std::abs(df - db) > kAgreementPixels)
      return out;
  }
  for (size_t i = 1; i < 3; ++i) {
    const ImagePoint fi = Slot(f, i), f0 = Slot(f, 0);
    out[i] = {out[0].x + (fi.x - f0.x), out[0].y + (fi.y - f0.y)};
  }
  return out;
}

std::vector<ImagePoint> Straight(int type, const featureproc::FeatureResult& f, const featureproc::FeatureResult& b,
                                 const PassGeometry& g) {
  const ImagePoint f1 = Slot(f, 0), f2 = Slot(f, 1), b1 = Slot(b, 0), b2 = Slot(b, 1);
  if (!f1.Present() || !f2.Present() || !b1.Present() || !b2.Present()) return {};
  if (DistanceFromLine(Corrected(b1, g), f1, f2) > kAgreementPixels ||
      DistanceFromLine(Corrected(b2, g), f1, f2) > kAgreementPixels)
    return {};
  std::vector<ImagePoint> out{Mean(f1, b1), Mean(f2, b2)};
  if (type == kLine) {
    // A painted line's third point is where it crosses the middle scan line;
    // a line along the scan lines crosses the middle line across them
    // instead, at the same place of both windows, so there the passes agree
    // when the point lies on the line.
    const ImagePoint f3 = Slot(f, 2), b3 = Slot(b, 2);
    const double alongRun = g.linesAlongY ? f2.y - f1.y : f2.x - f1.x;
    const double acrossRun = g.linesAlongY ? f2.x - f1.x : f2.y - f1.y;
    const bool alongTheLines = std::abs(acrossRun) <= std::abs(alongRun) * std::tan(kAlongLinesDegrees * M_PI / 180);
    const bool agree = Agree(f3, b3, g) || (alongTheLines && f3.Present() && b3.Present() &&
                                            DistanceFromLine(Corrected(b3, g), f1, f2) <= kAgreementPixels);
    if (!agree) return {};
    out.push_back(Mean(f3, b3));
  }
  return out;
}

std::vector<ImagePoint> Contour(const featureproc::FeatureResult& f, const featureproc::FeatureResult& b,
                                const PassGeometry& g) {
  // Only what both passes saw: the forward image lost the displacement's
  // worth at its low end, the backward one at its high end.
  const double extent = g.linesAlongY ? g.height : g.width;
  auto along = [&](ImagePoint p) { return g.linesAlongY ? p.y : p.x; };
  std::vector<ImagePoint> fs, bs;
  for (const ImagePoint& p : f.points)
    if (p.Present() && along(p) >= 1 + g.displacement) fs.push_back(p);
  for (const ImagePoint& p : b.points)
    if (p.Present() && along(Corrected(p, g)) <= extent) bs.push_back(p);
  if (fs.size() != bs.size() || fs.size() < 2 || fs.size() > static_cast<size_t>(kMostContourPoints)) return {};
  std::vector<ImagePoint> out;
  out.reserve(fs.size());
  double dx = 0, dy = 0;
  for (size_t i = 0; i < fs.size(); ++i) {
    const ImagePoint c = Corrected(bs[i], g);
    dx += std::abs(fs[i].x - c.x), dy += std::abs(fs[i].y - c.y);
    out.push_back(Mean(fs[i], bs[i]));
  }
  const double n = static_cast<double>(fs.size());
  if (dx / n > kAgreementPixels || dy / n > kAgreementPixels) return {};
  return out;
}

}  // namespace

std::vector<ImagePoint> CombinePasses(int type, const featureproc::FeatureResult& forward,
                                      const featureproc::FeatureResult& backward, const PassGeometry& geometry) {
  if (forward.count <= 0 || backward.count <= 0) return {};
  switch (type) {
    case kIntersection:
    case kDot: return PointByPoint(type, forward, backward, geometry);
    case kEdge:
    case kLine: return Straight(type, forward, backward, geometry);
    case kRawContour: return Contour(forward, backward, geometry);
    default: return {};
  }
}

}  // namespace kpx::feature
