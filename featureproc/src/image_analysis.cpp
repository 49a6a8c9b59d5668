/*
 * Turns a 16-bit image into features that can be measured. Prepare smooths it and splits its
 * levels into two classes, and the resulting PreparedImage carries the levels, gradients,
 * threshold and mask to the later steps. Crossings and RefineToCrossing read these to get
 * sub-pixel points, which RobustLine and SegmentEnds reduce to a line and its two ends. Threshold
 * and mask mean something only while hasContrast is true, so callers test it first. Coordinates
 * stay 0-based until Result converts them.
 */
#include "image_analysis.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace kpx::featureproc::detail {

namespace {

// Reorders `v` and needs at least one element. An even count gives the upper of the two middle
// values: 1, 2, 3, 4 gives 3.
float Median(std::vector<float>& v) {
  auto mid = v.begin() + v.size() / 2;
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

// Noise of single pixels from the differences of horizontal neighbours: the
// median is untouched by the few differences across edges.
float PixelNoise(const cv::Mat1f& raw) {
  std::vector<float> diffs;
  diffs.reserve(size_t(raw.rows) * std::max(0, raw.cols - 1));
  for (int y = 0; y < raw.rows; ++y)
    for (int x = 0; x + 1 < raw.cols; ++x) diffs.push_back(std::abs(raw(y, x + 1) - raw(y, x)));
  if (diffs.empty()) return 0;
  // For normal noise 1.4826 times the median absolute value is the standard deviation; a
  // difference of two pixels carries sqrt(2) times the noise of one, hence the division.
  return Median(diffs) * 1.4826f / std::sqrt(2.0f);
}

// Otsu's threshold over a 256-bin histogram between the extremes.
float OtsuThreshold(const std::vector<float>& values, float lo, float hi) {
  constexpr int kBins = 256;
  std::vector<double> hist(kBins, 0.0);
  // Needs hi > lo; Split returns before this call when the range is below 1.
  const float scale = (kBins - 1) / (hi - lo);
  for (float v : values) hist[std::clamp(int((v - lo) * scale), 0, kBins - 1)] += 1;
  double total = 0, sumAll = 0;
  for (int i = 0; i < kBins; ++i) total += hist[i], sumAll += i * hist[i];
  double w0 = 0, sum0 = 0, best = -1;
  int bestBin = 0;
  for (int i = 0; i < kBins - 1; ++i) {
    w0 += hist[i];
    sum0 += i * hist[i];
    const double w1 = total - w0;
    // A split with one side empty has no mean there and would divide by zero.
    if (w0 == 0 || w1 == 0) continue;
    const double m0 = sum0 / w0, m1 = (sumAll - sum0) / w1;
    const double between = w0 * w1 * (m0 - m1) * (m0 - m1);
    if (between > best) best = between, bestBin = i;
  }
  // The upper edge of the best bin, so that bin's own values fall in the low class: lo 0, hi 255
  // and bin 99 give 100.
  return lo + (bestBin + 1) / scale;
}

float Bilinear(const cv::Mat1f& m, float x, float y) {
  x = std::clamp(x, 0.0f, float(m.cols - 1));
  y = std::clamp(y, 0.0f, float(m.rows - 1));
  // Stops one short of the last column so that a right neighbour exists: with 5 columns, x = 4
  // gives x0 = 3 and fx = 1, which is column 4 itself.
  const int x0 = std::min(int(x), m.cols - 2 < 0 ? 0 : m.cols - 2);
  const int y0 = std::min(int(y), m.rows - 2 < 0 ? 0 : m.rows - 2);
  const int x1 = std::min(x0 + 1, m.cols - 1), y1 = std::min(y0 + 1, m.rows - 1);
  const float fx = x - x0, fy = y - y0;
  return (m(y0, x0) * (1 - fx) + m(y0, x1) * fx) * (1 - fy) + (m(y1, x0) * (1 - fx) + m(y1, x1) * fx) * fy;
}

}  // namespace

namespace {

// Splits `values` (levels of the smoothed image) in two by Otsu and sets the
// threshold halfway between the two classes' typical levels: a blurred step
// crosses there whatever the classes' sizes (Otsu's own level leans to the
// larger class).
void Split(PreparedImage& p, std::vector<float> values) {
  // SplitClass passes in a copy whose flag is still true; clearing it first makes each early
  // return below mean failure.
  p.hasContrast = false;
  if (values.size() < 2) return;
  const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
  if (*hi - *lo < 1) return;
  const float otsu = OtsuThreshold(values, *lo, *hi);
  std::vector<float> low, high;
  for (float v : values) (v > otsu ? high : low).push_back(v);
  if (low.empty() || high.empty()) return;
  const float levelLow = Median(low), levelHigh = Median(high);
  p.threshold = (levelLow + levelHigh) / 2;
  p.bright.release();  // a copy's mask shares the original's pixels
  // The mask covers the whole image even when `values` came from one class only.
  p.bright = p.smooth > p.threshold;
  const int brightCount = cv::countNonZero(p.bright);
  const int total = p.smooth.rows * p.smooth.cols;
  if (brightCount == 0 || brightCount == total) return;
  p.brightIsMinority = brightCount * 2 < total;
  // The gap must reach 16 levels, or 8 times the noise if that is more: noise 3 asks for 24.
  p.hasContrast = levelHigh - levelLow >= std::max(16.0f, 8 * p.noise);
}

}  // namespace

PreparedImage Prepare(const cv::Mat& image) {
  PreparedImage p;
  if (image.empty() || image.type() != CV_16UC1 || image.rows < 3 || image.cols < 3) return p;
  cv::Mat1f raw;
  image.convertTo(raw, CV_32F);
  cv::GaussianBlur(raw, p.smooth, cv::Size(5, 5), 1.0, 1.0, cv::BORDER_REFLECT);
  // The 3x3 Sobel weights add up to 8 on a ramp of one level per pixel, so 1/8 gives true levels
  // per pixel, which the steps in RefineToCrossing rely on.
  cv::Sobel(p.smooth, p.gradX, CV_32F, 1, 0, 3, 1.0 / 8);
  cv::Sobel(p.smooth, p.gradY, CV_32F, 0, 1, 3, 1.0 / 8);
  // Measured on the raw levels, since the blur would hide most of the noise.
  p.noise = PixelNoise(raw);
  Split(p, std::vector<float>(p.smooth.begin(), p.smooth.end()));
  return p;
}

std::optional<PreparedImage> SplitClass(const PreparedImage& p, bool upper) {
  if (!p.hasContrast) return std::nullopt;
  std::vector<float> values;
  for (float v : p.smooth)
    if ((v > p.threshold) == upper) values.push_back(v);
  // The copy shares its smoothed levels and gradients with `p`; that is fine as long as Split only
  // reads them.
  PreparedImage q = p;
  Split(q, std::move(values));
  if (!q.hasContrast) return std::nullopt;
  return q;
}

double ExpectedPixels(FeatureSize size, int step) {
  const double s = step > 0 ? step : 1;
  double sum = 0;
  int n = 0;
  for (double v : {size.alongX, size.alongY})
    if (v > 0) sum += v, ++n;
  // Sizes 200 and 100 at step 10 give 15 pixels; a size of zero or less is left out of the mean.
  return n ? sum / n / s : 0;
}

std::vector<cv::Point2f> Crossings(const PreparedImage& p, const cv::Mat1b& within) {
  std::vector<cv::Point2f> out;
  const cv::Mat1f& s = p.smooth;
  const float t = p.threshold;
  const bool all = within.empty();
  auto crossing = [&](int x0, int y0, int x1, int y1) {
    const float a = s(y0, x0), b = s(y1, x1);
    // A level equal to the threshold counts as low, as in the mask. Past this test a and b differ,
    // so the division below is defined.
    if ((a > t) == (b > t)) return;
    // One pixel inside is enough, because a crossing on the rim of a piece has its other pixel
    // outside.
    if (!all && !within(y0, x0) && !within(y1, x1)) return;
    const float f = (t - a) / (b - a);
    out.emplace_back(x0 + f * (x1 - x0), y0 + f * (y1 - y0));
  };
  for (int y = 0; y < s.rows; ++y)
    for (int x = 0; x < s.cols; ++x) {
      // Looking only right and down visits each neighbouring pair once.
      if (x + 1 < s.cols) crossing(x, y, x + 1, y);
      if (y + 1 < s.rows) crossing(x, y, x, y + 1);
    }
  return out;
}

std::vector<cv::Point2f> RefineToCrossing(const PreparedImage& p, const std::vector<cv::Point>& pixels) {
  std::vector<cv::Point2f> out;
  out.reserve(pixels.size());
  for (const cv::Point& px : pixels) {
    cv::Point2f q(float(px.x), float(px.y));
    for (int i = 0; i < 3; ++i) {
      const float gx = Bilinear(p.gradX, q.x, q.y), gy = Bilinear(p.gradY, q.x, q.y);
      const float g2 = gx * gx + gy * gy;
      if (g2 < 1e-6f) break;
      // Newton step along the gradient: the missing level difference over the squared slope, times
      // the gradient, gives the move.
      const float k = (p.threshold - Bilinear(p.smooth, q.x, q.y)) / g2;
      cv::Point2f move(k * gx, k * gy);
      const float len = std::hypot(move.x, move.y);
      if (len > 1.0f) move *= 1.0f / len;  // one pixel a step: a Newton step can overshoot
      q += move;
    }
    // Points that drifted more than 2 pixels are dropped, so the output can be shorter than
    // `pixels` and indices need not match.
    if (std::hypot(q.x - px.x, q.y - px.y) <= 2.0f) out.push_back(q);
  }
  return out;
}

float Line::Distance(cv::Point2f q) const {
  const cv::Point2f d = q - point;
  return std::abs(d.x * dir.y - d.y * dir.x);
}

float Line::Along(cv::Point2f q) const { return (q - point).dot(dir); }

Line FitLine(const std::vector<cv::Point2f>& points) {
  cv::Vec4f l;
  cv::fitLine(points, l, cv::DIST_L2, 0, 0.01, 0.01);
  // fitLine returns the direction first and the point after it.
  return {{l[2], l[3]}, {l[0], l[1]}};
}

std::optional<Line> RobustLine(const std::vector<cv::Point2f>& points, float tolerance, int minInliers,
                               std::vector<cv::Point2f>* inliers) {
  if (int(points.size()) < std::max(2, minInliers)) return std::nullopt;
  cv::RNG rng(0x5eed);
  const int n = int(points.size());
  int bestCount = 0;
  Line best{};
  for (int it = 0; it < 300; ++it) {
    const cv::Point2f a = points[rng.uniform(0, n)], b = points[rng.uniform(0, n)];
    const cv::Point2f d = b - a;
    const float len = std::hypot(d.x, d.y);
    // Also rejects the same point drawn twice, which has no direction.
    if (len < 3) continue;
    const Line l{a, d * (1.0f / len)};
    int count = 0;
    for (const auto& q : points) count += l.Distance(q) <= tolerance;
    if (count > bestCount) bestCount = count, best = l;
  }
  if (bestCount < minInliers) return std::nullopt;
  std::vector<cv::Point2f> chosen;
  Line line = best;
  // The second round chooses again around the refitted line. `chosen` ends as the points the
  // returned line was fitted to.
  for (int round = 0; round < 2; ++round) {
    chosen.clear();
    for (const auto& q : points)
      if (line.Distance(q) <= tolerance) chosen.push_back(q);
    if (int(chosen.size()) < minInliers) return std::nullopt;
    line = FitLine(chosen);
  }
  if (inliers) *inliers = std::move(chosen);
  return line;
}

std::pair<cv::Point2f, cv::Point2f> SegmentEnds(const Line& line, const std::vector<cv::Point2f>& points) {
  float lo = 0, hi = 0;
  // Without this flag the range would wrongly include 0 when all projections lie on one side of
  // `point`.
  bool first = true;
  for (const auto& q : points) {
    const float t = line.Along(q);
    if (first || t < lo) lo = t;
    if (first || t > hi) hi = t;
    first = false;
  }
  // Ends ordered the same way whatever sign fitLine gave the direction.
  cv::Point2f a = line.point + line.dir * lo, b = line.point + line.dir * hi;
  if (a.x > b.x || (a.x == b.x && a.y > b.y)) std::swap(a, b);
  return {a, b};
}

bool WritePicture(const std::string& path, const cv::Mat& image, PictureSize size, const Painter& draw) {
  if (image.empty() || image.channels() != 1) return false;
  cv::Mat1f levels;
  image.convertTo(levels, CV_32F);
  std::vector<float> sorted(levels.begin(), levels.end());
  auto at = [&](double q) {
    auto it = sorted.begin() + std::min<size_t>(sorted.size() - 1, size_t(q * (sorted.size() - 1)));
    std::nth_element(sorted.begin(), it, sorted.end());
    return *it;
  };
  // Cutting half a percent at each end keeps a few extreme pixels from flattening the picture; lo
  // + 1 prevents a division by zero on a flat image.
  const float lo = at(0.005), hi = std::max(at(0.995), lo + 1);
  cv::Mat grey;
  levels.convertTo(grey, CV_8U, 255.0 / (hi - lo), -lo * 255.0 / (hi - lo));
  cv::Mat picture;
  cv::cvtColor(grey, picture, cv::COLOR_GRAY2BGR);
  double sx = 1, sy = 1;
  if (size.width > 0 && size.height > 0) {
    sx = double(size.width) / image.cols, sy = double(size.height) / image.rows;
    cv::resize(picture, picture, cv::Size(size.width, size.height), 0, 0, cv::INTER_LINEAR);
  }
  if (draw)
    draw(picture, [sx, sy](cv::Point2f q) {
      // The halves keep pixel centres aligned: at scale 3, x = 10 covers columns 30 to 32 and maps
      // to 31.
      return cv::Point(int(std::lround((q.x + 0.5) * sx - 0.5)), int(std::lround((q.y + 0.5) * sy - 0.5)));
    });
  try {
    return cv::imwrite(path, picture);
  } catch (const cv::Exception&) {
    return false;
  }
}

void PictureOfPoints(const std::string& path, const cv::Mat& image, PictureSize size,
                     const std::vector<cv::Point2f>& points, bool joined) {
  if (path.empty()) return;
  WritePicture(path, image, size, [&](cv::Mat& pic, const auto& to) {
    const cv::Scalar green(0, 200, 0);
    if (joined)
      for (size_t i = 1; i < points.size(); ++i) cv::line(pic, to(points[i - 1]), to(points[i]), green, 1);
    // A joined outline of more than three points is drawn as lines alone.
    const size_t crosses = joined && points.size() > 3 ? 0 : points.size();
    for (size_t i = 0; i < crosses; ++i) cv::drawMarker(pic, to(points[i]), green, cv::MARKER_CROSS, 9, 1);
  });
}

FeatureResult Result(const std::vector<std::optional<cv::Point2f>>& slots) {
  FeatureResult r;
  for (const auto& s : slots) {
    // A missing point still takes its place, so positions stay fixed for the caller while `count`
    // tells how many were found.
    r.points.push_back(s ? ToImagePoint(*s) : ImagePoint{});
    r.count += s.has_value();
  }
  return r;
}

}  // namespace kpx::featureproc::detail
