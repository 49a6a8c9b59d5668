// The alignment commands through the dispatcher on the in-process simulated
// head of the default scene: a whole alignment from the scans to the
// installed vector, judged against the head's true pose; the session
// commands; the override, the coordinate matrix and the system orientation;
// the refusals of bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "kpx/alignment/projector_vector_file.h"
#include "kpx/config/linearity_files.h"
#include "kpx/headsim/optics.h"
#include "kpx/log/log.h"
#include "kpx/paths/path_table.h"
#include "kpx/platform/fs.h"
#include "kpx/server/alignment_commands.h"
#include "kpx/server/target_commands.h"
#include "state_rig.h"

namespace kpx::server {
namespace {

using testing::StateRig;

// Gives each test a simulated head with its calibration files in place, and shortcuts to the
// module state that the commands change. Tests mostly act through Run and then look at the answer,
// the state and the written files.
class AlignmentCommandsTest : public StateRig {
 protected:
  void SetUp() override {
    StateRig::SetUp();
    // The simulated head has to exist before the constants are written, because they are read from
    // its scene.
    MakeScanningHead();
    WriteHeadsConstants();
  }

  // What the factory measured for this head: its linearity tables, and its
  // optical constants in FactoryCalibration.dat. The fits take the constants
  // from there; the pose is theirs to find.
  void WriteHeadsConstants() {
    const headsim::GalvoTruth& galvo = sim_->GetScene().galvo;
    platform::CreateDirectories("c:/Galvodrivers");
    // The tables are written from the scene and loaded back through the ordinary loader, so the
    // fits and the simulated head share one linearity.
    ASSERT_TRUE(headsim::WriteLinearityTable(galvo.linearityX, platform::NativePath(paths::GetFilePath(paths::kGalvoXTable))));
    ASSERT_TRUE(headsim::WriteLinearityTable(galvo.linearityY, platform::NativePath(paths::GetFilePath(paths::kGalvoYTable))));
    ASSERT_EQ(config::LoadLinearityTables(state_.linearity, false), 0);
    config::AlignmentSection factory = alignment::SectionFromVector(Truth());
    config::WriteSettingsGroup(config::SettingsGroup::kFactoryCalibration,
                               paths::GetFilePath(paths::kFactoryCalibration), factory, state_.settings);
  }

  projection::ProjectorVector Truth() const { return testing::TruePoseVector(sim_->GetScene()); }
  alignment::TargetSet& Targets() { return server_->Find<TargetModule>()->Targets(); }
  alignment::AlignmentState& Alignment() { return server_->Find<AlignmentModule>()->State(); }
  // The result is dereferenced without a check, so i must be a target whose centre the simulated
  // head can give in steps.
  headsim::GalvoSteps TrueSteps(size_t i) const { return *sim_->TargetCentreSteps(i); }



  // The scene's targets loaded and measured where they truly are, to the
  // nearest step (what a scan finds, without running one).
  void MeasuredTargets(const char* tolerances = "0.02 0.05 0.05") {
    // Loading the tool comes first, since it fills the target set; the loop then puts measurements
    // into those records. The tolerances go into the tool definition, and a test can pass a tiny
    // first value to make a good fit miss its tolerance.
    ASSERT_EQ(Run("PARM_SET_TOOL", ToolDefinition(tolerances)).resultCode, 0);
    for (size_t i = 0; i < sim_->GetScene().targets.size(); ++i) {
      alignment::TargetRecord& t = Targets().targets[i];
      // Rounded to whole steps like a scan's answer, so the fits meet the same rounding of up to
      // half a step.
      t.mx = static_cast<double>(std::lround(TrueSteps(i).x));
      t.my = static_cast<double>(std::lround(TrueSteps(i).y));
      t.valid = 1;
    }
  }

  // Makes the argument line of ALIGN_CALC_INITIAL: "x y " for each of targets 0 to 3, eight
  // numbers in all. The targets must have been measured before.
  std::string FirstFour() {
    std::string line;
    for (int i = 0; i < 4; ++i)
      line += std::to_string(std::lround(Targets().targets[static_cast<size_t>(i)].mx)) + " " +
              std::to_string(std::lround(Targets().targets[static_cast<size_t>(i)].my)) + " ";
    return line;
  }

  std::string Debug(const std::string& name) const { return root_ + "/c/DEZOD/Debug/" + name; }

