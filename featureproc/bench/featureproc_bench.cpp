// Each analysis on a 165 x 165 raster image, the size of a feature scan at
// its usual step, with blur and detector noise.
#include <cmath>

#include <benchmark/benchmark.h>

#include "kpx/featureproc/featureproc.h"
#include "synthetic.h"

namespace {

using namespace kpx::featureproc;
using kpx::featureproc::testing::Render;
using kpx::featureproc::testing::Scene;

// Moves the scene by +shift along x by sampling the shape at x - shift, so a positive shift puts
// the feature further right in the image.
cv::Mat Image(std::function<bool(double, double)> inside, double shift = 0) {
  Scene s;
  s.inside = [inside, shift](double x, double y) { return inside(x - shift, y); };
  s.blur = 1.5;
  s.noise = 300;
  return Render(s);
}

const auto kDot = testing::Disc(82.3, 80.6, 10);
const auto kEdge = testing::HalfPlane(80, 80, 23);
// The two boundaries are perpendicular, with directions (0.2, 1) and (1, -0.2), and cross near x =
// 81.7, y = 58.7.
const auto kCorner = [](double x, double y) { return x > 70 + 0.2 * y && y > 75 - 0.2 * x; };
const auto kLine = [](double x, double y) { return testing::DistanceToLine(x, y, 80, 80, 33) <= 2; };

void BM_CalcOffset(benchmark::State& state) {
  // Shifts of +6 and -6 put the dot's centre at x = 88.3 and 76.3: 12 pixels apart, twice the lag
  // of 6 passed as the hint.
  const cv::Mat forward = Image(kDot, 6), backward = Image(kDot, -6);
  for (auto _ : state) benchmark::DoNotOptimize(CalcOffset(forward, backward, 6, LineDirection::AlongX));
}

// The image is rendered once, before the call, so the timed loop holds only the search.
template <typename Find>
void Run(benchmark::State& state, const cv::Mat& img, Find find) {
  for (auto _ : state) {
    FeatureResult r = find(img);
    // An empty result marks the benchmark as failed, so a search that gives up early can't pass
    // for a fast one.
    if (r.count == 0) state.SkipWithError("nothing found");
    benchmark::DoNotOptimize(r);
  }
}

void BM_FindDot(benchmark::State& s) { Run(s, Image(kDot), [](const cv::Mat& i) { return FindDot(i, 3, {}, ""); }); }
void BM_FindEdge(benchmark::State& s) { Run(s, Image(kEdge), [](const cv::Mat& i) { return FindEdge(i, 3, {}, ""); }); }
void BM_FindIntersection(benchmark::State& s) {
  // Angle 0 accepts any corner of 20 to 160 degrees.
  Run(s, Image(kCorner), [](const cv::Mat& i) { return FindIntersection(i, 3, 0, {}, ""); });
}
void BM_FindRawContour(benchmark::State& s) {
  Run(s, Image(kDot), [](const cv::Mat& i) { return FindRawContour(i, 3, {}, ""); });
}
void BM_FindLine(benchmark::State& s) { Run(s, Image(kLine), [](const cv::Mat& i) { return FindLine(i, 3, {}, ""); }); }

BENCHMARK(BM_CalcOffset)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindDot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindEdge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindIntersection)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindRawContour)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindLine)->Unit(benchmark::kMillisecond);

}  // namespace

// Stays outside the unnamed namespace because it defines the program's main.
BENCHMARK_MAIN();
