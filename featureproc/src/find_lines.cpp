// Edges, corners and painted lines: straight features fitted to the points
// where the levels cross the threshold.
#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "image_analysis.h"

namespace kpx::featureproc {

using namespace detail;

namespace {

constexpr float kTolerance = 1.0f;  // pixels from a line that still count as on it
constexpr int kFewestPoints = 10;

float SmallestLength(FeatureSize size, int step) { return float(std::max(10.0, ExpectedPixels(size, step))); }

float Length(std::pair<cv::Point2f, cv::Point2f> ends) { return float(cv::norm(ends.second - ends.first)); }

// The centre line of a painted line from the points of its two sides: the
// sides share one direction and the centre lies halfway between them. One
// straight fit through both sides would lean toward the diagonal wherever
// the image border cuts the two sides at different places along the line
// (a line crossing it at 35 degrees came out a degree steeper).
Line CentreOfSides(const std::vector<cv::Point2f>& sides) {
  const Line first = FitLine(sides);
  const cv::Point2f normal(-first.dir.y, first.dir.x);
  std::vector<cv::Point2f> side[2];
  for (const cv::Point2f& q : sides) side[normal.dot(q - first.point) > 0 ? 1 : 0].push_back(q);
  if (side[0].size() < size_t(kFewestPoints) || side[1].size() < size_t(kFewestPoints)) return first;
  cv::Point2f mean[2];
  double sxx = 0, sxy = 0, syy = 0;
  for (int i = 0; i < 2; ++i) {
    cv::Point2f sum(0, 0);
    for (const cv::Point2f& q : side[i]) sum += q;
    mean[i] = sum * (1.0f / float(side[i].size()));
    for (const cv::Point2f& q : side[i]) {
      const double dx = q.x - mean[i].x, dy = q.y - mean[i].y;
      sxx += dx * dx, sxy += dx * dy, syy += dy * dy;
    }
  }
  // The pooled scatter's principal axis is the common direction.
  const double angle = 0.5 * std::atan2(2 * sxy, sxx - syy);
  return {(mean[0] + mean[1]) * 0.5f, {float(std::cos(angle)), float(std::sin(angle))}};
}

// Where `centre` crosses the middle scan line, a place fixed on the scene
// along the lines: moving the window along them moves this point with it,
// where the ends of the part seen would stay at the window's edges. A line
// nearly along the scan lines meets them too flatly for that (a tenth of a
// pixel across is two pixels along at 3 degrees); it is taken where it
// crosses the middle line across them instead. The middle is the same for
// every image of a size: (n + 1) / 2 in 1-based coordinates.
cv::Point2f MiddleCrossing(const Line& centre, cv::Size image, LineDirection lines) {
  const float flattest = float(std::sin(3 * CV_PI / 180));
  const bool alongX = lines == LineDirection::AlongX;
  const float across = alongX ? centre.dir.y : centre.dir.x;  // sine of the angle to the scan lines
  const bool flat = std::abs(across) <= flattest;
  // The middle scan line is a row for lines along x, a column for lines along y.
  const bool middleRow = flat ? !alongX : alongX;
  if (middleRow) {
    const float row = (image.height - 1) / 2.0f;
    return centre.point + centre.dir * ((row - centre.point.y) / centre.dir.y);
  }
  const float column = (image.width - 1) / 2.0f;
  return centre.point + centre.dir * ((column - centre.point.x) / centre.dir.x);
}

}  // namespace

FeatureResult FindEdge(const cv::Mat& image, int step, FeatureSize size, const std::string& pictureName,
                       PictureSize pictureSize) {
  const PreparedImage p = Prepare(image);
  std::optional<std::pair<cv::Point2f, cv::Point2f>> ends;
  if (p.hasContrast) {
    std::vector<cv::Point2f> on;
    if (auto line = RobustLine(Crossings(p), kTolerance, kFewestPoints, &on)) {
      auto e = SegmentEnds(*line, on);
      if (Length(e) >= SmallestLength(size, step)) ends = e;
    }
  }
  if (!ends) {
    PictureOfPoints(pictureName, image, pictureSize, {}, false);
    return Result({std::nullopt, std::nullopt});
  }
  PictureOfPoints(pictureName, image, pictureSize, {ends->first, ends->second}, true);
  return Result({ends->first, ends->second});
}

FeatureResult FindIntersection(const cv::Mat& image, int step, double angleDegrees, FeatureSize size,
                               const std::string& pictureName, PictureSize pictureSize) {
  const PreparedImage p = Prepare(image);
  std::optional<cv::Point2f> corner;
  std::vector<cv::Point2f> drawn;
  if (p.hasContrast) {
    std::vector<cv::Point2f> points = Crossings(p), first, second;
    const auto line1 = RobustLine(points, kTolerance, kFewestPoints, &first);
    if (line1) {
      // The second edge from what the first leaves, a little wider than its
      // tolerance so that the first edge's stragglers do not make a line.
      std::vector<cv::Point2f> rest;
      for (const auto& q : points)
        if (line1->Distance(q) > 2 * kTolerance) rest.push_back(q);
      const auto line2 = RobustLine(rest, kTolerance, kFewestPoints, &second);
      const float minLength = SmallestLength(size, step);
      if (line2 && Length(SegmentEnds(*line1, first)) >= minLength &&
          Length(SegmentEnds(*line2, second)) >= minLength) {
        const double cross = line1->dir.x * line2->dir.y - line1->dir.y * line2->dir.x;
        const double angle = std::asin(std::min(1.0, std::abs(cross))) * 180 / CV_PI;  // 0 ... 90
        const bool wanted = angleDegrees > 0 && angleDegrees < 180
                                ? std::abs(angle - std::min(angleDegrees, 180 - angleDegrees)) <= 30
                                : angle >= 20;
        if (wanted) {
          const cv::Point2f d = line2->point - line1->point;
          const double t = (d.x * line2->dir.y - d.y * line2->dir.x) / cross;
          const cv::Point2f c = line1->point + line1->dir * float(t);
          if (c.x >= 0 && c.y >= 0 && c.x <= image.cols - 1 && c.y <= image.rows - 1) {
            corner = c;
            auto e1 = SegmentEnds(*line1, first), e2 = SegmentEnds(*line2, second);
            drawn = {e1.first, e1.second, c, e2.first, e2.second};
          }
        }
      }
    }
  }
  PictureOfPoints(pictureName, image, pictureSize, drawn, false);
  return Result({corner});
}

FeatureResult FindLine(const cv::Mat& image, int step, FeatureSize size, const std::string& pictureName,
                       PictureSize pictureSize, LineDirection lines) {
  const PreparedImage p = Prepare(image);
  std::optional<std::pair<cv::Point2f, cv::Point2f>> ends;
  cv::Point2f middle;
  if (p.hasContrast) {
    // The line is the smaller class; its largest piece is the line.
    const cv::Mat1b mask = p.brightIsMinority ? p.bright : cv::Mat1b(~p.bright);
    cv::Mat1i labels;
    cv::Mat stats, centroids;
    const int n = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
    int biggest = 0;
    for (int i = 1; i < n; ++i)
      if (biggest == 0 || stats.at<int>(i, cv::CC_STAT_AREA) > stats.at<int>(biggest, cv::CC_STAT_AREA))
        biggest = i;
    if (biggest > 0) {
      cv::Mat1b piece = labels == biggest;
      // Both sides of the line: their least-squares line is its centre line.
      const std::vector<cv::Point2f> sides = Crossings(p, piece);
      if (sides.size() >= size_t(2 * kFewestPoints)) {
        const Line centre = CentreOfSides(sides);
        double spread = 0;
        for (const auto& q : sides) spread += centre.Distance(q);
        const double width = 2 * spread / sides.size();
        const auto e = SegmentEnds(centre, sides);
        const double expected = ExpectedPixels(size, step);
        const bool widthFits = expected <= 0 || (width >= 0.5 * expected && width <= 2 * expected);
        // A line covers its length times its width; the boundary of a large
        // region, fitted as well, covers far more.
        const bool thin = stats.at<int>(biggest, cv::CC_STAT_AREA) <= Length(e) * (width + 2);
        if (thin && Length(e) >= 3 * width && Length(e) >= 10 && widthFits) {
          ends = e;
          middle = MiddleCrossing(centre, image.size(), lines);
        }
      }
    }
  }
  if (!ends) {
    PictureOfPoints(pictureName, image, pictureSize, {}, false);
    return Result({std::nullopt, std::nullopt, std::nullopt});
  }
  PictureOfPoints(pictureName, image, pictureSize, {ends->first, middle, ends->second}, true);
  return Result({ends->first, ends->second, middle});
}

}  // namespace kpx::featureproc
