// Analysing a raster: the two pass images, the lag between them, the image
// library's answer for each pass, and what the two agree on, in galvo steps.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>

#include "kpx/feature/feature_scan.h"
#include "kpx/feature/pass_combination.h"
#include "kpx/feature/raster_images.h"
#include "kpx/platform/clock.h"
#include "scan_statistics.h"
#include "kpx/featureproc/featureproc.h"
#include "kpx/paths/path_table.h"
#include "kpx/platform/fs.h"

namespace kpx::feature {

namespace {

// Turns a raster's two passes into feature points in galvo steps, and drives the whole scan that
// produces such a raster. ScanFeature parks the beam, sets the exposure, fills the shared last
// scan and hands over to AnalyseFeature, which can also be run again on the scan already held. The
// analysis measures the lag before it searches, because both the backward search size and the
// pairing of the passes depend on it. The refreshed lag goes back into the shared scan state,
// where the next raster takes its run-on from it.
constexpr const char* kStemName = "feature_scan";
std::atomic<bool> libraryReady{true};

struct PassImages {
  cv::Mat forward, backward;
};

PassImages ImagesOf(const FeatureRasterScan& scan) { return {PassImage(scan, true), PassImage(scan, false)}; }

std::string Native(const std::string& path) { return platform::NativePath(path); }

}  // namespace

// Cell indices are copied unchanged for both passes, so cells of the same position share a pixel
// and what shift remains between the two images comes from the galvos.
cv::Mat PassImage(const FeatureRasterScan& scan, bool forward) {
  cv::Mat image(scan.height, scan.width, CV_16UC1);
  for (int row = 0; row < scan.height; ++row) {
    auto* levels = image.ptr<uint16_t>(row);
    for (int column = 0; column < scan.width; ++column) {
      const RasterCell& c = scan.At(row, column);
      levels[column] = forward ? c.forward : c.backward;
    }
  }
  return image;
}

// Needs a scan with at least one cell. Image coordinates grow while galvo steps fall: with cell 0
// at x = 30000 and a step of 3, image x = 11 gives 30000 - 3 * 10 = 29970.
GalvoPosition ToGalvoPosition(const FeatureRasterScan& scan, featureproc::ImagePoint p) {
  const RasterCell& first = scan.cells.front();
  return {first.x - scan.step * (p.x - 1), first.y - scan.step * (p.y - 1)};
}

GalvoPoint ToGalvo(const FeatureRasterScan& scan, featureproc::ImagePoint p) {
  const GalvoPosition g = ToGalvoPosition(scan, p);
  return {static_cast<int>(std::lround(g.x)), static_cast<int>(std::lround(g.y))};
}

// An unknown type yields a default result instead of an error. Only lines need the direction here,
// and only intersections the angle.
featureproc::FeatureResult FindInPass(int type, const cv::Mat& image, int step, const FeatureParameters& p,
                                featureproc::FeatureSize size, const std::string& picture, PicturePair pair,
                                bool linesAlongY) {
  const featureproc::PictureSize pictureSize{pair.a, pair.b};
  switch (type) {
    case kIntersection: return featureproc::FindIntersection(image, step, p.angle, size, picture, pictureSize);
    case kDot: return featureproc::FindDot(image, step, size, picture, pictureSize);
    case kEdge: return featureproc::FindEdge(image, step, size, picture, pictureSize);
    case kRawContour: return featureproc::FindRawContour(image, step, size, picture, pictureSize);
    case kLine:
      return featureproc::FindLine(image, step, size, picture, pictureSize,
                                   linesAlongY ? featureproc::LineDirection::AlongY : featureproc::LineDirection::AlongX);
    default: return {};
  }
}



std::string_view FeatureName(int type) {
  switch (type) {
    case kIntersection: return "Intersection";
    case kDot: return "Dot";
    case kEdge: return "Edge";
    case kRawContour: return "Raw Contour";
    case kLine: return "Line";
    default: return "Feature";
  }
}

// Relies on the enumerators staying contiguous from kIntersection to kLine.
bool IsFeatureType(int type) { return type >= kIntersection && type <= kLine; }

// The text gives the size across image x before the one across image y: "90 30 20" for an
// intersection is angle 90, second 30, first 20. Numbers that could not be read stay 0 and clear
// `valid`, as do infinities and NaN.
FeatureParameters ParseFeatureParameters(int type, std::string_view text) {
  FeatureParameters p;
  const std::string line(text);
  float a = 0, b = 0, c = 0;
  if (type == kIntersection) {
    p.valid = std::sscanf(line.c_str(), "%f %f %f", &a, &b, &c) == 3;
    p.angle = a, p.second = b, p.first = c;
  } else {
    p.valid = std::sscanf(line.c_str(), "%f %f", &a, &b) == 2;
    p.second = a, p.first = b;
  }
  p.valid = p.valid && std::isfinite(p.angle) && std::isfinite(p.first) && std::isfinite(p.second);
  return p;
}

void SetImageLibraryReady(bool ready) { libraryReady = ready; }
bool ImageLibraryReady() { return libraryReady; }

// No separator is put between directory and stem, so the directory path has to end with its own.
FeatureFiles FeatureFiles::FromPathTable() {
  return {paths::GetFilePath(paths::kDataDir) + kStemName, paths::GetFilePath(paths::kFeatureScanResults)};
}

// Head, settings, state and last scan are held by reference and must outlive the scanner.
FeatureScanner::FeatureScanner(hw::Head& head, config::Settings& settings, scan::ScanState& state,
                               FeatureRasterScan& last, FeatureFiles files)
    : head_(head), settings_(settings), state_(state), last_(last), files_(std::move(files)) {}

int FeatureScanner::GalvoLag() const { return std::max(0, state_.galvoLag); }

FeatureResult FeatureScanner::AnalyseFeature(int type, std::string_view parameters, PicturePair pair) {
  FeatureResult result;
  // The conversion to galvo steps reads the first cell, so an empty scan must leave here.
  if (last_.Empty()) return result;
  const PassImages images = ImagesOf(last_);
  const featureproc::LineDirection direction =
      last_.linesAlongY ? featureproc::LineDirection::AlongY : featureproc::LineDirection::AlongX;

  double lag = GalvoLag();
  if (ImageLibraryReady()) {
    const double offset = featureproc::CalcOffset(images.forward, images.backward, GalvoLag(), direction);
    // A negative offset keeps the previous lag. Otherwise the state gets the rounded value while
    // the pairing below uses the unrounded one: 7.4 stores 7, yet displaces by 14.8 pixels.
    if (offset >= 0) {
      state_.galvoLag = static_cast<int>(std::lround(offset));
      lag = offset;
    }
  }

  const std::string picture1 = pair.Enabled() ? files_.imageStem + "-1.jpg" : std::string();
  const std::string picture2 = pair.Enabled() ? files_.imageStem + "-2.jpg" : std::string();
  // Pictures and images are for people; one that cannot be written does not
  // stop the analysis.
  if (pair.Enabled()) featureproc::WriteColorImage(Native(files_.imageStem + "_unscaled.jpg"), images.forward);
  featureproc::WriteGreyscaleTifImage(images.forward, Native(files_.imageStem + "-1.tif"));
  featureproc::WriteGreyscaleTifImage(images.backward, Native(files_.imageStem + "-2.tif"));

  const FeatureParameters p = ParseFeatureParameters(type, parameters);
  featureproc::FeatureSize size{p.first, p.second};
  featureproc::FeatureResult pass1, pass2;
  if (ImageLibraryReady()) {
    pass1 = FindInPass(type, images.forward, last_.step, p, size, picture1.empty() ? "" : Native(picture1), pair,
                 last_.linesAlongY);
    // The backward pass's smear along the lines is already in its lag.
    if (size.alongY > 0 && size.alongX > 0) {
      // A reference into `size`, changed only after the forward search has used the full value.
      // With a lag of 7 a size of 30 becomes 23; one of 7 or less stays, so the size never drops
      // to zero or below.
      double& alongLines = last_.linesAlongY ? size.alongY : size.alongX;
      if (alongLines > GalvoLag()) alongLines -= GalvoLag();
    }
    pass2 = FindInPass(type, images.backward, last_.step, p, size, picture2.empty() ? "" : Native(picture2), pair,
                 last_.linesAlongY);
  }

  const PassGeometry geometry{2 * lag, last_.linesAlongY, last_.width, last_.height};
  const std::vector<ImagePoint> agreed = CombinePasses(type, pass1, pass2, geometry);
  result.found = !agreed.empty();
  // Absent slots become (0, 0) rather than being dropped, so each remaining point keeps its place
  // in the type's order.
  for (const ImagePoint& q : agreed) result.points.push_back(q.Present() ? ToGalvo(last_, q) : GalvoPoint{});
  if (result.points.empty()) result.points.push_back({});

  if (pair.Enabled()) {
    const PassReport reports[2] = {{pass1, PassGalvoPoints(last_, pass1)}, {pass2, PassGalvoPoints(last_, pass2)}};
    WriteScanStatistics(Native(files_.resultsPath), type, last_, GalvoLag(), reports);
  }
  // With nothing agreed, the first picture shows the plain forward image.
  if (!result.found && !picture1.empty())
    featureproc::WriteColorImage(Native(picture1), images.forward, {pair.a, pair.b});
  return result;
}

FeatureResult FeatureScanner::ScanFeature(int type, int x, int y, PicturePair pair, int width, int height,
                                          std::string_view parameters) {
  FeatureResult result;
  hw::Ports& ports = head_.ports();
  // Clamped first, since a coordinate outside 0 to 65535 would wrap in the cast and send the beam
  // elsewhere.
  auto park = [&] { ports.MoveGalvos(static_cast<uint16_t>(std::clamp(x, 0, 65535)),
                                     static_cast<uint16_t>(std::clamp(y, 0, 65535))); };
  park();
  platform::SleepMs(10);
  const int configured = settings_.scan.featureScanStep;
  // Without a configured step the shorter side is split into about 165 samples: a 495 x 495 box
  // gets step 3 and 165 x 165 cells.
  const int s = configured > 0 ? configured
                               : std::max(1, static_cast<int>(std::lround(std::min(width, height) / 165.0)));
  const bool alongY = settings_.scan.scanReverse != 0;
  const int columns = std::max(1, width / s), rows = std::max(1, height / s);

  // Half the samples each way at twice the step cover about the same box with a quarter of the
  // cells: 82 x 82 at step 6 for that box. Only an overload stops the scan; a dark or saturated
  // answer still goes on to the raster. The last scan is cleared after this, so an overload here
  // leaves the earlier one in place.
  if (AutoExpose({x, y, alongY, false, columns / 2, rows / 2, 2 * s}) == kExposeOverload) {
    head_.photodetector().SetPmtEnable(false);
    result.status = -1;
    return result;
  }
  last_ = {};
  const RasterOutcome raster = FeatureRaster({x, y, alongY, false, columns, rows, s}, last_);
  // The raster leaves the beam at the end of a line, so it is brought back to the centre, on
  // overload too.
  park();
  head_.photodetector().SetPmtEnable(false);
  if (raster.error != 0) {
    result.status = -1;
    return result;
  }
  return AnalyseFeature(type, parameters, pair);
}

}  // namespace kpx::feature
