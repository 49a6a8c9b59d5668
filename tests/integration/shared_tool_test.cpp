// Two projectors sharing one long tool: two LumenarLaser processes, each with
// its own data root and its own kpx-headsim head, project the shared-tool
// example with their ClipData.dat. Judged from both heads' drawn records
// against the CAD file: every CAD point is drawn by exactly one head, apart
// from the points the clipping repeats where a run is handed over; with the
// surface-normal test no head draws beyond the incidence limit; one head
// alone without clipping draws the same points; kpxhead renders both
// drawings into one picture.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kpx/headsim/scene.h"
#include "kpx/headsim/socket_server.h"
#include "process_tools.h"

namespace kpx::integration {
namespace {

namespace fs = std::filesystem;
const fs::path kExamples = fs::path(KPX_SOURCE_DIR) / "examples";
const fs::path kJob = kExamples / "jobs/shared-tool";

constexpr double kDrawnWithin = 0.05;  // in: a lit spot this close draws the CAD point
constexpr double kIncidenceLimitDeg = 20;

struct Point2 {
  double x, y;
};

bool Near(Point2 a, Point2 b) { return std::hypot(a.x - b.x, a.y - b.y) < kDrawnWithin; }

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

int RunShell(const std::string& command, std::string* output = nullptr) {
  std::FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return -1;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;)
    if (output) output->append(buffer, n);
  const int status = ::pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One projector PC: a data root with the head's true linearity and its
// alignment, the job, a kpx-headsim head and a LumenarLaser on it.
class Site {
 public:
  explicit Site(const std::string& scene) : scene_((kExamples / "scenes" / scene).string()) {
    char pattern[] = "/tmp/kpx-shared-XXXXXX";
    root_ = ::mkdtemp(pattern);
    fs::create_directories(Data());
    fs::create_directories(fs::path(root_) / "c/Galvodrivers");
  }
  ~Site() {
    if (server_ > 0) {
      ::kill(server_, SIGTERM);
      if (!AwaitExit(server_, 5000)) Kill(server_);
    }
    head_.reset();
    fs::remove_all(root_);
  }
  Site(const Site&) = delete;
  Site& operator=(const Site&) = delete;

  fs::path Data() const { return fs::path(root_) / "c/DEZOD/Data"; }
  const std::string& SceneFile() const { return scene_; }
  HeadProcess& Head() { return *head_; }

  // True when the server answers.
  bool Start(const std::string& clipData) {
    if (RunShell(std::string(KPX_HEADSIM) + " - --scene " + Quote(scene_) + " --write-linearity " +
            Quote(root_ + "/c/Galvodrivers") + " >/dev/null") != 0)
      return false;
    WriteAlignment();
    for (const char* name : {"LumenarPoints.dat", "LumenarPointsIndex.dat"})
      fs::copy_file(kJob / name, Data() / name, fs::copy_options::overwrite_existing);
    if (!clipData.empty())
      fs::copy_file(clipData, Data() / "ClipData.dat", fs::copy_options::overwrite_existing);
    head_ = std::make_unique<HeadProcess>(root_, scene_);
    if (!head_->Ready()) return false;
    server_ = LaunchServer(root_, {}, {{"KPX_PORT_DEVICE", head_->Backend()}}, root_ + "/console.txt");
    for (int attempt = 0; attempt < 100; ++attempt)
      if (Kpxcmd({"-t", "0.3", "GET_LASER_TYPE"}) == 0) return true;
    return false;
  }

  int Kpxcmd(const std::vector<std::string>& args, std::string* output = nullptr) const {
    std::string command = "KPX_ROOT=" + Quote(root_) + " " + KPX_KPXCMD;
    for (const std::string& a : args) command += " " + Quote(a);
    return RunShell(command, output);
  }

  // Selects the job's layer, builds its display list and draws it.
  bool Project() const {
    return Kpxcmd({"PROJECTION_APPEND", "0", "1"}) == 0 && Kpxcmd({"PROJECTION_CREATE"}) == 0 &&
           Kpxcmd({"PROJECTION_ON"}) == 0 && Kpxcmd({"PRIM_LASER_ON"}) == 0;
  }

  // The lit spots on the tool of one pass of what the head draws.
  std::vector<Point2> LitSpots() {
    std::vector<Point2> lit;
    for (const headsim::DrawnSpot& s : headsim::ParseDrawnRecordJson(head_->Device().DrawnRecordJson()))
      if (s.point.laser && s.onTool) lit.push_back({s.tool.x, s.tool.y});
    return lit;
  }

  // Positions the clipping wrote twice in a row: a run handed over there.
  std::vector<Point2> RepeatedPoints() const {
    std::vector<Point2> repeated;
    std::istringstream in(ReadText(Data() / "ClippingPoints.dat"));
    Point2 last{1e9, 1e9};
    for (std::string line; std::getline(in, line);) {
      int id;
      Point2 p;
      if (std::sscanf(line.c_str(), "%d, %lf, %lf", &id, &p.x, &p.y) != 3) continue;
      if (p.x == last.x && p.y == last.y) repeated.push_back(p);
      last = p;
    }
    return repeated;
  }

  headsim::Vec3 HeadPosition() const { return headsim::LoadSceneFile(scene_).projector.position; }

