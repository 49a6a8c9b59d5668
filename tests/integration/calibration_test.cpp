// The factory calibration of a head by the real LumenarLaser over
// kpx-headsim, through command files alone: the head of the calibration
// scene aligned on the default tool with the wrong constants (the default
// head's), then calibrated on its board (scans included), then aligned on
// the default tool again. The fitted constants are judged against the
// head's truth by the galvo steps of the board's targets that took no part
// in the fit, and the sample job drawn before and after by how far it lands
// from its CAD path. And the awkward mounting, where only the extended
// alignment finds the pose.
#include <nlohmann/json.hpp>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "kpx/config/linearity.h"
#include "kpx/config/linearity_files.h"
#include "kpx/headsim/scene.h"
#include "kpx/headsim/simulated_head.h"
#include "kpx/projection/aim.h"
#include "kpx/projection/projector_model.h"
#include "kpx/testsupport/head_rig.h"
#include "scene_server.h"

namespace kpx::integration {
namespace {

namespace fs = std::filesystem;
const fs::path kExamples = fs::path(KPX_SOURCE_DIR) / "examples";

constexpr size_t kDefaultTool = 8;   // T1-T8, the default scene's targets
constexpr size_t kFitted = 40;       // the board's targets the calibration scans
constexpr size_t kHeldOut = 20;      // and those it leaves for the judgement

const char* kParameterKeys[13] = {"PX",      "PY",    "PZ",  "OMEGA", "PHI", "KAPPA", "ALPHA",
                                  "BETA",    "EPSILON", "GAMMA", "RHO", "FY",    "FZ"};

class CalibrationRunTest : public SceneServerTest {
 protected:
  // The default head's constants, wrong for these heads; the Windows
  // directory exists, as on a projector PC, for the second backup.
  void Start(const std::string& scene) {
    fs::create_directories(root_ + "/c/Windows");
    StartOnScene(scene);
  }

  // The first n targets of the scene as the tool.
  void SetTool(size_t n, const char* tolerances) {
    const auto& targets = truth_->GetScene().targets;
    std::vector<std::string> tool{"PARM_SET_TOOL", std::to_string(n) + " " + tolerances};
    for (size_t i = 0; i < n; ++i) {
      char line[128];
      std::snprintf(line, sizeof line, "%.4f %.4f %.4f 1.0 0 0", targets[i].centre.x, targets[i].centre.y,
                    targets[i].centre.z);
      tool.push_back(targets[i].name);
      tool.push_back(line);
    }
    ASSERT_EQ(Kpxcmd(tool).exitStatus, 0);
  }

  // Scans targets 0 .. n-1 from near where they are; the first four centres
  // as ALIGN_CALC_INITIAL takes them.
  std::string Scan(size_t n) {
    std::string firstFour;
    centres_.clear();
    for (size_t i = 0; i < n; ++i) {
      SCOPED_TRACE(truth_->GetScene().targets[i].name);
      const headsim::GalvoSteps t = *truth_->TargetCentreSteps(i);
      const long x = std::lround(t.x) + (i % 2 ? 110 : -80), y = std::lround(t.y) + (i % 3 ? -90 : 60);
      const ScanAnswer r = ScanTargetFrom(i, x, y);
      EXPECT_TRUE(r.found) << r.output;
      // Within a step or so: among fifty scans, one lands a little beyond.
      EXPECT_NEAR(r.x, t.x, 1.5);
      EXPECT_NEAR(r.y, t.y, 1.5);
      if (i < 4) firstFour += std::to_string(r.x) + " " + std::to_string(r.y) + " ";
      centres_.push_back({static_cast<double>(r.x), static_cast<double>(r.y)});
    }
    return firstFour;
  }

