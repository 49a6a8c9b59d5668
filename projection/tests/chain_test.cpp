/*
 * Runs small hand-written point lists through the projection chain and compares the listings,
 * counts and shared state it leaves behind with worked values. Records go into state_.cad, get
 * doubled markers or become state_.points with fill counts in state_.fills, and the listings end
 * up in data files that the tests read back. state_ outlives a build, so the mark of the last run
 * reaches the next list, and one test depends on that order of builds. The estimate tests start
 * from a display list on disk and check the predicted point count, the mean distance and the
 * velocity chosen for recording.
 */
#include "kpx/projection/chain.h"

#include "chain_fixture.h"
#include "kpx/projection/timing.h"

namespace kpx::projection {
namespace {

using ChainBuildTest = ChainTest;

// A 'p' record becomes a '*' and '#' pair with the same id, whatever mark it had, while a 't'
// record passes through once with its own mark. The three records here give 2 + 1 + 2 = 5, and the
// slot after them carries the end-of-list id.
TEST_F(ChainBuildTest, DoubleMarkersLightEveryProjectionPoint) {
  const std::vector<CadPoint> in = {Cad(1, 1, 1, 0, ' ', 'p'), Cad(2, 2, 2, 0, '*', 't'),
                                    Cad(3, 3, 3, 0, '#', 'p')};
  for (size_t i = 0; i < in.size(); ++i) state_.cad.records[i] = in[i];
  ASSERT_EQ(DoubleMarkers(state_.cad, 3), 5);
  std::string seq;
  for (int i = 0; i < 5; ++i)
    seq += std::to_string(state_.cad.records[i].id) + state_.cad.records[i].mark;
  EXPECT_EQ(seq, "1*1#2*3*3#");
  EXPECT_EQ(state_.cad.records[5].id, kEndOfListId);
}

TEST_F(ChainBuildTest, DoubleMarkersStopAtCapacity) {
  // The single text record shifts the pairs by one: id k lands in slots 2k - 1 and 2k. With
  // kMaxPoints / 2 more records the list needs kMaxPoints + 1 slots, so the cut falls inside the
  // last pair.
  state_.cad.records[0] = Cad(0, 0, 0, 0, ' ', 't');
  const int n = kMaxPoints / 2 + 1;
  for (int i = 1; i < n; ++i) state_.cad.records[i] = Cad(i, i, 0, 0, ' ', 'p');
  ASSERT_EQ(DoubleMarkers(state_.cad, n), kMaxPoints);
  const CadPoint& last = state_.cad.records[kMaxPoints - 1];
  EXPECT_EQ(last.id, n - 1);  // only the '*' copy of the last record fits
  EXPECT_EQ(last.mark, '*');
  EXPECT_EQ(state_.cad.records[kMaxPoints - 2].id, n - 2);
  EXPECT_EQ(state_.cad.records[kMaxPoints - 2].mark, '#');
  EXPECT_EQ(state_.cad.records[1].mark, '*');
  EXPECT_EQ(state_.cad.records[2].mark, '#');
  EXPECT_EQ(state_.cad.records[2].id, 1);
}

TEST_F(ChainBuildTest, ListingsOfTheConversion) {
  log::Settings().outputLevel = 3;
  // Two records give three listed points because the chain closes the list by returning to the
  // first one, hence the repeated 50, 30.
  Build({Cad(7, 50, 30, 0, '*', 'p'), Cad(8, 60, 30, 0, '#', 'p')});
  const std::vector<std::string> proj = ReadLines(DataFile(paths::kDebugProj));
  ASSERT_GE(proj.size(), 3u);
  EXPECT_EQ(proj[0], "Projection Angles");
  EXPECT_EQ(proj[1],
            "C   1 - 0.000000 0.000000 - 32768 32768 XXX * p 0 - 50.000000 30.000000 0.000000");
  EXPECT_EQ(proj[2].substr(0, 8), "F   . - ");
  const std::vector<std::string> cad = ReadLines(DataFile(paths::kCadGalvos));
  ASSERT_EQ(cad.size(), 3u);
  EXPECT_EQ(cad[0], "32768 32768 1 50.000000 30.000000 0.000000");
  EXPECT_EQ(cad[2], "32768 32768 3 50.000000 30.000000 0.000000");
  const std::vector<std::string> fill = ReadLines(DataFile(paths::kDebugFillpts));
  ASSERT_EQ(fill.size(), 3u);
  EXPECT_EQ(fill[0], "P 1 0 p-* ad 0 XYZ 50.000000 30.000000 0.000000 MXY 0.000000 0.000000");
  EXPECT_EQ(fill[2], "P 3 2 p-# ad 0 XYZ 50.000000 30.000000 0.000000 MXY 0.000000 0.000000");
}

TEST_F(ChainBuildTest, CadGalvosIsWrittenAtEveryLevelOtherListingsAboveTwo) {
  log::Settings().outputLevel = 2;
  Build({Cad(7, 50, 30, 0, '*', 'p'), Cad(8, 60, 30, 0, '#', 'p')});
  EXPECT_TRUE(platform::IsRegularFile(DataFile(paths::kCadGalvos)));
  for (paths::PathId id : {paths::kDebugProj, paths::kDebugFillpts, paths::kDebugTransformpts})
    EXPECT_FALSE(platform::IsRegularFile(DataFile(id))) << DataFile(id);
}

TEST_F(ChainBuildTest, RunEndCarriesOverToTheNextProjection) {
  settings_.galvo.tauOff = 1;  // laser-off segments get no fill points
  const std::vector<CadPoint> next = {Cad(1, 20, 20, 0, ' ', 'p'), Cad(2, 60, 20, 0, ' ', 'p'),
                                      Cad(3, 20, 20, 0, ' ', 'p')};
  Build(next);  // nothing marked yet: drawn lit, with fill points
  const size_t lit = ReadLines(DataFile(paths::kProjectionData)).size();
  // A projection whose last segment starts after a '#' with no '*' since.
  Build({Cad(1, 20, 20, 0, '*', 'p'), Cad(2, 40, 20, 0, '#', 'p'), Cad(3, 40, 30, 0, ' ', 'p')});
  // This mark is the carried state: the next list has no marks of its own, so it takes over '#'
  // and comes out blank.
  EXPECT_EQ(state_.lastRunMark, '#');
  Build(next);
  const std::vector<std::string> blank = ReadLines(DataFile(paths::kProjectionData));
  EXPECT_EQ(blank.size(), 1u + 3);  // three points, no fill points
  EXPECT_GT(lit, blank.size());
  EXPECT_TRUE(blank[1].ends_with(",0,  75")) << blank[1];
}

// The list holds an outline of three 'p' records and a run of two 't' records, so that counts with
// and without text differ.
class EstimateTest : public ChainTest {
 protected:
  void SetUp() override {
    ChainTest::SetUp();
    WriteFile(DataFile(paths::kDisplayList),
              "1, 30, 20, 0, 0,0,1,*,p\n2, 70, 20, 0, 0,0,1, ,p\n3, 50, 45, 0, 0,0,1,#,p\n"
              "4, 40, 10, 0, 0,0,1,*,t\n5, 44, 14, 0, 0,0,1,#,t\n");
  }
};

TEST_F(EstimateTest, EstimateCountsRecordsAndFillPoints) {
  // Build by hand to count what the chain makes of the list.
  ReadCadPoints(DataFile(paths::kDisplayList), true, CoordinateMatrix{}, state_.cad);
  const PointCounts counts = TransformPoints(
      std::span<const CadPoint>(state_.cad.records.data(), state_.cad.count), env_, state_);
  // Neither '*' nor '#', so no run is carried into the fill lists to decide which segments get
  // fill points.
  state_.lastRunMark = '?';
  BuildFillLists(counts.total, env_, state_);
  int fills = 0, textFills = 0;
  for (int k = 0; k < counts.total; ++k) {
    fills += state_.fills[k].count;
    if (state_.points[k].kind == 't') textFills += state_.fills[k].count;
  }
  // Without text fills the two estimates below would be equal and the second would prove nothing.
  ASSERT_GT(textFills, 0);
  PointListSource source;
  source.textDisplayOn = true;
  EXPECT_EQ(EstimateDisplayPoints(source, env_, state_), counts.total + fills);
  // Turning text off drops the fill points of 't' records, but the records themselves still count.
  source.textDisplayOn = false;
  EXPECT_EQ(EstimateDisplayPoints(source, env_, state_), counts.total + fills - textFills);
}

TEST_F(EstimateTest, AverageDistanceFromProjector) {
  WriteFile(DataFile(paths::kDisplayList), "1, 50, 30, 0, 0,0,1,*,p\n2, 50, 30, 50, 0,0,1,#,p\n");
  // The points lie 50 apart in z, so a head at z = 150 straight above them is 150 and 100 away:
  // mean 125.
  EXPECT_DOUBLE_EQ(AverageProjectionDistance({}, env_, state_), 125);
  platform::RemoveFile(DataFile(paths::kDisplayList));
  EXPECT_EQ(AverageProjectionDistance({}, env_, state_), 0);
}

TEST_F(EstimateTest, RecordImageAcceptsAListThatFits) {
  // Counts the callback's calls: one for an accepted list, none for a refused one.
  int builds = 0;
  const RecordImageResult r =
      AdaptRecordImageVelocity({}, env_, state_, [&] { ++builds; });
  EXPECT_TRUE(r.accepted);
  EXPECT_EQ(builds, 1);
  EXPECT_TRUE(state_.recordImage.on);
  EXPECT_EQ(state_.recordImage.velocity, settings_.galvo.vOptIR);
  char line[160];
  std::snprintf(line, sizeof line, "Galvo Vel: 0.500000, Approx Pts: %d, Avg Dist: %.2f inches ",
                r.estimate, r.averageDistance);
  EXPECT_NE(MainLog().find(line), std::string::npos) << line;
}

TEST_F(EstimateTest, RecordImageRaisesVelocityThenGivesUpWithFourFigures) {
  settings_.galvo.maxProjPts = 3;  // no velocity gets this list below 3 points
  int builds = 0;
  const RecordImageResult r =
      AdaptRecordImageVelocity({}, env_, state_, [&] { ++builds; });
  EXPECT_FALSE(r.accepted);
  EXPECT_EQ(builds, 0);
  EXPECT_TRUE(state_.recordImage.on);
  EXPECT_EQ(state_.recordImage.velocity, settings_.galvo.vMaxIR);
  // The casts cut the fractions off, so each figure is l or a product of it in whole units; the 3
  // is maxProjPts.
  const double l = 2 * settings_.galvo.tauOn * settings_.galvo.vMaxIR * r.averageDistance;
  char expected[128];
  std::snprintf(expected, sizeof expected, "%d\n%d\n%d\n%d\n", static_cast<int>(r.estimate * l),
                static_cast<int>(l * 3), static_cast<int>(r.averageDistance), 1);
  EXPECT_EQ(r.response, expected);
}

}  // namespace
}  // namespace kpx::projection
