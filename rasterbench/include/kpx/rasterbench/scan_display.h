// What the testbed shows of a raster, worked out without any window: the
// pixel size of a scan, the mouse-drag step, the grey images with their
// stretch, the histograms and extremes, and the texts of the statistics and
// of an analysis. Pure functions of their inputs, so the rules are tested on
// their own.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kpx::rasterbench {

// A sample the A/D converter could not read.
inline constexpr uint16_t kAdError = 65535;

struct ScanParameters {
  int xSize = 495;  // laser steps
  int ySize = 495;
  int pixelSize = 0;  // laser steps per pixel; 0: from the box
  bool vertical = false;
  bool interlace = false;
  int outputLevel = 1;
  int angle = 90;  // degrees, the intersection's
};

// The dialog's fields as typed.
struct ParameterTexts {
  std::string xSize, ySize, pixelSize, outputLevel, angle;
  bool vertical = false, interlace = false;
};

// The fields as parameters, or nothing and `error` naming the first field
// that is not a whole number within its range.
std::optional<ScanParameters> ParseParameters(const ParameterTexts& texts, std::string& error);

// Laser steps per pixel: the parameter when set, otherwise the box's smaller
// side over 165 to the nearest step, at least 1.
int PixelSizeFor(const ScanParameters& p);

// The scan-box step of a mouse drag of d pixels: d squared, at most 10000,
// against the mouse.
int DragStep(int d);

// The two sample images of a raster, row after row, W x H each.
struct SampleImages {
  int width = 0, height = 0;
  std::vector<uint16_t> sample1, sample2;
};

struct ScanDisplay {
  int width = 0, height = 0;
  bool interlace = false;          // only image 1 is drawn
  std::vector<uint8_t> grey1, grey2;  // row after row
  std::array<int, 256> bins{};     // 64 levels each
  std::array<int, 17> buckets{};   // 1024 levels each
  int minimum = 0, minimumCount = 0;
  int maximum = 0, maximumCount = 0;
  int adErrors = 0;
  int range = 1;  // levels mapped onto the 255 greys above the minimum
  // Pixels the view draws across: both images and the gap, or image 1.
  int DrawWidth() const { return interlace ? width : 2 * width + 1; }
};

// Histograms over sample 1 and, unless interlaced, sample 2; the stretch
// puts the brightest 1 % of the pixels (2 % of both images' samples) at
// white.
ScanDisplay BuildDisplay(const SampleImages& images, bool interlace);

struct PixelPoint {
  int x = -1, y = -1;
  bool Present() const { return x >= 0 && y >= 0; }
};

// Everything the statistics box reports.
struct ScanStatistics {
  int width = 0, height = 0, pixelSize = 0;
  int cornerX = 0, cornerY = 0;
  int usPerPixel = 0;
  double galvoLag = 0;
  double gain = 0, voltage = 0, scale = 0;
  std::string channel;
  int focusPosition = 0, focusSteps = 0;
  PixelPoint assist;
};
std::string StatisticsText(const ScanStatistics& s, const ScanDisplay& d);

// One point an analysis found in one scan: in image pixels (1-based) and in
// galvo steps.
struct FoundPoint {
  double h = -1, v = -1;
  double x = 0, y = 0;
};

enum FeatureKind { kFindIntersection = 1, kFindDot = 2, kFindEdge = 3, kFindRawContour = 4, kFindLine = 5 };

// "Intersection", "Dot", "Edge", "Contour", "Line".
const char* ResultFeatureName(int type);

// The "Find Feature Results" text of an analysis.
std::string FindResultText(int type, const std::vector<FoundPoint>& scan1, const std::vector<FoundPoint>& scan2,
                           int commonContourPoints, bool accurate);

// The point of image 2 that shows what image 1 shows at `p`, and back: the
// two passes lie `displacement` pixels apart along the lines.
PixelPoint Image2Point(PixelPoint p, int width, int displacement, bool vertical);
// A click at (x, y) in the images (origin removed) as an image-1 point;
// nothing when it is outside both images.
std::optional<PixelPoint> AssistFromClick(int x, int y, int width, int height, int displacement, bool vertical);

}  // namespace kpx::rasterbench
