/*
 * Checks the projector model from its mirror geometry up to the conversion between world points
 * and galvo steps. The first tests compare single functions with values worked out by hand.
 * CoordinateFiles then covers the coordinate matrix on file, and WorldFrame adds identity
 * linearity tables and an installed alignment to follow steps out to a ray and back. The matrix
 * has two homes, the file and the active alignment: CalcWorldRay loads it from the file, while
 * WorldPointToGalvoSteps uses the one in memory, so the order of writing, loading and converting
 * decides the result.
 */
#include "kpx/projection/projector_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>

#include "kpx/paths/path_table.h"
#include "kpx/testsupport/scoped_data_root.h"
#include "kpx/projection/aim.h"
#include "model_helpers.h"

namespace kpx::projection {
namespace {

using config::SystemType;
namespace fs = std::filesystem;

// One offset is enough because both mirror offsets are expected to be equal.
struct GeometryCase {
  SystemType type;
  int uom;
  double spacing, offset;
};

class MirrorGeometryTable : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(MirrorGeometryTable, FollowsSystemTypeAndUnit) {
  const GeometryCase& c = GetParam();
  const MirrorGeometry g = SetupMirrorGeometry(c.type, c.uom);
  EXPECT_NEAR(g.spacing, c.spacing, 1e-12);
  EXPECT_NEAR(g.offset1, c.offset, 1e-12);
  EXPECT_NEAR(g.offset2, c.offset, 1e-12);
}

// Unit 1 is inches and unit 0 millimetres: 0.203 * 25.4 = 5.1562 and 0.73 * 25.4 = 18.542. The
// last row shows that an unknown unit such as 7 gives the inch values.
INSTANTIATE_TEST_SUITE_P(
    ProjectorModel, MirrorGeometryTable,
    ::testing::Values(GeometryCase{SystemType::KPX2, 1, 0.203, 0.02},
                      GeometryCase{SystemType::KPX2, 0, 5.1562, 0.508},
                      GeometryCase{SystemType::KPX4, 1, 0.365, 0.0256},
                      GeometryCase{SystemType::KPX5, 1, 0.365, 0.0256},
                      GeometryCase{SystemType::KPX1, 1, 0.73, 0.0452756},
                      GeometryCase{SystemType::KPX10, 1, 0.73, 0.0452756},
                      GeometryCase{SystemType::KPX10, 0, 18.542, 1.15000024},
                      GeometryCase{SystemType::KPX1, 7, 0.73, 0.0452756}));

TEST(RotationMatrix, IsKappaPhiOmegaInThatOrder) {
  ProjectorVector v;
  // Rotations about different axes don't commute, so three different angles other than zero make a
  // wrong order or a wrong sign show up in the product.
  v.omega = 0.3;
  v.phi = -0.2;
  v.kappa = 0.7;
  const RotationMatrix m = CalcRotationMatrix(v);
  const double co = std::cos(0.3), so = std::sin(0.3), cp = std::cos(-0.2), sp = std::sin(-0.2);
  const double ck = std::cos(0.7), sk = std::sin(0.7);
  const double rw[3][3] = {{1, 0, 0}, {0, co, so}, {0, -so, co}};
  const double rp[3][3] = {{cp, 0, -sp}, {0, 1, 0}, {sp, 0, cp}};
  const double rk[3][3] = {{ck, sk, 0}, {-sk, ck, 0}, {0, 0, 1}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // Element (i, j) of kappa * phi * omega written as one double sum; omega stands on the right
      // and so acts first on a world vector.
      double e = 0;
      for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) e += rk[i][a] * rp[a][b] * rw[b][j];
      EXPECT_NEAR(m.m[i][j], e, 1e-15) << i << j;
    }
}

TEST(ExitRay, FollowsEachGalvoOnItsOwn) {
  // Without offsets and small parameters the mirror spacing is the one length left in the result.
  const MirrorGeometry g{0.73, 0.0, 0.0};
  const ProjectorVector v;
  const Ray centre = ExitRay(0, 0, v, g);
  EXPECT_NEAR(centre.direction.z, -1, 1e-15);
  const Ray x = ExitRay(0.1, 0, v, g);
  EXPECT_NEAR(x.direction.x, std::sin(0.1), 1e-15);
  EXPECT_NEAR(x.direction.y, 0, 1e-15);
  EXPECT_NEAR(x.direction.z, -std::cos(0.1), 1e-15);
  // The X deflection takes place one spacing above the plane z = 0 where the ray's origin is
  // given, so the origin has already moved by 0.73 * tan(0.1), about 0.073. The Y deflection adds
  // no such shift to this ray.
  EXPECT_NEAR(x.origin.x, 0.73 * std::tan(0.1), 1e-15);
  EXPECT_NEAR(x.origin.y, 0, 1e-15);
  EXPECT_NEAR(x.origin.z, 0, 1e-15);
  const Ray y = ExitRay(0, -0.2, v, g);
  EXPECT_NEAR(y.direction.x, 0, 1e-15);
  EXPECT_NEAR(y.direction.y, std::sin(-0.2), 1e-15);
  EXPECT_NEAR(y.direction.z, -std::cos(-0.2), 1e-15);
}

TEST(ExitRay, MirrorOneOffsetShiftsTheCentreRay) {
  const MirrorGeometry g{0.73, 0.0452756, 0.0};
  const Ray r = ExitRay(0, 0, ProjectorVector{}, g);
  EXPECT_NEAR(r.origin.x, -std::sqrt(2.0) * 0.0452756, 1e-15);
  EXPECT_NEAR(r.origin.y, 0, 1e-15);
  EXPECT_NEAR(r.origin.z, 0, 1e-15);
}

// Callers walk along a ray by a distance, as WorldRayLeadsBackToItsSteps does with origin + t *
// direction, which is right only while the direction has length 1.
TEST(ExitRay, DirectionIsAUnitVectorWithTiltedMirror) {
  ProjectorVector v;
  v.rho = 0.05;
  v.epsilon = 0.02;
  const Ray r = ExitRay(0.3, -0.4, v, SetupMirrorGeometry(SystemType::KPX1, 1));
  EXPECT_NEAR(Dot(r.direction, r.direction), 1.0, 1e-15);
}

// A fresh KPX_ROOT with the Data directory, for Coormatrix.dat.
class CoordinateFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dataRoot_.emplace();
    root_ = dataRoot_->path();
  }
  void TearDown() override { dataRoot_.reset(); }
  // The path is spelled out here instead of taken from the path table, so a changed table entry
  // makes the tests of the file's content fail.
  fs::path File() const { return root_ / "c/DEZOD/Data/Coormatrix.dat"; }
  void Write(const std::string& text) { std::ofstream(File()) << text; }
  std::string Read() {
    std::ifstream in(File());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::optional<testsupport::ScopedDataRoot> dataRoot_;
  fs::path root_;
};