 private:
  // The head's true pose as its final alignment, so that the job lands where
  // its CAD says without scanning targets first.
  void WriteAlignment() const {
    const headsim::Scene s = headsim::LoadSceneFile(scene_);
    const auto& p = s.projector;
    char text[1024];
    std::snprintf(text, sizeof text,
                  "[FINAL_ALIGNMENT]\nPX=%.9f\nPY=%.9f\nPZ=%.9f\nOMEGA=%.9f\nPHI=%.9f\nKAPPA=%.9f\n"
                  "ALPHA=%.9f\nBETA=%.9f\nEPSILON=%.9f\nGAMMA=%.9f\nRHO=%.9f\nFY=%.9f\nFZ=%.9f\n"
                  "RESULT=0\nALIGN_ID=SIMULATED_HEAD\n[JobDetails]\nZoomRatio=50\nUom=1\n",
                  p.position.x, p.position.y, p.position.z, p.omega, p.phi, p.kappa, p.alpha, p.beta,
                  p.epsilon, p.gamma, p.rho, p.fy, p.fz);
    std::ofstream(Data() / "Projector.ini") << text;
  }

  std::string scene_;
  std::string root_;
  std::unique_ptr<HeadProcess> head_;
  pid_t server_ = -1;
};

// The CAD points of the job file, in order.
std::vector<Point2> JobPoints() {
  std::vector<Point2> points;
  std::istringstream in(ReadText(kJob / "LumenarPoints.dat"));
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    int id;
    Point2 p;
    double z;
    if (std::sscanf(line.c_str(), "%d, %lf, %lf, %lf", &id, &p.x, &p.y, &z) == 4) points.push_back(p);
  }
  return points;
}

bool DrawnBy(const std::vector<Point2>& lit, Point2 p) {
  for (const Point2& s : lit)
    if (Near(s, p)) return true;
  return false;
}

// ClipData.dat of projector k with line 1 set to the clip type.
std::string ClipDataOfType(int k, int type, const std::string& folder) {
  std::string text = ReadText(kJob / ("projector" + std::to_string(k)) / "ClipData.dat");
  text = std::to_string(type) + text.substr(text.find('\n'));
  const std::string path = folder + "/ClipData-" + std::to_string(k) + ".dat";
  std::ofstream(path) << text;
  return path;
}

class SharedToolTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kpx-shared-job-XXXXXX";
    work_ = ::mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(work_); }
  std::string work_;
};

TEST_P(SharedToolTest, EveryCadPointIsDrawnByExactlyOneHead) {
  const int type = GetParam();
  Site left("shared_tool_left.json"), right("shared_tool_right.json");
  ASSERT_TRUE(left.Start(ClipDataOfType(1, type, work_)));
  ASSERT_TRUE(right.Start(ClipDataOfType(2, type, work_)));
  ASSERT_TRUE(left.Project());
  ASSERT_TRUE(right.Project());
  Site* sites[] = {&left, &right};
  std::vector<Point2> lit[2];
  for (int h = 0; h < 2; ++h) {
    lit[h] = sites[h]->LitSpots();
    ASSERT_FALSE(lit[h].empty()) << "head " << h + 1 << " draws nothing";
  }
  std::vector<Point2> repeated = left.RepeatedPoints();
  for (const Point2& p : right.RepeatedPoints()) repeated.push_back(p);
  ASSERT_FALSE(repeated.empty()) << "no run was handed over";

  const std::vector<Point2> job = JobPoints();
  ASSERT_GT(job.size(), 50u);
  int byHead[2] = {0, 0};
  for (const Point2& p : job) {
    const bool a = DrawnBy(lit[0], p), b = DrawnBy(lit[1], p);
    EXPECT_TRUE(a || b) << "no head draws " << p.x << ", " << p.y;
    if (a && b) {
      bool handedOver = false;
      for (const Point2& r : repeated) handedOver = handedOver || Near(r, p);
      EXPECT_TRUE(handedOver) << "both heads draw " << p.x << ", " << p.y;
    }
    byHead[0] += a && !b;
    byHead[1] += b && !a;
  }
  // Each head has its half.
  EXPECT_GT(byHead[0], static_cast<int>(job.size()) / 4);
  EXPECT_GT(byHead[1], static_cast<int>(job.size()) / 4);

  if (type == 3) {
    // Nothing lit beyond the incidence limit (the tool's normal is +z).
    for (int h = 0; h < 2; ++h) {
      const headsim::Vec3 head = sites[h]->HeadPosition();
      double worst = 0;
      for (const Point2& s : lit[h]) {
        const double lateral = std::hypot(head.x - s.x, head.y - s.y);
        worst = std::max(worst, std::atan2(lateral, head.z) * 180 / M_PI);
      }
      EXPECT_LE(worst, kIncidenceLimitDeg) << "head " << h + 1;
    }
  }

  // One picture of both drawings.
  const std::string png = work_ + "/shared.png";
  std::string said;
  ASSERT_EQ(RunShell(std::string(KPX_KPXHEAD) + " " + Quote(left.Head().Backend().substr(11)) +
                    " render-shared " + Quote(png) + " 4 " + Quote(left.SceneFile()) + " " +
                    Quote(right.Head().Backend().substr(11)),
                &said),
            0)
      << said;
  EXPECT_EQ(ReadText(png).substr(1, 3), "PNG");

  // The same job from the left head alone, without clipping: the same
  // points, which the left head's field covers whole.
  fs::remove(left.Data() / "ClipData.dat");
  ASSERT_TRUE(left.Project());
  const std::vector<Point2> alone = left.LitSpots();
  for (const Point2& p : job)
    EXPECT_EQ(DrawnBy(alone, p), DrawnBy(lit[0], p) || DrawnBy(lit[1], p)) << p.x << ", " << p.y;
}

INSTANTIATE_TEST_SUITE_P(ClipTypes, SharedToolTest, ::testing::Values(2, 3),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == 2 ? std::string("ByGalvoAngle")
                                                  : std::string("BySurfaceNormal");
                         });

}  // namespace
}  // namespace kpx::integration
