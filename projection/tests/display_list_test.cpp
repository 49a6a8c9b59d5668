/*
 * Checks the lines the display list writer puts in the projection and text files, and the words
 * the loader makes of such files. Writer tests either run CAD points through Build or hand display
 * points straight to WriteDisplayList through Write, then read both files back, where index 0 is
 * the line count and the point lines follow. Loader tests write the files by hand, so they can
 * hold wrong counts and broken lines. They look at a flat word list: five header words, then four
 * words per point (X, Y, laser, dwell), projection points before text points.
 */
#include "kpx/projection/display_list.h"

#include "chain_fixture.h"

namespace kpx::projection {
namespace {

class DisplayListTest : public ChainTest {
 protected:
  std::vector<std::string> Projection() { return ReadLines(DataFile(paths::kProjectionData)); }
  std::vector<std::string> Text() { return ReadLines(DataFile(paths::kProjectionText)); }

  // Display points written straight to the writer, each with its fill nodes.
  void Write(const std::vector<std::pair<DisplayPoint, int>>& points) {
    // The fill ranges below are indices into this vector, so leftover nodes would shift the first
    // range away from 0.
    state_.nodes.clear();
    int n = 0;
    for (const auto& [point, fills] : points) {
      DisplayPoint d = point;
      // The range begins at the current size, so it must be set before this point's nodes are
      // pushed. Two fills followed by one give the ranges {0, 2} and {2, 1}.
      d.fill = {static_cast<uint32_t>(state_.nodes.size()), static_cast<uint32_t>(fills)};
      // X is 100 plus the node's index within its own segment, so a line read back tells which
      // node it came from.
      for (int i = 0; i < fills; ++i) state_.nodes.push_back({0, 0, 0, 100.0 + i, 200, 0});
      state_.display[n++] = d;
    }
    // The state's display array is larger than the list, so the span is cut to the n points set
    // here; stale entries behind them must not be counted.
    const DisplayCounts counts =
        CountDisplayPoints(std::span<const DisplayPoint>(state_.display.data(), n));
    WriteDisplayList(DirectDisplayListPaths(), n, counts, settings_.galvo.adap, state_);
  }
  static DisplayPoint Point(char mark, char kind) {
    DisplayPoint d;
    d.xStep = 1000, d.yStep = 2000, d.mark = mark, d.kind = kind;
    return d;
  }
};

TEST_F(DisplayListTest, ClosedOutlineGivesEightLines) {
  // A period of 1 is longer than these segments last, and a segment no longer than one period gets
  // no fill points.
  settings_.galvo.tauOn = settings_.galvo.tauOff = 1;  // no fill points
  Build({Cad(1, 20, 10, 0, '*', 'p'), Cad(2, 80, 10, 0, ' ', 'p'), Cad(3, 80, 50, 0, ' ', 'p'),
         Cad(1, 20, 10, 0, '#', 'p')});
  const std::vector<std::string> p = Projection();
  ASSERT_EQ(p.size(), 9u);
  EXPECT_EQ(p[0], "8");
  // Keeps the "X,Y" part of the first line. The outline closes where it began, so the four start
  // lines and the two end lines must all share it: 4 + 1 + 1 + 2 = 8 lines.
  const std::string p1 = p[1].substr(0, p[1].find(",0,"));
  EXPECT_EQ(p[1], p1 + ",0,  63");
  EXPECT_EQ(p[2], p1 + ",0,   1");
  EXPECT_EQ(p[3], p1 + ",1,   1");
  EXPECT_EQ(p[4], p1 + ",1,  63");
  EXPECT_TRUE(p[5].ends_with(",1,  75")) << p[5];
  EXPECT_TRUE(p[6].ends_with(",1,  75")) << p[6];
  EXPECT_EQ(p[7], p1 + ",1,  63");
  EXPECT_EQ(p[8], p1 + ",0,  63");
  EXPECT_EQ(Text(), std::vector<std::string>{"0"});
}

TEST_F(DisplayListTest, DwellOfCadPointsAndRunEdgesByAdap) {
  settings_.galvo.tauOn = settings_.galvo.tauOff = 1;
  // With the same delay in each entry, the result for adap 1 is 40 whichever entry the writer
  // picks.
  for (int i = 0; i < config::kDelayCount; ++i) settings_.delays.entries[i].delay = 40;
  settings_.delays.delayMax = 30;
  struct Case {
    int adap;
    const char* start;  // the first line of the run start
    const char* inner;  // the unmarked middle point
  } cases[] = {{0, ",0,  63", ",1,  75"}, {1, ",0,  63", ",1,  40"}, {-1, ",0,   1", ",1,   1"}};
  for (const Case& c : cases) {
    settings_.galvo.adap = c.adap;
    // Point 3 differs from point 1, so the chain appends a closing point. The lines are 4 for the
    // start, 1 for the middle point, 2 for the end and 1 for the closing point, behind the count
    // line.
    Build({Cad(1, 20, 10, 0, '*', 'p'), Cad(2, 80, 10, 0, ' ', 'p'), Cad(3, 80, 50, 0, '#', 'p')});
    const std::vector<std::string> p = Projection();
    ASSERT_EQ(p.size(), 1u + 4 + 1 + 2 + 1) << c.adap;  // the closing point ends a blank run
    EXPECT_TRUE(p[1].ends_with(c.start)) << c.adap << " " << p[1];
    EXPECT_TRUE(p[5].ends_with(c.inner)) << c.adap << " " << p[5];
    EXPECT_TRUE(p[8].ends_with(c.adap == -1 ? ",0,   1" : ",0,  63")) << p[8];
  }
}

TEST_F(DisplayListTest, EmptyBuildWritesZeroInBothFiles) {
  // Old content shows that an empty build overwrites the file instead of leaving the previous list
  // in place.
  WriteFile(DataFile(paths::kProjectionData), "old\n");
  Build({});
  EXPECT_EQ(ReadFile(DataFile(paths::kProjectionData)), "0\n");
  EXPECT_EQ(ReadFile(DataFile(paths::kProjectionText)), "0\n");
}

TEST_F(DisplayListTest, FillPointsFollowTheirPointWithDwellOne) {
  // The ten lines are 4 for the start, 2 fills, 1 middle point, 2 for the end and 1 fill. The
  // fills after '*' keep the laser on, while the one after '#' has it off.
  Write({{Point('*', 'p'), 2}, {Point(' ', 'p'), 0}, {Point('#', 'p'), 1}});
  EXPECT_EQ(Projection(),
            (std::vector<std::string>{"10", "1000,2000,0,  63", "1000,2000,0,   1",
                                      "1000,2000,1,   1", "1000,2000,1,  63", "100,200,1,   1",
                                      "101,200,1,   1", "1000,2000,1,  75", "1000,2000,1,  63",
                                      "1000,2000,0,  63", "100,200,0,   1"}));
  // The writer empties the node list, so the fill ranges of the display points are no longer valid
  // after a write.
  EXPECT_TRUE(state_.nodes.empty());
}

TEST_F(DisplayListTest, TruncatesAtTheLineBudget) {
  // 4 + 24999 + 2 lines needed in one file.
  Write({{Point('*', 'p'), 24999}, {Point('#', 'p'), 0}});
  std::vector<std::string> p = Projection();
  ASSERT_EQ(p.size(), 1u + kDisplayLineBudget);
  // The count line gives the lines actually written, not the 25005 needed. After the 4 start lines
  // there is room for 19996 nodes, and the last of these has X = 100 + 19995.
  EXPECT_EQ(p[0], "20000");
  EXPECT_EQ(p.back(), "20095,200,1,   1");  // fill node 19995 of the segment
  EXPECT_EQ(Text(), std::vector<std::string>{"0"});

  // Both files: the text file gets what the projection file leaves.
  Write({{Point('*', 'p'), 14000}, {Point('#', 'p'), 0}, {Point('*', 't'), 9000},
         {Point('#', 't'), 0}});
  p = Projection();
  const std::vector<std::string> t = Text();
  // The projection part needs 4 + 14000 + 2 = 14006 lines and is written whole. The text part
  // needs 9006 but gets 20000 - 14006 = 5994.
  EXPECT_EQ(p[0], "14006");
  EXPECT_EQ(p.size(), 1u + 14006);
  EXPECT_EQ(t[0], "5994");
  EXPECT_EQ(t.size(), 1u + 5994);
}

TEST_F(DisplayListTest, ExpectedCountsFollowRunMarks) {
  std::vector<DisplayPoint> d = {Point('*', 'p'), Point('*', 'p'), Point('#', 'p'),
                                 Point('#', 'p'), Point('*', 't'), Point(' ', 't')};
  // The counts are taken as passed, not derived from the list, which has only four 'p' points
  // against the 6 given here. Run marks are tracked on top of them, 2 lines for a start and 2 for
  // an end.
  const DisplayCounts c = ExpectedLineCounts(d, {6, 2});
  EXPECT_EQ(c.projection, 6 + 2 + 2);  // a second '*' or '#' adds nothing
  EXPECT_EQ(c.text, 2 + 2);            // an open run adds only its start
}

class LoaderTest : public DisplayListTest {
 protected:
  std::vector<uint16_t> Load(const DisplayHeaderState& header = {}) {
    return LoadDisplayListWords(DirectDisplayListPaths(), header);
  }
};

TEST_F(LoaderTest, MissingProjectionFileGivesEmptyList) {
  EXPECT_EQ(Load(), std::vector<uint16_t>(5, 0));
}

TEST_F(LoaderTest, CountMismatchUsesFoundLinesAndWarns) {
  std::string text = "100\n";
  for (int i = 0; i < 98; ++i) text += std::to_string(i) + ",5,1,  75\n";
  // A line that is not a point ends the list, so the valid line behind it must not be counted as a
  // 99th point.
  text += "end of list\n7,7,7,7\n";
  WriteFile(DataFile(paths::kProjectionData), text);
  WriteFile(DataFile(paths::kProjectionText), "1\n9,8,1,   1\n9,8,1,   1\n");
  const std::vector<uint16_t> w = Load({50, true, true});
  // The size follows the lines found, 98 and 2, not the counts of 100 and 1 that the files
  // announce: 5 + 4 * 100 = 405 words.
  ASSERT_EQ(w.size(), 5u + 4 * (98 + 2));
  EXPECT_EQ(w[0], 98);
  EXPECT_EQ(w[1], 50);
  EXPECT_EQ(w[2], 1);
  EXPECT_EQ(w[3], 2);
  EXPECT_EQ(w[4], 1);
  // The last projection point has index 97 and was written with X = 97, so this catches a shift in
  // the four-word stride.
  EXPECT_EQ(w[5 + 4 * 97], 97);
  EXPECT_EQ(w[5 + 4 * 97 + 3], 75);
  const std::string log = MainLog();
  EXPECT_NE(log.find("WARNING: Proj - 100 lines expected, 98 lines found\n"), std::string::npos);
  EXPECT_NE(log.find("WARNING: Text - 1 lines expected, 2 lines found\n"), std::string::npos);
}

TEST_F(LoaderTest, FileLongerThanAHeaderWordCountsIsReadUpToIt) {
  std::string text = "70000\n";
  for (int i = 0; i < 70000; ++i) text += "1,2,1,   1\n";
  WriteFile(DataFile(paths::kProjectionData), text);
  const std::vector<uint16_t> w = Load();
  // The count has to fit a 16-bit header word. Reading stops at 65535 points, so that the header
  // and the number of points that follow still agree.
  EXPECT_EQ(w[0], 65535);
  EXPECT_EQ(w.size(), 5u + 4 * 65535);
}

// A line that is no point line ends the file's points: one the writer never
// makes is neither read as two points nor moved to another place.
TEST_F(LoaderTest, ALineThatIsNoPointLineEndsThePoints) {
  // Each bad line stands between two valid ones, and only the point before it may survive. 65536
  // and -1 are just outside what a 16-bit word holds and would wrap to 0 and 65535 if they were
  // merely cast.
  const struct {
    const char* what;
    std::string line;
  } cases[] = {
      {"longer than a line", "1,2,1," + std::string(600, ' ') + "1"},
      {"a zero byte", std::string("1,2,1,1\0", 8) + "5,6,1,1"},
      {"X beyond the field", "65536,2,1,1"},
      {"Y below the field", "1,-1,1,1"},
      {"not four numbers", "1,2,1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(DataFile(paths::kProjectionData), "3\n7,8,1,   1\n" + c.line + "\n9,9,1,   1\n");
    const std::vector<uint16_t> w = Load();
    ASSERT_EQ(w.size(), 5u + 4);
    EXPECT_EQ(w[0], 1);
    EXPECT_EQ(std::vector<uint16_t>(w.begin() + 5, w.end()), (std::vector<uint16_t>{7, 8, 1, 1}));
  }
}

TEST_F(LoaderTest, ZoomAlwaysClearsZoomWords) {
  WriteFile(DataFile(paths::kProjectionData), "0\n");
  // The second header value is true, yet no word is set: zoom always clears the flag as well as
  // the zoom value.
  const std::vector<uint16_t> w = Load({config::kZoomAlways, true, false});
  EXPECT_EQ(w, std::vector<uint16_t>(5, 0));
}

TEST_F(LoaderTest, JumpToParkingCodeFromThirdPointIsHeld) {
  WriteFile(DataFile(paths::kProjectionData),
            "8\n"
            "30000,30000,1,1\n"
            "65500,30000,1,1\n"     // second point: never replaced
            "30000,30000,1,1\n"
            "65500,30000,1,1\n"     // jump to 65500: held at 30000,30000
            "31500,35,1,1\n"        // Y jump to 35: held
            "31500,30000,1,1\n"
            "32600,30000,1,1\n"     // a jump of the same size elsewhere: kept
            "33000,30000,1,1\n");
  WriteFile(DataFile(paths::kProjectionText), "1\n30000,65500,1,1\n");
  const std::vector<uint16_t> w = Load();
  // Skips the five header words and steps four words per point. The eight projection points are 0
  // to 7, so index 8 is the text point.
  auto xy = [&](int i) { return std::make_pair(w[5 + 4 * i], w[6 + 4 * i]); };
  EXPECT_EQ(xy(1), std::make_pair(uint16_t(65500), uint16_t(30000)));
  EXPECT_EQ(xy(3), std::make_pair(uint16_t(30000), uint16_t(30000)));
  // A held point takes both coordinates of the point before it as already held: X becomes 30000
  // too, although only Y jumped, and not the 65500 that the file has for point 3.
  EXPECT_EQ(xy(4), std::make_pair(uint16_t(30000), uint16_t(30000)));
  EXPECT_EQ(xy(6), std::make_pair(uint16_t(32600), uint16_t(30000)));
  EXPECT_EQ(xy(8), std::make_pair(uint16_t(30000), uint16_t(65500)));  // text unchanged
}

TEST_F(LoaderTest, FrameRateFromDwells) {
  const std::string path = DataFile(paths::kProjectionData);
  WriteFile(path, "2\n1,1,1,   1\n1,1,0, 100\n");
  // The rate is one over the summed time of the points: 76 + 312 = 388 microseconds, about 2577
  // frames per second. The flag selects other times for the same dwells, 30 + 265 = 295
  // microseconds.
  EXPECT_DOUBLE_EQ(FrameRate(path, false), 1 / (0.000076 + 0.000312));
  EXPECT_DOUBLE_EQ(FrameRate(path, true), 1 / (0.00003 + 0.000265));
  // A count of 0 gives rate 0 even with a point line behind it, and so does the text file, which
  // this test does not write. Neither case may divide by a zero time.
  WriteFile(path, "0\n1,1,1,   1\n");
  EXPECT_EQ(FrameRate(path, false), 0);
  EXPECT_EQ(FrameRate(DataFile(paths::kProjectionText), false), 0);
}

}  // namespace
}  // namespace kpx::projection
