// Synthetic raster images with a known answer: a shape drawn with exact
// pixel coverage, blurred like a defocused spot and noisy like the detector.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace kpx::featureproc::testing {

// `inside` takes 0-based pixel coordinates (the pixel centre of column c is
// x = c); 1-based image coordinates are one more.
struct Scene {
  int width = 165;
  int height = 165;
  std::function<bool(double, double)> inside;
  double feature = 12000;
  double background = 2000;
  double blur = 0;   // Gaussian sigma, pixels
  double noise = 0;  // standard deviation, levels
  uint64_t seed = 1;
};

inline cv::Mat Render(const Scene& s) {
  constexpr int kSub = 6;
  cv::Mat1f img(s.height, s.width);
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) {
      int hits = 0;
      for (int i = 0; i < kSub; ++i)
        for (int j = 0; j < kSub; ++j)
          hits += s.inside(x - 0.5 + (j + 0.5) / kSub, y - 0.5 + (i + 0.5) / kSub);
      const double cover = double(hits) / (kSub * kSub);
      img(y, x) = float(s.background + (s.feature - s.background) * cover);
    }
  if (s.blur > 0) cv::GaussianBlur(img, img, cv::Size(), s.blur, s.blur, cv::BORDER_REPLICATE);
  if (s.noise > 0) {
    cv::Mat1f n(img.size());
    cv::RNG rng(s.seed);
    rng.fill(n, cv::RNG::NORMAL, 0, s.noise);
    img += n;
  }
  cv::Mat out;
  img.convertTo(out, CV_16U);  // saturates to 0 ... 65535; the scenes stay below 16384
  return out;
}

inline std::function<bool(double, double)> Disc(double cx, double cy, double r) {
  return [=](double x, double y) { return std::hypot(x - cx, y - cy) <= r; };
}

// The half-plane on the left of the direction `degrees` through (px, py).
inline std::function<bool(double, double)> HalfPlane(double px, double py, double degrees) {
  const double t = degrees * CV_PI / 180, dx = std::cos(t), dy = std::sin(t);
  return [=](double x, double y) { return (x - px) * dy - (y - py) * dx < 0; };
}

inline double DistanceToLine(double x, double y, double px, double py, double degrees) {
  const double t = degrees * CV_PI / 180;
  return std::abs((x - px) * std::sin(t) - (y - py) * std::cos(t));
}

}  // namespace kpx::featureproc::testing
