// The document over the simulated head: a scan of the default scene's hole,
// the analyses judged against the head's truth, the window's copy taken from
// another thread while the raster runs, and the refusals that keep the last
// scan.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <thread>

#include "kpx/hw/port_map.h"
#include "kpx/rasterbench/rasterbench_doc.h"
#include "kpx/testsupport/feature_truth.h"
#include "kpx/testsupport/head_rig.h"
#include "kpx/testsupport/temp_root.h"

namespace kpx::rasterbench {
namespace {

using testsupport::StepPoint;

class DocTest : public testsupport::TempRoot {
 protected:
  void SetUp() override {
    TempRoot::SetUp();
    rig_ = std::make_unique<testsupport::HeadRig>([](headsim::Scene& s) { s.detector.samplePeriodUs = 0; });
    truth_ = testsupport::FeatureTruth::FromJson(rig_->sim->TruthJson());
    // The lens's record as the head's, so the start-up does not recalibrate.
    settings_.focus = {120, 400, true};
    doc_ = std::make_unique<RasterBenchDoc>(*rig_->head, settings_);
    doc_->Start();
    doc_->SetGalvoLag(Lag());
  }
  int Lag() const { return static_cast<int>(std::ceil(rig_->sim->GetScene().galvo.lagSamples)); }
  void TearDown() override {
    doc_.reset();
    rig_.reset();
    TempRoot::TearDown();
  }
  void PointAt(StepPoint p) {
    rig_->ports().MoveGalvos(static_cast<uint16_t>(std::lround(p.x)), static_cast<uint16_t>(std::lround(p.y)));
  }
  // Mean level of a pass within r pixels of (column, row).
  static double Mean(const feature::FeatureRasterScan& s, bool forward, double column, double row, int r) {
    double sum = 0;
    int n = 0;
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x)
        if (std::hypot(x - column, y - row) <= r) {
          sum += forward ? s.At(y, x).forward : s.At(y, x).backward;
          ++n;
        }
    return n ? sum / n : 0;
  }

  config::Settings settings_;
  std::unique_ptr<testsupport::HeadRig> rig_;
  testsupport::FeatureTruth truth_;
  std::unique_ptr<RasterBenchDoc> doc_;
};

TEST_F(DocTest, StartsWithTheLaserOnAtTheFieldCentre) {
  EXPECT_TRUE(rig_->ports().ReadPortBit(hw::kPortLaserCtl, hw::kBitLaserEnable));
  EXPECT_TRUE(doc_->LaserFlag());
  EXPECT_EQ(doc_->Box().centreX, 32768);
  EXPECT_EQ(doc_->Box().centreY, 32768);
  EXPECT_EQ(doc_->Parameters().xSize, 495);
  doc_->ToggleLaser();
  EXPECT_FALSE(rig_->ports().ReadPortBit(hw::kPortLaserCtl, hw::kBitLaserEnable));
}

TEST_F(DocTest, AScanOfAHoleShowsItInBothImagesAndFindDotPlacesIt) {
  const StepPoint hole = truth_.holeCentres[1];
  // Lines along x, then along y: the passes lag along the lines either way.
  for (const bool vertical : {false, true}) {
    ScanParameters p = doc_->Parameters();
    p.vertical = vertical;
    doc_->SetParameters(p);
    PointAt(hole);
    EXPECT_TRUE(doc_->Scan().empty());
    const feature::FeatureRasterScan s = doc_->ScanData();
    ASSERT_EQ(s.width, 165);
    ASSERT_EQ(s.height, 165);
    EXPECT_EQ(s.step, 3);
    EXPECT_EQ(s.linesAlongY, vertical);
    // The hole is dark in the middle of both passes, the plate bright around it.
    for (bool forward : {true, false})
      EXPECT_LT(Mean(s, forward, 82, 82, 5), 0.5 * Mean(s, forward, 10, 10, 5)) << forward << vertical;

    const std::vector<Message> found = doc_->Analyse(kFindDot);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].caption, "Find Feature Results");
    EXPECT_EQ(found[0].text.rfind("Scan 1 Dot:\n [h, v] [", 0), 0u) << found[0].text;
    EXPECT_NE(found[0].text.find("\n\nResults were acceptably accurate"), std::string::npos) << found[0].text;
    const std::optional<Analysis> a = doc_->LastAnalysis();
    ASSERT_TRUE(a && !a->agreed.empty());
    EXPECT_LE(std::hypot(a->agreed[0].x - hole.x, a->agreed[0].y - hole.y), 1.0)
        << a->agreed[0].x << " " << a->agreed[0].y << " truth " << hole.x << " " << hole.y << " " << vertical;

    // The galvos are back where the scan started.
    const uint32_t at = rig_->ports().GetGalvoPosition(2);
    EXPECT_EQ(static_cast<int>(at & 0xFFFF), static_cast<int>(std::lround(hole.x)));
  }
}

TEST_F(DocTest, TheWindowsCopyFollowsTheRasterFromAnotherThread) {
  PointAt(truth_.holeCentres[0]);
  std::atomic<bool> done{false};
  std::thread worker([&] {
    doc_->Scan();
    done = true;
  });
  bool sawPartial = false;
  uint64_t last = 0;
  int changes = 0;
  while (!done) {
    const Picture p = doc_->Snapshot();
    if (p.generation != last) ++changes, last = p.generation;
    if (p.scanning && p.display.width > 0) sawPartial = true;
  }
  worker.join();
  EXPECT_TRUE(sawPartial);
  EXPECT_GT(changes, 1);
  const Picture final = doc_->Snapshot();
  EXPECT_FALSE(final.scanning);
  EXPECT_EQ(final.display.width, 165);
  EXPECT_EQ(final.display.grey1.size(), 165u * 165u);
}

