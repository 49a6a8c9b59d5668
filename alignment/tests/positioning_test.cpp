// The arithmetic of the positioning: the clip box of the secondary-target
// check read from its file text, the offsets at the targets' range, and the
// triangulation of a tool point from two heads (its request line, its passes,
// its refusal of rays that do not cross).
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "kpx/alignment/positioning.h"
#include "kpx/testsupport/temp_root.h"
#include "synthetic_targets.h"

namespace kpx::alignment {
namespace {

using projection::ProjectorVector;
using projection::Vec3;

TEST(ClipBoxTest, TheFileTextSetsTheBoundsItGivesAndLeavesTheRestOpen) {
  constexpr double kOpen = 100000000.0;
  struct Case {
    const char* text;
    ClipBox box;
  };
  const Case cases[] = {
      {"", {}},
      {"0\n0 10 I I -5 5\n", {}},
      {"2 1\n0 10 I I -5 5\n", {}},
      {"1\n0 10 I I -5 5\n", {0, 10, -kOpen, kOpen, -5, 5}},
      {"1 clip on\r\n-1.5 20.25 3 4 Inf 9 77\r\n", {-1.5, 20.25, 3, 4, -kOpen, 9}},
      {"1\n0 10\n", {0, 10, -kOpen, kOpen, -kOpen, kOpen}},
      {"1\n", {}},
      {"1\nx 10 I I -5 5\n", {-kOpen, 10, -kOpen, kOpen, -5, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ClipBox b = ParseClipBox(c.text);
    EXPECT_EQ(b.xmin, c.box.xmin);
    EXPECT_EQ(b.xmax, c.box.xmax);
    EXPECT_EQ(b.ymin, c.box.ymin);
    EXPECT_EQ(b.ymax, c.box.ymax);
    EXPECT_EQ(b.zmin, c.box.zmin);
    EXPECT_EQ(b.zmax, c.box.zmax);
  }
  // Minima held, maxima excluded.
  const ClipBox box = ParseClipBox("1\n0 10 I I -5 5\n");
  EXPECT_TRUE(box.Contains({0, -1e6, -5}));
  EXPECT_FALSE(box.Contains({10, 0, 0}));
  EXPECT_FALSE(box.Contains({5, 0, 5}));
  EXPECT_FALSE(box.Contains({-0.001, 0, 0}));
}

class ClipFileTest : public testsupport::TempRoot {};

TEST_F(ClipFileTest, WithoutClipDataTheBoxIsOpen) {
  EXPECT_TRUE(ReadClipBox().Contains({-99999999, 99999999, 0}));
  WriteFile("ClipData.dat", "1\n0 10 I I -5 5\n");
  EXPECT_FALSE(ReadClipBox().Contains({50, 0, 0}));
}

TEST(OffsetAtRangeTest, IsTheAngleBetweenTheTwoPositionsTimesTheRange) {
  config::LinearityTables tables;
  config::FillIdentityTable(tables.x);
  config::FillIdentityTable(tables.y);
  // 100 steps is 100 * 30 / 65535 deg mechanical, twice that optical; X counts the other way.
  const double angle = 2 * 100 * config::kDegreesPerStep * std::numbers::pi / 180;
  const SecondaryOffset o = OffsetAtRange(tables, {30000, 30000}, {30100, 30000}, 150.0);
  EXPECT_NEAR(o.x, angle * 150.0, 1e-9);
  EXPECT_NEAR(o.y, 0.0, 1e-12);
  EXPECT_NEAR(o.length, angle * 150.0, 1e-9);
  const SecondaryOffset d = OffsetAtRange(tables, {30000, 30000}, {30000 + 30, 30000 + 40}, 10.0);
  EXPECT_NEAR(d.length, std::hypot(d.x, d.y), 1e-12);
  EXPECT_LT(d.y, 0.0) << "found above the prediction";
}

// ---- Triangulation ------------------------------------------------------------------

class TriangulateTest : public ::testing::Test {
 protected:
  TriangulateTest() {
    for (config::LinearityTable* t : {&tables_.x, &tables_.y, &tables_.teachX, &tables_.teachY})
      config::FillIdentityTable(*t);
    a_ = testing::SyntheticTruth();
    b_ = a_;
    b_.X += 60, b_.Z += 5, b_.kappa = -0.3;
  }

  TriangulationRay RayAt(const ProjectorVector& v, Vec3 p) {
    const config::GalvoSteps s = AimSteps(projection::CalcRotationMatrix(v), v, geometry_, tables_, p);
    return {v, s.x, s.y, 0};
  }

  config::LinearityTables tables_;
  projection::MirrorGeometry geometry_;
  solver::LeastSquaresSolver solver_{4, 3};
  ProjectorVector a_, b_;
};

TEST_F(TriangulateTest, TwoCrossingRaysGiveTheirPointAfterSevenPasses) {
  const Vec3 p{50, 20, 1.5};
  const TriangulationResult r = Triangulate({RayAt(a_, p), RayAt(b_, p)}, geometry_, tables_, solver_);
  EXPECT_TRUE(r.found);
  // The residuals are affine in the point, so the first pass lands on it and
  // every later one moves it by nothing; the tolerance is judged from the
  // 7th pass only, which therefore still runs.
  EXPECT_EQ(r.passes, 7);
  EXPECT_NEAR(r.point.x, p.x, 0.01);
  EXPECT_NEAR(r.point.y, p.y, 0.01);
  EXPECT_NEAR(r.point.z, p.z, 0.01);
}

TEST_F(TriangulateTest, BTurnsThePointByItsOwnCandidate) {
  // B is mounted so that candidate 2 (half a turn about z) takes the tool
  // into its frame: its steps are those of the turned point.
  const Vec3 p{50, 20, 1.5};
  ProjectorVector b = b_;
  const Vec3 turned = projection::CandidateRotation(2).Turn({b.X, b.Y, b.Z});
  b.X = turned.x, b.Y = turned.y, b.Z = turned.z;
  TriangulationRay rayB = RayAt(b, projection::CandidateRotation(2).Turn(p));
  rayB.candidate = 2;
  const TriangulationResult r = Triangulate({RayAt(a_, p), rayB}, geometry_, tables_, solver_);
  EXPECT_TRUE(r.found);
  EXPECT_NEAR(r.point.x, p.x, 0.01);
  EXPECT_NEAR(r.point.y, p.y, 0.01);
  EXPECT_NEAR(r.point.z, p.z, 0.01);
}

TEST_F(TriangulateTest, ParallelRaysFindNothing) {
  ProjectorVector beside = a_;
  beside.X += 10;
  const TriangulationRay ray = RayAt(a_, {50, 20, 0});
  for (const TriangulationRequest& q :
       {TriangulationRequest{ray, ray}, TriangulationRequest{ray, {beside, ray.stepX, ray.stepY, 0}}}) {
    const TriangulationResult r = Triangulate(q, geometry_, tables_, solver_);
    SCOPED_TRACE(q.b.vector.X == q.a.vector.X ? "the same ray twice" : "parallel rays 10 in apart");
    EXPECT_FALSE(r.found);
    EXPECT_EQ(r.passes, 0);
    EXPECT_EQ(r.point.x, 0.0);
    EXPECT_EQ(r.point.y, 0.0);
    EXPECT_EQ(r.point.z, 0.0);
  }
  // The head beside, aimed where A's ray meets the plate, crosses it.
  const TriangulationRay crossing = RayAt(beside, {50, 20, 0});
  EXPECT_TRUE(Triangulate({ray, crossing}, geometry_, tables_, solver_).found);
}

TEST(TriangulationLineTest, TheVectorsAreInterleavedParameterByParameter) {
  std::string line = "HEAD-A HEAD-B";
  for (int i = 0; i < 26; ++i) line += " " + std::to_string(i + 1) + ".5";
  line += " 100 200 300 400 5 23";
  std::string problem;
  const std::optional<TriangulationRequest> r = ParseTriangulationLine(line, &problem);
  ASSERT_TRUE(r.has_value()) << problem;
  for (int k = 0; k < 13; ++k) {
    EXPECT_EQ(projection::ModelParameter(r->a.vector, k), 2 * k + 1.5) << k;
    EXPECT_EQ(projection::ModelParameter(r->b.vector, k), 2 * k + 2.5) << k;
  }
  EXPECT_EQ(r->a.stepX, 100);
  EXPECT_EQ(r->a.stepY, 200);
  EXPECT_EQ(r->b.stepX, 300);
  EXPECT_EQ(r->b.stepY, 400);
  EXPECT_EQ(r->a.candidate, 5);
  EXPECT_EQ(r->b.candidate, 23);
  EXPECT_EQ(TriangulationProblem(*r), "");

  EXPECT_FALSE(ParseTriangulationLine(line.substr(0, line.rfind(' ')), &problem).has_value());
  EXPECT_EQ(problem, "it gives 5 of the 6 steps and candidate indices");
  EXPECT_FALSE(ParseTriangulationLine("HEAD-A", &problem).has_value());
  EXPECT_EQ(problem, "the two name tokens are missing");
}

}  // namespace
}  // namespace kpx::alignment
