// Clipping where the chain calls it: the direct build, the length estimate
// and the creation thread's layer build.
#include <algorithm>
#include <fstream>

#include "chain_fixture.h"
#include "kpx/projection/clipping.h"
#include "kpx/projection/creation.h"
#include "kpx/projection/timing.h"

namespace kpx::projection {
namespace {

class ClipChainTest : public ChainTest {
 protected:
  void WriteClipData(const std::string& text) { WriteFile(DataFile(paths::kClipData), text); }

  // x, y of every CAD point of the last build, from CadGalvos.dat.
  std::vector<std::pair<double, double>> DrawnCadPoints() {
    std::vector<std::pair<double, double>> out;
    for (const std::string& line : ReadLines(DataFile(paths::kCadGalvos))) {
      int sx, sy, n;
      double x, y, z;
      if (std::sscanf(line.c_str(), "%d %d %d %lf %lf %lf", &sx, &sy, &n, &x, &y, &z) == 6)
        out.push_back({x, y});
    }
    return out;
  }

  void BuildClipped(const std::vector<CadPoint>& points) {
    for (size_t i = 0; i < points.size(); ++i) state_.cad.records[i] = points[i];
    state_.cad.count = static_cast<int>(points.size());
    ChainRun run(env_, state_);
    run.sourceName = "test";
    run.clip = MakeClipPointsFn({}, clip_);
    BuildDirectChain(static_cast<int>(points.size()), run);
  }

  ClipState clip_;
};

TEST_F(ClipChainTest, DirectChainDrawsTheClippedPoints) {
  WriteClipData("1\nI 50 I I I I\n");
  BuildClipped({Cad(1, 30, 20, 0, '*', 'p'), Cad(2, 70, 20, 0, ' ', 'p'),
                Cad(3, 50, 45, 0, '#', 'p')});
  // Cut at x = 50: the exit on the first edge, the last point (on the face)
  // entered again, and the chain's closing point.
  const std::vector<std::pair<double, double>> expected = {
      {30, 20}, {50, 20}, {50, 45}, {50, 45}, {30, 20}};
  EXPECT_EQ(DrawnCadPoints(), expected);
  // Nothing left in the box: the empty pair.
  WriteClipData("1\n100 200 I I I I\n");
  BuildClipped({Cad(1, 30, 20, 0, '*', 'p'), Cad(2, 70, 20, 0, '#', 'p')});
  EXPECT_EQ(ReadLines(DataFile(paths::kProjectionData)), std::vector<std::string>{"0"});
  EXPECT_EQ(ReadLines(DataFile(paths::kProjectionText)), std::vector<std::string>{"0"});
}

TEST_F(ClipChainTest, EstimateCountsTheClippedList) {
  WriteFile(DataFile(paths::kDisplayList),
            "1, 30, 20, 0, 0,0,1,*,p\n2, 70, 20, 0, 0,0,1, ,p\n3, 50, 45, 0, 0,0,1,#,p\n");
  PointListSource source;
  const int whole = EstimateDisplayPoints(source, env_, state_);
  WriteClipData("1\nI 50 I I I I\n");
  source.clip = MakeClipPointsFn({}, clip_);
  const int clipped = EstimateDisplayPoints(source, env_, state_);
  EXPECT_LT(clipped, whole);
  // The same as the estimate of a list that holds the clipped points.
  std::string list;
  for (const CadPoint& p : clip_.clipped)
    list += std::to_string(p.id) + ", " + std::to_string(p.x) + ", " + std::to_string(p.y) +
            ", " + std::to_string(p.z) + ", 0,0,1," + p.mark + "," + p.kind + "\n";
  ASSERT_EQ(clip_.clipped.size(), 4u);
  WriteFile(DataFile(paths::kDisplayList), list);
  EXPECT_EQ(EstimateDisplayPoints(PointListSource{}, env_, state_), clipped);
}

// The ply book, built by the creation thread's stock builder, with the head
// above the middle of the book and a box that keeps the half at x <= 50.
class ClipCreationTest : public ClipChainTest {
 protected:
  static void CopyExample(const char* name, paths::PathId to) {
    std::ifstream in(std::string(KPX_EXAMPLES_DIR) + "/jobs/ply-book/" + name);
    std::stringstream s;
    s << in.rdbuf();
    WriteFile(DataFile(to), s.str());
  }
  CreationEnv Env() {
    CreationEnv env;
    env.settings = settings_;
    env.linearity = linearity_;
    ProjectorVector v;
    v.X = 50, v.Y = 30, v.Z = 150;
    env.alignment.Install(v);
    env.hostName = "HOST";
    return env;
  }
  // The X steps of every line of a display-list file.
  static std::vector<int> XSteps(const std::string& path) {
    std::vector<int> steps;
    for (const std::string& line : ReadLines(path)) {
      double x, y;
      if (std::sscanf(line.c_str(), "%lf,%lf,", &x, &y) == 2) steps.push_back(static_cast<int>(x));
    }
    return steps;
  }
  std::vector<std::vector<int>> BuildBook() {
    Creation creation;
    creation.StartCreation([this] { return Env(); });
    creation.JoinThreads();
    std::vector<std::vector<int>> lists;
    for (int top = 0; top < creation.TopLayerCount(); ++top)
      lists.push_back(XSteps(TopLayerPaths(top).projection));
    return lists;
  }
};

TEST_F(ClipCreationTest, LayerDisplayListsAreClipped) {
  CopyExample("LumenarPoints.dat", paths::kLumenarPoints);
  CopyExample("LumenarPointsIndex.dat", paths::kLumenarPointsIndex);
  const std::vector<std::vector<int>> whole = BuildBook();
  ASSERT_EQ(whole.size(), 3u);

  WriteClipData("1\nI 50 I I I I\n");
  const std::vector<std::vector<int>> clipped = BuildBook();
  ASSERT_EQ(clipped.size(), 3u);
  // The head is above x = 50, near the galvo centre (the mirror offsets
  // move it a few dozen steps): every clipped point and fill point stays on
  // one side of it, where the whole book lies on both.
  int smaller = 0;
  for (size_t top = 0; top < clipped.size(); ++top) {
    SCOPED_TRACE(top);
    ASSERT_GT(whole[top].size(), 1u);
    const auto [lo, hi] = std::minmax_element(whole[top].begin(), whole[top].end());
    EXPECT_LT(*lo, 0x8000 - 1000);
    EXPECT_GT(*hi, 0x8000 + 1000);
    ASSERT_GT(clipped[top].size(), 1u);
    const auto [clo, chi] = std::minmax_element(clipped[top].begin(), clipped[top].end());
    EXPECT_TRUE(*chi <= 0x8000 + 50 || *clo >= 0x8000 - 50) << *clo << " " << *chi;
    smaller += clipped[top].size() < whole[top].size();
  }
  EXPECT_EQ(smaller, 3);
  // Layers clip into the projection directory, never over the command
  // thread's file.
  EXPECT_FALSE(std::filesystem::exists(platform::NativePath(DataFile(paths::kClippingPoints))));
  CadPointTable back;
  const int n =
      ReadCadPoints(DataFile(paths::kProjDirClippingPoints), false, CoordinateMatrix{}, back);
  ASSERT_GT(n, 0);
  for (int i = 0; i < n; ++i) EXPECT_LE(back.records[i].x, 50 + 1e-9);
}

}  // namespace
}  // namespace kpx::projection