  // Within 0.03 in of the true position across (X, Y) and 0.2 mrad of its
  // angles. Along the beam (Z) the scene's eight targets tell the distance
  // only to about 0.1 in once both mirror tilts are fitted: a longer distance
  // and slightly smaller tilts aim every target alike, and the scans measure
  // whole steps. What counts on the tool, the aim, is checked on its own.
  static ::testing::AssertionResult NearPose(const projection::ProjectorVector& v,
                                             const projection::ProjectorVector& truth) {
    const double d[6] = {v.X - truth.X,         v.Y - truth.Y,     v.Z - truth.Z,
                         v.omega - truth.omega, v.phi - truth.phi, v.kappa - truth.kappa};
    // Limits in the order of d: X and Y, then the looser Z, then the three angles in radians.
    const double within[6] = {0.03, 0.03, 0.1, 0.0002, 0.0002, 0.0002};
    // The comparison is written as not within the limit so that a NaN fails as well; a plain
    // "greater than" would let it through.
    for (int i = 0; i < 6; ++i)
      if (!(std::fabs(d[i]) <= within[i]))
        return ::testing::AssertionFailure() << "value " << i << " off by " << d[i];
    return ::testing::AssertionSuccess();
  }

  // The installed alignment aims every target within a step of its centre.
  void AimsEveryTarget() {
    // The aim is computed with the installed alignment and the same model settings and linearity
    // as the server's, then compared in galvo steps. This shows errors that partly cancel in the
    // single pose values.
    const projection::ModelSettings model{state_.settings.systemType, state_.settings.uom};
    for (size_t i = 0; i < sim_->GetScene().targets.size(); ++i) {
      const headsim::Target& t = sim_->GetScene().targets[i];
      const config::GalvoSteps aim = projection::WorldPointToGalvoSteps(
          Projection().alignment(), model, state_.linearity, {t.centre.x, t.centre.y, t.centre.z});
      EXPECT_NEAR(aim.x, TrueSteps(i).x, 1.0) << t.name;
      EXPECT_NEAR(aim.y, TrueSteps(i).y, 1.0) << t.name;
    }
  }

  // RMS and the largest discrepancy as Accuracy.dat states them.
  void AccuracyFigures(double& rms, double& largest) {
    // The file is the source here and not the command's answer, so a test can compare the two. A
    // failed ASSERT leaves only this helper, and the caller's figures may then still hold their
    // starting values.
    const std::string text = ReadFile(Path("Accuracy.dat"));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, std::regex("RMS Of Discrepancies  is +([0-9.]+)"))) << text;
    rms = std::stod(m[1]);
    ASSERT_TRUE(std::regex_search(text, m, std::regex("Max Total discrepancy of +([0-9.]+)"))) << text;
    largest = std::stod(m[1]);
  }
};

