/*
 * Checks the trace of a beam over the two galvo mirrors against answers worked out by hand. Most
 * tests fill a ProjectorTruth, build an Optics from it, ask for the ray at given galvo steps and
 * compare its origin and direction with closed forms. One test goes the other way, from a point
 * back to steps, and the last ones cover the linearity correction between nominal and actual
 * mirror angle.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>

#include "kpx/headsim/optics.h"
#include "kpx/headsim/scene.h"

namespace kpx::headsim {
namespace {
// Mechanical degrees per step: the full range 0 to 65535 spans 30 degrees, from -15 to 15.
constexpr double kDegPerStep = 30.0 / 65535.0;

// The step that gives optical angle `optical` (radians) with an ideal galvo.
double StepX(double optical) { return 32767.5 + (-optical / 2 * 180 / std::numbers::pi) / kDegPerStep; }
// A mirror turned by an angle turns the beam by twice that, hence the halving. An optical 0.1 rad
// is 2.865 mechanical degrees or 6258.1 steps, so StepY gives 39025.6 and StepX, whose sign is
// reversed, 26509.4.
double StepY(double optical) { return 32767.5 + (optical / 2 * 180 / std::numbers::pi) / kDegPerStep; }

ProjectorTruth Ideal(double e1 = 0, double e2 = 0) {
  ProjectorTruth p;
  p.mirrorSpacing = 0.73;
  p.mirrorOffset1 = e1;
  p.mirrorOffset2 = e2;
  return p;
}

TEST(OpticsTest, CentreBeamLeavesStraightDown) {
  const Optics o(Ideal(), {});
  const Ray r = o.FrameBeamForSteps(32767.5, 32767.5);
  EXPECT_NEAR(r.direction.x, 0, 1e-15);
  EXPECT_NEAR(r.direction.y, 0, 1e-15);
  EXPECT_NEAR(r.direction.z, -1, 1e-15);
  EXPECT_NEAR(Norm(r.origin), 0, 1e-12);
}

TEST(OpticsTest, XGalvoAloneTurnsTowardU) {
  const Optics o(Ideal(), {});
  const Ray r = o.FrameBeamForSteps(StepX(0.1), 32767.5);
  // The beam is already tilted while it crosses the 0.73 between the mirrors, so it also shifts
  // sideways, here by about 0.0732.
  EXPECT_NEAR(r.origin.x, 0.73 * std::tan(0.1), 1e-12);
  EXPECT_NEAR(r.origin.y, 0, 1e-12);
  EXPECT_NEAR(r.direction.x, std::sin(0.1), 1e-12);
  EXPECT_NEAR(r.direction.z, -std::cos(0.1), 1e-12);
}

TEST(OpticsTest, YGalvoAloneTurnsTowardV) {
  const Optics o(Ideal(), {});
  const Ray r = o.FrameBeamForSteps(32767.5, StepY(-0.2));
  EXPECT_NEAR(r.direction.x, 0, 1e-12);
  EXPECT_NEAR(r.direction.y, std::sin(-0.2), 1e-12);
}

// beta scales the x angle and alpha the y angle: 0.1 * 1.01 = 0.101 and 0.1 * 0.98 = 0.098.
TEST(OpticsTest, ScaleErrorsMultiplyTheAngles) {
  ProjectorTruth p = Ideal();
  p.beta = 0.01;
  p.alpha = -0.02;
  const Optics o(p, {});
  const Ray r = o.FrameBeamForSteps(StepX(0.1), 32767.5);
  EXPECT_NEAR(std::atan2(r.direction.x, -r.direction.z), 0.101, 1e-12);
  const Ray s = o.FrameBeamForSteps(32767.5, StepY(0.1));
  EXPECT_NEAR(std::atan2(s.direction.y, -s.direction.z), 0.098, 1e-12);
}

TEST(OpticsTest, MirrorOffsetsShiftTheCentreBeam) {
  // The first mirror's face e1 in front of its axis moves the beam by sqrt(2) e1
  // along -u; with both offsets of the largest heads the vertical line sits at
  // u = -2 e1 sin 45 and v = -sqrt(2) e2 (cos 8.5 - sin 8.5).
  const Ray a = Optics(Ideal(0.0452756, 0), {}).FrameBeamForSteps(32767.5, 32767.5);
  EXPECT_NEAR(a.origin.x, -std::sqrt(2.0) * 0.0452756, 1e-12);
  EXPECT_NEAR(a.origin.y, 0, 1e-12);
  const Ray b = Optics(Ideal(0.0452756, 0.0452756), {}).FrameBeamForSteps(32767.5, 32767.5);
  EXPECT_NEAR(b.origin.x, -0.0640294, 1e-7);
  EXPECT_NEAR(b.origin.y, -0.0538619, 1e-7);
  EXPECT_NEAR(b.direction.z, -1, 1e-15);
}

TEST(OpticsTest, PoseTurnsTheBeamIntoToolCoordinates) {
  ProjectorTruth p = Ideal();
  p.position = {10, 20, 150};
  p.kappa = std::numbers::pi / 2;  // frame u points along tool -y... whatever the turn, it is a rotation
  const Optics o(p, {});
  const Ray r = o.BeamForSteps(StepX(0.2), 32767.5);
  EXPECT_NEAR(Norm(r.direction), 1, 1e-12);
  EXPECT_NEAR(r.direction.z, -std::cos(0.2), 1e-12);
  // Rotation() takes tool coordinates to frame coordinates, so it must undo the turn that
  // BeamForSteps applied.
  const Vec3 frameDir = o.Rotation() * r.direction;
  EXPECT_NEAR(frameDir.x, std::sin(0.2), 1e-12);
}

TEST(OpticsTest, StepsForPointInvertsTheTrace) {
  const Scene scene = DefaultScene();
  const Optics o(scene.projector, scene.galvo);
  for (Vec3 p : {Vec3{4, 4, 0}, Vec3{50, 30, 0}, Vec3{96, 55, 0}, Vec3{97, 30, 3.05}, Vec3{-20, 70, -5}}) {
    const auto s = o.StepsForPoint(p);
    ASSERT_TRUE(s.has_value());
    const Ray r = o.BeamForSteps(s->x, s->y);
    // The part of p - origin across the beam, which is the distance by which the ray misses the
    // point. It relies on a direction of unit length.
    const Vec3 miss = (p - r.origin) - Dot(p - r.origin, r.direction) * r.direction;
    EXPECT_LT(Norm(miss), 1e-6) << p.x << " " << p.y;
  }
  EXPECT_FALSE(o.StepsForPoint({50, 30, 200}).has_value());  // behind the head
}

TEST(LinearityTest, PolynomialErrorAndTableFile) {
  Linearity lin;
  lin.errorDeg = {0.01, 0.002, 0, -0.004};
  EXPECT_DOUBLE_EQ(ActualMirrorAngle(lin, 0), 0.01);
  // At 15 degrees each coefficient counts in full, giving 15.008; at 0 only the constant one is
  // left.
  EXPECT_DOUBLE_EQ(ActualMirrorAngle(lin, 15), 15 + 0.01 + 0.002 - 0.004);
  const std::string path = ::testing::TempDir() + "galvox.dat";
  ASSERT_TRUE(WriteLinearityTable(lin, path));
  std::FILE* f = std::fopen(path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  Linearity table;
  double actual, nominal;
  while (std::fscanf(f, "%lf,%lf", &actual, &nominal) == 2) table.table.emplace_back(actual, nominal);
  std::fclose(f);
  // 401 rows make 400 intervals over 30 degrees. The angles tried below mostly fall between rows,
  // so they also test the interpolation.
  ASSERT_EQ(table.table.size(), 401u);
  EXPECT_DOUBLE_EQ(table.table.front().second, -15);
  EXPECT_DOUBLE_EQ(table.table.back().second, 15);
  for (double n : {-14.3, -2.0, 0.0, 7.77, 14.99})
    EXPECT_NEAR(ActualMirrorAngle(table, n), ActualMirrorAngle(lin, n), 1e-6);
}

// A relative table file name is looked up in the directory given to ParseScene, and a missing file
// is a SceneError.
TEST(LinearityTest, SceneReadsATableFile) {
  Linearity lin;
  lin.errorDeg = {0, 0.003, -0.002, 0.004};
  const std::string dir = ::testing::TempDir();
  ASSERT_TRUE(WriteLinearityTable(lin, dir + "/galvoy.dat"));
  const Scene s = ParseScene(R"({"projector": {"position": [0, 0, 100], "omega": 0, "phi": 0, "kappa": 0},
      "targets": [], "galvo": {"linearity_y": {"file": "galvoy.dat"}}})", dir);
  ASSERT_EQ(s.galvo.linearityY.table.size(), 401u);
  EXPECT_NEAR(ActualMirrorAngle(s.galvo.linearityY, 3.21), ActualMirrorAngle(lin, 3.21), 1e-6);
  EXPECT_THROW(ParseScene(R"({"projector": {"position": [0, 0, 100], "omega": 0, "phi": 0, "kappa": 0},
      "targets": [], "galvo": {"linearity_y": {"file": "missing.dat"}}})", dir), SceneError);
}

// No whole step gives exactly zero: 32768 lies half a step above the centre, 0.5 * 30 / 65535
// degrees.
TEST(LinearityTest, NominalAngleOfStep) {
  EXPECT_DOUBLE_EQ(NominalAngleOfStep(0), -15);
  EXPECT_DOUBLE_EQ(NominalAngleOfStep(65535), 15);
  EXPECT_NEAR(NominalAngleOfStep(32768), 0.000228885, 1e-9);
}

}  // namespace
}  // namespace kpx::headsim
