#include <cmath>

#include <opencv2/imgproc.hpp>

#include "image_analysis.h"

namespace kpx::featureproc {

using namespace detail;

namespace {

struct Dot {
  cv::Point2f centre;
  float major = 0, minor = 0;  // half-axes, pixels
  cv::Point2f majorDir;        // unit, pointing to +x (or +y when vertical)
  std::vector<cv::Point2f> outline;
};

// Least squares of x^2 + y^2 + D x + E y + F = 0 (Kasa's fit).
cv::RotatedRect FitCircle(const std::vector<cv::Point2f>& points) {
  cv::Mat1d a(int(points.size()), 3), b(int(points.size()), 1);
  for (int i = 0; i < a.rows; ++i) {
    const double x = points[i].x, y = points[i].y;
    a(i, 0) = x, a(i, 1) = y, a(i, 2) = 1, b(i, 0) = -(x * x + y * y);
  }
  cv::Mat1d s;
  if (!cv::solve(a, b, s, cv::DECOMP_SVD)) return {};
  const double cx = -s(0) / 2, cy = -s(1) / 2, r2 = cx * cx + cy * cy - s(2);
  const float d = r2 > 0 ? float(2 * std::sqrt(r2)) : 0.0f;
  return cv::RotatedRect(cv::Point2f(float(cx), float(cy)), cv::Size2f(d, d), 0);
}

// The roundest fit of one blob's outline, when the blob is a dot at all.
std::optional<Dot> FitDot(const PreparedImage& p, const std::vector<cv::Point>& contour, double expected) {
  const int cols = p.smooth.cols, rows = p.smooth.rows;
  // The image border cuts a dot short; only the rest of its outline is its own.
  std::vector<cv::Point> own;
  for (const auto& q : contour)
    if (q.x > 0 && q.y > 0 && q.x < cols - 1 && q.y < rows - 1) own.push_back(q);
  if (own.size() < 8 || own.size() * 10 < contour.size() * 4) return std::nullopt;
  std::vector<cv::Point2f> outline = RefineToCrossing(p, own);
  if (outline.size() < 8) return std::nullopt;
  // A dot cut short by the border leaves too little of its outline to fix
  // an ellipse's five numbers: a circle's three then.
  const bool whole = own.size() == contour.size();
  const cv::RotatedRect e = whole ? cv::fitEllipse(outline) : FitCircle(outline);
  const float a = e.size.width / 2, b = e.size.height / 2;
  if (!(a > 1.0f && b > 1.0f) || std::min(a, b) < 0.3f * std::max(a, b)) return std::nullopt;
  if (e.center.x < 0 || e.center.y < 0 || e.center.x > cols - 1 || e.center.y > rows - 1) return std::nullopt;
  const float t = float(e.angle * CV_PI / 180);
  const cv::Point2f u(std::cos(t), std::sin(t)), v(-u.y, u.x);
  double residual = 0;
  for (const auto& q : outline) {
    const cv::Point2f d = q - e.center;
    const double r = std::hypot(d.dot(u) / a, d.dot(v) / b);
    residual += std::abs(r - 1);
  }
  const double mean = std::sqrt(a * b);
  residual = residual / outline.size() * mean;
  if (residual > 0.35 + 0.05 * mean) return std::nullopt;
  if (expected > 0 && (2 * mean < 0.5 * expected || 2 * mean > 2 * expected)) return std::nullopt;
  Dot dot;
  dot.centre = e.center;
  dot.major = std::max(a, b);
  dot.minor = std::min(a, b);
  dot.majorDir = a >= b ? u : v;
  if (dot.majorDir.x < 0 || (dot.majorDir.x == 0 && dot.majorDir.y < 0)) dot.majorDir = -dot.majorDir;
  dot.outline = std::move(outline);
  return dot;
}

// The largest dot of either polarity.
std::optional<Dot> FindDotIn(const PreparedImage& p, double expected) {
  std::optional<Dot> best;
  if (!p.hasContrast) return best;
  const int imageArea = p.smooth.rows * p.smooth.cols;
  for (const cv::Mat1b& mask : {p.bright, cv::Mat1b(~p.bright)}) {
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    cv::findContours(mask, contours, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_NONE);
    for (size_t i = 0; i < contours.size(); ++i) {
      if (hierarchy[i][3] >= 0) continue;  // the rim of a hole: the other polarity's blob
      const double area = cv::contourArea(contours[i]);
      if (area < 6 || area > 0.5 * imageArea) continue;
      auto dot = FitDot(p, contours[i], expected);
      if (dot && (!best || dot->major * dot->minor > best->major * best->minor)) best = std::move(dot);
    }
  }
  return best;
}

}  // namespace

FeatureResult FindDot(const cv::Mat& image, int step, FeatureSize size, const std::string& pictureName,
                      PictureSize pictureSize) {
  const PreparedImage p = Prepare(image);
  // A hole in a plate beside a brighter ply shares its class with the plate
  // in the first split: the classes are split once more when that finds none.
  const double expected = ExpectedPixels(size, step);
  std::optional<Dot> best = FindDotIn(p, expected);
  for (bool upper : {false, true}) {
    if (best) break;
    if (auto split = SplitClass(p, upper)) best = FindDotIn(*split, expected);
  }
  if (!best) {
    PictureOfPoints(pictureName, image, pictureSize, {}, false);
    return Result({std::nullopt, std::nullopt, std::nullopt});
  }
  const cv::Point2f minorDir(-best->majorDir.y, best->majorDir.x);
  const cv::Point2f majorEnd = best->centre + best->majorDir * best->major;
  const cv::Point2f minorEnd = best->centre + minorDir * best->minor;
  if (!pictureName.empty())
    WritePicture(pictureName, image, pictureSize, [&](cv::Mat& pic, const auto& to) {
      const cv::Scalar green(0, 200, 0);
      for (size_t i = 1; i < best->outline.size(); ++i) cv::circle(pic, to(best->outline[i]), 0, green, 1);
      cv::drawMarker(pic, to(best->centre), green, cv::MARKER_CROSS, 9, 1);
      cv::line(pic, to(best->centre), to(majorEnd), green, 1);
      cv::line(pic, to(best->centre), to(minorEnd), green, 1);
    });
  return Result({best->centre, majorEnd, minorEnd});
}

}  // namespace kpx::featureproc
