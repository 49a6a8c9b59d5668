// A whole alignment by the real LumenarLaser on a head served by
// kpx-headsim, through command files alone, on each example mounting: the
// targets scanned, the initial and final fits, the coordinate matrix of the
// true mounting, Accuracy.dat, and then the sample job drawn by the head
// where its CAD says, measured from the head's drawn record; with the raster
// scan and with the fast scan (FastTargetScan=1).
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "kpx/headsim/scene.h"
#include "kpx/headsim/simulated_head.h"
#include "kpx/projection/projector_vector.h"
#include "kpx/testsupport/head_rig.h"
#include "scene_server.h"

namespace kpx::integration {
namespace {

namespace fs = std::filesystem;
const fs::path kExamples = fs::path(KPX_SOURCE_DIR) / "examples";

struct Mounting {
  const char* scene;
  const char* factoryCalibration;  // relative to examples/
  int candidate;                   // the coordinate matrix of the true mounting
  // Where a point of the sample job (drawn for a plate in x, y at z = 0)
  // lies on this scene's panel.
  headsim::Vec3 (*place)(double x, double y);
};

const Mounting kMountings[] = {
    {"default.json", "site/c/DEZOD/Data/FactoryCalibration.dat", 0,
     [](double x, double y) { return headsim::Vec3{x, y, 0}; }},
    {"wall.json", "scenes/wall.FactoryCalibration.dat", 21, [](double x, double y) { return headsim::Vec3{x, 0, y}; }},
    {"ceiling.json", "scenes/ceiling.FactoryCalibration.dat", 15,
     [](double x, double y) { return headsim::Vec3{x, y, 0}; }},
};

class AlignmentTest : public SceneServerTest, public ::testing::WithParamInterface<std::tuple<Mounting, bool>> {
 protected:
  void Start(const Mounting& m) {
    if (std::get<1>(GetParam())) WriteSystemSettings("FastTargetScan=1\n");
    StartOnScene(m.scene, m.factoryCalibration);
  }
  std::vector<Segment> SampleJob(const Mounting& m, std::string& placed) const {
    std::ifstream in(kExamples / "jobs" / "LumenarPoints.dat");
    std::string line;
    std::getline(in, line);
    placed = line + "\n";
    std::vector<Segment> segments;
    headsim::Vec3 last;
    while (std::getline(in, line)) {
      int n = 0;
      double x = 0, y = 0, z = 0, nx = 0, ny = 0, nz = 0;
      char flag = ' ', kind = 'p';
      if (std::sscanf(line.c_str(), "%d, %lf, %lf, %lf, %lf, %lf, %lf,%c,%c", &n, &x, &y, &z, &nx, &ny, &nz, &flag,
                      &kind) != 9)
        continue;
      const headsim::Vec3 p = m.place(x, y);
      const headsim::Vec3 normal = m.place(0, 0).y == 0 && m.place(0, 1).z == 1 ? headsim::Vec3{0, 1, 0}
                                                                               : headsim::Vec3{0, 0, 1};
      char text[160];
      std::snprintf(text, sizeof text, "%d, %.4f, %.4f, %.4f, %.1f, %.1f, %.1f,%c,%c\n", n, p.x, p.y, p.z, normal.x,
                    normal.y, normal.z, flag, kind);
      placed += text;
      if (flag != '*') segments.push_back({last, p});
      last = p;
    }
    return segments;
  }
};

TEST_P(AlignmentTest, FromScansToTheSampleJobOnTheTool) {
  const Mounting& m = std::get<0>(GetParam());
  Start(m);
  const auto& targets = truth_->GetScene().targets;
  // The tool definition the examples ship beside the scene, line for line.
  std::vector<std::string> tool{"PARM_SET_TOOL"};
  const std::string scene = m.scene;
  std::ifstream toolFile(std::string(KPX_SOURCE_DIR) + "/examples/scenes/" + scene.substr(0, scene.find('.')) + ".tool");
  for (std::string line; std::getline(toolFile, line);) tool.push_back(line);
  ASSERT_EQ(tool.size(), 2 + 2 * targets.size());
  for (size_t i = 0; i < targets.size(); ++i) EXPECT_EQ(tool[2 + 2 * i], targets[i].name);
  ASSERT_EQ(Kpxcmd(tool).exitStatus, 0);
  ASSERT_EQ(Kpxcmd({"ALIGN_START", "1", "IT"}).exitStatus, 0);

  std::string firstFour;
  for (size_t i = 0; i < targets.size(); ++i) {
    SCOPED_TRACE(targets[i].name);
    const headsim::GalvoSteps t = *truth_->TargetCentreSteps(i);
    const long x = std::lround(t.x) + (i % 2 ? 110 : -80), y = std::lround(t.y) + (i % 3 ? -90 : 60);
    const ScanAnswer r = ScanTargetFrom(i, x, y);
    ASSERT_TRUE(r.found) << r.output;
    EXPECT_NEAR(r.x, t.x, 1.0);
    EXPECT_NEAR(r.y, t.y, 1.0);
    if (i < 4) firstFour += std::to_string(r.x) + " " + std::to_string(r.y) + " ";
  }

  const KpxcmdResult initial = Kpxcmd({"ALIGN_CALC_INITIAL", firstFour});
  EXPECT_EQ(Body(initial).substr(0, 2), "0\n") << initial.output;
  const KpxcmdResult final = Kpxcmd({"ALIGN_CALC_FINAL", "1"});
  EXPECT_EQ(Result(final), 0) << final.output;
  EXPECT_EQ(std::atoi(Body(Kpxcmd({"ALIGN_GET_COORMATRIX"})).c_str()), m.candidate);
  const std::string accuracy = Read("Accuracy.dat");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(accuracy, match, std::regex("RMS Of Discrepancies  is +([0-9.]+)"))) << accuracy;
  EXPECT_LT(std::stod(match[1]), 0.005);
  ASSERT_TRUE(std::regex_search(accuracy, match, std::regex("Max Total discrepancy of +([0-9.]+)"))) << accuracy;
  EXPECT_LT(std::stod(match[1]), 0.005);
  ASSERT_EQ(Kpxcmd({"ALIGN_STOP"}).exitStatus, 0);

