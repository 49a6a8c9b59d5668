// The calibration: the thirteen-parameter fit against a known vector, the
// runs of settings 3, 4 and 5 with their archive and factory files, and the
// refusals that must leave the factory calibration as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>

#include "alignment_rig.h"
#include "kpx/alignment/calibration.h"
#include "kpx/config/linearity_files.h"
#include "kpx/platform/fs.h"

namespace kpx::alignment {
namespace {

namespace fs = std::filesystem;
using projection::ProjectorVector;
using projection::Vec3;
using testing::AlignmentRig;
using testing::SyntheticTruth;

// A board of n targets in front of the synthetic head, every other one on a
// stand 25 in nearer the head, so that the depths tell the beam's offsets
// from the pose.
std::vector<Vec3> Board(int n) {
  std::vector<Vec3> points = testing::GridPoints(n, -8.0, -6.0, 60.0, 44.0);
  for (size_t i = 0; i < points.size(); i += 2) points[i].z += 25.0;
  return points;
}

// A calibration whose constants stand clearly apart from zero.
ProjectorVector CalibrationTruth() {
  ProjectorVector v = SyntheticTruth();
  v.alpha = 0.0021, v.beta = -0.0017, v.epsilon = 0.0032, v.gamma = -0.0024, v.rho = 0.0011;
  v.fy = 0.031, v.fz = -0.022;
  return v;
}

// The working list a perfect measurement gives: exact mirror angles.
std::vector<WorkingTarget> ExactWorking(const ProjectorVector& truth, std::span<const Vec3> points) {
  // The angles come from the projection model itself, so a fit to them has no measuring error to
  // absorb. They take the places where TakeTarget puts galvo steps, and the two integer fields
  // stay 0.
  const projection::MirrorGeometry g = projection::SetupMirrorGeometry(config::SystemType::KPX1, 1);
  const projection::RotationMatrix m = projection::CalcRotationMatrix(truth);
  std::vector<WorkingTarget> working;
  for (const Vec3& p : points) {
    const projection::AimResult aim = projection::CalcAimAngles(m, truth, p, g);
    working.push_back({p.x, p.y, p.z, aim.x, aim.y, 0, 0});
  }
  return working;
}

// Labels for failure messages, in the index order of projection::ModelParameter; a different order
// would blame the wrong parameter.
const char* kParameterNames[13] = {"X",     "Y",    "Z",       "omega", "phi", "kappa", "alpha",
                                   "beta",  "epsilon", "gamma", "rho",   "fy",  "fz"};

// Each test starts from a full calibration run that should succeed, and then changes the setting,
// the units or the targets it is about.
class CalibrationTest : public AlignmentRig {
 protected:
  // The base class goes first: it sets up the data root that the directories and files below are
  // placed in. It also writes a factory calibration from SyntheticTruth, while the targets loaded
  // here follow CalibrationTruth, so a successful run has to replace the stored constants.
  void SetUp() override {
    AlignmentRig::SetUp();
    for (const char* dir : {"c:/DEZOD/SysData", "c:/DEZOD/DATA", "d:/BACKUPS", "c:/Galvodrivers"})
      platform::CreateDirectories(dir);
    platform::CreateDirectories("c:/Windows");  // the second backup
    // The linearity snapshot copies the table files: identity tables.
    std::string table;
    // 301 lines from -15.0 to 15.0 in steps of 0.1, with the same value in both columns. The first
    // one reappears in the .lin check of the full run.
    for (int i = 0; i <= 300; ++i) {
      char line[64];
      std::snprintf(line, sizeof line, "%.1f,%.1f\n", -15.0 + 0.1 * i, -15.0 + 0.1 * i);
      table += line;
    }
    std::ofstream(platform::NativePath("c:/Galvodrivers/galvox.dat")) << table;
    std::ofstream(platform::NativePath("c:/Galvodrivers/galvoy.dat")) << table;
    Load(Board(40), 0, CalibrationTruth());
    // Load assigns a whole new target set, so the limits have to be set after it.
    set_.RmsErrMax = 0.01;
    set_.IndErrMax = 0.02;
    state_.session.setting = kFullCalibrationRun;
    state_.session.name = "CAL";
  }