  // An alignment of setting 1 on the default tool; the final fit's answer.
  KpxcmdResult AlignOnTheDefaultTool(const char* tolerances) {
    SetTool(kDefaultTool, tolerances);
    EXPECT_EQ(Kpxcmd({"ALIGN_START", "1", "DEFAULT-TOOL"}).exitStatus, 0);
    const std::string four = Scan(kDefaultTool);
    EXPECT_EQ(Body(Kpxcmd({"ALIGN_CALC_INITIAL", four})).substr(0, 2), "0\n");
    const KpxcmdResult final = Kpxcmd({"ALIGN_CALC_FINAL", "1"});
    Kpxcmd({"ALIGN_STOP"});
    return final;
  }

  // The sample job drawn on the plate: the largest distance of a lit point
  // from its CAD path (in).
  double SampleJobWorst() {
    std::ifstream in(kExamples / "jobs" / "LumenarPoints.dat");
    std::stringstream text;
    text << in.rdbuf();
    std::ofstream(DataPath("DisplayList.dat")) << text.str();
    std::vector<Segment> job;
    std::istringstream lines(text.str());
    std::string line;
    std::getline(lines, line);
    headsim::Vec3 last;
    while (std::getline(lines, line)) {
      int n = 0;
      double x = 0, y = 0, z = 0, nx = 0, ny = 0, nz = 0;
      char flag = ' ', kind = 'p';
      if (std::sscanf(line.c_str(), "%d, %lf, %lf, %lf, %lf, %lf, %lf,%c,%c", &n, &x, &y, &z, &nx, &ny, &nz, &flag,
                      &kind) != 9)
        continue;
      const headsim::Vec3 p{x, y, z};
      if (flag != '*') job.push_back({last, p});
      last = p;
    }
    EXPECT_EQ(Kpxcmd({"PROJECTION_CREATE"}).exitStatus, 0);
    EXPECT_EQ(Kpxcmd({"PROJECTION_ON"}).exitStatus, 0);
    Kpxcmd({"PRIM_LASER_ON"});
    const nlohmann::json drawn = nlohmann::json::parse(head_->Device().DrawnRecordJson());
    int lit = 0;
    double worst = 0;
    for (const auto& p : drawn["points"]) {
      if (p[2].get<int>() == 0) continue;
      ++lit;
      const headsim::Vec3 spot{p[5].get<double>(), p[6].get<double>(), p[7].get<double>()};
      double nearest = 1e9;
      for (const Segment& s : job) nearest = std::min(nearest, DistanceToSegment(spot, s));
      worst = std::max(worst, nearest);
    }
    EXPECT_GT(lit, 100);
    return worst;
  }

  // KEY=value lines of a settings file.
  std::map<std::string, double> Group(const std::string& path) const {
    std::ifstream in(path);
    std::map<std::string, double> values;
    std::string line;
    while (std::getline(in, line)) {
      const size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      char* end = nullptr;
      const double v = std::strtod(line.c_str() + eq + 1, &end);
      if (end != line.c_str() + eq + 1) values[line.substr(0, eq)] = v;
    }
    return values;
  }

  // d:/BACKUPS as the server spelled it when it made the directory.
  std::string Backups() const {
    for (const auto& e : fs::directory_iterator(root_ + "/d")) {
      std::string name = e.path().filename().string();
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (name == "backups") return e.path().string();
    }
    return root_ + "/d/BACKUPS";
  }

  std::vector<std::string> SysData(const std::string& pattern) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root_ + "/c/DEZOD/SysData")) {
      const std::string name = e.path().filename().string();
      if (std::regex_match(name, std::regex(pattern))) names.push_back(name);
    }
    return names;
  }

  std::vector<headsim::GalvoSteps> centres_;  // of the last Scan
};

