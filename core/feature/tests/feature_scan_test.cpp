// The feature raster's geometry and the whole scan on a synthetic head whose
// answers are known exactly.
#include "kpx/feature/feature_scan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "kpx/testsupport/temp_root.h"
#include "pattern_head.h"

namespace kpx::feature {
namespace {

using testing::PatternRig;

constexpr int kX0 = 30000, kY0 = 34000;

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A level that tells where it was read: x and y folded into one number.
uint16_t WhereLevel(double x, double y) {
  return static_cast<uint16_t>((static_cast<int>(x) * 7 + static_cast<int>(y) * 13) % 16000);
}

// Files go where the path table puts them, in a fresh data root.
class FeatureScanTest : public testsupport::TempRoot {
 protected:
  FeatureScanner Scanner(PatternRig& rig) { return FeatureScanner(*rig.head, settings_, state_, last_); }
  std::filesystem::path Data(const char* name) const { return std::filesystem::path(dir_) / name; }

  config::Settings settings_;
  scan::ScanState state_;
  FeatureRasterScan last_;
};

struct GeometryCase {
  bool alongY;
  int lag;        // the head's
  int galvoLag;   // the scanner's
};

class RasterGeometry : public FeatureScanTest, public ::testing::WithParamInterface<GeometryCase> {};

// Each pass sees the cell's position moved by the head's lag in its own
// direction of travel; the cell itself lies halfway, whatever lag the raster
// assumed.
TEST_P(RasterGeometry, CellsLieHalfwayBetweenWhatThePassesSaw) {
  const GeometryCase c = GetParam();
  PatternRig rig(WhereLevel, c.lag);
  state_.galvoLag = c.galvoLag;
  FeatureRasterScan scan;
  const RasterOutcome out = Scanner(rig).FeatureRaster({kX0, kY0, c.alongY, false, 10, 4, 3}, scan);
  ASSERT_EQ(out.error, 0);
  ASSERT_EQ(scan.width, 10);
  ASSERT_EQ(scan.height, 4);
  EXPECT_EQ(scan.At(0, 0).x, kX0 + 15);
  EXPECT_EQ(scan.At(0, 0).y, kY0 + 6);
  const int lines = c.alongY ? 10 : 4, along = c.alongY ? 4 : 10;
  // Every line is passed twice with five lags' worth run on at each end.
  EXPECT_EQ(rig.world->samples, lines * 2L * (along + 10 * c.galvoLag));
  for (int row = 0; row < scan.height; ++row)
    for (int column = 0; column < scan.width; ++column) {
      const RasterCell& cell = scan.At(row, column);
      ASSERT_EQ(cell.x, kX0 + 15 - 3 * column);
      ASSERT_EQ(cell.y, kY0 + 6 - 3 * row);
      const int dx = c.alongY ? 0 : 3 * c.lag, dy = c.alongY ? 3 * c.lag : 0;
      ASSERT_EQ(cell.forward, WhereLevel(cell.x + dx, cell.y + dy)) << row << " " << column;
      ASSERT_EQ(cell.backward, WhereLevel(cell.x - dx, cell.y - dy)) << row << " " << column;
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, RasterGeometry,
                         ::testing::Values(GeometryCase{false, 4, 4}, GeometryCase{true, 4, 4},
                                           GeometryCase{false, 4, 6}, GeometryCase{true, 3, 5}));

// A watcher sees every line once, in order, complete when it is called, and
// the raster it watched is the one taken without it.
TEST_F(FeatureScanTest, EachLineIsHandedOnAsItIsStored) {
  for (const bool alongY : {false, true})
    for (const bool serpentine : {false, true}) {
      PatternRig plain(WhereLevel, 3), watched(WhereLevel, 3);
      state_.galvoLag = 3;
      FeatureRasterScan expected, scan;
      ASSERT_EQ(Scanner(plain).FeatureRaster({kX0, kY0, alongY, serpentine, 10, 7, 3}, expected).error, 0);
      std::vector<int> seen;
      RasterRequest request{kX0, kY0, alongY, serpentine, 10, 7, 3};
      request.lineDone = [&](const FeatureRasterScan& filling, int line) {
        seen.push_back(line);
        // The line is stored as it will be in the finished raster.
        const int count = alongY ? filling.height : filling.width;
        for (int k = 0; k < count; ++k) {
          const RasterCell& c = alongY ? filling.At(k, line) : filling.At(line, k);
          const RasterCell& e = alongY ? expected.At(k, line) : expected.At(line, k);
          const bool forward = !serpentine || line % 2 == 0;
          ASSERT_EQ(forward ? c.forward : c.backward, forward ? e.forward : e.backward) << line << " " << k;
        }
      };
      ASSERT_EQ(Scanner(watched).FeatureRaster(request, scan).error, 0);
      const int lines = alongY ? 10 : 7;
      std::vector<int> all(static_cast<size_t>(lines));
      for (int i = 0; i < lines; ++i) all[static_cast<size_t>(i)] = i;
      EXPECT_EQ(seen, all) << alongY << serpentine;
      ASSERT_EQ(scan.cells.size(), expected.cells.size());
      for (size_t i = 0; i < scan.cells.size(); ++i) {
        ASSERT_EQ(scan.cells[i].forward, expected.cells[i].forward) << i;
        ASSERT_EQ(scan.cells[i].backward, expected.cells[i].backward) << i;
      }
    }
}

TEST_F(FeatureScanTest, AnOverloadedSampleEndsTheRaster) {
  PatternRig rig([](double x, double) -> uint16_t { return x < kX0 ? 0xFFFF : 5000; });
  FeatureRasterScan scan;
  EXPECT_EQ(Scanner(rig).FeatureRaster({kX0, kY0, false, false, 20, 20, 3}, scan).error, -1);
  PatternRig fine([](double, double) -> uint16_t { return 16383; });
  EXPECT_EQ(Scanner(fine).FeatureRaster({kX0, kY0, false, false, 20, 20, 3}, scan).error, 0);
}

TEST_F(FeatureScanTest, TheFieldEndLimitsTheRaster) {
  PatternRig rig([](double, double) -> uint16_t { return 5000; }, 2);
  state_.galvoLag = 2;
  FeatureRasterScan scan;
  // 3000 samples at step 30 would run past the field: 65535 / 30 less the
  // run-on (5 lags at each end) remain.
  ASSERT_EQ(Scanner(rig).FeatureRaster({65000, 65000, false, false, 3000, 1, 30}, scan).error, 0);
  EXPECT_EQ(scan.width, 65535 / 30 - 20);
  for (const RasterCell& c : scan.cells) ASSERT_TRUE(c.x >= 0 && c.x <= 65535);
}

// A 495-step box at FeatureScanStep 0 is scanned at step 3 in 165 x 165
// samples, after one exposure raster of 82 x 82 samples at step 6.
TEST_F(FeatureScanTest, TheStepFollowsTheBoxWhenNotConfigured) {
  PatternRig rig(testing::DarkDisc(kX0, kY0, 60));
  state_.galvoLag = 4;
  FeatureScanner scanner = Scanner(rig);
  const FeatureResult r = scanner.ScanFeature(kDot, kX0, kY0, {}, 495, 495, "0 0");
  EXPECT_EQ(last_.step, 3);
  EXPECT_EQ(last_.width, 165);
  EXPECT_EQ(last_.height, 165);
  EXPECT_EQ(rig.world->samples, 82L * 2 * (82 + 40) + 165L * 2 * (165 + 40));
  EXPECT_TRUE(r.found);
}

struct DotCase {
  const char* name;
  int headLag, scannerLag;
  double shiftX, shiftY;  // pixels the backward pass sees moved
  bool found;
};

class DotScan : public FeatureScanTest, public ::testing::WithParamInterface<DotCase> {};

TEST_P(DotScan, FoundWhereTheDiscIsOnlyWhenThePassesAgree) {
  const DotCase c = GetParam();
  const double cx = kX0 + 17.4, cy = kY0 - 40.7;
  PatternRig rig(testing::DarkDisc(cx, cy, 45), c.headLag);
  rig.world->backwardShiftX = 3 * c.shiftX;
  rig.world->backwardShiftY = 3 * c.shiftY;
  state_.galvoLag = c.scannerLag;
  const FeatureResult r = Scanner(rig).ScanFeature(kDot, kX0, kY0, {}, 495, 495, "90 90");
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(r.found, c.found);
  if (!c.found) {
    ASSERT_FALSE(r.points.empty());
    EXPECT_EQ(r.points[0], (GalvoPoint{0, 0}));
    return;
  }
  ASSERT_EQ(r.points.size(), 3u);
  EXPECT_NEAR(r.points[0].x, cx - 3 * c.shiftX / 2, 1.0);
  EXPECT_NEAR(r.points[0].y, cy - 3 * c.shiftY / 2, 1.0);
  EXPECT_NEAR(std::hypot(r.points[1].x - r.points[0].x, r.points[1].y - r.points[0].y), 45, 3.0);
  // The lag between the passes is measured anew: a pass moved along the
  // lines reads as a longer lag.
  if (c.shiftX == 0) {
    EXPECT_EQ(state_.galvoLag, c.headLag);
  }
}

INSTANTIATE_TEST_SUITE_P(Passes, DotScan,
                         ::testing::Values(DotCase{"agree", 4, 4, 0, 0, true}, DotCase{"lag_unknown", 6, 3, 0, 0, true},
                                           DotCase{"one_pixel_across", 4, 4, 0, 1, true},
                                           DotCase{"three_pixels_across", 4, 4, 0, 3, false},
                                           DotCase{"three_pixels_along_read_as_lag", 4, 4, 3, 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FeatureScanTest, PicturesAndStatisticsOnlyWithAWholePicturePair) {
  PatternRig rig(testing::DarkDisc(kX0, kY0, 45));
  FeatureScanner scanner = Scanner(rig);
  scanner.ScanFeature(kDot, kX0, kY0, {300, 0}, 495, 495, "90 90");
  EXPECT_TRUE(std::filesystem::exists(Data("feature_scan-1.tif")));
  EXPECT_TRUE(std::filesystem::exists(Data("feature_scan-2.tif")));
  EXPECT_FALSE(std::filesystem::exists(Data("feature_scan-1.jpg")));
  EXPECT_FALSE(std::filesystem::exists(Data("feature_scan_unscaled.jpg")));
  EXPECT_FALSE(std::filesystem::exists(Data("Feature_scan_results.txt")));

  scanner.ScanFeature(kDot, kX0, kY0, {300, 300}, 495, 495, "90 90");
  for (const char* name : {"feature_scan-1.jpg", "feature_scan-2.jpg", "feature_scan_unscaled.jpg"})
    EXPECT_TRUE(std::filesystem::exists(Data(name))) << name;
  const std::string stats = ReadAll(Data("Feature_scan_results.txt"));
  EXPECT_THAT(stats, ::testing::StartsWith("DOT SCAN STATISTICS\n\nSize:       165 x 165 samples\n"
                                           "Resolution: 3 laser steps per sample\nGalvo Lag:  4 samples\n\n"
                                           "Scan 1 Dot point:\n  Image coordinates: ["));
  EXPECT_THAT(stats, ::testing::HasSubstr("\nScan 2 Dot point:\n  Image coordinates: ["));
}

TEST_F(FeatureScanTest, ReanalysingTheLastScanNeedsNoRaster) {
  PatternRig rig(testing::DarkDisc(kX0, kY0, 45));
  FeatureScanner scanner = Scanner(rig);
  EXPECT_FALSE(scanner.AnalyseFeature(kDot, "90 90", {}).found);  // nothing scanned yet
  ASSERT_TRUE(scanner.ScanFeature(kDot, kX0, kY0, {}, 495, 495, "90 90").found);
  const long samples = rig.world->samples;
  const FeatureResult again = scanner.AnalyseFeature(kDot, "90 90", {});
  EXPECT_TRUE(again.found);
  EXPECT_EQ(rig.world->samples, samples);
  // An edge is not what the last scan holds.
  EXPECT_FALSE(scanner.AnalyseFeature(kLine, "10 10", {}).found);
}

TEST_F(FeatureScanTest, WithoutTheImageLibraryNothingIsFound) {
  PatternRig rig(testing::DarkDisc(kX0, kY0, 45));
  FeatureScanner scanner = Scanner(rig);
  SetImageLibraryReady(false);
  const FeatureResult r = scanner.ScanFeature(kDot, kX0, kY0, {}, 495, 495, "90 90");
  SetImageLibraryReady(true);
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(r.found);
  EXPECT_TRUE(scanner.AnalyseFeature(kDot, "90 90", {}).found);
}

TEST_F(FeatureScanTest, AnOverloadStopsTheScan) {
  PatternRig rig([](double, double) -> uint16_t { return 0xFFFF; });
  const FeatureResult r = Scanner(rig).ScanFeature(kDot, kX0, kY0, {300, 300}, 495, 495, "90 90");
  EXPECT_EQ(r.status, -1);
  EXPECT_FALSE(r.found);
}

TEST_F(FeatureScanTest, ImagesThatCannotBeWrittenDoNotStopTheAnswer) {
  PatternRig rig(testing::DarkDisc(kX0, kY0, 45));
  FeatureScanner scanner(*rig.head, settings_, state_, last_,
                         {(Data("missing") / "dir" / "feature_scan").string(), (Data("missing") / "r.txt").string()});
  EXPECT_TRUE(scanner.ScanFeature(kDot, kX0, kY0, {300, 300}, 495, 495, "90 90").found);
}

}  // namespace
}  // namespace kpx::feature
