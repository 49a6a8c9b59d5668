// The positioning commands through the dispatcher on in-process simulated
// heads: the beam pointed at each target of the default scene after an
// initial alignment and the target scanned where it stands; the secondary
// targets of a scene checked after an alignment, on the scene and on the same
// scene with its tool knocked 0.05 in along x; the clip box; two heads of the
// shared tool triangulating points of it; and the refusals of bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "kpx/alignment/alignment_state.h"
#include "kpx/alignment/projector_vector_file.h"
#include "kpx/config/linearity_files.h"
#include "kpx/headsim/optics.h"
#include "kpx/headsim/scene.h"
#include "kpx/paths/path_table.h"
#include "kpx/platform/fs.h"
#include "kpx/projection/aim.h"
#include "kpx/server/alignment_commands.h"
#include "kpx/server/target_commands.h"
#include "state_rig.h"

namespace kpx::server {
namespace {

using testing::StateRig;

const std::filesystem::path kScenes = std::filesystem::path(KPX_EXAMPLES_DIR) / "scenes";

constexpr size_t kAlignmentTargets = 8;  // T1-T8; the secondary scene's S1-S8 follow them

std::string Steps(long x, long y) { return std::to_string(x) + " " + std::to_string(y); }

class PositioningTest : public StateRig {
 protected:
  // A scanning head standing in scene (a file of examples/scenes; empty: the
  // default scene), with the head's linearity tables and optical constants as
  // its factory measured them.
  void UseScene(const std::string& scene = "", const testsupport::SceneEdit& more = {}) {
    MakeAlignedHead([&](headsim::Scene& s) {
      SceneEdit(scene)(s);
      if (more) more(s);
    });
    state_.head->photodetector().SetPhotodiodeGain(state_.settings.scan.pmtTargetScale);
    state_.scan.galvoLag = static_cast<int>(std::ceil(sim_->GetScene().galvo.lagSamples));
    const headsim::GalvoTruth& galvo = sim_->GetScene().galvo;
    platform::CreateDirectories("c:/Galvodrivers");
    ASSERT_TRUE(headsim::WriteLinearityTable(galvo.linearityX, platform::NativePath(paths::GetFilePath(paths::kGalvoXTable))));
    ASSERT_TRUE(headsim::WriteLinearityTable(galvo.linearityY, platform::NativePath(paths::GetFilePath(paths::kGalvoYTable))));
    ASSERT_EQ(config::LoadLinearityTables(state_.linearity, false), 0);
    config::WriteSettingsGroup(config::SettingsGroup::kFactoryCalibration,
                               paths::GetFilePath(paths::kFactoryCalibration),
                               alignment::SectionFromVector(testing::TruePoseVector(sim_->GetScene())), state_.settings);
  }

  // The same server, its alignment and targets kept, in front of another
  // scene's head: the tool moved under an aligned projector.
  void ReplaceHead(const std::string& scene) {
    hw::HeadOptions options;
    testsupport::HeadRig rig(SceneEdit(scene), options);
    sim_ = rig.sim;
    state_.head = std::move(rig.head);
    state_.head->photodetector().SetPhotodiodeGain(state_.settings.scan.pmtTargetScale);
  }

  static testsupport::SceneEdit SceneEdit(const std::string& scene) {
    return [scene](headsim::Scene& s) {
      if (!scene.empty()) s = headsim::LoadSceneFile((kScenes / scene).string());
      s.detector.samplePeriodUs = 0;
    };
  }

  alignment::TargetSet& Targets() { return server_->Find<TargetModule>()->Targets(); }
  alignment::AlignmentState& Alignment() { return server_->Find<AlignmentModule>()->State(); }
  headsim::GalvoSteps TrueSteps(size_t i) const { return *sim_->TargetCentreSteps(i); }
  std::string Line(size_t i) const {
    const headsim::Vec3 c = sim_->GetScene().targets[i].centre;
    char line[96];
    std::snprintf(line, sizeof line, "%.4f %.4f %.4f", c.x, c.y, c.z);
    return line;
  }