  std::string Native(const std::string& path) const { return platform::NativePath(path); }
  // The copy in the Windows directory.
  static std::string SecondBackup() { return paths::GetFilePath(paths::kFactoryCalibrationBackup2); }

  // The files of SysData whose names match pattern.
  std::vector<std::string> SysData(const std::string& pattern) const {
    // The pattern has to match the whole name, not a part of it. Directory order is unspecified,
    // so the tests rely on the number of names or on a single one, not on their sequence.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Native("c:/DEZOD/SysData"))) {
      const std::string name = e.path().filename().string();
      if (std::regex_match(name, std::regex(pattern))) names.push_back(name);
    }
    return names;
  }

  // Reads the file into a section of its own and returns it as a vector, so that a stored
  // calibration can be compared with a fitted one parameter by parameter.
  static ProjectorVector FactoryIn(const std::string& path, config::Settings& settings) {
    config::AlignmentSection s;
    config::ReadSettingsGroup(config::SettingsGroup::kFactoryCalibration, path, s, settings);
    return VectorFromSection(s);
  }
};

// A context of its own for the fit, which reads nothing but the settings'
// units.
struct FitOnly {
  config::Settings settings;
  config::LinearityTables tables = testing::IdentityTables();
  TargetSet set;
  AlignmentState state;
  Fitter fitter;
  projection::CoordinateMatrix coordinates;
  // Built from the members above, so it has to stay declared after them: members are initialized
  // in the order of their declaration.
  AlignmentContext c{settings, tables, set, state, fitter, coordinates};
};

TEST(ThirteenParameterFitTest, RecoversEveryParameterFromExactAngles) {
  FitOnly fitOnly;
  AlignmentContext& c = fitOnly.c;

  const ProjectorVector truth = CalibrationTruth();
  const std::vector<Vec3> board = Board(40);
  const FitOutcome fit = ThirteenParameterFit(c, ExactWorking(truth, board));
  ASSERT_TRUE(fit.converged);
  // Convergence has to come before the iteration limit, not with the last permitted step.
  EXPECT_LT(fit.iterations, kMaxFitIterations);
  // Lengths to a thousandth of an inch, angles and ratios to a microradian.
  const double tolerance[13] = {1e-3, 1e-3, 1e-3, 1e-6, 1e-6, 1e-6, 1e-6, 1e-6, 1e-6, 1e-6, 1e-6, 1e-3, 1e-3};
  // The index runs through the vector, the names and the tolerances together. Entries 0 to 2 and
  // 11 to 12 are the lengths, which get the wider tolerance.
  for (int i = 0; i < projection::kModelParameterCount; ++i) {
    SCOPED_TRACE(kParameterNames[i]);
    EXPECT_NEAR(projection::ModelParameter(fit.vector, i), projection::ModelParameter(truth, i),
                tolerance[i]);
  }
}

// Each target gives two mirror angles, so seven give 14 equations for the 13 unknowns and six give
// only 12.
TEST(ThirteenParameterFitTest, SevenTargetsSolveAndSixAreTooFew) {
  FitOnly fitOnly;
  AlignmentContext& c = fitOnly.c;
  const ProjectorVector truth = CalibrationTruth();
  // The points are spread over the board at depths of 0, 12 and 25, as a flat set would not
  // separate the beam's offsets from the pose.
  const std::vector<Vec3> seven = {{-8, -6, 25}, {52, -6, 0}, {52, 38, 25}, {-8, 38, 0},
                                   {22, 16, 25}, {10, 30, 0}, {40, 2, 12}};
  struct Case {
    size_t targets;
    bool solved;
    FitRefusal refusal;
  };
  for (const Case& k : {Case{7, true, FitRefusal::kNone}, Case{6, false, FitRefusal::kTooFewTargets}}) {
    SCOPED_TRACE(k.targets);
    const std::vector<WorkingTarget> all = ExactWorking(truth, seven);
    // Both cases use the same exact list and differ only in how many of its leading entries the
    // fit sees.
    const FitOutcome fit = ThirteenParameterFit(c, std::span(all).first(k.targets));
    EXPECT_EQ(fit.converged, k.solved);
    EXPECT_EQ(fit.refusal, k.refusal);
    if (k.solved) {
      // One parameter stands for the solution here; the test before this one checks all thirteen.
      EXPECT_NEAR(fit.vector.fy, truth.fy, 1e-3);
    }
  }
}

TEST_F(CalibrationTest, AFullRunWritesTheArchiveAndTheFactoryCalibration) {
  const CalibrationOutcome out = CalcCalibration(context_);
  ASSERT_FALSE(out.refused);
  ASSERT_EQ(out.result, 0) << out.rms << " " << out.ind;
  EXPECT_TRUE(out.installed);
  EXPECT_LT(out.rms, 0.01);

  // SysData/Calib-<yyyymmdd-hhmmss> with .tgt, .lin and .pjv.
  const std::vector<std::string> tgt = SysData(R"(Calib-\d{8}-\d{6}\.tgt)");
  // Asserted, not merely expected, because the next line reads tgt[0].
  ASSERT_EQ(tgt.size(), 1u);
  // Drops the four characters of ".tgt". The stem then ties the other archive files to the same
  // time stamp.
  const std::string stem = tgt[0].substr(0, tgt[0].size() - 4);
  EXPECT_EQ(out.archive, "c:/DEZOD/SysData/" + stem);
  EXPECT_EQ(SysData(stem + R"(\.lin)").size(), 1u);
  const std::string lin = ReadFile(Native(out.archive + ".lin"));
  // rfind with position 0 finds the text only at the very start of the file. The row gives the
  // galvo angle and what each axis' table makes of it, equal for identity tables.
  EXPECT_EQ(lin.rfind("Galvo  X Actual  Y Actual\n-15.000000 -15.000000 -15.000000\n", 0), 0u) << lin.substr(0, 80);
  const std::string pjv = ReadFile(Native(out.archive + ".pjv"));
  EXPECT_EQ(pjv.rfind("Projector Vector\n"
                      "DTS x y z omega phi kappa alpha beta epsilon gamma rho fy fz result rms ind ID setting "
                      "status\n",
                      0),
            0u);
  // fy, fz and result stand next to each other in the column order, so this piece checks their
  // format, their sequence and the result 0 in one search.
  char fyLine[64];
  std::snprintf(fyLine, sizeof fyLine, "\n%.12f\n%.12f\n0\n", out.vector.fy, out.vector.fz);
  EXPECT_NE(pjv.find(fyLine), std::string::npos) << pjv;
  // The last three fields: ID, setting 5 for the full run, and status.
  EXPECT_NE(pjv.find("\nCAL\n5\n0\n"), std::string::npos) << pjv;
  EXPECT_TRUE(fs::exists(Native("c:/DEZOD/DATA/targets-cal.dat")));
  EXPECT_FALSE(fs::exists(Native("c:/DEZOD/DATA/targets-near.dat")));

  // The factory calibration and both backups hold the new vector.
  for (const std::string& path : {std::string("c:/DEZOD/Data/FactoryCalibration.dat"),
                                  std::string("d:/BACKUPS/FactoryCalibration.dat"), SecondBackup()}) {
    SCOPED_TRACE(path);
    // Read back from each file in turn, so a backup that was created but holds another vector
    // fails too.
    const ProjectorVector f = FactoryIn(path, settings_);
    for (int i = 0; i < projection::kModelParameterCount; ++i)
      EXPECT_NEAR(projection::ModelParameter(f, i), projection::ModelParameter(out.vector, i), 1e-9)
          << kParameterNames[i];
  }
  // The fitted constants are the head's.
  EXPECT_NEAR(out.vector.epsilon, CalibrationTruth().epsilon, 2e-4);
  // The tolerance is wider than the microradian of the exact-angle test, because this run starts
  // from the values in the target set and not from exact mirror angles.
  EXPECT_NEAR(out.vector.rho, CalibrationTruth().rho, 2e-4);
  // The working alignment too, and the traces.
  EXPECT_NE(ReadFile(Data("Pjvect.dat")).find("\nCAL\n"), std::string::npos);
  EXPECT_NE(ReadFile(Debug("Tpirv.dat")).find("Will Loop For 1 angles.\n"), std::string::npos);
  // HasNan looks for "inf" as well as "nan" in the text.
  EXPECT_FALSE(HasNan(ReadFile(Data("Targets.dat"))));
  EXPECT_EQ(state_.session.mode, 1);
}

// Both settings share the NearLin stem, the far run included; only the targets file in DATA tells
// them apart. Neither writes a .lin or a .pjv.
TEST_F(CalibrationTest, NearAndFarRunsArchiveUnderNearLinWithTheirTargetFiles) {
  struct Case {
    int setting;
    const char* targetFile;
  };
  for (const Case& k : {Case{kNearFieldRun, "targets-near.dat"}, Case{kFarFieldRun, "targets-far.dat"}}) {
    SCOPED_TRACE(k.setting);
    state_.session.setting = k.setting;
    const CalibrationOutcome out = CalcCalibration(context_);
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.archive.rfind("c:/DEZOD/SysData/NearLin-", 0), 0u) << out.archive;
    EXPECT_TRUE(std::regex_match(out.archive, std::regex(R"(c:/DEZOD/SysData/NearLin-\d{8}-\d{6})")));
    // Looked up by the archive name this run returned, since the files of the first run are still
    // in the directory during the second.
    EXPECT_TRUE(fs::exists(Native(out.archive + ".tgt")));
    EXPECT_FALSE(fs::exists(Native(out.archive + ".lin")));
    EXPECT_FALSE(fs::exists(Native(out.archive + ".pjv")));
    EXPECT_TRUE(fs::exists(Native(std::string("c:/DEZOD/DATA/") + k.targetFile)));
  }
  // After both runs, nothing may carry the stem of a full calibration.
  EXPECT_TRUE(SysData(R"(Calib-.*)").empty());
}

