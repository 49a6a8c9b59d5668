// The feature commands through the dispatcher on the in-process simulated
// head of the default scene, judged against where the head says its features
// are: the answers, the target set, the images, pictures and statistics of a
// scan, the rays of the scans at points of the tool, and the refusals of bad
// input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "kpx/config/linearity_files.h"
#include "kpx/headsim/optics.h"
#include "kpx/headsim/port_devices.h"
#include "kpx/hw/port_map.h"
#include "kpx/paths/path_table.h"
#include "kpx/platform/fs.h"
#include "kpx/server/target_commands.h"
#include "kpx/testsupport/feature_truth.h"
#include "state_rig.h"

namespace kpx::server {
namespace {

namespace fs = std::filesystem;
using testing::StateRig;
using testsupport::StepPoint;

constexpr const char* kFeatureFiles[] = {"feature_scan-1.tif", "feature_scan-2.tif", "feature_scan_unscaled.jpg",
                                         "feature_scan-1.jpg", "feature_scan-2.jpg", "Feature_scan_results.txt"};

// "x y\nx y\n0\nw h cx cy\n": the point, twice, and the box.
struct FoundAnswer {
  int x = 0, y = 0, x2 = 0, y2 = 0, zero = -1, w = 0, h = 0, cx = 0, cy = 0;
};

bool ParseFound(const std::string& body, FoundAnswer& a) {
  char tail = 0;
  return std::sscanf(body.c_str(), "%d %d\n%d %d\n%d\n%d %d %d %d%c", &a.x, &a.y, &a.x2, &a.y2, &a.zero, &a.w, &a.h,
                     &a.cx, &a.cy, &tail) == 10 &&
         tail == '\n';
}

struct Vec {
  double x = 0, y = 0, z = 0;
};
struct WorldRay {
  Vec origin, direction;
  // Where the ray meets the plane z = const.
  Vec AtZ(double z) const {
    const double t = (z - origin.z) / direction.z;
    return {origin.x + t * direction.x, origin.y + t * direction.y, z};
  }
};

double Planar(const Vec& a, double x, double y) { return std::hypot(a.x - x, a.y - y); }

// "k, 100, n, No File" and n rays of " ox,oy,oz,dx,dy,dz" on lines of their
// own, with 4 and 9 decimals; the rays, or nothing when the text is not that.
std::vector<WorldRay> ParseRays(const std::string& body, int kind, std::string& why) {
  const std::string head = std::to_string(kind) + ", 100, ";
  int count = 0;
  char file[16] = {};
  if (body.rfind(head, 0) != 0 || std::sscanf(body.c_str() + head.size(), "%d, %15[^\n]", &count, file) != 2 ||
      std::string(file) != "No File") {
    why = "head of " + body;
    return {};
  }
  static const std::regex ray(
      R"(\n (-?\d+\.\d{4}),(-?\d+\.\d{4}),(-?\d+\.\d{4}),(-?\d\.\d{9}),(-?\d\.\d{9}),(-?\d\.\d{9}))");
  std::vector<WorldRay> rays;
  std::string rest = body.substr(body.find('\n'));
  std::smatch m;
  while (std::regex_search(rest, m, ray, std::regex_constants::match_continuous)) {
    rays.push_back(
        {{std::stod(m[1]), std::stod(m[2]), std::stod(m[3])}, {std::stod(m[4]), std::stod(m[5]), std::stod(m[6])}});
    rest = m.suffix();
  }
  if (!rest.empty() || static_cast<int>(rays.size()) != count) {
    why = "rays of " + body;
    return {};
  }
  for (const WorldRay& r : rays)
    if (std::fabs(std::hypot(r.direction.x, r.direction.y, r.direction.z) - 1) > 1e-6) why = "a direction not unit";
  return rays;
}

// A PNT line at a world point, the surface facing +z, with an angle and a
// packed size value.
std::string Pnt(double x, double y, double z, double angle = 0, double packed = 0) {
  char text[160];
  std::snprintf(text, sizeof text, "PNT,%.4f,%.4f,%.4f,0,0,1,%.1f,%.1f", x, y, z, angle, packed);
  return text;
}

// The first galvo point of each scan's block in the statistics.
bool FirstGalvoPoints(const std::string& statistics, StepPoint (&passes)[2]) {
  size_t at = 0;
  for (int scan = 0; scan < 2; ++scan) {
    at = statistics.find("alvo coordinates:", statistics.find("Scan " + std::to_string(scan + 1), at));
    if (at == std::string::npos) return false;
    at = statistics.find('[', at);
    int x = 0, y = 0;
    if (at == std::string::npos || std::sscanf(statistics.c_str() + at, "[%d, %d]", &x, &y) != 2) return false;
    passes[scan] = {double(x), double(y)};
  }
  return true;
}

// The simulated head's driver with a converter stuck at the overload code.
class OverloadedDevice : public headsim::SimPortDevice {
 public:
  using SimPortDevice::SimPortDevice;
  uint32_t ReadPhotodetector(uint16_t& level) override {
    return Overload(SimPortDevice::ReadPhotodetector(level), level);
  }
  uint32_t MoveAndRead(uint16_t x, uint16_t y, uint16_t& level) override {
    return Overload(SimPortDevice::MoveAndRead(x, y, level), level);
  }
  uint32_t MoveAndReadBatch(std::span<const hw::GalvoPoint> points, std::span<uint16_t> levels,
                            std::size_t& done) override {
    const uint32_t status = SimPortDevice::MoveAndReadBatch(points, levels, done);
    for (size_t i = 0; i < done; ++i) levels[i] = 0xFFFF;
    return status;
  }

