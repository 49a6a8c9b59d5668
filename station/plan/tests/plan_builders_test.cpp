// The builders over small fixtures: a job's plies by layer (runs, labels,
// blanked moves, bad lines, missing files, the example job), a tool's
// targets, a head's drawn strokes and its JSON, the pose's text and the
// field of view checked against the projection library's own aim.
#include "kpx/station/plan_builders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kpx/alignment/system_orientation.h"
#include "kpx/config/linearity.h"
#include "kpx/headsim/socket_server.h"
#include "kpx/projection/aim.h"
#include "kpx/projection/projector_model.h"
#include "kpx/testsupport/temp_root.h"

namespace kpx::station {
namespace {

using ::testing::HasSubstr;

// Builds one line of a point file. The mark '*' begins a run, '#' ends it and a blank is a point
// in between; kind 't' makes the run a label instead of an outline. Point(1, 0, 0, '*') gives "1,
// 0, 0, 0.0, 0.0, 0.0, 1.0,*,p".
std::string Point(int id, double x, double y, char mark, char kind = 'p') {
  std::ostringstream s;
  s << id << ", " << x << ", " << y << ", 0.0, 0.0, 0.0, 1.0," << mark << "," << kind << "\n";
  return s.str();
}

class JobPliesTest : public testsupport::TempRoot {
 protected:
  // Writes both files anew before reading, so a test states only their text and one call does not
  // depend on the files of another.
  JobPlies Read(const std::string& points, const std::string& index) {
    WriteFile("Job.dat", points);
    WriteFile("JobIndex.dat", index);
    return ReadJobPlies(Path("Job.dat"), Path("JobIndex.dat"));
  }
};

TEST_F(JobPliesTest, RunsBecomeOutlinesAndLabelsOfTheirLayer) {
  const std::string points =
      "0 header\n" +
      // layer 1: a triangle, then a text stroke
      Point(1, 0, 0, '*') + Point(2, 10, 0, ' ') + Point(3, 0, 10, ' ') + Point(4, 0, 0, '#') +
      Point(5, 1, 1, '*', 't') + Point(6, 2, 2, '#', 't') +
      // layer 2: a segment, a blanked move that is not drawn, a segment
      Point(7, 20, 0, '*') + Point(8, 30, 0, '#') + Point(9, 99, 99, ' ') + Point(10, 20, 5, '*') +
      Point(11, 30, 5, '#') +
      // layer 3: a run the layer ends before its '#'
      Point(12, 40, 0, '*') + Point(13, 50, 0, ' ') + Point(14, 50, 9, '#');
  // After the first line, each index line gives a level and the first and last point of a layer.
  // The third layer stops at point 13, just short of the '#' at 14, and the fourth has no points.
  const JobPlies job = Read(points, "4,1\n1,1,6,ALL\n2,7,11,ALL\n2,12,13,ALL\n1,-1,-1,ALL\n");
  ASSERT_TRUE(job.ok()) << job.error;
  EXPECT_TRUE(job.warnings.empty());
  ASSERT_EQ(job.plies.size(), 4u);
  const PlanPly& first = job.plies[0];
  EXPECT_EQ(first.name, "Layer 1");
  EXPECT_EQ(first.layer, 1);
  EXPECT_EQ(first.level, 1);
  // Points 1 to 4 form the only outline; the text stroke of points 5 and 6 must not be counted
  // here.
  ASSERT_EQ(first.outlines.size(), 1u);
  ASSERT_EQ(first.outlines[0].size(), 4u);
  EXPECT_EQ(first.outlines[0][1].x, 10);
  ASSERT_EQ(first.labels.size(), 1u);
  EXPECT_EQ(first.labels[0].size(), 2u);
  const PlanPly& second = job.plies[1];
  EXPECT_EQ(second.level, 2);
  // Points 7 and 8 make one segment, 10 and 11 the other. Point 9 follows a '#' without a new '*',
  // so it belongs to no run.
  ASSERT_EQ(second.outlines.size(), 2u);
  for (const PlanPolyline& line : second.outlines)
    for (const PlanPoint& p : line) EXPECT_NE(p.x, 99) << "a blanked move drawn";
  ASSERT_EQ(job.plies[2].outlines.size(), 1u);
  // The run that was never closed is kept with the points it had, 12 and 13.
  EXPECT_EQ(job.plies[2].outlines[0].size(), 2u);
  // A layer without points is still a ply, so the later ones would keep their numbers.
  EXPECT_TRUE(job.plies[3].outlines.empty());
}

TEST_F(JobPliesTest, ABadLineIsSkippedAndNamedTheRestRead) {
  const std::string points = "0 header\n" + Point(1, 0, 0, '*') + "2, 10.0, zero, 0, 0, 0, 1, ,p\n" +
                             "3, 5.0\n" + Point(4, 0, 10, '#');
  const JobPlies job = Read(points, "1,1\n1,1,4,ALL\n");
  ASSERT_TRUE(job.ok());
  ASSERT_EQ(job.warnings.size(), 2u);
  EXPECT_THAT(job.warnings[0], HasSubstr("line 3 skipped: a field is not a number"));
  EXPECT_THAT(job.warnings[1], HasSubstr("line 4 skipped: a field is missing"));
  ASSERT_EQ(job.plies[0].outlines.size(), 1u);
  // Skipped lines do not break the run: points 1 and 4 are joined into one outline.
  EXPECT_EQ(job.plies[0].outlines[0].size(), 2u);
}

TEST_F(JobPliesTest, AGarbledFileGivesAFewWarningsAndACount) {
  std::string points = "0 header\n";
  for (int i = 0; i < 500; ++i) points += "garbage\n";
  const JobPlies job = Read(points, "1,1\n1,1,500,ALL\n");
  ASSERT_TRUE(job.ok());
  // The first 20 bad lines are named and the other 480 share one closing warning. The job still
  // counts as read.
  ASSERT_EQ(job.warnings.size(), 21u);
  EXPECT_EQ(job.warnings.back(), "... and 480 more lines skipped");
}

TEST_F(JobPliesTest, AMissingFileIsAnError) {
  WriteFile("JobIndex.dat", "1,1\n1,1,4,ALL\n");
  JobPlies job = ReadJobPlies(Path("Nothing.dat"), Path("JobIndex.dat"));
  EXPECT_THAT(job.error, HasSubstr("point file"));
  EXPECT_TRUE(job.plies.empty());
  // With the point file now in place, only the missing index can cause the next error.
  WriteFile("Job.dat", "0 header\n" + Point(1, 0, 0, '*'));
  job = ReadJobPlies(Path("Job.dat"), Path("NoIndex.dat"));
  EXPECT_THAT(job.error, HasSubstr("layer index"));
  // Some platforms open a directory like a file and fail only on reading, so a successful open is
  // not enough to accept it.
  job = ReadJobPlies(dir_, Path("JobIndex.dat"));  // a directory
  EXPECT_FALSE(job.ok());
}

TEST_F(JobPliesTest, TheExampleJobHasItsThreePlies) {
  const std::string examples = KPX_EXAMPLES_DIR;
  const JobPlies job =
      ReadJobPlies(examples + "/jobs/LumenarPoints.dat", examples + "/jobs/LumenarPointsIndex.dat");
  // Stops the test here, with the reader's own message, before the plies are indexed below.
  ASSERT_TRUE(job.ok()) << job.error;
  EXPECT_TRUE(job.warnings.empty());
  ASSERT_EQ(job.plies.size(), 3u);
  // Layer 1 opens with the plate's border 10..90 x 8..52, and has its label.
  ASSERT_FALSE(job.plies[0].outlines.empty());
  const PlanPolyline& border = job.plies[0].outlines[0];
  // Four sides need five points, as the border comes back to its start. It runs along x first, so
  // point 1 has x 90 and point 2 has y 52.
  ASSERT_EQ(border.size(), 5u);
  EXPECT_EQ(border[1].x, 90);
  EXPECT_EQ(border[2].y, 52);
  for (const PlanPly& ply : job.plies) EXPECT_FALSE(ply.labels.empty()) << ply.name;
}

TEST(PlanTargets, TheToolsTargetsAtTheirNominalPositionsNotScanned) {
  std::ifstream in(std::string(KPX_EXAMPLES_DIR) + "/scenes/wall.tool");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  auto set = std::make_unique<alignment::TargetSet>();
  ASSERT_TRUE(alignment::LoadToolDefinition(*set, lines).loaded);
  const std::vector<PlanTarget> targets = PlanTargets(*set);
  ASSERT_EQ(targets.size(), 8u);
  // The fourth entry is W4, which shows that the order of the tool file is kept.
  EXPECT_EQ(targets[3].name, "W4");
  EXPECT_EQ(targets[3].nominal.y, 3.05);
  EXPECT_EQ(targets[3].nominal.z, 30);
  for (const PlanTarget& t : targets) {
    // A tool definition says where targets should be, not what a scan found, so each one starts
    // without a result.
    EXPECT_EQ(t.state, TargetState::NotScanned);
    EXPECT_FALSE(t.hasDiscrepancy);
  }
}

// Makes a point that hit the tool, lit or dark. The fixed z of 0.5 lets a test see that the height
// is carried over too.
headsim::DrawnSpot Spot(bool laser, double x, double y) {
  headsim::DrawnSpot s;
  s.point.laser = laser;
  s.onTool = true;
  s.tool = {x, y, 0.5};
  return s;
}

TEST(DrawnStrokes, ADarkPointEndsAStroke) {
  // Holds the awkward cases in one record: a dark start, two dark points in a row, a single lit
  // point between dark ones, and an end while still lit.
  const std::vector<headsim::DrawnSpot> drawn = {Spot(false, 0, 0), Spot(true, 1, 1), Spot(true, 2, 1),
                                                 Spot(false, 3, 3), Spot(false, 4, 4), Spot(true, 5, 5),
                                                 Spot(false, 6, 6), Spot(true, 7, 7), Spot(true, 8, 7)};
  const std::vector<PlanPolyline> strokes = DrawnStrokes(drawn);
  // The lit groups have 2, 1 and 2 points. Consecutive dark points add no empty stroke, and the
  // last group is kept although no dark point ends it.
  ASSERT_EQ(strokes.size(), 3u);
  EXPECT_EQ(strokes[0].size(), 2u);
  EXPECT_EQ(strokes[0][1].x, 2);
  EXPECT_EQ(strokes[0][1].z, 0.5);
  EXPECT_EQ(strokes[1].size(), 1u);  // a lit spot
  EXPECT_EQ(strokes[2].back().x, 8);
  EXPECT_TRUE(DrawnStrokes({}).empty());
}

TEST(DrawnStrokes, FromTheRecordsJson) {
  // The text comes from the simulator's own writer, so a change of format on one side alone makes
  // this test fail.
  const std::string json = headsim::DrawnRecordJson({Spot(true, 1, 2), Spot(true, 3, 4), Spot(false, 5, 6)});
  const auto strokes = DrawnStrokesFromJson(json);
  ASSERT_TRUE(strokes.has_value());
  ASSERT_EQ(strokes->size(), 1u);
  EXPECT_EQ((*strokes)[0][1].y, 4);
  const auto none = DrawnStrokesFromJson(R"({"points": []})");
  // No points is a valid answer with no strokes, told apart from text that cannot be read, which
  // gives no value at all.
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  // Among these are a point with too few numbers, a wrong key, and a list where an object is
  // expected.
  for (const char* bad : {"", "not json", R"({"points": [[1, 2]]})", R"({"spots": []})", "[]"})
    EXPECT_FALSE(DrawnStrokesFromJson(bad).has_value()) << bad;
}

TEST(ParseSystemOrientation, TheAnswersFourLines) {
  // The first line is the position and the other three are the matrix rows. One row is separated
  // by blanks and the last ends in a carriage return, and both must still be read.
  const std::vector<std::string> answer = {"47.512779420,32.997692720,149.985297937",
                                           "0.818267633,-0.574339609,-0.023918483",
                                           "0.573620441 0.818534231 -0.031004876",
                                           "0.037385425,0.011650156,0.999233008\r"};
  const auto pose = ParseSystemOrientation(answer);
  ASSERT_TRUE(pose.has_value());
  EXPECT_DOUBLE_EQ(pose->position.z, 149.985297937);
  // Two entries mirrored across the diagonal, with opposite signs, would show a matrix read by
  // columns instead of rows.
  EXPECT_DOUBLE_EQ(pose->g[0][1], -0.574339609);
  EXPECT_DOUBLE_EQ(pose->g[1][0], 0.573620441);
  EXPECT_DOUBLE_EQ(pose->g[2][2], 0.999233008);
  // Each case spoils one thing in an otherwise good answer, so a refusal can have only that cause.
  const std::vector<std::vector<std::string>> bad = {
      {answer[0], answer[1], answer[2]},                   // a row missing
      {answer[0], answer[1], "0.5,0.8", answer[3]},        // two numbers
      {answer[0], answer[1], answer[2], "1,2,3 4"},        // four
      {"47.5,33,nan", answer[1], answer[2], answer[3]},    // not finite
      {"47.5,33,x", answer[1], answer[2], answer[3]},
  };
  for (const auto& lines : bad) EXPECT_FALSE(ParseSystemOrientation(lines).has_value()) << lines[0];
}

// A head above the plate as the default scene stands it, its pose told as
// GET_SYSTEM_ORIENTATION tells it (no coordinate matrix).
struct Head {
  projection::ProjectorVector vector;
  projection::RotationMatrix m;
  ProjectorPose pose;
  // Only omega differs between the tests. The angles must be set before the matrix is computed,
  // and the matrix before the orientation, since each is made from the one before.
  explicit Head(double omega) {
    vector.X = 47.5, vector.Y = 33, vector.Z = 150;
    vector.omega = omega, vector.phi = -0.024, vector.kappa = 0.612;
    m = projection::CalcRotationMatrix(vector);
    // The pose is taken from the library's orientation rather than copied from m, so that
    // FieldOfView is tested on the form a head reports.
    const alignment::SystemOrientation o =
        alignment::GetSystemOrientation(vector, m, projection::CoordinateMatrix{});
    pose.position = {o.position.x, o.position.y, o.position.z};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) pose.g[i][j] = o.orientation.m[i][j];
  }
};

TEST(FieldOfView, TheOutlineIsWhereTheModelAimsAtTheEdgeOfTheRange) {
  const Head head(0.031);
  ViewPlane plate;
  plate.origin = {50, 30, 0.8};
  const PlanPolyline outline = FieldOfView(head.pose, plate);
  // Each of the four sides gives kFieldSidePoints points, and the first is repeated at the end to
  // close the outline.
  ASSERT_EQ(outline.size(), 4u * kFieldSidePoints + 1);
  EXPECT_EQ(outline.front().x, outline.back().x);
  const projection::MirrorGeometry geometry =
      projection::SetupMirrorGeometry(projection::ModelSettings{});
  // Leaves out the last point, which repeats the first.
  for (size_t i = 0; i + 1 < outline.size(); ++i) {
    const PlanPoint& p = outline[i];
    // The plate's plane lies flat at z 0.8, so every point of the outline has to be at that
    // height.
    EXPECT_NEAR(p.z, 0.8, 1e-9);
    const projection::AimResult aim =
        projection::CalcAimAngles(head.m, head.vector, {p.x, p.y, p.z}, geometry);
    // The angles mean nothing unless the iteration has converged. On a side one mirror angle is at
    // its limit and the other within it, and at a corner both are, so the larger of the two is
    // checked.
    ASSERT_TRUE(aim.converged) << i;
    // The aim stops once a correction is within kAimTolerance; a wrong
    // turn or a swapped axis would miss by tenths of a radian.
    EXPECT_NEAR(std::max(std::fabs(aim.x), std::fabs(aim.y)), config::kMaxOpticalAngle,
                5 * projection::kAimTolerance) << i;
  }
  // The head stands over the middle of its field.
  double meanX = 0, meanY = 0;
  for (size_t i = 0; i + 1 < outline.size(); ++i) meanX += outline[i].x, meanY += outline[i].y;
  // From about 149 inches up, tilts of 0.031 and 0.024 radians shift the aim by some 4.6 and 3.6
  // inches, well within the 15 allowed.
  EXPECT_NEAR(meanX / (outline.size() - 1), 47.5, 15);
  EXPECT_NEAR(meanY / (outline.size() - 1), 33, 15);
}

TEST(FieldOfView, AHeadLookingAwayHasNoFieldOnTheTool) {
  // Half a turn of omega points the head upwards. Its lines of sight meet the plane only behind
  // it, and such crossings must give an empty outline rather than a mirrored field.
  const Head upsideDown(0.031 + M_PI);  // looking up, away from the plate
  EXPECT_TRUE(FieldOfView(upsideDown.pose, ViewPlane{}).empty());
}

}  // namespace
}  // namespace kpx::station