TEST_F(DocTest, AnInterlacedScanDrawsOneImage) {
  ScanParameters p = doc_->Parameters();
  p.interlace = true;
  doc_->SetParameters(p);
  PointAt(truth_.holeCentres[0]);
  const int lag = doc_->GalvoLag();
  doc_->Scan();
  // Each line is scanned once, so the two images cannot tell the lag.
  EXPECT_EQ(doc_->GalvoLag(), lag);
  const Picture picture = doc_->Snapshot();
  EXPECT_TRUE(picture.display.interlace);
  EXPECT_EQ(picture.display.DrawWidth(), picture.display.width);
  // Image 1 takes the odd lines from the backward pass: no line is empty.
  const feature::FeatureRasterScan s = doc_->ScanData();
  const SampleImages images = RasterBenchDoc::Samples(s, true);
  for (int row = 0; row < s.height; ++row) {
    double sum = 0;
    for (int c = 0; c < s.width; ++c) sum += images.sample1[static_cast<size_t>(row) * s.width + c];
    EXPECT_GT(sum, 0) << row;
  }
}

TEST_F(DocTest, RefusalsKeepTheLastScan) {
  EXPECT_EQ(doc_->Analyse(kFindDot)[0].text, "There is no scan to analyse: scan first (double click or Scan).");
  const std::vector<Message> nothing = doc_->Save(root_ + "/scan");
  ASSERT_EQ(nothing.size(), 1u);
  EXPECT_EQ(nothing[0].caption, "Scanning Testbed");
  EXPECT_EQ(nothing[0].text, "There is no scan data to save.");

  PointAt(truth_.holeCentres[1]);
  ASSERT_TRUE(doc_->Scan().empty());
  const feature::FeatureRasterScan kept = doc_->ScanData();

  // A box reaching beyond the field is refused and the scan stays.
  PointAt({200, 32768});
  const std::vector<Message> beyond = doc_->Scan();
  ASSERT_EQ(beyond.size(), 1u);
  EXPECT_EQ(beyond[0].caption, "Scan Results");
  EXPECT_EQ(beyond[0].text,
            "The scan area [-47, 32521] - [447, 33015] does not lie inside the field (0 - 65535): move the box "
            "or make it smaller.");
  EXPECT_EQ(doc_->ScanData().cells.size(), kept.cells.size());
  EXPECT_TRUE(doc_->HasScan());

  // A pixel larger than the box leaves no pixel to scan.
  ScanParameters tiny = doc_->Parameters();
  tiny.pixelSize = 1000;
  doc_->SetParameters(tiny);
  PointAt(truth_.holeCentres[0]);
  const std::vector<Message> empty = doc_->Scan();
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0].text,
            "The scan area of 495 x 495 laser steps is smaller than one pixel of 1000 steps: make the box or the "
            "pixel size fit.");
  EXPECT_TRUE(doc_->HasScan());

  // The whole field at one step a pixel would hold four billion pixels.
  ScanParameters huge = doc_->Parameters();
  huge.xSize = huge.ySize = 60000;
  huge.pixelSize = 1;
  doc_->SetParameters(huge);
  PointAt({32768, 32768});
  const std::vector<Message> tooMany = doc_->Scan();
  ASSERT_EQ(tooMany.size(), 1u);
  EXPECT_EQ(tooMany[0].text,
            "A scan of 60000 x 60000 pixels is more than this program holds (4194304 pixels): make the pixel size "
            "larger or the box smaller.");
  EXPECT_EQ(doc_->ScanData().cells.size(), kept.cells.size());

  const std::string missing = root_ + "/no/such/folder/scan";
  const std::vector<Message> unwritable = doc_->Save(missing);
  ASSERT_EQ(unwritable.size(), 2u);
  EXPECT_EQ(unwritable[0].text,
            "Could not write " + missing + "-1.tif: check that the folder exists and may be written.");
  EXPECT_TRUE(doc_->HasScan());
}

// The exposure's complaints are shown and the scan is still taken.
TEST_F(DocTest, TooLittleOrTooMuchLightIsReported) {
  PointAt(truth_.holeCentres[0]);
  doc_->ToggleLaser();  // no laser, no light
  std::vector<Message> m = doc_->Scan();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].caption, "Scan Results");
  EXPECT_EQ(m[0].text, "Couldn't optimally set gain: Not enough light reflected (PMT_GAIN_TOO_LOW)");
  EXPECT_TRUE(doc_->HasScan());

  doc_.reset();
  rig_ = std::make_unique<testsupport::HeadRig>([](headsim::Scene& s) {
    s.detector.samplePeriodUs = 0;
    // More light than the lowest gain of either channel takes.
    s.detector.ambient = 1.0;
    s.detector.photodiodeSensitivity = 1e9;
  });
  doc_ = std::make_unique<RasterBenchDoc>(*rig_->head, settings_);
  doc_->Start();
  doc_->SetGalvoLag(Lag());
  m = doc_->Scan();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].text, "Couldn't optimally set gain: Too much light reflected (PMT_GAIN_TOO_HIGH)");
  EXPECT_TRUE(doc_->HasScan());
}

}  // namespace
}  // namespace kpx::rasterbench