 private:
  static uint32_t Overload(uint32_t status, uint16_t& level) {
    level = 0xFFFF;
    return status;
  }
};

class FeatureCommandsTest : public StateRig {
 protected:
  void SetUp() override {
    StateRig::SetUp();
    MakeScanningHead();
    LoadHeadsLinearity();
    truth_ = testsupport::FeatureTruth::FromJson(sim_->TruthJson());
  }

  // The factory's linearity tables of this head, so that a world point is
  // aimed where the head puts it.
  void LoadHeadsLinearity() {
    const headsim::GalvoTruth& galvo = sim_->GetScene().galvo;
    platform::CreateDirectories("c:/Galvodrivers");
    ASSERT_TRUE(
        headsim::WriteLinearityTable(galvo.linearityX, platform::NativePath(paths::GetFilePath(paths::kGalvoXTable))));
    ASSERT_TRUE(
        headsim::WriteLinearityTable(galvo.linearityY, platform::NativePath(paths::GetFilePath(paths::kGalvoYTable))));
    ASSERT_EQ(config::LoadLinearityTables(state_.linearity, false), 0);
  }

  alignment::TargetSet& Targets() { return server_->Find<TargetModule>()->Targets(); }

  static std::string ManualLine(int target, int type, int w, int h, StepPoint at, const char* pair = "300 300") {
    return std::to_string(target) + " " + std::to_string(type) + " 0 0 " + std::to_string(w) + " " + std::to_string(h) +
           " " + std::to_string(std::lround(at.x)) + " " + std::to_string(std::lround(at.y)) + " " + pair;
  }
  void RemoveFeatureFiles() {
    for (const char* f : kFeatureFiles) fs::remove(Path(f));
  }
  std::set<std::string> FeatureFilesPresent() const {
    std::set<std::string> out;
    for (const char* f : kFeatureFiles)
      if (Exists(f)) out.insert(f);
    return out;
  }

