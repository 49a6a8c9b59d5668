// What the find calls share: the smoothed image with its threshold, the
// sub-pixel points where the levels cross it, robust line fits and the
// picture of what was found.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "kpx/featureproc/featureproc.h"

namespace kpx::featureproc::detail {

struct PreparedImage {
  cv::Mat1f smooth;   // Gaussian, sigma 1 pixel
  cv::Mat1f gradX;    // d smooth / dx, levels per pixel
  cv::Mat1f gradY;
  float noise = 0;     // of single pixels, levels
  float threshold = 0;
  bool hasContrast = false;  // two classes that the noise cannot explain
  cv::Mat1b bright;          // smooth > threshold, 255 where set
  bool brightIsMinority = false;
};

// Empty or non-16-bit images give hasContrast false.
PreparedImage Prepare(const cv::Mat& image);

// The image split again inside one of its two classes (the upper: levels
// above the threshold), for a feature between two levels of a three-level
// scene; nothing when that class holds no second level.
std::optional<PreparedImage> SplitClass(const PreparedImage& p, bool upper);

// A size in galvo steps as pixels: the mean of the given numbers over the
// step, 0 when none is given.
double ExpectedPixels(FeatureSize size, int step);

// Where the smoothed levels cross the threshold between 4-neighbours,
// 0-based pixel coordinates; only pairs with a pixel set in `within` when
// that mask is not empty.
std::vector<cv::Point2f> Crossings(const PreparedImage& p, const cv::Mat1b& within = {});

// Moves boundary pixels onto the threshold crossing along the gradient.
std::vector<cv::Point2f> RefineToCrossing(const PreparedImage& p, const std::vector<cv::Point>& pixels);

// A straight line through `point` along the unit vector `dir`.
struct Line {
  cv::Point2f point;
  cv::Point2f dir;
  float Distance(cv::Point2f q) const;
  float Along(cv::Point2f q) const;
};

Line FitLine(const std::vector<cv::Point2f>& points);

// The line with the most points within `tolerance` pixels (a fixed-seed
// random sample of point pairs), refitted by least squares to those points;
// nothing when fewer than `minInliers` agree. `inliers` gets the points
// within tolerance of the final line.
std::optional<Line> RobustLine(const std::vector<cv::Point2f>& points, float tolerance, int minInliers,
                               std::vector<cv::Point2f>* inliers);

// The ends of the projections of `points` on `line`.
std::pair<cv::Point2f, cv::Point2f> SegmentEnds(const Line& line, const std::vector<cv::Point2f>& points);

inline ImagePoint ToImagePoint(cv::Point2f p) { return {p.x + 1.0, p.y + 1.0}; }

// The grey image stretched to 8-bit colour and scaled to `size`; `draw`
// gets the picture and the scale from 0-based image to picture coordinates.
using Painter = std::function<void(cv::Mat& picture, const std::function<cv::Point(cv::Point2f)>& toPicture)>;
bool WritePicture(const std::string& path, const cv::Mat& image, PictureSize size, const Painter& draw);

// A picture of the found points (green crosses) when `path` is not empty.
void PictureOfPoints(const std::string& path, const cv::Mat& image, PictureSize size,
                     const std::vector<cv::Point2f>& points, bool joined);

FeatureResult Result(const std::vector<std::optional<cv::Point2f>>& slots);

}  // namespace kpx::featureproc::detail