// Candidate 1 of the 24 axis-aligned rotations: rows (0,1,0)(-1,0,0)(0,0,1).
CoordinateMatrix QuarterTurn() {
  CoordinateMatrix t;
  // Turns (x, y, z) into (y, -x, z). It is not its own inverse, so a transposed matrix can be told
  // from the right one.
  const int rows[3][3] = {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) t.t[r][c] = rows[r][c];
  t.index = 1;
  return t;
}

TEST_F(CoordinateFiles, FileHoldsTheColumnsThenTheIndex) {
  ASSERT_EQ(WriteCoordinateMatrix(QuarterTurn()), 0);
  // The first line is the matrix's first column, not its first row. The index and a line of plain
  // text follow the nine elements, and the reader has to accept that text.
  EXPECT_EQ(Read(), "0 -1 0\n1 0 0\n0 0 1\n1\nmatrix was written!\n");
  CoordinateMatrix back;
  ASSERT_EQ(ReadCoordinateMatrix(back), 0);
  EXPECT_EQ(back.index, 1);
  const Vec3 p = back.Turn({1, 2, 3});
  // Reading the lines as rows would give (-2, 1, 3) here.
  EXPECT_EQ(p.x, 2);
  EXPECT_EQ(p.y, -1);
  EXPECT_EQ(p.z, 3);
  const Vec3 q = back.TurnBack(p);
  EXPECT_EQ(q.x, 1);
  EXPECT_EQ(q.y, 2);
}

TEST_F(CoordinateFiles, MissingOrShortFileGivesTheIdentity) {
  // Starting from a matrix that is not the identity shows that a failed read overwrites the
  // caller's value and doesn't leave the old one in place.
  CoordinateMatrix t = QuarterTurn();
  EXPECT_EQ(ReadCoordinateMatrix(t), -1);
  EXPECT_EQ(t.t[0][0], 1);
  EXPECT_EQ(t.index, 0);
  // Nine elements without the index count as a short file.
  Write("0 -1 0\n1 0 0\n0 0 1\n");
  t = QuarterTurn();
  EXPECT_EQ(ReadCoordinateMatrix(t), -1);
  EXPECT_EQ(t.t[0][1], 0);
  Write("0 -1 0\n1 x 0\n0 0 1\n1\n");
  EXPECT_EQ(ReadCoordinateMatrix(t), -1);
  EXPECT_EQ(t.t[1][1], 1);
}

TEST_F(CoordinateFiles, AMatrixThatIsNoMountingGivesTheIdentity) {
  // No single test catches these. The mirrored matrix has perpendicular unit columns but
  // determinant -1, while the sheared one has determinant 1 but columns that aren't perpendicular.
  // The last is a proper rotation with an index past the 24 candidates, which count from 0.
  for (const char* text : {"2 0 0\n0 1 0\n0 0 1\n0\n",     // stretched
                           "1 0 0\n0 1 0\n0 0 -1\n0\n",    // mirrored
                           "1 1 0\n0 1 0\n0 0 1\n0\n",     // sheared
                           "0 -1 0\n1 0 0\n0 0 1\n24\n"}) {  // no such candidate
    Write(text);
    CoordinateMatrix t = QuarterTurn();
    EXPECT_EQ(ReadCoordinateMatrix(t), -1) << text;
    EXPECT_EQ(t.t[0][0], 1);
    EXPECT_EQ(t.index, 0);
  }
}