  testsupport::FeatureTruth truth_;
};

// ---- Scans in galvo steps ----------------------------------------------------

struct FeatureCase {
  const char* command;
  int type;
  const char* parameters;
  const char* statisticsHeading;
  // Where to centre the box, and how far the found point lies from the truth.
  StepPoint (*centre)(const testsupport::FeatureTruth&);
  double (*error)(const testsupport::FeatureTruth&, StepPoint);
  double within;
};

const FeatureCase kFeatureCases[] = {
    {"FEATURE_SCAN_MANUAL", 2, "0 0", "DOT SCAN STATISTICS\n",
     [](const testsupport::FeatureTruth& t) {
       return StepPoint{t.holeCentres[0].x + 40, t.holeCentres[0].y - 25};
     },
     [](const testsupport::FeatureTruth& t, StepPoint p) { return testsupport::Distance(p, t.holeCentres[0]); }, 1.0},
    {"FEATURE_SCAN_AUTO", 2, "0 0", "DOT SCAN STATISTICS\n",
     [](const testsupport::FeatureTruth& t) {
       return StepPoint{t.holeCentres[1].x - 30, t.holeCentres[1].y + 35};
     },
     [](const testsupport::FeatureTruth& t, StepPoint p) { return testsupport::Distance(p, t.holeCentres[1]); }, 1.0},
    {"FEATURE_SCAN_MANUAL", 3, "0 0", "EDGE SCAN STATISTICS\n",
     [](const testsupport::FeatureTruth& t) { return testsupport::MiddleOf(t.edges[0]); },
     [](const testsupport::FeatureTruth& t, StepPoint p) { return testsupport::DistanceToPolyline(p, t.edges[0]); },
     1.0},
    {"FEATURE_SCAN_MANUAL", 5, "0 0", "LINE SCAN STATISTICS\n",
     [](const testsupport::FeatureTruth& t) { return testsupport::MiddleOf(t.lines[0]); },
     [](const testsupport::FeatureTruth& t, StepPoint p) { return testsupport::DistanceToPolyline(p, t.lines[0]); },
     1.0},
    {"FEATURE_SCAN_MANUAL", 1, "0 0 0", "INTERSECTION SCAN STATISTICS\n",
     [](const testsupport::FeatureTruth& t) {
       return StepPoint{t.patchCorners[0][0].x + 30, t.patchCorners[0][0].y + 20};
     },
     [](const testsupport::FeatureTruth& t, StepPoint p) { return testsupport::Distance(p, t.patchCorners[0][0]); },
     1.5},
    {"FEATURE_SCAN_MANUAL", 4, "0 0", "RAW CONTOUR SCAN STATISTICS\n",
     [](const testsupport::FeatureTruth& t) { return t.holeCentres[1]; },
     [](const testsupport::FeatureTruth& t, StepPoint p) { return testsupport::DistanceToPolyline(p, t.holeRims[1]); },
     1.5},
};

TEST_F(FeatureCommandsTest, EachFeatureIsFoundRecordedAndPictured) {
  int target = 10;
  for (const FeatureCase& c : kFeatureCases) {
    SCOPED_TRACE(std::string(c.command) + " type " + std::to_string(c.type));
    RemoveFeatureFiles();
    const StepPoint at = c.centre(truth_);
    const CommandRecord r = Run(c.command, {ManualLine(target, c.type, 495, 495, at), c.parameters});
    EXPECT_EQ(r.resultCode, 0);
    FoundAnswer a;
    ASSERT_TRUE(ParseFound(r.body, a)) << r.body;
    EXPECT_EQ(r.body, std::to_string(a.x) + " " + std::to_string(a.y) + "\n" + std::to_string(a.x) + " " +
                          std::to_string(a.y) + "\n0\n495 495 " + std::to_string(std::lround(at.x)) + " " +
                          std::to_string(std::lround(at.y)) + "\n");
    const double error = c.error(truth_, {double(a.x), double(a.y)});
    EXPECT_LE(error, c.within) << a.x << " " << a.y;
    const alignment::TargetRecord& record = Targets().targets[static_cast<size_t>(target)];
    EXPECT_EQ(record.valid, 1);
    EXPECT_EQ(record.mx, a.x);
    EXPECT_EQ(record.my, a.y);
    EXPECT_TRUE(state_.ports().ReadPortBit(hw::kPortLaserCtl, hw::kBitLaserEnable));
    // A 495-step box at step 3: 165 x 165 samples; both pictures and the
    // statistics, whose galvo coordinates are those answered.
    EXPECT_EQ(FeatureFilesPresent().size(), 6u);
    const std::string statistics = ReadFile(Path("Feature_scan_results.txt"));
    EXPECT_EQ(statistics.rfind(std::string(c.statisticsHeading) +
                                   "\nSize:       165 x 165 samples\nResolution: 3 laser steps per sample\n"
                                   "Galvo Lag:  6 samples\n\n",
                               0),
              0u)
        << statistics;
    // The answer is the mean of the two passes' first points.
    StepPoint passes[2];
    ASSERT_TRUE(FirstGalvoPoints(statistics, passes)) << statistics;
    EXPECT_LE(std::fabs(a.x - (passes[0].x + passes[1].x) / 2), 1.0) << statistics;
    EXPECT_LE(std::fabs(a.y - (passes[0].y + passes[1].y) / 2), 1.0) << statistics;
    ++target;
  }
}

TEST_F(FeatureCommandsTest, BarePlateAnswersFalseAndRecordsNothing) {
  const StepPoint hole = truth_.holeCentres[1];
  const CommandRecord r =
      Run("FEATURE_SCAN_MANUAL", {ManualLine(3, 2, 495, 495, {hole.x + 3000, hole.y + 3000}), "0 0"});
  EXPECT_EQ(r.resultCode, 0);
  EXPECT_EQ(r.body, "False\n");
  EXPECT_EQ(Targets().targets[3].valid, 0);
  const std::string statistics = ReadFile(Path("Feature_scan_results.txt"));
  EXPECT_NE(statistics.find("Scan 1 Dot: ***not found***\n"), std::string::npos) << statistics;
  EXPECT_TRUE(Exists("feature_scan-1.jpg")) << "the picture of what was not found";
}

TEST_F(FeatureCommandsTest, PicturesOnlyWhenBothSizesAreGiven) {
  const StepPoint hole = truth_.holeCentres[0];
  for (const char* pair : {"300 0", "0 300", "0 0"}) {
    SCOPED_TRACE(pair);
    RemoveFeatureFiles();
    const CommandRecord r = Run("FEATURE_SCAN_MANUAL", {ManualLine(1, 2, 495, 495, hole, pair), "0 0"});
    FoundAnswer a;
    EXPECT_TRUE(ParseFound(r.body, a)) << r.body;
    EXPECT_EQ(FeatureFilesPresent(), (std::set<std::string>{"feature_scan-1.tif", "feature_scan-2.tif"}));
  }
}

TEST_F(FeatureCommandsTest, AnOverloadedDetectorStopsTheScan) {
  // A crowbar engaged before the scan is reset when the exposure sets the
  // tube's voltage: the scan goes on.
  sim_->SetFault(headsim::Fault::kCrowbarTrip, true);
  ASSERT_TRUE(sim_->CrowbarEngaged());
  FoundAnswer a;
  EXPECT_TRUE(
      ParseFound(Run("FEATURE_SCAN_MANUAL", {ManualLine(1, 2, 495, 495, truth_.holeCentres[0]), "0 0"}).body, a));

  // The exposure falls back to the photodiode when the tube keeps tripping,
  // so only a converter that reports the overload code on every channel
  // stops the scan: the simulated head's driver with every level replaced.
  state_.head = std::make_unique<hw::Head>(std::make_unique<OverloadedDevice>(sim_));
  state_.head->ports().InitPorts();
  RemoveFeatureFiles();
  const CommandRecord r = Run("FEATURE_SCAN_MANUAL", {ManualLine(2, 2, 495, 495, truth_.holeCentres[0]), "0 0"});
  EXPECT_EQ(r.resultCode, 0);
  EXPECT_EQ(r.body, "False\nCan't perform the scan: Photosensor overload\n");
  EXPECT_EQ(Targets().targets[2].valid, 0);
  EXPECT_TRUE(FeatureFilesPresent().empty());
  EXPECT_EQ(Run("DO_SCAN_FEATURE", {"2,4096,1", Pnt(20, 15, 0)}).body, "2, 1024, 0\n");
}

TEST_F(FeatureCommandsTest, ReprocessAnalysesTheLastRasterAgainWithoutMovingTheBeam) {
  const StepPoint hole = truth_.holeCentres[1];
  const CommandRecord contour = Run("FEATURE_SCAN_MANUAL", {ManualLine(4, 4, 495, 495, hole), "0 0"});
  FoundAnswer first;
  ASSERT_TRUE(ParseFound(contour.body, first)) << contour.body;
  const hw::GalvoPoint beam = sim_->GalvoDac();

  // The same raster, read as a dot this time, for another target.
  RemoveFeatureFiles();
  const CommandRecord dot = Run("FEATURE_REPROCESS_LAST_SCAN", {"7 2 300 300", "0 0"});
  EXPECT_EQ(dot.resultCode, 0);
  FoundAnswer a;
  ASSERT_TRUE(ParseFound(dot.body, a)) << dot.body;
  EXPECT_LE(testsupport::Distance({double(a.x), double(a.y)}, hole), 1.0) << a.x << " " << a.y;
  EXPECT_EQ(a.w, 495);
  EXPECT_EQ(a.cx, std::lround(hole.x));
  EXPECT_EQ(Targets().targets[7].valid, 1);
  EXPECT_EQ(Targets().targets[7].mx, a.x);
  EXPECT_EQ(sim_->GalvoDac().x, beam.x);
  EXPECT_EQ(sim_->GalvoDac().y, beam.y);
  EXPECT_EQ(ReadFile(Path("Feature_scan_results.txt")).rfind("DOT SCAN STATISTICS\n", 0), 0u);

  // An edge is nowhere in that raster.
  EXPECT_EQ(Run("FEATURE_REPROCESS_LAST_SCAN", {"8 3 300 300", "0 0"}).body, "False\n");
  EXPECT_EQ(Targets().targets[8].valid, 0);
}

// The pick on the forward image is where the hole looks darkest to the
// forward pass; less the lag the forward pass sees it late by, it is the hole.
TEST_F(FeatureCommandsTest, APointPickedOnTheLastScanLiesOnTheFeature) {
  const StepPoint hole = truth_.holeCentres[0];
  ASSERT_EQ(Run("FEATURE_SCAN_MANUAL", {ManualLine(0, 2, 495, 495, hole), "0 0"}).resultCode, 0);
  const feature::FeatureRasterScan& scan = state_.lastFeatureScan;
  ASSERT_EQ(scan.width, 165);
  // The centroid of the cells whose forward level is below the mid level.
  int low = 0xFFFF, high = 0;
  for (const feature::RasterCell& c : scan.cells)
    low = std::min<int>(low, c.forward), high = std::max<int>(high, c.forward);
  double sx = 0, sy = 0, n = 0;
  for (int row = 0; row < scan.height; ++row)
    for (int column = 0; column < scan.width; ++column)
      if (scan.At(row, column).forward < (low + high) / 2) sx += column + 1, sy += row + 1, n += 1;
  ASSERT_GT(n, 100);
  const long ix = std::lround(sx / n), iy = std::lround(sy / n);
  RemoveFeatureFiles();
  const CommandRecord r =
      Run("FEATURE_SET_PT_LAST_SCAN", {"9 0 " + std::to_string(ix) + " " + std::to_string(iy) + " 3 4"});
  EXPECT_EQ(r.resultCode, 0);
  int x = 0, y = 0;
  char tail = 0;
  ASSERT_EQ(std::sscanf(r.body.c_str(), "%d %d%c", &x, &y, &tail), 3) << r.body;
  EXPECT_EQ(tail, '\n');
  // A pixel is 3 steps; the centroid is rounded to one.
  EXPECT_LE(std::fabs(x - hole.x), 3.0) << x;
  EXPECT_LE(std::fabs(y - hole.y), 3.0) << y;
  EXPECT_EQ(Targets().targets[9].valid, 1);
  EXPECT_EQ(Targets().targets[9].mx, x);
  EXPECT_EQ(Targets().targets[9].my, y);
  EXPECT_EQ(FeatureFilesPresent(), std::set<std::string>{"feature_scan-1.jpg"});
}

// ---- The scan box ------------------------------------------------------------

TEST_F(FeatureCommandsTest, TheScanBoxCentresTheCombinedScanOnAPointOfTheTool) {
  const StepPoint hole = truth_.holeCentres[0];
  const CommandRecord box = Run("DO_SCAN_BOX_XYZ", {"1,0", Pnt(20, 15, 0)});
  EXPECT_EQ(box.body, "");
  EXPECT_NEAR(state_.scanBox.centreX, hole.x, 1.0);
  EXPECT_NEAR(state_.scanBox.centreY, hole.y, 1.0);

  const CommandRecord r = Run("FEATURE_SCAN_MAN_COMBO", {"5 2 300 300", "0 0"});
  FoundAnswer a;
  ASSERT_TRUE(ParseFound(r.body, a)) << r.body;
  EXPECT_LE(testsupport::Distance({double(a.x), double(a.y)}, hole), 1.0) << a.x << " " << a.y;
  EXPECT_EQ(a.w, 495);
  EXPECT_EQ(a.h, 495);
  EXPECT_EQ(a.cx, state_.scanBox.centreX);
  EXPECT_EQ(a.cy, state_.scanBox.centreY);
  EXPECT_EQ(Targets().targets[5].valid, 1);
}

TEST_F(FeatureCommandsTest, TheScanBoxAtAPointIsShownByTheController) {
  const size_t before = Firmware().commandLog.size();
  ASSERT_EQ(Run("DO_SCAN_BOX_XYZ", {"1,0", Pnt(20, 15, 0)}).body, "");
  const ScanBox& box = state_.scanBox;
  EXPECT_EQ(box.xmin, box.centreX - 247);
  EXPECT_EQ(box.xmax, box.centreX + 247);
  EXPECT_EQ(box.ymin, box.centreY - 247);
  EXPECT_EQ(box.ymax, box.centreY + 247);
  EXPECT_FALSE(box.stale);
  const headsim::FirmwareState f = Firmware();
  // Projecting stopped; then the fresh controller acknowledged, stopped
  // again for the outline and given it.
  const std::vector<uint8_t> codes(f.commandLog.begin() + static_cast<long>(before), f.commandLog.end());
  EXPECT_EQ(codes, (std::vector<uint8_t>{4, 11, 4, 1}));
  EXPECT_TRUE(f.projecting);
  // Sides of 494 steps ramp in 4 steps each way: 9 records a side, 37 in all.
  EXPECT_EQ(f.header, (std::vector<uint16_t>{37, 0, 0, 0, 0}));
  ASSERT_EQ(f.records.size(), 37u);
  const auto at = [](const headsim::DisplayRecord& r) { return std::vector<int>{r.x, r.y, r.laser, r.dwell}; };
  EXPECT_EQ(at(f.records.front()), (std::vector<int>{box.xmin, box.ymin, 1, 30}));
  EXPECT_EQ(at(f.records[8]), (std::vector<int>{box.xmax, box.ymin, 1, 1}));
  EXPECT_EQ(at(f.records[9]), (std::vector<int>{box.xmax, box.ymin, 1, 30}));
  EXPECT_EQ(at(f.records[26]), (std::vector<int>{box.xmin, box.ymax, 1, 1}));
  EXPECT_EQ(at(f.records.back()), (std::vector<int>{box.xmin, box.ymin, 1, 1}));

  // On the tool the lit outline surrounds the point.
  const std::vector<headsim::DrawnSpot> drawn = sim_->DrawnRecord();
  ASSERT_EQ(drawn.size(), 37u);
  double loX = 1e9, hiX = -1e9, loY = 1e9, hiY = -1e9;
  for (const headsim::DrawnSpot& spot : drawn) {
    EXPECT_TRUE(spot.point.laser);
    loX = std::min(loX, spot.tool.x), hiX = std::max(hiX, spot.tool.x);
    loY = std::min(loY, spot.tool.y), hiY = std::max(hiY, spot.tool.y);
  }
  EXPECT_GT(hiX - loX, 0.5);
  EXPECT_GT(hiY - loY, 0.5);
  EXPECT_NEAR((loX + hiX) / 2, 20.0, 0.05);
  EXPECT_NEAR((loY + hiY) / 2, 15.0, 0.05);
}

TEST_F(FeatureCommandsTest, TheCombinedScanScansTheBoxTheCursorMovedAndResized) {
  // The box starts on hole 1; the cursor carries it to hole 0 and widens it.
  const StepPoint from = truth_.holeCentres[1], to = truth_.holeCentres[0];
  ASSERT_EQ(Run("DO_SCAN_BOX_XYZ", {"1,0", Pnt(80, 45, 0)}).body, "");
  ASSERT_NEAR(state_.scanBox.centreX, from.x, 1.0);
  ASSERT_NEAR(state_.scanBox.centreY, from.y, 1.0);
  const long dx = std::lround(to.x) - state_.scanBox.centreX, dy = std::lround(to.y) - state_.scanBox.centreY;
  ASSERT_GT(std::hypot(double(dx), double(dy)), 1000.0) << "the holes lie apart";
  EXPECT_EQ(Run("FEATURE_SCAN_CURSOR_MOVE_REL", {std::to_string(dx) + " " + std::to_string(dy)}).body, "");
  EXPECT_EQ(Run("FEATURE_SCAN_CHANGE_SIZE_REL", {"-20 20"}).body, "");
  EXPECT_EQ(state_.scanBox.width, 535);
  EXPECT_EQ(state_.scanBox.height, 535);

  const CommandRecord r = Run("FEATURE_SCAN_MAN_COMBO", {"6 2 300 300", "0 0"});
  FoundAnswer a;
  ASSERT_TRUE(ParseFound(r.body, a)) << r.body;
  EXPECT_LE(testsupport::Distance({double(a.x), double(a.y)}, to), 1.0) << a.x << " " << a.y;
  EXPECT_EQ(a.w, 535);
  EXPECT_EQ(a.h, 535);
  EXPECT_EQ(a.cx, std::lround(to.x));
  EXPECT_EQ(a.cy, std::lround(to.y));
  EXPECT_EQ(Targets().targets[6].valid, 1);
}

TEST_F(FeatureCommandsTest, TheQuietScanBoxPointsTheBeamOrSwitchesTheLaserOff) {
  const StepPoint hole = truth_.holeCentres[1];
  ASSERT_EQ(Run("DO_SCAN_BOX_XYZ", {"0,8192", Pnt(80, 45, 0)}).body, "");
  EXPECT_NEAR(sim_->GalvoDac().x, hole.x, 1.0);
  EXPECT_NEAR(sim_->GalvoDac().y, hole.y, 1.0);
  EXPECT_TRUE(state_.ports().ReadPortBit(hw::kPortLaserCtl, hw::kBitLaserEnable));
  ASSERT_EQ(Run("DO_SCAN_BOX_XYZ", {"1,16384", Pnt(80, 45, 0)}).body, "");
  EXPECT_FALSE(state_.ports().ReadPortBit(hw::kPortLaserCtl, hw::kBitLaserEnable));
}

// ---- Scans at points of the tool -----------------------------------------------

TEST_F(FeatureCommandsTest, AHoleScannedAtItsPointAnswersRaysThroughItsCentreAndRim) {
  const auto& holes = sim_->GetScene().holes;
  for (size_t i = 0; i < holes.size(); ++i) {
    SCOPED_TRACE(i);
    const headsim::Vec3 c = holes[i].centre;
    const double radius = holes[i].diameter / 2;
    const CommandRecord r = Run("DO_SCAN_FEATURE", {"2,4096,1", Pnt(c.x, c.y, c.z)});
    EXPECT_EQ(r.resultCode, 0);
    std::string why;
    const std::vector<WorldRay> rays = ParseRays(r.body, 2, why);
    ASSERT_EQ(rays.size(), 3u) << why;
    EXPECT_TRUE(why.empty()) << why;
    // The centre, then the ends of the two half-axes, on the rim. 0.006 in
    // is about two and a half steps at the plate.
    EXPECT_LE(Planar(rays[0].AtZ(0), c.x, c.y), 0.006);
    for (size_t k = 1; k < 3; ++k) EXPECT_NEAR(Planar(rays[k].AtZ(0), c.x, c.y), radius, 0.01) << k;

    // Analysed again with the same parameters: the same rays.
    EXPECT_EQ(Run("DO_REPROCESS_FEATURE", {"0,0,0"}).body, r.body);
    // A size that is no number is no size: refused as an unreadable line,
    // not analysed as a size of zero.
    for (const char* line : {"0,nan,nan", "0,0,inf", "0,-inf,0"})
      EXPECT_EQ(Run("DO_REPROCESS_FEATURE", {line}).body, "2, 0, 0\n") << line;
  }
}

TEST_F(FeatureCommandsTest, EveryKindAtAPointOfTheToolAnswersItsRays) {
  const headsim::Scene& scene = sim_->GetScene();
  const headsim::Vec3 t2 = scene.targets[1].centre;
  const headsim::Vec3 corner = scene.patches[0].corners[0];
  const headsim::Vec3 hole = scene.holes[1].centre;
  const double rim = scene.holes[1].diameter / 2;

  // A retro-reflective target: one ray through its centre.
  std::string why;
  std::vector<WorldRay> rays =
      ParseRays(Run("DO_SCAN_FEATURE", {"0,4096,1", Pnt(t2.x + 0.05, t2.y, t2.z)}).body, 0, why);
  ASSERT_EQ(rays.size(), 1u) << why;
  EXPECT_LE(Planar(rays[0].AtZ(t2.z), t2.x, t2.y), 0.006);
  // Without the start bit the target scan does not run.
  EXPECT_EQ(Run("DO_SCAN_FEATURE", {"0,0,1", Pnt(t2.x, t2.y, t2.z)}).body, "0, 0, 0\n");

  // A patch corner: one ray.
  rays = ParseRays(Run("DO_SCAN_FEATURE", {"1,4096,1", Pnt(corner.x + 0.05, corner.y + 0.05, 0)}).body, 1, why);
  ASSERT_EQ(rays.size(), 1u) << why;
  EXPECT_LE(Planar(rays[0].AtZ(0), corner.x, corner.y), 0.008);

  // The edge at x = 60: two rays on it, well apart.
  rays = ParseRays(Run("DO_SCAN_FEATURE", {"3,4096,1", Pnt(60.1, 30, 0)}).body, 3, why);
  ASSERT_EQ(rays.size(), 2u) << why;
  for (const WorldRay& r : rays) EXPECT_NEAR(r.AtZ(0).x, 60.0, 0.006);
  EXPECT_GT(std::fabs(rays[0].AtZ(0).y - rays[1].AtZ(0).y), 0.3);

  // A contour cut down to at most 16 rays, all on the rim; two PNT lines
  // announced and one given.
  const CommandRecord contour = Run("DO_SCAN_FEATURE", {"4,4112,2", Pnt(hole.x, hole.y, 0)});
  rays = ParseRays(contour.body, 4, why);
  ASSERT_GE(rays.size(), 8u) << why;
  EXPECT_LE(rays.size(), 16u);
  for (const WorldRay& r : rays) EXPECT_NEAR(Planar(r.AtZ(0), hole.x, hole.y), rim, 0.006);

  // A point far beyond the field: the box is pinned to its edge, nothing is
  // there.
  EXPECT_EQ(Run("DO_SCAN_FEATURE", {"2,4096,1", Pnt(5000, -5000, 0)}).body, "2, 256, 0\n");
}

// ---- The feature scan in the drift check and the automatic focus --------------

TEST_F(FeatureCommandsTest, DriftChecksAFeatureLineWithTheFeatureScan) {
  const auto line = [&](size_t hole, int dx) {
    const headsim::Vec3 c = sim_->GetScene().holes[hole].centre;
    const StepPoint t = truth_.holeCentres[hole];
    char text[160];
    std::snprintf(text, sizeof text, "%f %f %f 1 %ld %ld 2 0 0 0 0", c.x, c.y, c.z, std::lround(t.x) + dx,
                  std::lround(t.y));
    return std::string(text);
  };
  // Both holes where they were expected.
  EXPECT_EQ(Run("TARGET_SCAN_DRIFT", {"2 0.05 0", line(0, 0), line(1, 0)}).body, "2 \n2 \n0 \n0\n");
  // A hole 60 steps (about 0.14 in) off where it was expected has drifted.
  EXPECT_EQ(Run("TARGET_SCAN_DRIFT", {"2 0.05 0", line(1, 60), line(0, 0)}).body, "0 \n1 \n0 \n1\n");
  // A dot expected on bare plate is not found; the check goes on.
  EXPECT_EQ(Run("TARGET_SCAN_DRIFT", {"2 0.05 0", line(0, 3000), line(1, 0)}).body, "1 \n2 \n1 \n0\n");
}

// The lens, moved 70 steps off its sharpest position, comes back on the
// contrast of the painted line. The contrast of a line 0.08 in wide hardly
// changes while the spot (0.02 in and 0.0015 in per step off focus) is
// narrower than the line, so the climb may stop anywhere on that plateau;
// 20 steps is well inside it.
TEST_F(FeatureCommandsTest, AutoFocusBringsTheLensBackToTheSharpView) {
  ASSERT_EQ(Run("FOCUS_GET_CURR_POS").body, "120 400\n");
  ASSERT_EQ(Run("FOCUS_MOVE_MOTOR", {"70"}).body, "190 400\n");
  // The focus runs where the client left the beam, with the laser it switched on.
  ASSERT_EQ(Run("PRIM_LASER_ON").resultCode, 0);
  const StepPoint line = testsupport::MiddleOf(truth_.lines[0]);
  ASSERT_EQ(Run("GALVO_MOVE_ABS", {std::to_string(std::lround(line.x)) + " " + std::to_string(std::lround(line.y))})
                .resultCode,
            0);
  const CommandRecord r = Run("FOCUS_AUTO_FOCUS");
  EXPECT_EQ(r.resultCode, 0);
  EXPECT_EQ(r.body, "0\n");
  EXPECT_NEAR(sim_->FocusPosition(), truth_.bestFocus, 20.0);
  EXPECT_EQ(Run("FOCUS_GET_CURR_POS").body, std::to_string(sim_->FocusPosition()) + " 400\n");

  hw::HeadOptions options;
  options.analogPhotodetector = false;
  state_.head = std::make_unique<hw::Head>(std::make_unique<headsim::SimPortDevice>(sim_), options);
  state_.head->ports().InitPorts();
  EXPECT_EQ(Run("FOCUS_AUTO_FOCUS").body, "-2\n");
}

// ---- Bad input -------------------------------------------------------------------

struct BadCase {
  const char* command;
  std::vector<std::string> args;
  int result;
  std::string body;
};

TEST_F(FeatureCommandsTest, BadInputIsAnsweredWithoutAScanOrAStrayFile) {
  const std::string box = "495 495 30000 30000 300 300";
  const std::string where = fs::current_path().string();
  std::set<std::string> before;
  for (const auto& e : fs::directory_iterator(where)) before.insert(e.path().filename().string());
  const BadCase cases[] = {
      {"FEATURE_SCAN_MANUAL", {}, -1, "False\nThe feature scan line is missing\n"},
      {"FEATURE_SCAN_MANUAL",
       {"0 2 0 0 495 495 30000", "0 0"},
       -1,
       "False\nFeature scan line \"0 2 0 0 495 495 30000\" does not give the target, type, box and picture size\n"},
      {"FEATURE_SCAN_MANUAL",
       {"0 2 0 0 495 wide 30000 30000 300 300", "0 0"},
       -1,
       "False\nFeature scan line \"0 2 0 0 495 wide 30000 30000 300 300\" does not give the target, type, box and "
       "picture size\n"},
      {"FEATURE_SCAN_MANUAL",
       {"0 2 0 0 0 495 30000 30000 300 300", "0 0"},
       -1,
       "False\nFeature scan size 0 x 495 is outside 1 ... 65535\n"},
      {"FEATURE_SCAN_MANUAL",
       {"0 2 0 0 495 65536 30000 30000 300 300", "0 0"},
       -1,
       "False\nFeature scan size 495 x 65536 is outside 1 ... 65535\n"},
      {"FEATURE_SCAN_AUTO",
       {"0 2 0 0 495 495 70000 30000 300 300", "0 0"},
       -1,
       "False\nPosition 70000 30000 is outside 0 ... 65535\n"},
      {"FEATURE_SCAN_MANUAL", {"0 0 0 0 " + box, "0 0"}, -1, "False\nFeature type 0 is outside 1 ... 5\n"},
      {"FEATURE_SCAN_MANUAL", {"0 6 0 0 " + box, "0 0"}, -1, "False\nFeature type 6 is outside 1 ... 5\n"},
      {"FEATURE_SCAN_MANUAL", {"600 2 0 0 " + box, "0 0"}, -1, "False\nTarget number 600 is outside 0 ... 599\n"},
      {"FEATURE_SCAN_MANUAL",
       {"0 2 0 0 495 495 30000 30000 300 65536", "0 0"},
       -1,
       "False\nPicture size 300 65536 is outside 0 ... 65535\n"},
      {"FEATURE_SCAN_MANUAL", {"0 2 0 0 " + box}, -1, "False\nThe feature parameter line is missing\n"},
      {"FEATURE_SCAN_MANUAL",
       {"0 2 0 0 " + box, "big small"},
       -1,
       "False\nFeature parameter line \"big small\" does not give the Dot's size\n"},
      {"FEATURE_SCAN_MANUAL",
       {"0 1 0 0 " + box, "0 0"},
       -1,
       "False\nFeature parameter line \"0 0\" does not give the Intersection's angle and size\n"},
      {"FEATURE_SCAN_MAN_COMBO",
       {"0 2 300", "0 0"},
       -1,
       "False\nFeature scan line \"0 2 300\" does not give the target, type and picture size\n"},
      {"FEATURE_SCAN_MAN_COMBO", {"0 9 300 300", "0 0"}, -1, "False\nFeature type 9 is outside 1 ... 5\n"},
      {"FEATURE_REPROCESS_LAST_SCAN", {"0 2 300 300", "0 0"}, -1, "False\nThere is no feature scan to process again\n"},
      {"FEATURE_REPROCESS_LAST_SCAN",
       {"0 two 300 300", "0 0"},
       -1,
       "False\nFeature line \"0 two 300 300\" does not give the target, type and picture size\n"},
      {"FEATURE_SET_PT_LAST_SCAN", {"0 0 10 10 0 0"}, -1, "False\nThere is no feature scan to pick a point on\n"},
      {"FEATURE_SET_PT_LAST_SCAN",
       {"0 0 10 10"},
       -1,
       "False\nPoint line \"0 0 10 10\" does not give the target, the image point and the picture marks\n"},
      // The scans at points of the tool answer a count of 0 when no PNT line
      // can be used.
      {"DO_SCAN_FEATURE", {"2,4096,1", "PNT,1,2"}, 0, "2, 0, 0\n"},
      {"DO_SCAN_FEATURE", {"2,4096,1", "PNT,20,15,0,0,0,1,0,x"}, 0, "2, 0, 0\n"},
      {"DO_SCAN_FEATURE", {"2,4096,1", "PNT,20,15,0,0,0,1,0"}, 0, "2, 0, 0\n"},
      {"DO_SCAN_FEATURE", {"3,4096,3"}, 0, "3, 0, 0\n"},
      {"DO_SCAN_FEATURE", {"2,4096,-1", Pnt(20, 15, 0)}, 0, "2, 0, 0\n"},
      {"DO_SCAN_FEATURE", {"2,4096,2", "PNT,nan,15,0,0,0,1,0,0", "PNT,20,inf,0,0,0,1,0,0"}, 0, "2, 0, 0\n"},
      {"DO_SCAN_FEATURE", {"1,4096,0", Pnt(20, 15, 0)}, 0, "1, 0, 0\n"},
      {"DO_SCAN_FEATURE", {"7,4096,1", Pnt(20, 15, 0)}, 0, "7, 0, 0\n"},
      {"DO_SCAN_FEATURE", {"two,4096,1", Pnt(20, 15, 0)}, 0, "0, 0, 0\n"},
      {"DO_REPROCESS_FEATURE", {"0;1;2"}, 0, "0, 0, 0\n"},
      {"DO_REPROCESS_FEATURE", {"0,1,2"}, 0, "0, 256, 0\n"},
      {"DO_REPROCESS_FEATURE", {"0,nan,nan"}, 0, "0, 0, 0\n"},
      {"DO_SCAN_BOX_XYZ", {"1"}, 0, ""},
      {"DO_SCAN_BOX_XYZ", {"1,0", "PNT,"}, 0, ""},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + (c.args.empty() ? "" : c.args[0]));
    const CommandRecord r = Run(c.command, c.args);
    EXPECT_EQ(r.resultCode, c.result);
    EXPECT_EQ(r.body, c.body);
  }
  EXPECT_TRUE(state_.lastFeatureScan.Empty()) << "no bad line scans";
  EXPECT_TRUE(FeatureFilesPresent().empty());
  for (int i = 0; i < 600; ++i) ASSERT_EQ(Targets().targets[static_cast<size_t>(i)].valid, 0) << i;
  EXPECT_NE(MainLog().find("Feature type 6 is outside 1 ... 5"), std::string::npos);
  std::set<std::string> after;
  for (const auto& e : fs::directory_iterator(where)) after.insert(e.path().filename().string());
  EXPECT_EQ(after, before);
}

TEST_F(FeatureCommandsTest, WithoutTheAnalogDetectorEveryCommandAnswersNoFeatureSupport) {
  hw::HeadOptions options;
  options.analogPhotodetector = false;
  state_.head = std::make_unique<hw::Head>(std::make_unique<headsim::SimPortDevice>(sim_), options);
  state_.head->ports().InitPorts();
  const std::pair<const char*, std::vector<std::string>> commands[] = {
      {"FEATURE_SCAN_MANUAL", {ManualLine(0, 2, 495, 495, truth_.holeCentres[0]), "0 0"}},
      {"FEATURE_SCAN_AUTO", {ManualLine(0, 2, 495, 495, truth_.holeCentres[0]), "0 0"}},
      {"FEATURE_SCAN_MAN_COMBO", {"0 2 300 300", "0 0"}},
      {"FEATURE_REPROCESS_LAST_SCAN", {"0 2 300 300", "0 0"}},
      {"FEATURE_SET_PT_LAST_SCAN", {"0 0 10 10 0 0"}},
      {"DO_SCAN_BOX_XYZ", {"0,8192", Pnt(20, 15, 0)}},
      {"DO_SCAN_FEATURE", {"2,4096,1", Pnt(20, 15, 0)}},
      {"DO_REPROCESS_FEATURE", {"0,1,2"}},
  };
  for (const auto& [command, args] : commands) {
    SCOPED_TRACE(command);
    const CommandRecord r = Run(command, args);
    EXPECT_EQ(r.resultCode, 0);
    EXPECT_EQ(r.body, "False\nNo Feature Support\n");
  }
  EXPECT_TRUE(state_.lastFeatureScan.Empty());
  EXPECT_EQ(Targets().targets[0].valid, 0);
  EXPECT_TRUE(FeatureFilesPresent().empty());
}

}  // namespace
}  // namespace kpx::server
