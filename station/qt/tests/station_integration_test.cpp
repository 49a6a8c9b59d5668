// The window from nothing to a projected, aligned job on kpx-headsim, as an
// operator drives it: a never-aligned projector, the first four targets
// taught by steering the beam, Align, the job opened and its first layer
// projected. Judged with the head's truth: every lit spot the head draws lies
// on the tool within 0.005 in of the job's CAD path; the plan view shows the
// fit's discrepancies and what the head drew.
#include <QListWidget>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kpx/headsim/socket_server.h"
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

class StationIntegrationTest : public WindowRig, public ::testing::WithParamInterface<Mounting> {
 protected:
  // The sample job placed on the panel, written beside the data root as a
  // job's two files; the CAD path of layer 1 comes back.
  std::string PlaceSampleJob(const Mounting& m, std::vector<Segment>& layerOne) const {
    const fs::path dir = fs::path(root_) / "job";
    fs::create_directories(dir);
    fs::copy_file(Examples() / "jobs/LumenarPointsIndex.dat", dir / "LumenarPointsIndex.dat");
    std::ifstream in(Examples() / "jobs/LumenarPoints.dat");
    std::ofstream out(dir / "LumenarPoints.dat");
    std::string line;
    std::getline(in, line);
    out << line << "\n";
    headsim::Vec3 last;
    for (int n = 1; std::getline(in, line); ++n) {
      int id = 0;
      double x = 0, y = 0, z = 0, nx = 0, ny = 0, nz = 0;
      char flag = ' ', kind = 'p';
      if (std::sscanf(line.c_str(), "%d, %lf, %lf, %lf, %lf, %lf, %lf,%c,%c", &id, &x, &y, &z, &nx, &ny, &nz, &flag,
                      &kind) != 9)
        continue;
      const headsim::Vec3 p = m.place(x, y);
      char text[160];
      std::snprintf(text, sizeof text, "%d, %.4f, %.4f, %.4f, %.1f, %.1f, %.1f,%c,%c\n", id, p.x, p.y, p.z,
                    m.normal.x, m.normal.y, m.normal.z, flag, kind);
      out << text;
      if (n <= 29 && flag != '*') layerOne.push_back({last, p});  // layer 1: lines 1 ... 29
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
