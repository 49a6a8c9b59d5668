// The feature scan: locating a feature of the work piece itself (a drilled
// dot, a corner, an edge, a contour, a painted line) by rastering the area
// with the laser, forward and backward along every line, and finding the
// feature in the grey images of both passes with the image-analysis library.
// A feature counts only when both passes agree.
//
// The galvos lag behind the commanded position by the galvo lag, in the
// direction of travel; the forward and the backward image of a raster are
// therefore displaced by twice the lag along the lines, and a feature lies
// exactly halfway between where the two passes see it. Both facts are used:
// the passes agree when their difference along the lines is twice the lag
// (within 2 pixels), and the point reported is the mean of the two passes,
// which is right whatever lag the raster was taken with.
//
// A FeatureScanner works on the program's head, settings, scan state and last
// scan; it holds no state of its own. Rasters run on the calling thread; each
// line goes to the head as one batch.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kpx/config/settings.h"
#include "kpx/hw/head.h"
#include "kpx/scan/scan_state.h"

namespace kpx::feature {

// The feature types, as the commands number them.
enum FeatureType { kIntersection = 1, kDot = 2, kEdge = 3, kRawContour = 4, kLine = 5 };

// "Intersection", "Dot", "Edge", "Raw Contour", "Line"; "Feature" otherwise.
std::string_view FeatureName(int type);
bool IsFeatureType(int type);

// Levels above this mean the detector is overloaded.
inline constexpr uint16_t kLevelFullScale = 16383;

// One raster cell: the levels of the two passes and where the cell lies.
struct RasterCell {
  uint16_t forward = 0;
  uint16_t backward = 0;
  int x = 0, y = 0;  // galvo steps
};

// A raster's cells, row after row from the high corner: row r, column c lies
// at (x of cell 0 - c * step, y of cell 0 - r * step). Rows run along galvo y,
// columns along galvo x, whichever way the lines ran.
struct FeatureRasterScan {
  std::vector<RasterCell> cells;
  int width = 0;   // columns (samples along x)
  int height = 0;  // rows (samples along y)
  int step = 0;
  bool linesAlongY = false;

  bool Empty() const { return cells.empty(); }
  const RasterCell& At(int row, int column) const { return cells[static_cast<size_t>(row) * width + column]; }
};

struct RasterRequest {
  int x0 = 0, y0 = 0;  // centre, galvo steps
  bool linesAlongY = false;
  bool serpentine = false;
  int columns = 1;  // samples along x
  int rows = 1;     // samples along y
  int step = 0;     // galvo steps; 0 or less: FeatureScanStep
  // Called on the raster's thread after each line's passes are stored, with
  // the scan being filled and the index of the line (a row, or a column for
  // lines along y): a watcher may copy what is there; the raster goes on
  // once it returns.
  std::function<void(const FeatureRasterScan&, int line)> lineDone{};
};

struct RasterOutcome {
  int error = 0;  // -1: the detector was overloaded
  double usPerSample = 0;
};

// Where a scan's images, pictures and statistics go (native paths are mapped
// by the platform layer): the image stem, to which "-1.tif", "-2.tif",
// "_unscaled.jpg", "-1.jpg" and "-2.jpg" are added, and the statistics file.
struct FeatureFiles {
  std::string imageStem;
  std::string resultsPath;
  // The Data directory's "feature_scan" and Feature_scan_results.txt.
  static FeatureFiles FromPathTable();
};

// The two numbers passed with a scan: the size of the colour pictures.
struct PicturePair {
  uint16_t a = 0, b = 0;
  bool Enabled() const { return a != 0 && b != 0; }
};

struct GalvoPoint {
  int x = 0, y = 0;
  friend bool operator==(const GalvoPoint&, const GalvoPoint&) = default;
};

struct FeatureResult {
  int status = 0;  // -1: the detector was overloaded
  bool found = false;
  // The found point(s) in galvo steps; a first point of (0, 0) when nothing
  // agreed. Dots have 3 points (centre, the ends of the two half-axes), edges
  // 2, lines 3, intersections 1, contours many.
  std::vector<GalvoPoint> points;
};

// The parameter text of a type as the commands pass it ("%f %f %f" for an
// intersection, "%f %f" for the rest) into the image library's parameters.
struct FeatureParameters {
  double angle = 0;       // intersections: the expected angle, degrees
  double first = 0;       // size across image y
  double second = 0;      // size across image x
  bool valid = false;     // the text held the numbers the type needs
};
FeatureParameters ParseFeatureParameters(int type, std::string_view text);

// Whether the image library started; analyses without it find nothing.
void SetImageLibraryReady(bool ready);
bool ImageLibraryReady();

// The automatic exposure's answers.
enum ExposeResult { kExposeGood = 0, kExposeDark = 1, kExposeSaturated = 2, kExposeOverload = -1 };

// The automatic focus's answers besides the exposure's.
inline constexpr int kFocusNoDetector = -2;
inline constexpr int kFocusTooDark = 2;

class FeatureScanner {
 public:
  FeatureScanner(hw::Head& head, config::Settings& settings, scan::ScanState& state, FeatureRasterScan& last,
                 FeatureFiles files = FeatureFiles::FromPathTable());

  // Rasters the request into `scan`.
  RasterOutcome FeatureRaster(const RasterRequest& request, FeatureRasterScan& scan);

  // Sets the detector's gain from rasters with the request's parameters.
  int AutoExpose(const RasterRequest& request);

  // Rasters a width x height (galvo steps) box around (x, y), keeps it as
  // the last scan and analyses it.
  FeatureResult ScanFeature(int type, int x, int y, PicturePair pair, int width, int height,
                            std::string_view parameters);

  // Analyses the last scan; refreshes the galvo lag from its two passes.
  FeatureResult AnalyseFeature(int type, std::string_view parameters, PicturePair pair);

  // Moves the focus lens to the best contrast of a short line through the
  // last commanded galvo position: 0 focused, 2 too dark at the lowest gain,
  // -2 without the analog detector, or the exposure's answer.
  int AutoFocus();

  // The samples asked of the head (benchmarks).
  long SamplesTaken() const { return samples_; }

 private:
  int GalvoLag() const;
  hw::Exposure Expose(const RasterRequest& request, double target, bool& overload);

  hw::Head& head_;
  config::Settings& settings_;
  scan::ScanState& state_;
  FeatureRasterScan& last_;
  FeatureFiles files_;
  long samples_ = 0;
};

}  // namespace kpx::feature