// Runs the full sequence a client would: tool, start, one scan per target, initial fit, final fit,
// stop. Each stage uses what the one before left in the server.
TEST_F(AlignmentCommandsTest, AWholeAlignmentOnTheSimulatedHeadFindsItsTruePose) {
  ASSERT_EQ(Run("PARM_SET_TOOL", ToolDefinition()).resultCode, 0);
  EXPECT_EQ(Run("ALIGN_START", {"1", "WING-7"}).resultCode, 0);
  // The answer holds the setting, the result and the name. The result reads 4 after a start,
  // before any fit has been made.
  EXPECT_EQ(Run("ALIGN_INQUIRE").body, "1 4 WING-7\n");

  std::string firstFour;
  for (size_t i = 0; i < sim_->GetScene().targets.size(); ++i) {
    SCOPED_TRACE(sim_->GetScene().targets[i].name);
    const headsim::GalvoSteps t = TrueSteps(i);
    // The scans start off centre on purpose: target 0 by -90 and +70 steps, target 1 by +120 and
    // -100, target 3 by +120 and +70. The scan has to find the centre and cannot just return its
    // start.
    const long x = std::lround(t.x) + (i % 2 ? 120 : -90), y = std::lround(t.y) + (i % 3 ? -100 : 70);
    const CommandRecord r =
        Run("TARGET_SCAN_AUTO", {std::to_string(i) + " " + std::to_string(x) + " " + std::to_string(y)});
    int cx = 0, cy = 0;
    ASSERT_EQ(std::sscanf(r.body.c_str(), "%d %d", &cx, &cy), 2) << r.body;
    // The initial fit receives the centres as the scans answered them, not the true ones.
    if (i < 4) firstFour += std::to_string(cx) + " " + std::to_string(cy) + " ";
  }

  const CommandRecord initial = Run("ALIGN_CALC_INITIAL", {firstFour});
  EXPECT_EQ(initial.body, "0\n0.000000 0.000000 0.000000");
  ASSERT_TRUE(Alignment().initialFlag);

  const CommandRecord final = Run("ALIGN_CALC_FINAL", {"1"});
  ASSERT_EQ(final.resultCode, 0) << final.body;
  double rms = 0, ind = 0;
  // Success answers with two lines of six decimals, the RMS first and then the largest
  // discrepancy.
  ASSERT_TRUE(std::regex_match(final.body, std::regex("[0-9]+\\.[0-9]{6}\n[0-9]+\\.[0-9]{6}\n"))) << final.body;
  AccuracyFigures(rms, ind);
  EXPECT_LT(rms, 0.005);
  EXPECT_LT(ind, 0.005);
  // stod stops at the line break, so this compares the first line only. The margin covers the
  // rounding of the printed figures.
  EXPECT_NEAR(std::stod(final.body), rms, 0.000006);

  const projection::ProjectorVector& installed = Projection().alignment().vector;
  EXPECT_TRUE(NearPose(installed, Truth()));
  AimsEveryTarget();
  EXPECT_EQ(installed.id, "WING-7");
  EXPECT_EQ(installed.note, "8");
  // The alignment module's own current vector and the one used for projection must agree after a
  // successful fit.
  EXPECT_EQ(Alignment().current.X, installed.X);
  EXPECT_EQ(Projection().alignment().coordinates.index, 0);
  EXPECT_NE(ReadFile(Path("Projector.ini")).find("ALIGN_ID=WING-7"), std::string::npos);
  EXPECT_TRUE(platform::IsRegularFile("c:/DEZOD/Data/Pjvect.dat"));
  EXPECT_EQ(Alignment().session.mode, 1);

  EXPECT_EQ(Run("ALIGN_STOP").body, "");
  // Stopping drops the setting to -1 and the name to NULL.
  EXPECT_EQ(Run("ALIGN_INQUIRE").body, "-1 4 NULL\n");
}

TEST_F(AlignmentCommandsTest, StartInvalidatesTheTargetsAndKeepsWhatALineDoesNotGive) {
  MeasuredTargets();
  // Set to a value other than 0 so that the reset by ALIGN_START can be seen.
  Targets().currentTarget = 5;
  Run("ALIGN_START", {"2", "A NAME LONGER THAN FIFTEEN", "0"});
  EXPECT_EQ(Targets().targets[3].valid, 0);
  EXPECT_EQ(Targets().currentTarget, 0);
  // The first 15 characters of the name end at the T of THAN.
  EXPECT_EQ(Run("ALIGN_INQUIRE").body, "2 4 A NAME LONGER T\n");
  EXPECT_NE(MainLog().find("cut to 15 characters"), std::string::npos);
  // "x" is no number and there is no name line, so setting 2 and the cut name both remain.
  Run("ALIGN_START", {"x"});
  EXPECT_EQ(Run("ALIGN_INQUIRE").body, "2 4 A NAME LONGER T\n");
  // A name line that is present but empty clears the name, whereas a missing one keeps it.
  Run("ALIGN_START", {"1", ""});
  EXPECT_EQ(Run("ALIGN_INQUIRE").body, "1 4 NULL\n") << "an empty name is told as NULL";

  // A manual scan's second number is the session's mode.
  Run("TARGET_SCAN_MANUAL", {"2 7"});
  EXPECT_EQ(Alignment().session.mode, 7);
}

