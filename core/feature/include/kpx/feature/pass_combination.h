// Combining what the image library found in the two passes of a raster. The
// backward image is the forward one displaced by twice the galvo lag along
// the lines (toward lower image coordinates), so a pair of points agrees when,
// after adding that displacement to the backward point, both coordinates
// differ by at most 2 pixels. An agreed point is the mean of the two passes'
// points as found: the lag moves them by the same amount in opposite
// directions.
#pragma once

#include <vector>

#include "kpx/featureproc/featureproc.h"

namespace kpx::feature {

using featureproc::ImagePoint;

inline constexpr double kAgreementPixels = 2.0;
inline constexpr int kMostContourPoints = 2048;

struct PassGeometry {
  double displacement = 0;  // pixels along the lines: twice the galvo lag
  bool linesAlongY = false;
  int width = 0, height = 0;  // image size, pixels
};

// The image points of the feature, one slot per point of the type (a contour
// as many as agreed); absent slots are (-1, -1). Empty when the passes do not
// agree on the feature.
std::vector<ImagePoint> CombinePasses(int type, const featureproc::FeatureResult& forward,
                                      const featureproc::FeatureResult& backward, const PassGeometry& geometry);

}  // namespace kpx::feature
