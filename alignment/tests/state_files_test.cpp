// The small pieces around the fits: the 24 candidate rotations, the
// acceptance test's limits, Pjvect.dat written and read back (and refused
// when garbled), and the system orientation read and imposed.
#include <gtest/gtest.h>

#include <cmath>

#include "kpx/alignment/acceptance.h"
#include "kpx/alignment/candidate_rotations.h"
#include "kpx/alignment/projector_vector_file.h"
#include "kpx/alignment/system_orientation.h"
#include "kpx/testsupport/temp_root.h"
#include "synthetic_targets.h"

namespace kpx::alignment {
namespace {

using projection::ProjectorVector;

// Checks the pieces that the fits rely on, each without running a fit: the table of candidate
// rotations, the limits of AcceptanceTest, the Pjvect.dat file and the conversion between a pose
// with its mounting and a system orientation. The file and orientation tests go there and back, so
// that writer and reader, or GetSystemOrientation and SolveSystemOrientation, are held to each
// other. Bad input must be refused as a whole: a failed write keeps the previous file and a failed
// read keeps the caller's values.
TEST(CandidateRotationsTest, AreTheTwentyFourDistinctProperRotations) {
  for (int k = 0; k < kCandidateCount; ++k) {
    const projection::CoordinateMatrix t = CandidateMatrix(k);
    EXPECT_EQ(t.index, k);
    EXPECT_EQ(CandidateIndexOf(t), k) << "distinct from the ones before";
    const auto& m = t.t;
    // Expansion along the first row, exact in integers. A proper rotation gives +1; a mirrored
    // frame gives -1.
    const int det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                    m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                    m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    EXPECT_EQ(det, 1) << k;
    // Three different values reveal a swapped axis as well as a lost sign. The matrices only
    // permute and negate, so the doubles come back exactly and can be compared with EXPECT_EQ.
    const projection::Vec3 p = t.TurnBack(t.Turn({1, 2, 3}));
    EXPECT_EQ(p.x, 1);
    EXPECT_EQ(p.y, 2);
    EXPECT_EQ(p.z, 3);
  }
  projection::CoordinateMatrix mirror;
  mirror.t[2][2] = -1;
  // A matrix outside the table gives -1, not the index of its nearest candidate.
  EXPECT_EQ(CandidateIndexOf(mirror), -1);
}

TEST(AcceptanceTestTest, LimitsOfAnAcceptedVector) {
  ProjectorVector ok;
  // The starting vector passes, so each case below that is refused fails because of the one value
  // it changes.
  ok.Z = 100, ok.iterations = 4;
  struct Case {
    const char* what;
    void (*change)(ProjectorVector&);
    double highestZ;
    bool strict;
    bool accepted;
  };
  // The limits apply to Z less highestZ. With Z 100, a highest target at 60 leaves exactly 40,
  // which is accepted, and 60.001 leaves 39.999, which is not. At the far end 1205 - 5 gives 1200,
  // the last distance accepted. The NaN case matters because comparisons with NaN are false, so a
  // test that only looks for values beyond a limit would let it through.
  const Case cases[] = {
      {"plain", [](ProjectorVector&) {}, 0, true, true},
      {"standoff reached exactly", [](ProjectorVector&) {}, 60, true, true},
      {"below the standoff", [](ProjectorVector&) {}, 60.001, true, false},
      {"reach exactly", [](ProjectorVector& v) { v.Z = 1205; }, 5, true, true},
      {"beyond the reach", [](ProjectorVector& v) { v.Z = 1205.01; }, 5, true, false},
      {"result not 0", [](ProjectorVector& v) { v.result = -1; }, 0, false, false},
      {"kappa 1.1 strict", [](ProjectorVector& v) { v.kappa = 1.1; }, 0, true, false},
      {"kappa 1.1", [](ProjectorVector& v) { v.kappa = 1.1; }, 0, false, true},
      {"omega -1.21", [](ProjectorVector& v) { v.omega = -1.21; }, 0, false, false},
      {"alpha 0.15", [](ProjectorVector& v) { v.alpha = 0.15; }, 0, true, true},
      {"beta 0.151", [](ProjectorVector& v) { v.beta = 0.151; }, 0, true, false},
      {"14 iterations", [](ProjectorVector& v) { v.iterations = 14; }, 0, true, true},
      {"15 iterations", [](ProjectorVector& v) { v.iterations = 15; }, 0, true, false},
      {"phi NaN", [](ProjectorVector& v) { v.phi = std::nan(""); }, 0, false, false},
  };
  for (const Case& c : cases) {
    ProjectorVector v = ok;
    c.change(v);
    EXPECT_EQ(AcceptanceTest(v, c.highestZ, c.strict, config::SystemType::KPX1, 1), c.accepted) << c.what;
  }
  EXPECT_EQ(MinimumStandoff(config::SystemType::KPX2, 1), 20.0);
  EXPECT_EQ(MinimumStandoff(config::SystemType::KPX5, 1), 30.0);
  // With 0 as the last argument lengths are in millimetres: 1016 is 40 in times 25.4.
  EXPECT_EQ(MinimumStandoff(config::SystemType::KPX10, 0), 1016.0);
  // A system type outside the known ones gets a standoff of 0, so no minimum distance is asked of
  // it.
  EXPECT_EQ(MinimumStandoff(static_cast<config::SystemType>(7), 1), 0.0);
  ProjectorVector far = ok;
  // The distance is 30480 mm, which is 1200 in times 25.4, the reach exactly. Judged by the inch
  // limit it would be far too large.
  far.Z = 30480 + 1016;
  EXPECT_TRUE(AcceptanceTest(far, 1016, true, config::SystemType::KPX1, 0)) << "millimetres";
}

class ProjectorVectorFileTest : public testsupport::TempRoot {};

TEST_F(ProjectorVectorFileTest, WrittenOneValueALineAndReadBack) {
  ProjectorVector v = testing::SyntheticTruth();
  v.result = 0, v.rms = 0.0012, v.ind = 0.0031, v.setting = 2, v.status = 0;
  v.id = "WING 7";
  ASSERT_TRUE(WriteProjectorVectorFile(v));
  const std::string text = ReadFile(Path("Pjvect.dat"));
  // The first line is the time of writing and differs on each run, so it is cut off before the
  // exact comparison.
  const std::string values = text.substr(text.find('\n') + 1);
  EXPECT_EQ(values,
            "22.000000000000\n13.000000000000\n120.000000000000\n0.040000000000\n-0.030000000000\n"
            "0.350000000000\n0.000800000000\n-0.001200000000\n0.001500000000\n-0.001000000000\n"
            "0.000400000000\n0.012000000000\n-0.009000000000\n0\n0.001200000000\n0.003100000000\n"
            "WING 7\n2\n0\n");
  EXPECT_EQ(text.find('/'), 4u) << text.substr(0, 20);

  config::AlignmentSection s;
  // A value set beforehand shows that reading fills in the fields the file holds and leaves the
  // others alone.
  s.alignVars = "8";
  ASSERT_EQ(ReadProjectorVectorFile(s), 0);
  EXPECT_EQ(s.pz, 120.0);
  EXPECT_EQ(s.fz, -0.009);
  EXPECT_EQ(s.rms, 0.0012);
  EXPECT_EQ(s.alignId, "WING 7");
  EXPECT_EQ(s.setting, 2);
  EXPECT_EQ(s.alignVars, "8") << "not in the file";
  EXPECT_EQ(s.dateTime, text.substr(0, text.find('\n')));

  v.id.clear();
  ASSERT_TRUE(WriteProjectorVectorFile(v));
  ASSERT_EQ(ReadProjectorVectorFile(s), 0);
  // An empty id is written as the word NULL, which keeps its line filled, and it reads back as
  // that word, not as an empty string.
  EXPECT_EQ(s.alignId, "NULL");

  v.omega = std::nan("");
  EXPECT_FALSE(WriteProjectorVectorFile(v));
  EXPECT_EQ(ReadFile(Path("Pjvect.dat")).find("nan"), std::string::npos) << "the last good file stays";
}

TEST_F(ProjectorVectorFileTest, GarbledFilesReadAsFailure) {
  config::AlignmentSection s;
  // A marker unlike any value in the texts below: if it survives, the failed read did not store a
  // Z.
  s.pz = 77;
  EXPECT_EQ(ReadProjectorVectorFile(s), -1) << "missing";
  const std::string good =
      "2026/01/02-03:04:05\n1\n2\n3\n0.1\n0.2\n0.3\n0\n0\n0\n0\n0\n0\n0\n0\n0.001\n0.002\nID\n1\n0\n";
  for (const std::string& text : {std::string(""), good.substr(0, good.size() - 2),
                                  std::string("2026/01/02-03:04:05\n1\n2\nnan\n") + good.substr(26),
                                  std::string("2026/01/02-03:04:05\n1\n2\n3x\n") + good.substr(26),
                                  good.substr(0, good.rfind("1\n0\n")) + "one\n0\n",
                                  // A name that "%s" could not write back.
                                  good.substr(0, good.find("ID")) + std::string("I\0D", 3) +
                                      good.substr(good.find("ID") + 2)}) {
    WriteFile("Pjvect.dat", text);
    EXPECT_EQ(ReadProjectorVectorFile(s), -1) << text;
    // In several of these texts Z itself is readable and the fault comes later, so the values must
    // not reach the section until the whole file has been accepted.
    EXPECT_EQ(s.pz, 77.0);
  }
  WriteFile("Pjvect.dat", good);
  EXPECT_EQ(ReadProjectorVectorFile(s), 0);
  EXPECT_EQ(s.pz, 3.0);
  EXPECT_EQ(s.alignId, "ID");
}

TEST(SystemOrientationTest, ReadAndImposedAgainGivesThePoseAndTheMounting) {
  for (int k : {0, 1, 8, 15, 19}) {
    SCOPED_TRACE(k);
    const ProjectorVector v = testing::SyntheticTruth();
    const SystemOrientation o =
        GetSystemOrientation(v, projection::CalcRotationMatrix(v), CandidateMatrix(k));
    // The product of pose and mounting must itself pass the check that SolveSystemOrientation's
    // input has to meet.
    EXPECT_TRUE(IsRotation(o.orientation));
    // Through text with nine decimals, as the commands carry it.
    Orientation g;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) g.m[r][c] = std::round(o.orientation.m[r][c] * 1e9) / 1e9;
    const std::optional<OrientationSolution> s = SolveSystemOrientation(o.position, g);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->candidate, k);
    // Rounding to nine decimals shifts an element by up to 5e-10, hence 1e-8 for the angles. The
    // position was not rounded and is held to 1e-12.
    EXPECT_NEAR(s->omega, v.omega, 1e-8);
    EXPECT_NEAR(s->phi, v.phi, 1e-8);
    EXPECT_NEAR(s->kappa, v.kappa, 1e-8);
    EXPECT_NEAR(s->position.x, v.X, 1e-12);
    EXPECT_NEAR(s->position.z, v.Z, 1e-12);
  }
}