TEST_F(AlignmentCommandsTest, TheAnswersOfTheInitialAlignment) {
  MeasuredTargets();
  // Three numbers are too few for four targets. The body carries the failure while the result code
  // stays 0; only the missing line below gives -1.
  CommandRecord r = Run("ALIGN_CALC_INITIAL", {"1 2 3"});
  EXPECT_EQ(r.resultCode, 0);
  EXPECT_EQ(r.body, "5\n-1.000000\n-1.000000");
  r = Run("ALIGN_CALC_INITIAL");
  EXPECT_EQ(r.resultCode, -1) << "no argument line";
  EXPECT_EQ(r.body, "5\n-1.000000\n-1.000000");

  const std::string four = FirstFour();
  r = Run("ALIGN_CALC_INITIAL", {four});
  EXPECT_EQ(r.body, "0\n0.000000 0.000000 0.000000");
  const projection::ProjectorVector before = Projection().alignment().vector;
  const projection::ProjectorVector& first = Alignment().initial;
  // The limits are far wider than in NearPose, since this fit only has to be good enough as a
  // start for the final one.
  EXPECT_NEAR(first.X, Truth().X, 0.5) << "four targets, no tilts fitted";
  EXPECT_NEAR(first.Z, Truth().Z, 0.5);
  EXPECT_NEAR(first.kappa, Truth().kappa, 0.005);
  EXPECT_EQ(Projection().alignment().vector.X, before.X) << "the initial vector is not projected";

  // The very same line that succeeded above is refused the second time, so a client has to scan
  // again before it repeats this command.
  r = Run("ALIGN_CALC_INITIAL", {four});
  EXPECT_EQ(r.body, "5\n-1.000000\n-1.000000") << "the set holds mirror angles until the next scans";

  r = Run("ALIGN_GET_COORMATRIX");
  // No matrix file has been written yet: the answer is index 0 and the identity.
  EXPECT_EQ(r.body, "0\n1 0 0\n0 1 0\n0 0 1\n");
  WriteFile("Coormatrix.dat", "0 1 0\n-1 0 0\n0 0 1\n3\nmatrix was written!\n");
  // The first column of the file, 0 -1 0, is the first row of the answer, and the 3 below the
  // matrix becomes the index line.
  EXPECT_EQ(Run("ALIGN_GET_COORMATRIX").body, "3\n0 -1 0\n1 0 0\n0 0 1\n") << "rows of T, the file holds columns";
  // The second row breaks off at "zero". The good first row is not used either; the whole matrix
  // falls back.
  WriteFile("Coormatrix.dat", "0 1 0\n-1 zero 0\n");
  EXPECT_EQ(Run("ALIGN_GET_COORMATRIX").body, "0\n1 0 0\n0 1 0\n0 0 1\n") << "garbled: the identity";
}

TEST_F(AlignmentCommandsTest, FinalAlignmentByTheSessionsSetting) {
  MeasuredTargets();
  // No ALIGN_START has been run, so the setting is still 0 and the command returns without
  // computing, although valid targets are there.
  CommandRecord r = Run("ALIGN_CALC_FINAL", {"2"});
  EXPECT_EQ(r.resultCode, 0) << "setting 0: nothing happens";
  EXPECT_EQ(r.body, "");
  EXPECT_FALSE(Alignment().lastComputedSet);

  // Setting 4 is a calibration run: six valid targets are too few for it.
  Alignment().session.setting = 4;
  // Leaves six of the eight targets valid; they are set back afterwards for the fits that follow.
  Targets().targets[6].valid = Targets().targets[7].valid = 0;
  r = Run("ALIGN_CALC_CALIBRATION", {"2"});
  EXPECT_EQ(r.resultCode, 5);
  EXPECT_EQ(r.body, "5\n-1.000000\n-1.000000");
  EXPECT_FALSE(Alignment().lastComputedSet);
  Targets().targets[6].valid = Targets().targets[7].valid = 1;

  Alignment().session.setting = 2;
  // A missing mode line and one that is no number each give their own text, and neither counts as
  // a computed alignment.
  r = Run("ALIGN_CALC_FINAL");
  EXPECT_EQ(r.resultCode, -1);
  EXPECT_EQ(r.body, "False\nALIGN_CALC_FINAL: the alignment mode line is missing\n");
  r = Run("ALIGN_CALC_FINAL", {"all"});
  EXPECT_EQ(r.body, "False\nALIGN_CALC_FINAL: mode line \"all\" does not give a number\n");
  EXPECT_FALSE(Alignment().lastComputedSet);

  // With setting 2 the calibration command also finds and installs the true pose.
  r = Run("ALIGN_CALC_CALIBRATION", {"2"});
  EXPECT_EQ(r.resultCode, 0) << r.body;
  EXPECT_TRUE(NearPose(Projection().alignment().vector, Truth()));

  // 600 valid targets.
  alignment::TargetSet& set = Targets();
  set.count = 600;
  // Each record becomes a copy of target 0, its measurement and valid mark included.
  for (alignment::TargetRecord& t : set.targets) t = set.targets[0];
  r = Run("ALIGN_CALC_FINAL", {"2"});
  EXPECT_EQ(r.resultCode, 5);
  EXPECT_EQ(r.body, "5\n-1.000000\n-1.000000");
}