  // T1-T8 as the client defines them; T1-T4 measured where they truly are
  // (to the nearest step) and the initial alignment run on them.
  void InitialAlignment() {
    std::vector<std::string> tool{std::to_string(kAlignmentTargets) + " 0.02 0.05 0.05"};
    for (size_t i = 0; i < kAlignmentTargets; ++i) {
      tool.push_back(sim_->GetScene().targets[i].name);
      tool.push_back(Line(i) + " 1.0 0 0");
    }
    ASSERT_EQ(Run("PARM_SET_TOOL", tool).resultCode, 0);
    ASSERT_EQ(Run("ALIGN_START", {"1", "POSITIONING"}).resultCode, 0);
    std::string firstFour;
    for (size_t i = 0; i < 4; ++i) {
      alignment::TargetRecord& t = Targets().targets[i];
      t.mx = double(std::lround(TrueSteps(i).x));
      t.my = double(std::lround(TrueSteps(i).y));
      t.valid = 1;
      firstFour += Steps(std::lround(t.mx), std::lround(t.my)) + " ";
    }
    ASSERT_EQ(Run("ALIGN_CALC_INITIAL", {firstFour}).body.substr(0, 2), "0\n");
    ASSERT_TRUE(Alignment().initialFlag);
  }

  // The operator's alignment: the initial one, then T5-T8 found by the
  // combined positioning and scan, then the final fit over all eight.
  void WholeAlignment() {
    InitialAlignment();
    for (size_t i = 4; i < kAlignmentTargets; ++i)
      ASSERT_EQ(Run("TARGET_SCAN_MAN_COMBO", {std::to_string(i)}).resultCode, 0);
    const CommandRecord final = Run("ALIGN_CALC_FINAL", {"1"});
    ASSERT_EQ(final.resultCode, 0) << final.body;
  }

  // One answer line per secondary target: x, y offset and length.
  struct Offset {
    double x = 0, y = 0, length = 0;
  };
  static std::vector<Offset> Offsets(const std::string& body) {
    std::vector<Offset> out;
    size_t at = 0;
    while (at < body.size()) {
      const size_t end = body.find('\n', at);
      if (end == std::string::npos) break;
      Offset o;
      if (std::sscanf(body.substr(at, end - at).c_str(), "%lf %lf %lf", &o.x, &o.y, &o.length) != 3) break;
      out.push_back(o);
      at = end + 1;
    }
    return out;
  }

  std::vector<std::string> SecondaryLines() const {
    std::vector<std::string> lines{"8"};
    for (size_t i = kAlignmentTargets; i < 2 * kAlignmentTargets; ++i) lines.push_back(Line(i));
    return lines;
  }

