// The layer index, top layers, the next-layer rule and SelectLayers over a
// small job, including damaged indexes.
#include "kpx/projection/layers.h"

#include "kpx/projection/cad_points.h"

#include "layer_job.h"

namespace kpx::projection {
namespace {

using testing::JobLayer;
using testing::LayerJobTest;

// The records differ in level alone; a test that needs distinct line ranges sets them afterwards.
std::vector<LayerRecord> Levels(std::initializer_list<int> levels) {
  std::vector<LayerRecord> layers;
  for (int l : levels) layers.push_back(LayerRecord{l, 1, 1, 0, 0, "ALL"});
  return layers;
}

TEST(NextLayer, WalksThePlyBookLevels) {
  const auto layers = Levels({1, 2, 2, 1, 2, 1});
  // Layers count from 1, and 0 means there is no next one. From layer 1 the answer is 5, not 4:
  // layer 4 is the next at level one, but a level-two layer stands right behind it and is taken
  // instead. From 4 the answer is 6, a level-one layer with nothing behind it. From 2 it is simply
  // the neighbour, 3.
  struct Case {
    int current, next;
  } cases[] = {{1, 5}, {5, 6}, {6, 0}, {2, 3}, {4, 6}};
  for (const Case& c : cases) EXPECT_EQ(NextLayer(layers, c.current), c.next) << c.current;
}

TEST(NextLayer, EmptyTableHasNoNextLayer) { EXPECT_EQ(NextLayer({}, 0), 0); }

TEST(BuildTopLayers, LevelOneOpensATopLayerAndDeeperLevelsJoinIt) {
  auto layers = Levels({1, 2, 2, 1, 2});
  for (size_t i = 0; i < layers.size(); ++i) {
    layers[i].firstLine = static_cast<int>(2 * i + 1);
    layers[i].lastLine = static_cast<int>(2 * i + 2);
  }
  const auto tops = BuildTopLayers(layers);
  ASSERT_EQ(tops.size(), 2u);
  // firstLayer is an index from 0, unlike the layer numbers from 1 that NextLayer and the lists of
  // SelectLayers use.
  EXPECT_EQ(tops[0].firstLayer, 0);
  EXPECT_EQ(tops[0].firstLine, 1);
  EXPECT_EQ(tops[0].lastLine, 6);
  EXPECT_EQ(tops[1].firstLayer, 3);
  EXPECT_EQ(tops[1].lastLine, 10);
  const int expectedTop[] = {0, 0, 0, 1, 1};
  for (size_t i = 0; i < layers.size(); ++i) EXPECT_EQ(layers[i].topNumber, expectedTop[i]) << i;
}

TEST(BuildTopLayers, LayersNoLevelOneOpensBelongToNone) {
  // Index 0 has no level one before it, so the first top layer starts at index 1. Index 2 closes
  // that one, which leaves index 3 with nothing to join, and index 4 opens the second.
  auto layers = Levels({2, 1, 0, 2, 1});
  const auto tops = BuildTopLayers(layers);
  ASSERT_EQ(tops.size(), 2u);
  EXPECT_EQ(tops[0].firstLayer, 1);
  EXPECT_EQ(tops[0].lastLine, 1);  // the level-0 layer stops the joining
  EXPECT_EQ(tops[1].firstLayer, 4);
}

class LayerIndexTest : public LayerJobTest {};

TEST_F(LayerIndexTest, ShortIndexAndBadLinesKeepWhatIsUsable) {
  // The header promises five layers but four lines follow. Of these, the second has a negative
  // level, the third a range that ends before it starts, and the fourth can't be read.
  Write(Native(paths::kLumenarPointsIndex),
        "5,1\n1,1,2,ALL\n-3,3,4,ALL\n2,6,5,ALL\nnonsense\n");
  const LayerTable t = LoadLayerIndex(paths::GetFilePath(paths::kLumenarPointsIndex), "HOST");
  ASSERT_TRUE(t.loaded);
  ASSERT_EQ(t.layers.size(), 4u);
  EXPECT_TRUE(LayerUsed(t.layers[0], "HOST"));
  for (size_t i = 1; i < 4; ++i) EXPECT_FALSE(LayerUsed(t.layers[i], "HOST")) << i;
  // A bad line stays in the table as a level-0 record, so later layers keep their numbers and
  // BuildTopLayers stops joining there.
  EXPECT_EQ(t.layers[1].level, 0);
}

TEST_F(LayerIndexTest, NameFlagZeroNamesEveryLayerAfterThisHost) {
  // With the flag at 0 the name OTHER is overridden, and a line with no name field at all is
  // accepted.
  Write(Native(paths::kLumenarPointsIndex), "2,0\n1,1,2,OTHER\n2,3,4\n");
  const LayerTable t = LoadLayerIndex(paths::GetFilePath(paths::kLumenarPointsIndex), "HOST");
  ASSERT_EQ(t.layers.size(), 2u);
  for (const LayerRecord& l : t.layers) EXPECT_TRUE(LayerUsed(l, "HOST")) << l.projector;
  EXPECT_EQ(t.layers[0].projector, "HOST");
}

// sscanf would read a line up to a zero byte as if it were the whole line.
TEST_F(LayerIndexTest, ZeroByteAndOverLongLinesAreBadLinesInTheirPlace) {
  // The string is built with an explicit length because a plain literal would end at the zero
  // byte.
  Write(Native(paths::kLumenarPointsIndex),
        std::string("3,1\r\n1,1,2,ALL\0\r\n", 18) + "1,3,4,ALL" + std::string(5000, ' ') +
            "\r\n1,5,6,ALL\r\n");
  const LayerTable t = LoadLayerIndex(paths::GetFilePath(paths::kLumenarPointsIndex), "HOST");
  ASSERT_TRUE(t.loaded);
  ASSERT_EQ(t.layers.size(), 3u);
  EXPECT_FALSE(LayerUsed(t.layers[0], "HOST"));
  EXPECT_FALSE(LayerUsed(t.layers[1], "HOST"));
  EXPECT_TRUE(LayerUsed(t.layers[2], "HOST"));
  EXPECT_EQ(t.layers[2].firstLine, 5);
  // The name must come back without the carriage return that ends the line.
  EXPECT_EQ(t.layers[2].projector, "ALL");
  const std::string log = Read(Native(paths::kMainLog));
  EXPECT_NE(log.find("LumenarPointsIndex.dat line 2 skipped: zero byte in the line"),
            std::string::npos) << log;
  EXPECT_NE(log.find("LumenarPointsIndex.dat line 3 skipped: line too long"), std::string::npos);
}

class SelectLayersTest : public LayerJobTest {};

TEST_F(SelectLayersTest, ListsPickTheLayersOfThisHostAndAll) {
  // Layers 3 and 6 match HOST although written in lower case, and ALLPROJ makes layer 5 usable
  // here too. X and OTHER belong to other PCs.
  WriteJob({{1, "X"}, {2, "X"}, {2, "host"}, {1, "OTHER"}, {2, "ALLPROJ"}, {1, "host"}});
  struct Case {
    const char* list;
    std::vector<int> layers;
    // The last number taken from the list, even if its layer was not copied: "4" copies nothing
    // and still reports 4, and "6 9" reports 9. A closing 0 doesn't count.
    int last;
  } cases[] = {
      {"3 5", {3, 5}, 5},
      {"5 3", {5, 6}, 3},  // forward only: 3 takes the line after 5
      {"4", {}, 4},        // another PC's layer
      {"3 0 5", {3}, 3},   // the list ends at 0
      {"6 9", {6}, 9},     // past the index: stops
  };
  for (const Case& c : cases) {
    const LayerSelection s = SelectLayers(c.list, "HOST");
    EXPECT_TRUE(s.indexOpened);
    EXPECT_EQ(s.lastLayer, c.last) << c.list;
    EXPECT_EQ(s.clipParameter, c.layers.empty() ? "" : "0") << c.list;
    std::string expected;
    for (int l : c.layers) expected += PointLine(l, 0) + PointLine(l, 1);
    // The cases share one display list file, so an exact match also shows that each call replaces
    // the old content. Case "4" must leave it empty after the earlier cases filled it.
    EXPECT_EQ(Read(Native(paths::kDisplayList)), expected) << c.list;
  }
}

TEST_F(SelectLayersTest, MissingIndexChangesNothing) {
  Write(Native(paths::kDisplayList), "kept\n");
  const LayerSelection s = SelectLayers("1", "HOST");
  EXPECT_FALSE(s.indexOpened);
  EXPECT_EQ(Read(Native(paths::kDisplayList)), "kept\n");
}

TEST_F(SelectLayersTest, LayerPastThePointFileEndCopiesWhatIsThere) {
  Write(Native(paths::kLumenarPoints), "0 header\n" + PointLine(1, 0));
  Write(Native(paths::kLumenarPointsIndex), "1,1\n1,1,4,ALL\n");
  SelectLayers("1", "HOST");
  EXPECT_EQ(Read(Native(paths::kDisplayList)), PointLine(1, 0));
}

// Point lines are copied byte for byte with their own line ends; a line too
// long to be a point line is left out with a message.
TEST_F(SelectLayersTest, CopiesLinesVerbatimAndLeavesOutOverLongOnes) {
  const std::string withNul("1,1,0,0,0,0,1,\0,p\n", 19);
  Write(Native(paths::kLumenarPoints), "0 header\r\n" + withNul + "2,2,0,0,0,0,1, ,p\r\n" +
                                           std::string(kMaxPointLineBytes + 1, '3') + "\n" +
                                           "4,4,0,0,0,0,1,#,p");
  Write(Native(paths::kLumenarPointsIndex), "1,1\n1,1,4,ALL\n");
  const LayerSelection s = SelectLayers("1", "HOST");
  EXPECT_EQ(s.clipParameter, "0");
  EXPECT_EQ(Read(Native(paths::kDisplayList)),
            withNul + "2,2,0,0,0,0,1, ,p\r\n4,4,0,0,0,0,1,#,p\n");
  EXPECT_NE(Read(Native(paths::kMainLog))
                .find("LumenarPoints.dat line 4 skipped: the line is too long"),
            std::string::npos);
}

}  // namespace
}  // namespace kpx::projection