TEST_F(AlignmentCommandsTest, OverrideInstallsAnAlignmentThatFailedItsTolerance) {
  // Nothing has been computed yet, so there is nothing to install.
  EXPECT_EQ(Run("ALIGN_OVERRIDE").body, "False\nALIGN_OVERRIDE: no alignment has been computed since start-up\n");
  MeasuredTargets("0.0000001 0.05 0.05");
  Run("ALIGN_START", {"1", "TIGHT"});
  // Measured a second time because ALIGN_START has just marked the targets invalid.
  MeasuredTargets("0.0000001 0.05 0.05");
  // A copy taken before the fit, so the check below can tell that a failed tolerance leaves the
  // projected vector alone.
  const projection::ProjectorVector before = Projection().alignment().vector;
  const CommandRecord r = Run("ALIGN_CALC_FINAL", {"2"});
  // Result 2 means computed but out of tolerance: the pose is kept for the override, and neither
  // the projection nor Pjvect.dat changes yet.
  ASSERT_EQ(r.resultCode, 2);
  EXPECT_EQ(Projection().alignment().vector.X, before.X);
  EXPECT_EQ(Run("ALIGN_INQUIRE").body, "1 2 TIGHT\n");
  EXPECT_FALSE(platform::IsRegularFile("c:/DEZOD/Data/Pjvect.dat"));

  EXPECT_EQ(Run("ALIGN_OVERRIDE").body, "0\n");
  const projection::ProjectorVector& installed = Projection().alignment().vector;
  EXPECT_TRUE(NearPose(installed, Truth()));
  // The override installs the vector without hiding its failure; the 2 goes into Projector.ini as
  // well.
  EXPECT_EQ(installed.result, 2);
  EXPECT_EQ(Alignment().current.X, installed.X);
  config::AlignmentSection stored;
  // 0 means that the file was read, so the override has also stored the vector.
  ASSERT_EQ(alignment::ReadProjectorVectorFile(stored), 0);
  EXPECT_NEAR(stored.px, installed.X, 1e-9);
  EXPECT_EQ(stored.alignId, "TIGHT");
  EXPECT_NE(ReadFile(Path("Projector.ini")).find("RESULT=2"), std::string::npos);
}

TEST_F(AlignmentCommandsTest, GetAlignmentSendsTheCurrentVector) {
  // The true pose supplies the geometry, and the fields set below make up the rest. The id stays
  // empty, which the answer tells as NULL.
  projection::ProjectorVector v = Truth();
  v.dts = "2026/01/02-03:04:05";
  v.rms = 0.0012;
  v.ind = 0.003;
  v.iterations = 4;
  v.setting = 1;
  Alignment().current = v;
  // Time stamp, name, position and angles come first, then the optical constants; the last five
  // lines are RMS 0.0012, largest discrepancy 0.003, 4 iterations, setting 1 and result 0.
  EXPECT_EQ(Run("ALIGN_GET_ALIGNMENT").body,
            "2026/01/02-03:04:05\nNULL\n47.500000\n33.000000\n150.000000\n0.031000\n-0.024000\n0.612000\n"
            "0.000800\n-0.001200\n0.001500\n-0.001000\n0.000400\n0.012000\n-0.009000\n0.001200\n0.003000\n"
            "4\n1\n0\n");
  Alignment().current.id = "JOB";
  // The time stamp takes 19 characters and its line break one more, so the name begins at offset
  // 20.
  EXPECT_EQ(Run("ALIGN_GET_ALIGNMENT").body.substr(20, 4), "JOB\n");
}

