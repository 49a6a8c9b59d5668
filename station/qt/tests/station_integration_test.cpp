// The window from nothing to a projected, aligned job on kpx-headsim, as an
// operator drives it: a never-aligned projector, the first four targets
// taught by steering the beam, Align, the job opened and its first layer
// projected. Judged with the head's truth: every lit spot the head draws lies
// on the tool within 0.005 in of the job's CAD path; the plan view shows the
// fit's discrepancies and what the head drew.
#include <signal.h>

#include <QListWidget>

#include <chrono>
#include <cstdio>
#include <thread>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kpx/headsim/scene.h"
#include "kpx/projection/cad_points.h"
#include "kpx/headsim/socket_server.h"
#include "process_tools.h"
#include "kpx/station/plan_view.h"
#include "window_rig.h"

namespace kpx::station {
namespace {

namespace fs = std::filesystem;
using integration::Segment;

struct Mounting {
  const char* scene;
  const char* tool;
  const char* factoryCalibration;
  // Where a point of the sample job (drawn for a plate in x, y) lies on the panel.
  headsim::Vec3 (*place)(double x, double y);
  headsim::Vec3 normal;
};

const Mounting kMountings[] = {
    {"default.json", "default.tool", "site/c/DEZOD/Data/FactoryCalibration.dat",
     [](double x, double y) { return headsim::Vec3{x, y, 0}; }, {0, 0, 1}},
    {"wall.json", "wall.tool", "scenes/wall.FactoryCalibration.dat",
     [](double x, double y) { return headsim::Vec3{x, 0, y}; }, {0, 1, 0}},
};

// The point lines of a job's point file, read with the projection library's
// own line parser (the header skipped).
std::vector<projection::CadPoint> JobPoints(const fs::path& file) {
  std::vector<projection::CadPoint> points;
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    projection::CadPoint p;
    if (projection::ParseCadPointLine(line, true, p) == projection::CadLineError::kNone) points.push_back(p);
  }
  return points;
}

class StationIntegrationTest : public WindowRig, public ::testing::WithParamInterface<Mounting> {
 protected:
  // The sample job placed on the panel, written beside the data root as a
  // job's two files; the CAD path of layer 1 comes back.
  std::string PlaceSampleJob(const Mounting& m, std::vector<Segment>& layerOne) const {
    const fs::path dir = fs::path(root_) / "job";
    fs::create_directories(dir);
    fs::copy_file(Examples() / "jobs/LumenarPointsIndex.dat", dir / "LumenarPointsIndex.dat");
    std::ofstream out(dir / "LumenarPoints.dat");
    out << "0 The sample job on this panel\n";
    headsim::Vec3 last;
    int line = 0;
    for (const projection::CadPoint& c : JobPoints(Examples() / "jobs/LumenarPoints.dat")) {
      const headsim::Vec3 p = m.place(c.x, c.y);
      char text[160];
      std::snprintf(text, sizeof text, "%d, %.4f, %.4f, %.4f, %.1f, %.1f, %.1f,%c,%c\n", c.id, p.x, p.y, p.z,
                    m.normal.x, m.normal.y, m.normal.z, c.mark, c.kind);
      out << text;
      if (++line <= 29 && c.mark != projection::kMarkRunStart) layerOne.push_back({last, p});  // layer 1: lines 1 ... 29
      last = p;
    }
    return (dir / "LumenarPoints.dat").string();
  }
};

TEST_P(StationIntegrationTest, FromNothingToAnAlignedProjectedJob) {
  const Mounting& m = GetParam();
  StartStation(m.scene, m.factoryCalibration);
  OpenWindow();
  ASSERT_TRUE(WaitFor([&] { return window_->status(0).running && window_->status(0).ownedByStation; }));
  EXPECT_FALSE(window_->status(0).aligned);
  ASSERT_TRUE(window_->openTool((Examples() / "scenes" / m.tool).string()));
  for (int i = 0; i < 4; ++i) TeachThroughWindow(i);
  window_->setTeachMode(false);
  ASSERT_TRUE(AlignThroughWindow()) << window_->report(0).problem;
  EXPECT_TRUE(window_->report(0).fit.accepted);
  for (const PlanTarget& t : window_->planView()->scene().targets) {
    EXPECT_EQ(t.state, TargetState::Found) << t.name;
    EXPECT_TRUE(t.hasDiscrepancy) << t.name;
  }

  std::vector<Segment> cad;
  ASSERT_TRUE(window_->openJob(PlaceSampleJob(m, cad)));
  ASSERT_TRUE(WaitFor([&] { return window_->planView()->scene().plies.size() == 3; }));
  window_->layerList()->setCurrentRow(0);
  window_->project();
  ASSERT_TRUE(WaitFor([&] { return !window_->anyBusy() && window_->currentLayer() == 1; }));
  EXPECT_EQ(window_->lastProblem(), "");
  ASSERT_TRUE(WaitFor([&] { return window_->drawnStrokes() > 0; }));

  int lit = 0;
  double worst = 0;
  for (const headsim::DrawnSpot& s : headsim::ParseDrawnRecordJson(head_->Device().DrawnRecordJson())) {
    if (!s.point.laser) continue;
    ++lit;
    ASSERT_TRUE(s.onTool) << "a lit point off the tool";
    double nearest = 1e9;
    for (const Segment& seg : cad) nearest = std::min(nearest, integration::DistanceToSegment(s.tool, seg));
    worst = std::max(worst, nearest);
  }
  EXPECT_GT(lit, 50);
  EXPECT_LT(worst, 0.005) << "the drawn outline's largest distance from the CAD path, in";
  std::printf("%s: %d lit points, worst %.4f in from the CAD path\n", m.scene, lit, worst);
}

INSTANTIATE_TEST_SUITE_P(Mountings, StationIntegrationTest, ::testing::ValuesIn(kMountings), [](const auto& info) {
  const std::string scene = info.param.scene;
  return scene.substr(0, scene.find('.'));
});

}  // namespace
}  // namespace kpx::station