  bool LaserOn() { return state_.ports().ReadPortBit(hw::kPortLaserCtl, hw::kBitLaserEnable); }
};

// ---- Positioning and the scan where the beam stands --------------------------------

TEST_F(PositioningTest, AfterTheInitialAlignmentEachTargetIsPointedAtAndScannedWithoutSearching) {
  UseScene();
  InitialAlignment();
  for (size_t i = 0; i < kAlignmentTargets; ++i) {
    SCOPED_TRACE(sim_->GetScene().targets[i].name);
    state_.ports().SetPortBit(hw::kPortLaserCtl, hw::kBitLaserEnable, false);
    const CommandRecord r = Run("ALIGN_CALC_TGT_POS", {std::to_string(i)});
    EXPECT_EQ(r.resultCode, 0);
    EXPECT_EQ(r.body, "");
    const hw::GalvoPoint beam = sim_->GalvoDac();
    EXPECT_LE(std::fabs(beam.x - TrueSteps(i).x), 2.0) << beam.x;
    EXPECT_LE(std::fabs(beam.y - TrueSteps(i).y), 2.0) << beam.y;
    EXPECT_EQ(state_.scanBox.centreX, beam.x);
    EXPECT_EQ(state_.scanBox.centreY, beam.y);
    EXPECT_TRUE(state_.scanBox.stale);
    EXPECT_TRUE(LaserOn());
    EXPECT_EQ(Targets().currentTarget, static_cast<int>(i));
    // The search's first step (up by 6 steps) already lands on the target:
    // the spiral never needs a second ring.
    const headsim::SceneHit first = sim_->WhatStepsHit(beam.x, beam.y + 6);
    EXPECT_EQ(first.kind, headsim::SceneHit::kTarget);
    EXPECT_EQ(first.index, static_cast<int>(i));

    const CommandRecord scan = Run("TARGET_SCAN_MAN_AUTO", {std::to_string(i)});
    int cx = 0, cy = 0, ex = 0, ey = 0, solid = -1;
    ASSERT_EQ(std::sscanf(scan.body.c_str(), "%d %d\n%d %d\n%d\n", &cx, &cy, &ex, &ey, &solid), 5) << scan.body;
    EXPECT_LE(std::fabs(cx - TrueSteps(i).x), 1.5);
    EXPECT_LE(std::fabs(cy - TrueSteps(i).y), 1.5);
    EXPECT_EQ(solid, i == 7 ? 0 : 1);
    EXPECT_EQ(Targets().targets[i].valid, 1);
    EXPECT_EQ(Targets().targets[i].mx, cx);
    EXPECT_EQ(Targets().targets[i].my, cy);
    EXPECT_EQ(ReadFile(Path("Targetpic.dat")).size(), 52u * 53u);
  }
}

TEST_F(PositioningTest, TheCombinedCommandIsThePositioningFollowedByTheScanAtTheBeam) {
  // A detector without noise, mirrors that follow at once, and the scan state
  // of the first scan again for the second (a scan refines the galvo lag and
  // the raster step): the two ways see the same samples. Lagging mirrors
  // settle in real time, so where they stand would depend on how fast the
  // test runs (a sanitizer build, a loaded machine) and a scan could move by
  // a step.
  UseScene("", [](headsim::Scene& s) {
    s.detector.noiseLevels = s.detector.noiseFraction = 0;
    s.galvo.lagSamples = 0;
  });
  InitialAlignment();
  const scan::ScanState scanState = state_.scan;
  const config::ScanSettings scanSettings = state_.settings.scan;
  ASSERT_EQ(Run("ALIGN_CALC_TGT_POS", {"3"}).body, "");
  const CommandRecord apart = Run("TARGET_SCAN_MAN_AUTO", {"3"});
  const std::string picture = ReadFile(Path("Targetpic.dat"));
  const alignment::TargetRecord measured = Targets().targets[3];
  ASSERT_EQ(measured.valid, 1) << apart.body;

  // Elsewhere, with target 3 forgotten and another target current.
  Targets().targets[3].valid = 0;
  Targets().targets[3].mx = Targets().targets[3].my = 0;
  ASSERT_EQ(Run("ALIGN_CALC_TGT_POS", {"6"}).body, "");
  ASSERT_EQ(Run("GALVO_MOVE_ABS", {"12000 50000"}).resultCode, 0);
  state_.scan = scanState;
  state_.settings.scan = scanSettings;
  const CommandRecord combined = Run("TARGET_SCAN_MAN_COMBO", {"3"});
  EXPECT_EQ(combined.resultCode, 0);
  EXPECT_EQ(combined.body, apart.body);
  EXPECT_EQ(ReadFile(Path("Targetpic.dat")), picture);
  EXPECT_EQ(Targets().targets[3], measured);
  EXPECT_EQ(Targets().currentTarget, 3);
}

TEST_F(PositioningTest, AScanThatFindsNothingAnswersFalseAndLeavesTheTargetInvalid) {
  UseScene();
  InitialAlignment();
  Targets().targets[5].valid = 1;
  // Bare plate in the middle of the tool, far from every target.
  ASSERT_EQ(Run("GALVO_MOVE_ABS", {"32768 32768"}).resultCode, 0);
  ASSERT_EQ(sim_->WhatStepsHit(32768, 32768).kind, headsim::SceneHit::kSurface);
  const CommandRecord r = Run("TARGET_SCAN_MAN_AUTO", {"5"});
  EXPECT_EQ(r.resultCode, 0);
  EXPECT_EQ(r.body.substr(0, 5), "False");
  EXPECT_EQ(r.body.back(), '\n');
  EXPECT_EQ(Targets().targets[5].valid, 0);
  EXPECT_EQ(ReadFile(Path("Targetpic.dat")), "False\n");
}

TEST_F(PositioningTest, TheCombinedFeatureScanBeginsWithThePositioningOfALoadedTarget) {
  UseScene();
  InitialAlignment();
  // The box moves from wherever it stood to target 2 (T3) before the scan.
  state_.scanBox.CentreScanBox(30000, 30000);
  const CommandRecord r = Run("FEATURE_SCAN_MAN_COMBO", {"2 2 0 0", "0 0"});
  EXPECT_LE(std::fabs(state_.scanBox.centreX - TrueSteps(2).x), 2.0);
  EXPECT_LE(std::fabs(state_.scanBox.centreY - TrueSteps(2).y), 2.0);
  EXPECT_EQ(Targets().currentTarget, 2);
  EXPECT_EQ(r.resultCode, 0) << r.body;

  // A feature numbered beyond the tool's targets has no position: the box
  // stays where it was put.
  state_.scanBox.CentreScanBox(30000, 30000);
  Run("FEATURE_SCAN_MAN_COMBO", {"20 2 0 0", "0 0"});
  EXPECT_EQ(state_.scanBox.centreX, 30000);
  EXPECT_EQ(state_.scanBox.centreY, 30000);
  EXPECT_EQ(Targets().currentTarget, 2);
}

TEST_F(PositioningTest, ThePositioningAndScanDetailLinesGoToTheLog) {
  UseScene();
  InitialAlignment();
  log::Settings().outputDetail = 3;
  Run("TARGET_SCAN_MAN_COMBO", {"1"});
  log::Settings().outputDetail = 0;
  const std::string log = MainLog();
  EXPECT_NE(log.find(": 50.000000 3.000000 0.050000"), std::string::npos) << log;
  const alignment::TargetRecord& t = Targets().targets[1];
  char scan[96];
  std::snprintf(scan, sizeof scan, ": 1 %d %d 50.000000 3.000000 0.050000", int(t.mx), int(t.my));
  EXPECT_NE(log.find(scan), std::string::npos) << log;
}

// ---- Secondary targets -------------------------------------------------------------

TEST_F(PositioningTest, SecondaryTargetsAreFoundWhereTheAlignmentSaysAndReportAKnockedTool) {
  UseScene("secondary.json");
  WholeAlignment();
  // Where the client's CAD has them: the tool as it was aligned.
  const std::vector<std::string> lines = SecondaryLines();
  const CommandRecord still = Run("CHECK_SECONDARY_TARGET_LIST", lines);
  EXPECT_EQ(still.resultCode, 0);
  const std::vector<Offset> before = Offsets(still.body);
  ASSERT_EQ(before.size(), 8u) << still.body;
  for (size_t k = 0; k < before.size(); ++k) {
    SCOPED_TRACE("S" + std::to_string(k + 1));
    EXPECT_GE(before[k].length, 0.0);
    EXPECT_LT(before[k].length, 0.005);
    EXPECT_NEAR(std::hypot(before[k].x, before[k].y), before[k].length, 0.00001);
  }
  EXPECT_FALSE(LaserOn());
  const alignment::TargetSet targets = Targets();

  ReplaceHead("secondary_shifted.json");
  const CommandRecord knocked = Run("CHECK_SECONDARY_TARGET_LIST", lines);
  const std::vector<Offset> after = Offsets(knocked.body);
  ASSERT_EQ(after.size(), 8u) << knocked.body;
  for (size_t k = 0; k < after.size(); ++k) {
    SCOPED_TRACE("S" + std::to_string(k + 1));
    EXPECT_NEAR(after[k].length, 0.05, 0.005);
  }
  EXPECT_TRUE(Targets() == targets) << "the check changes no target record";
}

TEST_F(PositioningTest, SecondaryTargetsOutsideTheClipBoxOrBeyondThirtyDegreesAreNotScanned) {
  UseScene();
  InitialAlignment();
  ASSERT_EQ(Run("ALIGN_CALC_FINAL", {"1"}).resultCode, 0);
  // A point where the aim needs 31 deg on the X galvo.
  const projection::ProjectorVector& v = Alignment().current;
  const projection::Ray ray = projection::ExitRay(31.0 * std::numbers::pi / 180, 0.0, v,
                                                  projection::SetupMirrorGeometry(state_.settings.systemType, 1));
  const projection::Vec3 frame = ray.origin + 150.0 * ray.direction;
  const projection::Vec3 p =
      projection::MultiplyTransposed(projection::CalcRotationMatrix(v), frame) + projection::Vec3{v.X, v.Y, v.Z};
  char far[96];
  std::snprintf(far, sizeof far, "%.4f %.4f %.4f", p.x, p.y, p.z);
  // n = 0: nothing to do, the laser left off.
  state_.ports().SetPortBit(hw::kPortLaserCtl, hw::kBitLaserEnable, true);
  const CommandRecord none = Run("CHECK_SECONDARY_TARGET_LIST", {"0"});
  EXPECT_EQ(none.resultCode, 0);
  EXPECT_EQ(none.body, "");
  EXPECT_FALSE(LaserOn());

  Run("GALVO_MOVE_ABS", {"32768 32768"});
  EXPECT_EQ(Run("CHECK_SECONDARY_TARGET_LIST", {"1", far}).body, "0.00000 0.00000 -1.00000\n");
  EXPECT_EQ(sim_->GalvoDac().x, 32768) << "not scanned";

  // T1 lies inside x [0, 10), T2 beyond it; y is open and z inside [-5, 5).
  const std::vector<std::string> t1t2{"2", Line(0), Line(1)};
  WriteFile("ClipData.dat", "1 whatever\n0 10 I I -5 5\n");
  const std::vector<Offset> clipped = Offsets(Run("CHECK_SECONDARY_TARGET_LIST", t1t2).body);
  ASSERT_EQ(clipped.size(), 2u);
  EXPECT_LT(clipped[0].length, 0.005);
  EXPECT_GE(clipped[0].length, 0.0);
  EXPECT_EQ(clipped[1].length, -1.0);
  WriteFile("ClipData.dat", "0\n0 10 I I -5 5\n");
  const std::vector<Offset> open = Offsets(Run("CHECK_SECONDARY_TARGET_LIST", t1t2).body);
  ASSERT_EQ(open.size(), 2u);
  EXPECT_GE(open[1].length, 0.0);
  EXPECT_LT(open[1].length, 0.005);
}

// ---- Triangulation -------------------------------------------------------------------

class TriangulationTest : public PositioningTest {
 protected:
  void SetUp() override {
    PositioningTest::SetUp();
    UseScene("shared_tool_left.json");
    right_ = std::make_shared<headsim::SimulatedHead>(headsim::LoadSceneFile((kScenes / "shared_tool_right.json").string()));
    // The right head's tables serve as the teach pair.
    const headsim::GalvoTruth& galvo = right_->GetScene().galvo;
    ASSERT_TRUE(headsim::WriteLinearityTable(galvo.linearityX, platform::NativePath(paths::GetFilePath(paths::kGalvoXTeach))));
    ASSERT_TRUE(headsim::WriteLinearityTable(galvo.linearityY, platform::NativePath(paths::GetFilePath(paths::kGalvoYTeach))));
  }