TEST_F(AlignmentCommandsTest, SystemOrientationReadAndImposedAgain) {
  projection::ProjectorVector v = Truth();
  // Differs from the scene's 0.612, so a pose taken from the scene instead of the current vector
  // would show.
  v.kappa = 0.3;
  Alignment().current = v;
  // Mounted turned a quarter about the vertical: the client's frame is T^T of the fits'.
  WriteFile("Coormatrix.dat", "0 -1 0\n1 0 0\n0 0 1\n1\nmatrix was written!\n");
  const std::string coormatrix = ReadFile(Path("Coormatrix.dat"));
  const CommandRecord got = Run("GET_SYSTEM_ORIENTATION");
  EXPECT_TRUE(std::regex_match(got.body, std::regex("(-?[0-9]+\\.[0-9]{9},-?[0-9]+\\.[0-9]{9},-?[0-9]+\\.[0-9]{9}\n){4}")))
      << got.body;
  EXPECT_EQ(got.body.substr(0, got.body.find('\n')), "-33.000000000,47.500000000,150.000000000");

  std::vector<std::string> lines;
  // Cuts the answer into its four lines without the breaks: the position and three matrix rows.
  // They are sent back unchanged, so reading and setting must be exact inverses.
  for (size_t at = 0, next; (next = got.body.find('\n', at)) != std::string::npos; at = next + 1)
    lines.push_back(got.body.substr(at, next - at));
  ASSERT_EQ(lines.size(), 4u);
  const CommandRecord set = Run("SET_SYSTEM_ORIENTATION", lines);
  EXPECT_EQ(set.resultCode, 0);
  EXPECT_EQ(set.body, "SetSystemAlignment -- System realigned.");
  // Setting the orientation moves the alignment only; the mounting matrix on disk must stay byte
  // for byte the same.
  EXPECT_EQ(ReadFile(Path("Coormatrix.dat")), coormatrix);
  const projection::ProjectorVector& installed = Projection().alignment().vector;
  // The six parameters come back to within 1e-8, which leaves room for the nine printed decimals.
  for (int i = 0; i < 6; ++i)
    EXPECT_NEAR(projection::ModelParameter(installed, i), projection::ModelParameter(v, i), 1e-8) << i;
  EXPECT_EQ(Alignment().current.kappa, installed.kappa);
  config::AlignmentSection stored;
  ASSERT_EQ(alignment::ReadProjectorVectorFile(stored), 0);
  EXPECT_NEAR(stored.kappa, 0.3, 1e-8);

  // Refused: a matrix that is not a rotation, a line short of numbers.
  const std::vector<std::vector<std::string>> bad = {
      {lines[0], "2 0 0", "0 1 0", "0 0 1"}, {lines[0], "1 0 0", "0 1 0", "0 0 -1"}, {lines[0], "1 0 0", "0 1"}, {}};
  // The four cases are a stretched axis, a mirror image with determinant -1, a last row missing
  // with the one before it short, and no lines at all. Each must leave the current pose as it was.
  for (const std::vector<std::string>& args : bad) {
    const CommandRecord r = Run("SET_SYSTEM_ORIENTATION", args);
    EXPECT_EQ(r.resultCode, -1);
    EXPECT_EQ(r.body, "SetSystemAlignment -- Error: can't align to the matrix sent.");
    EXPECT_EQ(Alignment().current.kappa, installed.kappa);
  }
}

// A pose that cannot be stored is refused before anything changes: the
// success text promises that the files hold what is installed.
TEST_F(AlignmentCommandsTest, SystemOrientationOverAVectorThatCannotBeStoredIsRefused) {
  // A plain position with the identity as rotation. The pose itself is good, so a refusal must
  // come from the vector it would be combined with.
  const std::vector<std::string> pose = {"47.5,33,150", "1,0,0", "0,1,0", "0,0,1"};
  struct Spoil {
    const char* what;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*spoil)(projection::ProjectorVector&);
  };
  const Spoil cases[] = {
      {"alpha nan", [](projection::ProjectorVector& v) { v.alpha = std::nan(""); }},
      {"fz inf", [](projection::ProjectorVector& v) { v.fz = INFINITY; }},
      {"rms nan", [](projection::ProjectorVector& v) { v.rms = std::nan(""); }},
      {"ind -inf", [](projection::ProjectorVector& v) { v.ind = -INFINITY; }},
  };
  WriteFile("Coormatrix.dat", "0 -1 0\n1 0 0\n0 0 1\n1\nmatrix was written!\n");
  // A good file is stored first, so that an unwanted write would show as a difference from pjvect.
  ASSERT_TRUE(alignment::WriteProjectorVectorFile(Truth()));
  const std::string coormatrix = ReadFile(Path("Coormatrix.dat"));
  const std::string pjvect = ReadFile(Path("Pjvect.dat"));
  for (const Spoil& c : cases) {
    SCOPED_TRACE(c.what);
    projection::ProjectorVector v = Truth();
    v.kappa = 0.3;
    // Spoils one field that the new pose does not replace, so the bad number would end up in the
    // stored vector.
    c.spoil(v);
    Alignment().current = v;
    const CommandRecord r = Run("SET_SYSTEM_ORIENTATION", pose);
    EXPECT_EQ(r.resultCode, -1);
    EXPECT_EQ(r.body, "SetSystemAlignment -- Error: can't align to the matrix sent.");
    EXPECT_EQ(Alignment().current.kappa, 0.3) << "the pose stays";
    EXPECT_EQ(ReadFile(Path("Coormatrix.dat")), coormatrix);
    EXPECT_EQ(ReadFile(Path("Pjvect.dat")), pjvect);
    // Projector.ini did not exist before, so its mere presence would mean that something was
    // saved.
    EXPECT_FALSE(Exists("Projector.ini"));
  }
  EXPECT_NE(MainLog().find("SET_SYSTEM_ORIENTATION: the working alignment cannot be stored"), std::string::npos)
      << MainLog();

  // A vector the files could hold, but Pjvect.dat cannot be written: no
  // success either, and the mounting stays.
  Alignment().current = Truth();
  std::filesystem::remove(Path("Pjvect.dat"));
  // A directory with the file's name makes the write fail while the vector itself is good.
  std::filesystem::create_directory(Path("Pjvect.dat"));
  const CommandRecord r = Run("SET_SYSTEM_ORIENTATION", pose);
  EXPECT_EQ(r.resultCode, -1);
  EXPECT_EQ(r.body, "SetSystemAlignment -- Error: can't align to the matrix sent.");
  EXPECT_EQ(ReadFile(Path("Coormatrix.dat")), coormatrix);
  EXPECT_FALSE(Exists("Projector.ini")) << "the section start-up reads stays as it was";
  // The pose in memory must not run ahead of the files when the write fails.
  EXPECT_EQ(Alignment().current.kappa, Truth().kappa);
  EXPECT_NE(MainLog().find("SET_SYSTEM_ORIENTATION: the new alignment could not be written"), std::string::npos);
}