TEST_F(CalibrationRunTest, CalibratesTheHeadAndTheNextAlignmentUsesItsConstants) {
  Start("calibration.json");
  const auto& targets = truth_->GetScene().targets;
  ASSERT_GE(targets.size(), kFitted + kHeldOut);

  // With the default head's constants the job lands off its path.
  ASSERT_EQ(Result(AlignOnTheDefaultTool("0.5 0.5 0.05")), 0);
  const double before = SampleJobWorst();
  std::printf("with the default head's constants the sample job lands up to %.4f in from its path\n", before);
  EXPECT_GT(before, 0.005);

  // The calibration: the first forty targets scanned, the last twenty left out.
  SetTool(targets.size(), "0.005 0.01 0.05");
  ASSERT_EQ(Kpxcmd({"ALIGN_START", "5", "FACTORY"}).exitStatus, 0);
  const std::string four = Scan(kFitted);
  ASSERT_EQ(Body(Kpxcmd({"ALIGN_CALC_INITIAL", four})).substr(0, 2), "0\n");
  const KpxcmdResult calibration = Kpxcmd({"ALIGN_CALC_CALIBRATION"});
  EXPECT_EQ(Result(calibration), 0) << calibration.output;
  EXPECT_TRUE(std::regex_match(Body(calibration), std::regex(R"(0\n\d+\.\d{6}\n\d+\.\d{6}\n)")))
      << Body(calibration);
  EXPECT_EQ(std::atoi(Body(Kpxcmd({"ALIGN_GET_COORMATRIX"})).c_str()), 0);
  ASSERT_EQ(Kpxcmd({"ALIGN_STOP"}).exitStatus, 0);

  // The archive in SysData.
  const std::vector<std::string> tgt = SysData(R"(Calib-\d{8}-\d{6}\.tgt)");
  ASSERT_EQ(tgt.size(), 1u);
  const std::string stem = tgt[0].substr(0, tgt[0].size() - 4);
  EXPECT_EQ(SysData(stem + R"(\.(tgt|lin|pjv))").size(), 3u);
  EXPECT_TRUE(fs::exists(root_ + "/c/DEZOD/Data/targets-cal.dat"));
  std::ifstream pjvIn(root_ + "/c/DEZOD/SysData/" + stem + ".pjv");
  std::vector<std::string> pjv;
  for (std::string line; std::getline(pjvIn, line);) pjv.push_back(line);
  ASSERT_EQ(pjv.size(), 22u);
  EXPECT_EQ(pjv[0], "Projector Vector");
  EXPECT_EQ(pjv[19], "FACTORY");
  EXPECT_EQ(pjv[20], "5");
  std::vector<double> fitted;
  for (int i = 0; i < 13; ++i) fitted.push_back(std::stod(pjv[3 + static_cast<size_t>(i)]));

  // The factory calibration and both backups hold the new vector.
  for (const std::string& path : {root_ + "/c/DEZOD/Data/FactoryCalibration.dat",
                                   Backups() + "/FactoryCalibration.dat",
                                   root_ + "/c/Windows/FactoryCalibration.dat"}) {
    SCOPED_TRACE(path);
    const std::map<std::string, double> g = Group(path);
    for (int i = 0; i < 13; ++i) {
      ASSERT_TRUE(g.count(kParameterKeys[i])) << kParameterKeys[i];
      EXPECT_NEAR(g.at(kParameterKeys[i]), fitted[static_cast<size_t>(i)], 1e-9) << kParameterKeys[i];
    }
  }

  // The thirteen values beside the head's truth.
  const headsim::ProjectorTruth& p = truth_->GetScene().projector;
  const double truth[13] = {p.position.x, p.position.y, p.position.z, p.omega, p.phi,  p.kappa, p.alpha,
                            p.beta,       p.epsilon,    p.gamma,      p.rho,   p.fy,   p.fz};
  for (int i = 0; i < 13; ++i)
    std::printf("%-8s fitted %14.9f  truth %14.9f\n", kParameterKeys[i], fitted[static_cast<size_t>(i)], truth[i]);

  // The fitted vector aims the twenty targets it never saw within a step.
  projection::ProjectorVector v;
  for (int i = 0; i < 13; ++i) projection::ModelParameter(v, i) = fitted[static_cast<size_t>(i)];
  config::LinearityTables tables;
  ASSERT_EQ(config::ReadLinearityFile(root_ + "/c/Galvodrivers/galvox.dat", tables.x), 0);
  ASSERT_EQ(config::ReadLinearityFile(root_ + "/c/Galvodrivers/galvoy.dat", tables.y), 0);
  const projection::MirrorGeometry g = projection::SetupMirrorGeometry(config::SystemType::KPX1, 1);
  const projection::RotationMatrix m = projection::CalcRotationMatrix(v);
  double worstStep = 0;
  for (size_t i = kFitted; i < kFitted + kHeldOut; ++i) {
    SCOPED_TRACE(targets[i].name);
    const headsim::Vec3& c = targets[i].centre;
    const projection::AimResult aim = projection::CalcAimAngles(m, v, {c.x, c.y, c.z}, g);
    const config::GalvoSteps s = config::AnglesToGalvoSteps(tables, aim.x, aim.y);
    const headsim::GalvoSteps t = *truth_->TargetCentreSteps(i);
    EXPECT_NEAR(s.x, t.x, 1.0);
    EXPECT_NEAR(s.y, t.y, 1.0);
    worstStep = std::max({worstStep, std::fabs(s.x - t.x), std::fabs(s.y - t.y)});
  }
  std::printf("held-out targets: largest step difference %.3f\n", worstStep);

  // The next alignment on the default tool takes the new constants, and the
  // job lands on its path.
  ASSERT_EQ(Result(AlignOnTheDefaultTool("0.005 0.005 0.05")), 0);
  std::istringstream alignment(Body(Kpxcmd({"ALIGN_GET_ALIGNMENT"})));
  std::vector<std::string> lines;
  for (std::string line; std::getline(alignment, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 15u);
  for (int i = 8; i < 13; ++i) {  // epsilon ... fz, six decimals
    SCOPED_TRACE(kParameterKeys[i]);
    EXPECT_NEAR(std::stod(lines[2 + static_cast<size_t>(i)]), fitted[static_cast<size_t>(i)], 5e-7);
  }
  const double after = SampleJobWorst();
  std::printf("after the calibration the sample job lands within %.4f in of its path\n", after);
  EXPECT_LT(after, 0.005);
}

// A head tilted half a radian about every axis, out beyond the plate's
// corner, looking back at four targets close together: from the upright
// start the search over the 24 mountings finds nothing; the extended
// alignment, with a fifth target far off to check each result, finds the
// pose, and the final alignment refines it.
TEST_F(CalibrationRunTest, OnlyTheExtendedAlignmentFindsTheAwkwardMounting) {
  Start("awkward.json");
  const auto& targets = truth_->GetScene().targets;
  SetTool(targets.size(), "0.01 0.02 0.05");
  ASSERT_EQ(Kpxcmd({"ALIGN_START", "1", "AWKWARD"}).exitStatus, 0);
  const std::string four = Scan(targets.size());
  const KpxcmdResult initial = Kpxcmd({"ALIGN_CALC_INITIAL", four});
  EXPECT_EQ(Body(initial).substr(0, 2), "1\n") << initial.output;

  std::string line = "6";
  for (size_t i = 0; i < 5; ++i) {
    char text[160];
    std::snprintf(text, sizeof text, " %.4f %.4f %.4f %.0f %.0f", targets[i].centre.x, targets[i].centre.y,
                  targets[i].centre.z, centres_[i].x, centres_[i].y);
    line += text;
  }
  const KpxcmdResult extended = Kpxcmd({"ALIGN_CALC_EXTENDED", line});
  EXPECT_TRUE(std::regex_match(Body(extended), std::regex(R"(0\n-?\d\.\d{6} -?\d\.\d{6} -?\d\.\d{6})")))
      << extended.output;
  EXPECT_NE(Read("../Debug/Align6x6Ext.dat").find("*** DONE at i,j,k 0 "), std::string::npos);
  const KpxcmdResult final = Kpxcmd({"ALIGN_CALC_FINAL", "1"});
  EXPECT_EQ(Result(final), 0) << final.output;
}

}  // namespace
}  // namespace kpx::integration
