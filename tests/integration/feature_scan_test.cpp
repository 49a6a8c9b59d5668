// The real LumenarLaser locating the features of the default scene on a head
// served by kpx-headsim, through command files alone, judged against the
// truth the served head gives: the holes as dots, the edge, the painted line,
// a patch corner, a hole's contour; the images of a scan as the analysis
// wrote them. The head runs unpaced (its own copy of the default scene) so
// that a scan takes a moment; one scan runs on the paced default head too.
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <regex>
#include <string>
#include <vector>

#include "kpx/testsupport/feature_truth.h"
#include "kpx/testsupport/head_rig.h"
#include "process_tools.h"
#include "server_process.h"

namespace kpx::integration {
namespace {

namespace fs = std::filesystem;
using testsupport::StepPoint;

const fs::path kDefaultScene = fs::path(KPX_SOURCE_DIR) / "examples/scenes/default.json";

// The body of a response: its lines after the command, the refusal flag and
// the result code.
std::string Body(const KpxcmdResult& r) {
  size_t at = 0;
  for (int i = 0; i < 3 && at != std::string::npos; ++i) {
    at = r.output.find('\n', at);
    if (at != std::string::npos) ++at;
  }
  return at == std::string::npos ? "" : r.output.substr(at);
}

// The point of "x y\nx y\n0\nw h cx cy\n".
bool FoundPoint(const std::string& body, StepPoint& p) {
  int x = 0, y = 0, x2 = 0, y2 = 0, zero = -1, w = 0, h = 0, cx = 0, cy = 0;
  if (std::sscanf(body.c_str(), "%d %d\n%d %d\n%d\n%d %d %d %d\n", &x, &y, &x2, &y2, &zero, &w, &h, &cx, &cy) != 9 ||
      x != x2 || y != y2 || zero != 0)
    return false;
  p = {double(x), double(y)};
  return true;
}

std::string ManualLine(int target, int type, StepPoint at) {
  return std::to_string(target) + " " + std::to_string(type) + " 0 0 495 495 " + std::to_string(std::lround(at.x)) +
         " " + std::to_string(std::lround(at.y)) + " 300 300";
}

class FeatureScanTest : public ServerTest {
 protected:
  // paced: the default scene as it is; otherwise a copy with an unpaced
  // detector.
  void Start(bool paced) {
    std::string scene;
    if (!paced) {
      nlohmann::json json = nlohmann::json::parse(std::ifstream(kDefaultScene));
      json["detector"]["sample_period_us"] = 0;
      scene = root_ + "/unpaced.json";
      std::ofstream(scene) << json.dump(2);
    }
    head_ = std::make_unique<HeadProcess>(root_, scene);
    ASSERT_TRUE(head_->Ready());
    StartServerOn(*head_);
    truth_ = testsupport::FeatureTruth::FromJson(head_->Device().TruthJson());
    ASSERT_EQ(truth_.holeCentres.size(), 2u);
  }
  void TearDown() override {
    ServerTest::TearDown();
    head_.reset();
  }

  // The found point of one manual scan, or the test fails.
  StepPoint Scan(int target, int type, StepPoint at, const char* parameters) {
    const KpxcmdResult r = Kpxcmd({"-t", "120", "FEATURE_SCAN_MANUAL", ManualLine(target, type, at), parameters});
    StepPoint p{-1e9, -1e9};
    EXPECT_EQ(r.exitStatus, 0) << r.output;
    EXPECT_TRUE(FoundPoint(Body(r), p)) << r.output;
    return p;
  }