  // The pose in the tool's own frame against the head's: position, and the
  // angle of the rotation between the two orientations.
  double p[3] = {}, g[3][3] = {};
  const std::string pose = Body(Kpxcmd({"GET_SYSTEM_ORIENTATION"}));
  ASSERT_EQ(std::sscanf(pose.c_str(), "%lf,%lf,%lf\n%lf,%lf,%lf\n%lf,%lf,%lf\n%lf,%lf,%lf", &p[0], &p[1], &p[2],
                        &g[0][0], &g[0][1], &g[0][2], &g[1][0], &g[1][1], &g[1][2], &g[2][0], &g[2][1], &g[2][2]),
            12)
      << pose;
  const projection::ProjectorVector true_ = testsupport::TruePoseVector(truth_->GetScene());
  const projection::RotationMatrix r = projection::CalcRotationMatrix(true_);
  double trace = 0;  // of G^T M^T... G is M^T of the fitted pose: trace(M_true G) = 1 + 2 cos(angle)
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) trace += r.m[i][k] * g[k][i];
  const double angle = std::acos(std::clamp((trace - 1) / 2, -1.0, 1.0));
  const double dx = p[0] - true_.X, dy = p[1] - true_.Y, dz = p[2] - true_.Z;
  std::printf("%s: position off by %.4f %.4f %.4f in, orientation by %.3f mrad\n", m.scene, dx, dy, dz, angle * 1000);
  // Along the beam, distance and tilt trade against each other with eight
  // targets measured to the step: up to 0.12 in was seen on a loaded machine,
  // while the outline below stayed within its 0.005 in.
  EXPECT_LT(std::hypot(dx, dy, dz), 0.2);
  EXPECT_LT(angle, 0.0005);

  // The sample job on this panel, drawn by the head on the new alignment.
  std::string placed;
  const std::vector<Segment> job = SampleJob(m, placed);
  std::ofstream(DataPath("DisplayList.dat")) << placed;
  ASSERT_EQ(Kpxcmd({"PROJECTION_CREATE"}).exitStatus, 0);
  ASSERT_EQ(Kpxcmd({"PROJECTION_ON"}).exitStatus, 0);
  Kpxcmd({"PRIM_LASER_ON"});
  const nlohmann::json drawn = nlohmann::json::parse(head_->Device().DrawnRecordJson());
  int lit = 0;
  double worst = 0;
  for (const auto& p : drawn["points"]) {
    if (p[2].get<int>() == 0) continue;
    ++lit;
    ASSERT_EQ(p[4].get<int>(), 1) << "a lit point off the tool";
    const headsim::Vec3 spot{p[5].get<double>(), p[6].get<double>(), p[7].get<double>()};
    double nearest = 1e9;
    for (const Segment& s : job) nearest = std::min(nearest, DistanceToSegment(spot, s));
    worst = std::max(worst, nearest);
  }
  EXPECT_GT(lit, 100);
  EXPECT_LT(worst, 0.005) << "the drawn outline's largest distance from the CAD path, in";
  std::printf("%s: %d lit points, worst %.4f in from the CAD path\n", m.scene, lit, worst);
}

INSTANTIATE_TEST_SUITE_P(Mountings, AlignmentTest, ::testing::Combine(::testing::ValuesIn(kMountings), ::testing::Bool()),
                         [](const auto& info) {
                           const std::string scene = std::get<0>(info.param).scene;
                           return scene.substr(0, scene.find('.')) + (std::get<1>(info.param) ? "_fast" : "");
                         });

}  // namespace
}  // namespace kpx::integration