// Each matrix breaks a different condition. The scaled one has axes of length 2, and the mirror
// has perpendicular unit axes but determinant -1. The skewed one still has determinant 1, yet its
// first two rows have a dot product of 0.01, so a determinant check alone would pass it.
TEST(SystemOrientationTest, MatricesThatAreNotRotationsAreRefused) {
  Orientation scaled;
  scaled.m[0][0] = scaled.m[1][1] = scaled.m[2][2] = 2;
  Orientation mirror;
  mirror.m[2][2] = -1;
  Orientation skew;
  skew.m[0][1] = 0.01;
  Orientation notANumber;
  notANumber.m[1][1] = std::nan("");
  for (const Orientation& g : {scaled, mirror, skew, notANumber})
    EXPECT_FALSE(SolveSystemOrientation({0, 0, 100}, g));
  EXPECT_FALSE(SolveSystemOrientation({0, std::nan(""), 100}, Orientation{}));
  // The unchanged default orientation with a finite position is accepted, which shows that the
  // refusals above come from the altered entries.
  EXPECT_TRUE(SolveSystemOrientation({0, 0, 100}, Orientation{}));

}

// The 24 mountings leave no rotation more than about 1.1 rad from one of
// them, so every rotation finds a candidate; the angles found rebuild it.
TEST(SystemOrientationTest, EveryRotationFindsAMounting) {
  // Steps of 0.5 are exact in binary, so the loops reach both ends: 13 by 7 by 13 gives 1183
  // rotations.
  for (double omega = -3.0; omega <= 3.0; omega += 0.5)
    for (double phi = -1.5; phi <= 1.5; phi += 0.5)
      for (double kappa = -3.0; kappa <= 3.0; kappa += 0.5) {
        ProjectorVector v;
        v.omega = omega, v.phi = phi, v.kappa = kappa;
        // With the mounting fixed at candidate 0, the variety of orientations comes from the
        // angles alone.
        const SystemOrientation o =
            GetSystemOrientation(v, projection::CalcRotationMatrix(v), CandidateMatrix(0));
        const std::optional<OrientationSolution> s = SolveSystemOrientation(o.position, o.orientation);
        ASSERT_TRUE(s) << omega << " " << phi << " " << kappa;
        ProjectorVector found;
        found.omega = s->omega, found.phi = s->phi, found.kappa = s->kappa;
        // The matrices are compared, not the angles, because the solution may name another
        // candidate with other angles for the same orientation. No rounding lies between, so 1e-12
        // is enough.
        const SystemOrientation back =
            GetSystemOrientation(found, projection::CalcRotationMatrix(found), CandidateMatrix(s->candidate));
        for (int r = 0; r < 3; ++r)
          for (int c = 0; c < 3; ++c) EXPECT_NEAR(back.orientation.m[r][c], o.orientation.m[r][c], 1e-12);
      }
}

}  // namespace
}  // namespace kpx::alignment