class WorldFrame : public CoordinateFiles {
 protected:
  // The base class must run first because it makes the data root. The fixed seed gives the same
  // alignment on each run.
  void SetUp() override {
    CoordinateFiles::SetUp();
    config::FillIdentityTable(tables_.x);
    config::FillIdentityTable(tables_.y);
    std::mt19937_64 rng(77);
    active_.Install(testing::RandomVector(rng));
  }
  config::LinearityTables tables_;
  ActiveAlignment active_;
  ModelSettings settings_;
};

TEST_F(WorldFrame, WorldRayLeadsBackToItsSteps) {
  // At this point active_ still holds its default matrix; the first CalcWorldRay brings in the one
  // on file, and the conversion back then relies on it.
  ASSERT_EQ(WriteCoordinateMatrix(QuarterTurn()), 0);
  for (uint16_t sx : {20000, 32768, 41000})
    for (uint16_t sy : {25000, 36000}) {
      const Ray ray = CalcWorldRay(active_, settings_, tables_, sx, sy);
      EXPECT_EQ(active_.coordinates.index, 1) << "T comes from the file";
      EXPECT_NEAR(Dot(ray.direction, ray.direction), 1.0, 1e-14);
      // Two distances along one ray must lead to the same steps, which tests the ray's origin and
      // its direction together.
      for (double t : {100.0, 200.0}) {
        const config::GalvoSteps s =
            WorldPointToGalvoSteps(active_, settings_, tables_, ray.origin + t * ray.direction);
        // The aim is the exit ray's inverse to first order in the small parameters.
        EXPECT_NEAR(s.x, sx, 12) << t;
        EXPECT_NEAR(s.y, sy, 12) << t;
      }
    }
}

TEST_F(WorldFrame, GalvoRayIsInTheProjectorFrame) {
  ActiveAlignment plain;
  ProjectorVector v;
  v.Z = 180;
  v.kappa = 0.4;  // turning the head must not turn the projector-frame ray
  plain.Install(v);
  const Ray r = CalcGalvoRay(plain, settings_, tables_, 32768, 32768);
  EXPECT_NEAR(r.direction.z, -1, 1e-6);
  // This is -sqrt(2) * 0.0452756, the shift by the first mirror's offset. Turned by kappa 0.4 it
  // would be about -0.0590, well outside the tolerance; the z direction above wouldn't notice such
  // a turn.
  EXPECT_NEAR(r.origin.x, -0.0640294, 1e-3);
}

TEST_F(WorldFrame, WorldPointUsesTheCoordinateMatrixInMemory) {
  ASSERT_EQ(WriteCoordinateMatrix(QuarterTurn()), 0);  // on file, not loaded
  ActiveAlignment a;
  ProjectorVector v;
  v.Z = 180;
  a.Install(v);
  const config::GalvoSteps s = WorldPointToGalvoSteps(a, settings_, tables_, {40, 0, 0});
  // The point goes in unturned, so the steps agree only if the matrix on file was ignored.
  const AimResult r = CalcAimAngles(a.rotation, v, {40, 0, 0}, SetupMirrorGeometry(settings_));
  const config::GalvoSteps expected = config::AnglesToGalvoSteps(tables_, r.x, r.y);
  EXPECT_EQ(s.x, expected.x);
  EXPECT_EQ(s.y, expected.y);
  EXPECT_LT(s.x, 32768) << "+u is a positive X angle, a lower X step";
  a.coordinates = QuarterTurn();
  // The quarter turn takes (0, 40, 0) to (40, 0, 0), the point aimed at before, so the steps must
  // be the same.
  const config::GalvoSteps turned = WorldPointToGalvoSteps(a, settings_, tables_, {0, 40, 0});
  EXPECT_EQ(turned.x, s.x);
  EXPECT_EQ(turned.y, s.y);
}

TEST_F(WorldFrame, BoxTakesLargestAndSmallestStepsPerAxis) {
  // a has the larger X and b the larger Y, and a larger X angle means a lower step. The box
  // therefore has to sort the converted steps on each axis and can't take one corner as its
  // maximum.
  const Vec3 a{active_.vector.X + 30, active_.vector.Y - 20, 0};
  const Vec3 b{active_.vector.X - 25, active_.vector.Y + 35, 0};
  const config::GalvoSteps sa = WorldPointToGalvoSteps(active_, settings_, tables_, a);
  const config::GalvoSteps sb = WorldPointToGalvoSteps(active_, settings_, tables_, b);
  const GalvoBox box = WorldBoxToGalvoBox(active_, settings_, tables_, a, b);
  EXPECT_EQ(box.maxX, std::max(sa.x, sb.x));
  EXPECT_EQ(box.maxY, std::max(sa.y, sb.y));
  EXPECT_EQ(box.minX, std::min(sa.x, sb.x));
  EXPECT_EQ(box.minY, std::min(sa.y, sb.y));
  // Without this, two corners converted to the same steps would pass the four checks above.
  EXPECT_LT(box.minX, box.maxX);
  EXPECT_LT(box.minY, box.maxY);
}

}  // namespace
}  // namespace kpx::projection