TEST_F(AlignmentCommandsTest, TheProjectorVectorFileStandsInForAMissingWorkingAlignment) {
  projection::ProjectorVector v = Truth();
  v.id = "SAVED";
  v.setting = 2;
  // Only Pjvect.dat is there, so the loader has to turn to the module's reader for the alignment.
  ASSERT_TRUE(alignment::WriteProjectorVectorFile(v));
  AlignmentModule& module = *server_->Find<AlignmentModule>();
  config::LoadStartupSettings(state_.settings,
                              {[&module](config::AlignmentSection& s) { return module.ReadProjectorVectorFile(s); }});
  EXPECT_EQ(state_.settings.finalAlignment.pz, 150.0);
  EXPECT_NE(ReadFile(Path("Projector.ini")).find("ALIGN_ID=SAVED"), std::string::npos) << "written back";
  // Loading fills the settings only; this step carries them into the working alignment and the
  // session, as the checks below show.
  module.Start(StartupStep::kSettingsRead);
  EXPECT_EQ(Projection().alignment().vector.Z, 150.0);
  // Setting 2, result 0 and the name come from the stored vector.
  EXPECT_EQ(Run("ALIGN_INQUIRE").body, "2 0 SAVED\n");

  // A garbled file is no stand-in.
  std::filesystem::remove(Path("Projector.ini"));
  WriteFile("Pjvect.dat", "2026/01/02-03:04:05\n1\n2\nnan\n");
  // New settings, because the old ones still hold 150 for pz and would hide a failed read.
  config::Settings fresh;
  config::LoadStartupSettings(fresh, {[&module](config::AlignmentSection& s) { return module.ReadProjectorVectorFile(s); }});
  EXPECT_EQ(fresh.finalAlignment.pz, 0.0);
  EXPECT_FALSE(std::filesystem::exists(Path("Projector.ini")));
}

