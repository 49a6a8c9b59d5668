// The plan view's redraw: a job of 100 000 points (the goal: under 20 ms a
// paint), drawn at the fitted view and after a zoom (nothing is rebuilt for
// either: the paths are built once, when the scene is set), and what setting
// such a scene costs. Run on the offscreen platform.
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "kpx/station/plan_builders.h"
#include "kpx/station/plan_view.h"

namespace {

using namespace kpx::station;

constexpr int kPoints = 100000;
constexpr int kPlies = 50;

// kPlies plies of wavy closed outlines of 40 points each over a 100 x 60
// plate, kPoints points in all, eight targets with discrepancies.
PlanScene BigJob() {
  PlanScene s;
  const int perPly = kPoints / kPlies, perOutline = 40;
  for (int k = 0; k < kPlies; ++k) {
    PlanPly ply{"Layer " + std::to_string(k + 1), k + 1, {}};
    for (int o = 0; o < perPly / perOutline; ++o) {
      const double cx = 5 + std::fmod(k * 7.3 + o * 3.1, 90), cy = 5 + std::fmod(k * 3.7 + o * 5.3, 50);
      PlanPolyline line;
      for (int i = 0; i < perOutline; ++i) {
        const double a = 2 * M_PI * i / (perOutline - 1);
        const double r = 2 + 0.3 * std::sin(5 * a);
        line.push_back({cx + r * std::cos(a), cy + r * std::sin(a), 0});
      }
      ply.outlines.push_back(std::move(line));
    }
    s.plies.push_back(std::move(ply));
  }
  s.currentLayer = 3;
  s.tolerance = 0.005;
  for (int i = 0; i < 8; ++i)
    s.targets.push_back({"T" + std::to_string(i + 1), {i * 13.0, (i % 2) * 60.0, 0}, TargetState::Found,
                         true, {0.001 * i, -0.0005 * i, 0}});
  return s;
}

QApplication& App() {
  static int argc = 1;
  static char name[] = "bench_station_plan";
  static char* argv[] = {name, nullptr};
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static QApplication app(argc, argv);
  return app;
}

// A 1200 x 800 view of the scene (fitted), and an image to paint it into.
struct Bench {
  explicit Bench(PlanScene scene) : target(1200, 800, QImage::Format_ARGB32_Premultiplied) {
    view.resize(target.size());
    view.setScene(std::move(scene));
  }
  void Paint() {
    QPainter painter(&target);
    view.render(&painter);
  }
  QApplication& app = App();  // before the widget
  PlanView view;
  QImage target;
};

void BM_RedrawFitted(benchmark::State& state) {
  Bench bench(BigJob());
  for (auto _ : state) bench.Paint();
}
BENCHMARK(BM_RedrawFitted)->Unit(benchmark::kMillisecond);

// Most lines off screen: they are passed over by their boxes.
void BM_RedrawZoomedIn(benchmark::State& state) {
  Bench bench(BigJob());
  bench.view.setViewTransform(ZoomAbout(bench.view.viewTransform(), {500, 400}, 6));
  for (auto _ : state) bench.Paint();
}
BENCHMARK(BM_RedrawZoomedIn)->Unit(benchmark::kMillisecond);

// A wheel notch in and out between paints: no rebuild either.
void BM_RedrawWhileZooming(benchmark::State& state) {
  Bench bench(BigJob());
  double factor = 1.25;
  for (auto _ : state) {
    bench.view.setViewTransform(ZoomAbout(bench.view.viewTransform(), {500, 400}, factor));
    factor = 1 / factor;
    bench.Paint();
  }
}
BENCHMARK(BM_RedrawWhileZooming)->Unit(benchmark::kMillisecond);

// What every paint costs whatever the job: background, grid, legend, targets.
void BM_RedrawWithoutJob(benchmark::State& state) {
  PlanScene scene = BigJob();
  scene.plies.clear();
  Bench bench(scene);
  for (auto _ : state) bench.Paint();
}
BENCHMARK(BM_RedrawWithoutJob)->Unit(benchmark::kMillisecond);

// Loading a job: the plane found and the lines cached.
void BM_SetScene(benchmark::State& state) {
  Bench bench(PlanScene{});
  const PlanScene scene = BigJob();
  for (auto _ : state) bench.view.setScene(scene);
}
BENCHMARK(BM_SetScene)->Unit(benchmark::kMillisecond);

// Reading a job of kPoints points in kPlies layers (what the station does
// off its window's thread when a job is opened).
void BM_ReadJobPlies(benchmark::State& state) {
  const std::string dir = std::filesystem::temp_directory_path() / "bench_station_plan_job";
  std::filesystem::create_directories(dir);
  const std::string points = dir + "/LumenarPoints.dat", index = dir + "/LumenarPointsIndex.dat";
  {
    std::ofstream p(points), x(index);
    p << "0 bench job\n";
    x << kPlies << ",1\n";
    const int perPly = kPoints / kPlies;
    for (int i = 0; i < kPoints; ++i) {
      const char mark = i % 40 == 0 ? '*' : i % 40 == 39 ? '#' : ' ';
      p << i + 1 << ", " << (i % 1000) * 0.1 << ", " << (i / 1000) * 0.6 << ", 0.0, 0.0, 0.0, 1.0," << mark
        << ",p\n";
    }
    for (int k = 0; k < kPlies; ++k) x << "1," << k * perPly + 1 << "," << (k + 1) * perPly << ",ALL\n";
  }
  size_t read = 0;
  for (auto _ : state) read = ReadJobPlies(points, index).plies.size();
  if (read != static_cast<size_t>(kPlies)) state.SkipWithError("the job did not read back");
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ReadJobPlies)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