  static std::string Line(const projection::ProjectorVector& a, const projection::ProjectorVector& b, long ax,
                          long ay, long bx, long by, int ca = 0, int cb = 0) {
    std::string line = "LEFT RIGHT";
    for (int i = 0; i < projection::kModelParameterCount; ++i) {
      char values[96];
      std::snprintf(values, sizeof values, " %.12f %.12f", projection::ModelParameter(a, i),
                    projection::ModelParameter(b, i));
      line += values;
    }
    return line + " " + Steps(ax, ay) + " " + Steps(bx, by) + " " + std::to_string(ca) + " " + std::to_string(cb);
  }

  std::shared_ptr<headsim::SimulatedHead> right_;
};

TEST_F(TriangulationTest, TwoHeadsSeeingTenToolPointsGiveThePointsBack) {
  const projection::ProjectorVector a = testing::TruePoseVector(sim_->GetScene());
  const projection::ProjectorVector b = testing::TruePoseVector(right_->GetScene());
  for (int i = 0; i < 10; ++i) {
    const headsim::Vec3 p{80.0 + 4.5 * i, 8.0 + 4.7 * i, i % 3 == 0 ? 2.5 : 0.0};
    SCOPED_TRACE(std::to_string(p.x) + " " + std::to_string(p.y) + " " + std::to_string(p.z));
    const headsim::GalvoSteps sa = *sim_->StepsForPoint(p), sb = *right_->StepsForPoint(p);
    const CommandRecord r = Run("TRIANGULATE_SET_AND_CALC", {Line(a, b, std::lround(sa.x), std::lround(sa.y),
                                                                  std::lround(sb.x), std::lround(sb.y))});
    EXPECT_EQ(r.resultCode, 0);
    double x = 0, y = 0, z = 0;
    int flag = -1;
    ASSERT_EQ(std::sscanf(r.body.c_str(), "%lf %lf %lf %d", &x, &y, &z, &flag), 4) << r.body;
    EXPECT_EQ(flag, 1);
    EXPECT_NEAR(x, p.x, 0.01);
    EXPECT_NEAR(y, p.y, 0.01);
    EXPECT_NEAR(z, p.z, 0.01);
  }
}

TEST_F(TriangulationTest, ParallelMissingOrUnusableRaysAnswerFlagZero) {
  const projection::ProjectorVector a = testing::TruePoseVector(sim_->GetScene());
  projection::ProjectorVector beside = a;
  beside.X += 10;
  const std::string full = Line(a, beside, 30000, 31000, 30000, 31000);
  struct Case {
    const char* what;
    std::string line;
  };
  const Case cases[] = {
      {"the same ray twice", Line(a, a, 30000, 31000, 30000, 31000)},
      {"parallel rays 10 in apart", full},
      {"B's steps and the candidates missing", full.substr(0, full.rfind(" 30000 31000 0 0"))},
      {"the vectors cut short", "LEFT RIGHT 55 145 30 30"},
      {"no names", ""},
      {"a candidate index of 24", Line(a, a, 30000, 31000, 36000, 31000, 0, 24)},
      {"a candidate index of -1", Line(a, a, 30000, 31000, 36000, 31000, -1, 0)},
      {"steps beyond the field", Line(a, a, 30000, 70000, 36000, 31000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CommandRecord r = Run("TRIANGULATE_SET_AND_CALC", {c.line});
    EXPECT_EQ(r.resultCode, 0);
    EXPECT_EQ(r.body, "0.000000 0.000000 0.000000 0");
  }
  EXPECT_EQ(Run("TRIANGULATE_SET_AND_CALC").body, "0.000000 0.000000 0.000000 0");
  const std::string log = MainLog();
  EXPECT_NE(log.find("candidate index 24 of B is outside 0 ... 23"), std::string::npos) << log;
  EXPECT_NE(log.find("it gives 4 of the 26 vector values"), std::string::npos) << log;
}

// A teach table that is missing, empty or not made of finite numbers: no
// point, flag 0 (a wrong point with the flag set is the one answer a client
// cannot tell from a right one), the loader's line in the log.
TEST_F(TriangulationTest, WithoutUsableTeachTablesNothingIsTriangulated) {
  const projection::ProjectorVector a = testing::TruePoseVector(sim_->GetScene());
  const projection::ProjectorVector b = testing::TruePoseVector(right_->GetScene());
  const headsim::GalvoSteps sa = *sim_->StepsForPoint({100, 30, 0}), sb = *right_->StepsForPoint({100, 30, 0});
  const std::string line = Line(a, b, std::lround(sa.x), std::lround(sa.y), std::lround(sb.x), std::lround(sb.y));
  std::string nans;
  for (int i = 0; i < 401; ++i) nans += "nan, nan\n";
  struct Case {
    const char* what;
    std::optional<std::string> yTable;  // nothing: the file is missing
    const char* logged;
  };
  const Case cases[] = {
      {"missing", std::nullopt, "Unable To Open Galvo Linearity File"},
      {"empty", "", "Galvoyteach.dat is no table: line 1 gives no entry"},
      {"full of nan", nans, "Galvoyteach.dat is no table: line 1 gives no entry"},
  };
  const std::string yTeach = platform::NativePath(paths::GetFilePath(paths::kGalvoYTeach));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(yTeach);
    if (c.yTable) std::ofstream(yTeach) << *c.yTable;
    EXPECT_EQ(Run("TRIANGULATE_SET_AND_CALC", {line}).body, "0.000000 0.000000 0.000000 0");
    EXPECT_NE(MainLog().find(c.logged), std::string::npos) << MainLog();
  }
}

// ---- Bad input --------------------------------------------------------------------------

TEST_F(PositioningTest, BadTargetNumbersAndListsAreRefusedBeforeTheBeamMoves) {
  UseScene();
  struct Case {
    const char* command;
    std::vector<std::string> args;
    int result;
    std::string body;
  };
  // Nothing loaded yet.
  EXPECT_EQ(Run("ALIGN_CALC_TGT_POS", {"0"}).body, "False\nTarget number 0: no targets are loaded\n");
  InitialAlignment();
  ASSERT_EQ(Run("GALVO_MOVE_ABS", {"12345 23456"}).resultCode, 0);
  const alignment::TargetSet targets = Targets();
  const Case cases[] = {
      {"ALIGN_CALC_TGT_POS", {}, -1, ""},
      {"ALIGN_CALC_TGT_POS", {"three"}, -1, "False\nTarget number line \"three\" does not give a number\n"},
      {"ALIGN_CALC_TGT_POS", {"8"}, -1, "False\nTarget number 8 is outside 0 ... 7\n"},
      {"ALIGN_CALC_TGT_POS", {"-1"}, -1, "False\nTarget number -1 is outside 0 ... 7\n"},
      {"TARGET_SCAN_MAN_AUTO", {}, -1, ""},
      {"TARGET_SCAN_MAN_AUTO", {"600"}, -1, "False\nTarget number 600 is outside 0 ... 7\n"},
      {"TARGET_SCAN_MAN_COMBO", {}, -1, ""},
      {"TARGET_SCAN_MAN_COMBO", {"9"}, -1, "False\nTarget number 9 is outside 0 ... 7\n"},
      {"CHECK_SECONDARY_TARGET_LIST", {}, -1, ""},
      {"CHECK_SECONDARY_TARGET_LIST", {"many"}, -1,
       "False\nCHECK_SECONDARY_TARGET_LIST: count line \"many\" does not give a number\n"},
      {"CHECK_SECONDARY_TARGET_LIST", {"-2"}, -1, "False\nCHECK_SECONDARY_TARGET_LIST: count -2 is negative\n"},
      {"CHECK_SECONDARY_TARGET_LIST", {"3", "1 2 3", "4 5 6"}, -1,
       "False\nCHECK_SECONDARY_TARGET_LIST: 3 target lines announced, 2 given\n"},
      {"CHECK_SECONDARY_TARGET_LIST", {"2", "1 2 3", "4 5"}, -1,
       "False\nCHECK_SECONDARY_TARGET_LIST: target line 2 \"4 5\" does not give x, y and z\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + (c.args.empty() ? "" : c.args[0]));
    const CommandRecord r = Run(c.command, c.args);
    EXPECT_EQ(r.resultCode, c.result);
    EXPECT_EQ(r.body, c.body);
  }
  EXPECT_EQ(sim_->GalvoDac().x, 12345);
  EXPECT_EQ(sim_->GalvoDac().y, 23456);
  EXPECT_TRUE(Targets() == targets);
  EXPECT_FALSE(Exists("Targetpic.dat"));
  EXPECT_NE(MainLog().find("count -2 is negative"), std::string::npos);
}

}  // namespace
}  // namespace kpx::server