  std::unique_ptr<HeadProcess> head_;
  testsupport::FeatureTruth truth_;
};

TEST_F(FeatureScanTest, HolesEdgeLineAndCornerWithinTheirStepsOfTheTruth) {
  Start(false);
  EXPECT_NE(MainLog().find("MSG: Initializing Feature Recognition libraries\n"), std::string::npos);

  for (size_t i = 0; i < truth_.holeCentres.size(); ++i) {
    const StepPoint c = truth_.holeCentres[i];
    const StepPoint p = Scan(static_cast<int>(i), 2, {c.x + 40, c.y - 25}, "0 0");
    EXPECT_LE(testsupport::Distance(p, c), 1.0) << "hole " << i << " at " << p.x << " " << p.y;
  }
  const StepPoint edge = Scan(2, 3, testsupport::MiddleOf(truth_.edges[0]), "0 0");
  EXPECT_LE(testsupport::DistanceToPolyline(edge, truth_.edges[0]), 1.0) << edge.x << " " << edge.y;
  const StepPoint line = Scan(3, 5, testsupport::MiddleOf(truth_.lines[0]), "0 0");
  EXPECT_LE(testsupport::DistanceToPolyline(line, truth_.lines[0]), 1.0) << line.x << " " << line.y;
  const StepPoint corner = truth_.patchCorners[0][0];
  const StepPoint found = Scan(4, 1, {corner.x + 30, corner.y + 20}, "0 0 0");
  EXPECT_LE(testsupport::Distance(found, corner), 1.5) << found.x << " " << found.y;

  // Both passes' images of the last scan, as the analysis saw them.
  for (const char* name : {"feature_scan-1.tif", "feature_scan-2.tif"}) {
    const cv::Mat image = cv::imread(DataPath(name), cv::IMREAD_UNCHANGED);
    EXPECT_EQ(image.rows, 165) << name;
    EXPECT_EQ(image.cols, 165) << name;
    EXPECT_EQ(image.depth(), CV_16U) << name;
    EXPECT_EQ(image.channels(), 1) << name;
  }
}

// The answer carries the contour's first point; the statistics carry each
// pass's first and last three points in galvo steps, each pass seeing the
// rim a galvo lag late along its lines: their means lie on the rim.
TEST_F(FeatureScanTest, AHoleContourFollowsItsRim) {
  Start(false);
  const testsupport::StepPolyline& rim = truth_.holeRims[1];
  const StepPoint first = Scan(5, 4, truth_.holeCentres[1], "0 0");
  EXPECT_LE(testsupport::DistanceToPolyline(first, rim), 1.5) << first.x << " " << first.y;

  const std::string statistics = Read("Feature_scan_results.txt");
  static const std::regex point(R"(\[(-?\d+), (-?\d+)\])");
  std::vector<StepPoint> passes[2];
  for (int scan = 0; scan < 2; ++scan) {
    const size_t block = statistics.find("Scan " + std::to_string(scan + 1) + " Raw Contour points:\n");
    const size_t galvo = statistics.find("  Galvo coordinates:\n", block);
    ASSERT_NE(galvo, std::string::npos) << statistics;
    for (std::sregex_iterator it(statistics.begin() + static_cast<long>(galvo), statistics.end(), point), end;
         it != end && passes[scan].size() < 6; ++it)
      passes[scan].push_back({std::stod((*it)[1]), std::stod((*it)[2])});
    ASSERT_EQ(passes[scan].size(), 6u) << statistics;
  }
  for (size_t i = 0; i < 6; ++i) {
    const StepPoint mean{(passes[0][i].x + passes[1][i].x) / 2, (passes[0][i].y + passes[1][i].y) / 2};
    EXPECT_LE(testsupport::DistanceToPolyline(mean, rim), 1.5) << i << ": " << mean.x << " " << mean.y;
  }
}

// At the detector's real pace: 165 x 165 samples and the exposure rasters.
TEST_F(FeatureScanTest, AHoleOnThePacedDefaultHead) {
  Start(true);
  const StepPoint c = truth_.holeCentres[0];
  const StepPoint p = Scan(0, 2, {c.x - 20, c.y + 30}, "0 0");
  EXPECT_LE(testsupport::Distance(p, c), 1.0) << p.x << " " << p.y;
}

}  // namespace
}  // namespace kpx::integration
