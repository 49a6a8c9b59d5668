// The outline of an object as a fixed number of points equally spaced along
// it, so that the two passes of a raster give lists that match point for
// point: the same count, the same start on the object, the same sense.
#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "image_analysis.h"

namespace kpx::featureproc {

using namespace detail;

namespace {

constexpr int kFewestSamples = 64;
constexpr int kMostSamples = 2048;

// Powers of two only, so that small differences in length between the
// passes rarely change the count.
int SampleCount(double length) {
  int n = kFewestSamples;
  while (n < length && n < kMostSamples) n *= 2;
  return n;
}

// Twice the signed area; negative when the points run counter-clockwise as
// the image is shown (y down).
template <typename P>
double TwiceSignedArea(const std::vector<P>& v) {
  double sum = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    const P& a = v[i];
    const P& b = v[(i + 1) % v.size()];
    sum += double(a.x) * b.y - double(b.x) * a.y;
  }
  return sum;
}

// Arc length at each vertex from the first; a closed outline has one entry
// more, its whole length back at the first vertex.
std::vector<double> ArcLengths(const std::vector<cv::Point2f>& v, bool closed) {
  std::vector<double> at{0};
  const size_t segments = closed ? v.size() : v.size() - 1;
  for (size_t i = 0; i < segments; ++i) at.push_back(at.back() + cv::norm(v[(i + 1) % v.size()] - v[i]));
  return at;
}

cv::Point2f PointAt(const std::vector<cv::Point2f>& v, const std::vector<double>& at, double s) {
  const size_t i = std::clamp<size_t>(std::upper_bound(at.begin(), at.end(), s) - at.begin(), 1, at.size() - 1);
  const cv::Point2f& a = v[i - 1];
  const cv::Point2f& b = v[i % v.size()];
  const double length = at[i] - at[i - 1];
  const double f = length > 0 ? std::clamp((s - at[i - 1]) / length, 0.0, 1.0) : 0.0;
  return a + (b - a) * float(f);
}

// The area's centroid: unlike the mean of the points, it does not lean to
// where the traced points happen to lie closer together.
cv::Point2d Centroid(const std::vector<cv::Point2f>& v) {
  double twiceArea = 0, x = 0, y = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    const cv::Point2d a = v[i], b = v[(i + 1) % v.size()];
    const double c = a.x * b.y - b.x * a.y;
    twiceArea += c, x += (a.x + b.x) * c, y += (a.y + b.y) * c;
  }
  if (std::abs(twiceArea) < 1e-9) {
    cv::Point2d mean;
    for (const auto& q : v) mean += cv::Point2d(q);
    return mean / double(v.size());
  }
  return {x / (3 * twiceArea), y / (3 * twiceArea)};
}

// Arc length where the closed outline crosses the ray from the centroid
// toward +x: the outermost crossing, or the rightmost vertex when the
// centroid lies outside an object whose outline the ray misses.
double StartOnRay(const std::vector<cv::Point2f>& v, const std::vector<double>& at) {
  const cv::Point2d c = Centroid(v);
  double start = -1, startX = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    const cv::Point2d a = v[i], b = v[(i + 1) % v.size()];
    if ((a.y < c.y) == (b.y < c.y)) continue;
    const double f = (c.y - a.y) / (b.y - a.y);
    const double x = a.x + f * (b.x - a.x);
    if (x > c.x && (start < 0 || x > startX)) startX = x, start = at[i] + f * (at[i + 1] - at[i]);
  }
  if (start >= 0) return start;
  const size_t right =
      std::max_element(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.x < b.x; }) - v.begin();
  return at[right];
}

std::vector<cv::Point2f> ResampleClosed(const std::vector<cv::Point2f>& v) {
  if (v.size() < 3) return {};
  const std::vector<double> at = ArcLengths(v, true);
  const double length = at.back();
  if (length <= 0) return {};
  const int n = SampleCount(length);
  const double start = StartOnRay(v, at);
  std::vector<cv::Point2f> out;
  out.reserve(n);
  for (int k = 0; k < n; ++k) {
    double s = start + length * k / n;
    if (s >= length) s -= length;
    out.push_back(PointAt(v, at, s));
  }
  return out;
}

std::vector<cv::Point2f> ResampleOpen(const std::vector<cv::Point2f>& v) {
  if (v.size() < 2) return {};
  const std::vector<double> at = ArcLengths(v, false);
  const double length = at.back();
  if (length <= 0) return {};
  const int n = SampleCount(length);
  std::vector<cv::Point2f> out;
  out.reserve(n);
  for (int k = 0; k < n; ++k) out.push_back(PointAt(v, at, length * k / (n - 1)));
  return out;
}

// `chain` is the object's boundary pixels as traced. Pixels on the image
// border are not outline: the smoothing there sees a reflected image, and
// the object goes on beyond it.
std::vector<cv::Point2f> Outline(const PreparedImage& p, std::vector<cv::Point> chain) {
  if (TwiceSignedArea(chain) > 0) std::reverse(chain.begin(), chain.end());
  const int cols = p.smooth.cols, rows = p.smooth.rows;
  auto onBorder = [&](const cv::Point& q) { return q.x <= 0 || q.y <= 0 || q.x >= cols - 1 || q.y >= rows - 1; };
  const auto firstOnBorder = std::find_if(chain.begin(), chain.end(), onBorder);
  if (firstOnBorder == chain.end()) return ResampleClosed(RefineToCrossing(p, chain));

  // Cut by the border: the longest of the pieces between border pixels.
  std::rotate(chain.begin(), firstOnBorder, chain.end());
  std::vector<cv::Point2f> longest;
  double longestLength = 0;
  std::vector<cv::Point> piece;
  auto endPiece = [&] {
    if (piece.size() >= 2) {
      std::vector<cv::Point2f> refined = RefineToCrossing(p, piece);
      if (refined.size() >= 2) {
        const double length = ArcLengths(refined, false).back();
        if (length > longestLength) longestLength = length, longest = std::move(refined);
      }
    }
    piece.clear();
  };
  for (const cv::Point& q : chain) {
    if (onBorder(q))
      endPiece();
    else
      piece.push_back(q);
  }
  endPiece();
  return ResampleOpen(longest);
}

}  // namespace

FeatureResult FindRawContour(const cv::Mat& image, int step, FeatureSize size, const std::string& pictureName,
                             PictureSize pictureSize) {
  const PreparedImage p = Prepare(image);
  std::vector<cv::Point2f> outline;
  if (p.hasContrast) {
    const cv::Mat1b mask = p.brightIsMinority ? p.bright : cv::Mat1b(~p.bright);
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    cv::findContours(mask, contours, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_NONE);
    const double expected = ExpectedPixels(size, step);
    int best = -1;
    double bestArea = 0;
    for (size_t i = 0; i < contours.size(); ++i) {
      if (hierarchy[i][3] >= 0) continue;
      const double area = cv::contourArea(contours[i]);
      const cv::Rect box = cv::boundingRect(contours[i]);
      if (area < 9 || std::max(box.width, box.height) < expected) continue;
      if (area > bestArea) bestArea = area, best = int(i);
    }
    if (best >= 0) outline = Outline(p, std::move(contours[best]));
  }
  PictureOfPoints(pictureName, image, pictureSize, outline, true);
  if (outline.size() < 2) return Result({std::nullopt});
  std::vector<std::optional<cv::Point2f>> slots(outline.begin(), outline.end());
  return Result(slots);
}

}  // namespace kpx::featureproc