TEST_F(CalibrationTest, FailedAndRefusedRunsLeaveTheFactoryCalibrationAlone) {
  // Kept as the rig wrote it, and compared byte for byte after each case. The assertion below
  // makes sure that a missing file does not pass as an unchanged one.
  const std::string factory = ReadFile(Native("c:/DEZOD/Data/FactoryCalibration.dat"));
  ASSERT_FALSE(factory.empty());
  // prepare spoils a target set that would otherwise succeed, result is the code expected for it,
  // and archive tells whether a .pjv is still written.
  struct Case {
    const char* what;
    void (*prepare)(TargetSet&);
    int result;
    bool archive;
  };
  // The first three cases are a limit of 1e-9 for the RMS, the same for a single target, and too
  // few targets; the last removes all depth. Only the refused run leaves no archive: the others
  // record their failed result without installing it.
  const Case cases[] = {
      {"RMS above RmsErrMax", [](TargetSet& s) { s.RmsErrMax = 1e-9; }, 2, true},
      {"one target beyond IndErrMax", [](TargetSet& s) { s.IndErrMax = 1e-9; }, 3, true},
      {"six valid targets", [](TargetSet& s) { for (int i = 6; i < s.count; ++i) s.targets[static_cast<size_t>(i)].valid = 0; }, kFinalRefused, false},
      {"every target in one plane",
       [](TargetSet& s) { for (int i = 0; i < s.count; ++i) s.targets[static_cast<size_t>(i)].z = 0.0; }, 1, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Load(Board(40), 0, CalibrationTruth());
    set_.RmsErrMax = 0.01;
    set_.IndErrMax = 0.02;
    // Runs after the limits are set, because two of the cases overwrite one of them.
    k.prepare(set_);
    // Empties the archive directory, so that the count of .pjv files below belongs to this case
    // alone.
    for (const auto& e : fs::directory_iterator(Native("c:/DEZOD/SysData"))) fs::remove(e.path());
    const ProjectorVector before = state_.current;
    const CalibrationOutcome out = CalcCalibration(context_);
    EXPECT_EQ(out.result, k.result);
    EXPECT_EQ(out.refused, k.result == kFinalRefused);
    EXPECT_FALSE(out.installed);
    // X stands in for the whole working vector, which a failed run must not replace.
    EXPECT_EQ(state_.current.X, before.X);
    EXPECT_EQ(ReadFile(Native("c:/DEZOD/Data/FactoryCalibration.dat")), factory);
    // The fixture creates the backup directories but no files in them, so a file here could only
    // come from a run that installed its result.
    EXPECT_FALSE(fs::exists(Native("d:/BACKUPS/FactoryCalibration.dat")));
    EXPECT_FALSE(fs::exists(Native(SecondBackup())));
    EXPECT_EQ(SysData(R"(Calib-\d{8}-\d{6}\.pjv)").size(), k.archive ? 1u : 0u);
    for (const std::string& name : SysData(".*"))
      EXPECT_FALSE(HasNan(ReadFile(Native("c:/DEZOD/SysData/" + name)))) << name;
  }
  // Checked after the loop because the log holds the messages of all the cases: the 6 valid
  // targets belong to the third and the flat board of 40 to the fourth.
  EXPECT_NE(MainLog().find("ALIGN_CALC_CALIBRATION: 6 valid targets; a calibration needs between 7 and 599\n"),
            std::string::npos);
  EXPECT_NE(MainLog().find("ALIGN_CALC_CALIBRATION: the 40 targets lie in one plane"), std::string::npos);
}

// Metric units alone do not stop the run. The result is left unchecked, so the test says nothing
// about how good such a fit is.
TEST_F(CalibrationTest, MetricUnitsAreLoggedAndTheRunGoesOn) {
  settings_.uom = 0;
  const CalibrationOutcome out = CalcCalibration(context_);
  EXPECT_FALSE(out.refused);
  EXPECT_NE(MainLog().find("ERROR: CALIBRATION: Metric Units Set\n"), std::string::npos);
}

TEST_F(CalibrationTest, TheVectorFileWithoutANameIsSpjvectAndAppendsAfterAnEmptyLine) {
  ProjectorVector v = CalibrationTruth();
  v.dts = "2026/12/16-10:00:00";
  v.id = "CAL";
  v.setting = 5;
  // The last argument 1 starts the file anew, and 0 adds a block to it. The different settings, 5
  // and 3, set the two blocks apart.
  ASSERT_TRUE(WriteCalibrationVectorFile(v, "", 1));
  v.setting = 3;
  ASSERT_TRUE(WriteCalibrationVectorFile(v, "", 0));
  const std::string text = ReadFile(Debug("spjvect.dat"));
  // The pose 22, 13, 120 comes from SyntheticTruth, as CalibrationTruth changes only the seven
  // constants.
  const std::string block =
      "Projector Vector\n"
      "DTS x y z omega phi kappa alpha beta epsilon gamma rho fy fz result rms ind ID setting status\n"
      "2026/12/16-10:00:00\n22.000000000000\n13.000000000000\n120.000000000000\n";
  EXPECT_EQ(text.rfind(block, 0), 0u) << text;
  // The end of the first block with setting 5, the empty line, and the start of the second block,
  // found as one piece.
  EXPECT_NE(text.find("\nCAL\n5\n0\n\n" + block), std::string::npos) << text;
  EXPECT_NE(text.find("0.031000000000\n-0.022000000000\n0\n"), std::string::npos) << text;
  // A vector with a NaN is refused. Mode 1 would start the file anew, so the unchanged text below
  // shows that the refusal comes before the old contents are touched.
  v.fy = std::nan("");
  EXPECT_FALSE(WriteCalibrationVectorFile(v, "", 1));
  EXPECT_EQ(ReadFile(Debug("spjvect.dat")), text);
}

// Month 2 and minute 2 show the zero padding in the stamp. Settings 3 and 4 give the same stem,
// and setting 2, which is no calibration run, gives an empty name.
TEST(ArchiveNameTest, StampAndStemBySetting) {
  platform::LocalTime t;
  t.year = 2009, t.month = 2, t.day = 18, t.hour = 11, t.minute = 2, t.second = 45;
  EXPECT_EQ(ArchiveStamp(t), "20090218-110245");
  EXPECT_EQ(ArchiveBaseName(5, t), "c:/DEZOD/SysData/Calib-20090218-110245");
  EXPECT_EQ(ArchiveBaseName(4, t), "c:/DEZOD/SysData/NearLin-20090218-110245");
  EXPECT_EQ(ArchiveBaseName(3, t), "c:/DEZOD/SysData/NearLin-20090218-110245");
  EXPECT_EQ(ArchiveBaseName(2, t), "");
}

}  // namespace
}  // namespace kpx::alignment