// A calibration run on the default head's eight targets: the answer, the
// installed vector, the factory calibration with its backups, and the reset
// that brings the backup's group back after the file was spoiled.
TEST_F(AlignmentCommandsTest, ACalibrationBecomesTheFactoryCalibrationAndTheResetRestoresIt) {
  // The directories are made up front so that the calibration and backup files can be written.
  platform::CreateDirectories("d:/BACKUPS");
  platform::CreateDirectories("c:/Windows");
  platform::CreateDirectories("c:/DEZOD/SysData");
  MeasuredTargets();
  Run("ALIGN_START", {"5", "FACTORY"});
  // The start has cleared the valid marks, so the measurements are put back before the fits.
  MeasuredTargets();
  ASSERT_EQ(Run("ALIGN_CALC_INITIAL", {FirstFour()}).body.substr(0, 2), "0\n");
  // Sent without a mode line, which ALIGN_CALC_FINAL refuses.
  const CommandRecord r = Run("ALIGN_CALC_CALIBRATION");
  ASSERT_EQ(r.resultCode, 0) << r.body;
  double rms = -1, ind = -1;
  int result = -1;
  // This answer has three lines, the result before RMS and largest discrepancy, unlike the two
  // lines of a successful final alignment.
  ASSERT_EQ(std::sscanf(r.body.c_str(), "%d\n%lf\n%lf\n", &result, &rms, &ind), 3) << r.body;
  EXPECT_EQ(result, 0);
  EXPECT_EQ(r.body.back(), '\n');
  EXPECT_LT(rms, 0.02);
  const projection::ProjectorVector& installed = Projection().alignment().vector;
  EXPECT_EQ(installed.id, "FACTORY");
  EXPECT_EQ(installed.setting, 5);
  AimsEveryTarget();

  // Reads the calibration group of any file into a new section, so a value from an earlier read
  // cannot pass for one from this file.
  const auto group = [this](const std::string& path) {
    config::AlignmentSection s;
    config::ReadSettingsGroup(config::SettingsGroup::kFactoryCalibration, path, s, state_.settings);
    return s;
  };
  const config::AlignmentSection written = group(paths::GetFilePath(paths::kFactoryCalibration));
  EXPECT_NEAR(written.fy, installed.fy, 1e-9);
  EXPECT_NEAR(written.epsilon, installed.epsilon, 1e-9);
  // Both backups must hold the new constants, since the reset further down relies on a backup.
  EXPECT_NEAR(group(paths::GetFilePath(paths::kFactoryCalibrationBackup)).fy, installed.fy, 1e-9);
  EXPECT_NEAR(group(paths::GetFilePath(paths::kFactoryCalibrationBackup2)).fy, installed.fy, 1e-9);

  // A spoiled factory file, then the reset: the backup's group again.
  config::AlignmentSection spoiled = written;
  // Values far from the fitted ones, so the comparison after the reset can only succeed if the
  // file was really rewritten.
  spoiled.fy = 0.5;
  spoiled.epsilon = -0.25;
  config::WriteSettingsGroup(config::SettingsGroup::kFactoryCalibration,
                             paths::GetFilePath(paths::kFactoryCalibration), spoiled, state_.settings);
  EXPECT_EQ(Run("SYSTEM_RESET_FACT_CALIB").resultCode, 0);
  const config::AlignmentSection restored = group(paths::GetFilePath(paths::kFactoryCalibration));
  EXPECT_NEAR(restored.fy, installed.fy, 1e-9);
  EXPECT_NEAR(restored.epsilon, installed.epsilon, 1e-9);
  // The distance was not among the spoiled values; this checks that the reset brings back the rest
  // of the group too.
  EXPECT_NEAR(restored.pz, installed.Z, 1e-9);
}

TEST_F(AlignmentCommandsTest, TheAnswersOfTheExtendedAlignment) {
  // Five numbers follow the first one, far fewer than the 25 that the accepted line below carries.
  CommandRecord r = Run("ALIGN_CALC_EXTENDED", {"6 1 2 3 4 5"});
  EXPECT_EQ(r.body, "5\n-1.000000\n-1.000000");
  r = Run("ALIGN_CALC_EXTENDED");
  EXPECT_EQ(r.resultCode, -1);
  EXPECT_EQ(r.body, "5\n-1.000000\n-1.000000");

  // The default head's first five targets: found at the first grid point.
  MeasuredTargets();
  // The line starts with 1, then gives x, y, z and the measured steps mx and my for each of five
  // targets, 25 further numbers.
  std::string line = "1";
  for (size_t i = 0; i < 5; ++i) {
    const alignment::TargetRecord& t = Targets().targets[i];
    char text[128];
    std::snprintf(text, sizeof text, " %.4f %.4f %.4f %.0f %.0f", t.x, t.y, t.z, t.mx, t.my);
    line += text;
  }
  r = Run("ALIGN_CALC_EXTENDED", {line});
  // The result, then the grid point that passed, which stays the start
  // orientation in memory.
  const config::InitialOrientation& o = state_.settings.orientation;
  char expected[96];
  // The expected answer is built from the orientation in the settings, so the test fixes no grid
  // point but demands that answer and memory agree.
  std::snprintf(expected, sizeof expected, "0\n%.6f %.6f %.6f", o.omega, o.phi, o.kappa);
  EXPECT_EQ(r.body, expected);
  EXPECT_TRUE(std::regex_match(r.body, std::regex(R"(0\n-?\d\.\d{6} -?\d\.\d{6} -?\d\.\d{6})"))) << r.body;
  EXPECT_TRUE(Alignment().initialFlag);
  // The setting is given directly because no ALIGN_START was run, and with 0 the final fit would
  // do nothing. The orientation just found must be good enough to start it.
  Alignment().session.setting = 1;
  EXPECT_EQ(Run("ALIGN_CALC_FINAL", {"1"}).resultCode, 0);
  AimsEveryTarget();
}

}  // namespace
}  // namespace kpx::server