namespace kpx::station {
namespace {

// One projector PC of the shared-tool example: a data root with the head's
// linearity, its true pose as the alignment (so the job lands where its CAD
// says without scanning), its ClipData.dat, a kpx-headsim head and a server.
class SharedToolSite {
 public:
  SharedToolSite(const std::string& scene, int projector)
      : scene_((fs::path(KPX_SOURCE_DIR) / "examples" / "scenes" / scene).string()) {
    char pattern[] = "/tmp/kpx-station-shared-XXXXXX";
    root_ = ::mkdtemp(pattern);
    const fs::path data = fs::path(root_) / "c/DEZOD/Data";
    fs::create_directories(data);
    fs::create_directories(fs::path(root_) / "c/Galvodrivers");
    ok_ = std::system((std::string(KPX_HEADSIM) + " - --scene " + scene_ + " --write-linearity " + root_ +
                       "/c/Galvodrivers >/dev/null").c_str()) == 0;
    WriteTrueAlignment((data / "Projector.ini").string(), scene_);
    fs::copy_file(fs::path(KPX_SOURCE_DIR) / "examples" /
                      ("jobs/shared-tool/projector" + std::to_string(projector) + "/ClipData.dat"),
                  data / "ClipData.dat");
    head_ = std::make_unique<integration::HeadProcess>(root_, scene_);
    ok_ = ok_ && head_->Ready();
    server_ = integration::LaunchServer(root_, {}, {{"KPX_PORT_DEVICE", head_->Backend()}}, root_ + "/console.txt");
    // Ready once it answers; the probe leaves the projector unowned.
    Connection probe(root_, "PROBE");
    bool answered = false;
    // Until the server holds its lock the exchange gives up at once: the wait
    // is counted in time, generous for a server started at a slower scale.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!answered && std::chrono::steady_clock::now() < deadline) {
      answered = probe.Exchange("SYSTEM_TAKEOWN", {"2"}, 300).answered();
      if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ok_ = ok_ && answered;
  }
  ~SharedToolSite() {
    ::kill(server_, SIGTERM);
    if (!integration::AwaitExit(server_, 5000)) integration::Kill(server_);
    head_.reset();
    fs::remove_all(root_);
  }
  bool ok() const { return ok_; }
  const std::string& root() const { return root_; }
  integration::HeadProcess& head() { return *head_; }

 private:
  std::string scene_;
  std::string root_;
  std::unique_ptr<integration::HeadProcess> head_;
  pid_t server_ = -1;
  bool ok_ = false;
};

// The CAD path of a job's point file: a segment from every point to the next
// that does not start a new run.
std::vector<Segment> CadPath(const fs::path& points) {
  std::vector<Segment> path;
  headsim::Vec3 last;
  for (const projection::CadPoint& c : JobPoints(points)) {
    const headsim::Vec3 p{c.x, c.y, c.z};
    if (c.mark != projection::kMarkRunStart) path.push_back({last, p});
    last = p;
  }
  return path;
}

TEST(StationSharedTool, TwoProjectorsProjectTheirShareOfOneJobTogether) {
  SharedToolSite left("shared_tool_left.json", 1), right("shared_tool_right.json", 2);
  ASSERT_TRUE(left.ok());
  ASSERT_TRUE(right.ok());
  StationWindow window({left.root(), right.root()});
  window.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.status(0).aligned && window.status(1).aligned; }, kWindowWaitMs));
  const fs::path job = fs::path(KPX_SOURCE_DIR) / "examples" / "jobs/shared-tool/LumenarPoints.dat";
  ASSERT_TRUE(window.openJob(job.string()));
  window.project();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window.anyBusy() && window.currentLayer() == 1; }, kWindowWaitMs));
  EXPECT_EQ(window.lastProblem(), "");
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.drawnStrokes() > 0; }, kWindowWaitMs));

  const std::vector<Segment> cad = CadPath(job);
  SharedToolSite* sites[] = {&left, &right};
  for (SharedToolSite* site : sites) {
    SCOPED_TRACE(site->root());
    int lit = 0;
    double worst = 0;
    for (const headsim::DrawnSpot& s : headsim::ParseDrawnRecordJson(site->head().Device().DrawnRecordJson())) {
      if (!s.point.laser || !s.onTool) continue;
      ++lit;
      double nearest = 1e9;
      for (const Segment& seg : cad) nearest = std::min(nearest, integration::DistanceToSegment(s.tool, seg));
      worst = std::max(worst, nearest);
    }
    EXPECT_GT(lit, 20) << "this head draws its share";
    EXPECT_LT(worst, 0.005) << "the drawn outline's largest distance from the CAD path, in";
  }
  // Stopped together.
  window.stopProjection();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window.anyBusy() && window.currentLayer() == 0; }, kWindowWaitMs));
}

}  // namespace
}  // namespace kpx::station
