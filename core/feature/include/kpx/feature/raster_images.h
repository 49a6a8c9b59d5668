// A feature raster as the image library sees it: one grey image per pass,
// rows along galvo y and columns along galvo x from the raster's high corner,
// and the way back from a 1-based image point to galvo steps.
#pragma once

#include "kpx/feature/feature_scan.h"
#include "kpx/featureproc/featureproc.h"

namespace kpx::feature {

// The forward or the backward levels as a 16-bit image of height x width.
cv::Mat PassImage(const FeatureRasterScan& scan, bool forward);

// A 1-based image point of the raster in galvo steps (to the nearest step).
GalvoPoint ToGalvo(const FeatureRasterScan& scan, featureproc::ImagePoint p);

// The same point in galvo steps, unrounded.
struct GalvoPosition {
  double x = 0, y = 0;
};
GalvoPosition ToGalvoPosition(const FeatureRasterScan& scan, featureproc::ImagePoint p);

// The image library's find call of a feature type on one pass image, as every
// analysis of a raster makes it (`p.angle` for intersections; `size` across
// image y and x; a picture of what was found at `picture` when not empty).
featureproc::FeatureResult FindInPass(int type, const cv::Mat& image, int step, const FeatureParameters& p,
                                      featureproc::FeatureSize size, const std::string& picture, PicturePair pair,
                                      bool linesAlongY);

}  // namespace kpx::feature
