// What the station costs: a whole alignment of the default scene's head
// through the station's sequence against the same commands sent one by one
// with kpxcmd (a process per command, as a script would); the heartbeat's
// work as a share of a core at one probe every 2 s; and how long the window's
// event loop waits at most while an alignment runs on a projector's thread.
// The server and kpx-headsim run as their own processes in a fresh data root
// (KPX_TIME_SCALE applies to the server when it is set).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kpx/headsim/scene.h"
#include "kpx/headsim/simulated_head.h"
#include "kpx/station/alignment_sequence.h"
#include "kpx/station/projector_status.h"
#include "process_tools.h"
#include "station_window.h"

namespace {

namespace fs = std::filesystem;
using namespace kpx::station;
const fs::path kExamples = fs::path(KPX_SOURCE_DIR) / "examples";

// A data root with the default scene's head and a server on it.
class Site {
 public:
  Site() {
    char pattern[] = "/tmp/kpx-station-bench-XXXXXX";
    root_ = ::mkdtemp(pattern);
    fs::create_directories(root_ + "/c/DEZOD/Data");
    fs::create_directories(root_ + "/c/Galvodrivers");
    const std::string scene = (kExamples / "scenes/default.json").string();
    const std::string tables = std::string(KPX_HEADSIM) + " - --scene " + scene + " --write-linearity " + root_ +
                               "/c/Galvodrivers >/dev/null";
    if (std::system(tables.c_str()) != 0) std::abort();
    fs::copy_file(kExamples / "site/c/DEZOD/Data/FactoryCalibration.dat",
                  root_ + "/c/DEZOD/Data/FactoryCalibration.dat");
    truth_ = std::make_unique<kpx::headsim::SimulatedHead>(kpx::headsim::LoadSceneFile(scene));
    head_ = std::make_unique<kpx::integration::HeadProcess>(root_, scene);
    server_ = kpx::integration::LaunchServer(root_, {}, {{"KPX_PORT_DEVICE", head_->Backend()}},
                                              root_ + "/console.txt");
    Connection probe(root_, "PROBE");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!probe.Exchange("SYSTEM_TAKEOWN", {"2"}, 300).answered() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ~Site() {
    ::kill(server_, SIGTERM);
    if (!kpx::integration::AwaitExit(server_, 5000)) kpx::integration::Kill(server_);
    head_.reset();
    fs::remove_all(root_);
  }
  const std::string& root() const { return root_; }
  GalvoPosition Near(size_t i) const {
    const auto t = *truth_->TargetCentreSteps(i);
    return {static_cast<int>(std::lround(t.x)) + 70, static_cast<int>(std::lround(t.y)) - 60};
  }
  int Kpxcmd(const std::vector<std::string>& args, std::string* out = nullptr) const {
    std::string command = "KPX_ROOT=" + root_ + " " + KPX_KPXCMD + " -n BENCH";
    for (const std::string& a : args) command += " '" + a + "'";
    std::FILE* p = ::popen(command.c_str(), "r");
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;)
      if (out) out->append(buffer, n);
    return ::pclose(p);
  }

 private:
  std::string root_;
  std::unique_ptr<kpx::headsim::SimulatedHead> truth_;
  std::unique_ptr<kpx::integration::HeadProcess> head_;
  pid_t server_ = -1;
};

Tool DefaultTool() { return ReadToolFile((kExamples / "scenes/default.tool").string()).tool; }

// The body of a kpxcmd answer: the lines after command, refusal flag and code.
std::vector<std::string> Body(const std::string& out) { return BodyLines(out); }

void BM_AlignmentThroughStation(benchmark::State& state) {
  Site site;
  Connection connection(site.root(), "BENCH");
  const Tool tool = DefaultTool();
  for (auto _ : state) {
    AlignmentSequence sequence(connection, tool);
    for (int i = 0; i < 4; ++i) sequence.Teach(i, site.Near(static_cast<size_t>(i)));
    const SequenceReport r = sequence.Run();
    if (r.step != SequenceStep::kDone) state.SkipWithError(r.problem.c_str());
  }
}
BENCHMARK(BM_AlignmentThroughStation)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The same commands in the same order, each a kpxcmd run.
void BM_AlignmentThroughKpxcmd(benchmark::State& state) {
  Site site;
  const Tool tool = DefaultTool();
  for (auto _ : state) {
    std::vector<std::string> load{"PARM_SET_TOOL"};
    load.insert(load.end(), tool.lines.begin(), tool.lines.end());
    site.Kpxcmd(load);
    site.Kpxcmd({"ALIGN_START", "1", "STATION"});
    std::string firstFour;
    for (int i = 0; i < tool.count(); ++i) {
      GalvoPosition at = site.Near(static_cast<size_t>(i));
      if (i >= 4) {
        site.Kpxcmd({"ALIGN_CALC_TGT_POS", std::to_string(i)});
        std::string where;
        site.Kpxcmd({"GALVO_GET_CURR_POS"}, &where);
        std::sscanf(Body(where).at(0).c_str(), "%d %d", &at.x, &at.y);
      }
      std::string scan;
      site.Kpxcmd({"TARGET_SCAN_AUTO", std::to_string(i) + " " + std::to_string(at.x) + " " + std::to_string(at.y)},
                  &scan);
      int cx = 0, cy = 0;
      if (std::sscanf(Body(scan).at(0).c_str(), "%d %d", &cx, &cy) != 2) state.SkipWithError("a scan failed");
      if (i < 4) firstFour += std::to_string(cx) + " " + std::to_string(cy) + " ";
      if (i == 3) site.Kpxcmd({"ALIGN_CALC_INITIAL", firstFour});
    }
    if (site.Kpxcmd({"ALIGN_CALC_FINAL", "1"}) != 0) state.SkipWithError("the fit was not accepted");
    site.Kpxcmd({"ALIGN_GET_COORMATRIX"});
    site.Kpxcmd({"ALIGN_STOP"});
    site.Kpxcmd({"GET_SYSTEM_ORIENTATION"});
  }
}
BENCHMARK(BM_AlignmentThroughKpxcmd)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

double CpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// One heartbeat probe (the lock, the heartbeat, the alignment, the log's last
// error line) and the lock checks between two of them: the station's CPU per
// 2 s of an idle window, as a share of one core.
void BM_HeartbeatCost(benchmark::State& state) {
  Site site;
  Connection connection(site.root());
  const MonitorIntervals intervals;
  const int lockChecksPerBeat = intervals.heartbeatMs / intervals.lockMs;
  ProjectorStatus last;
  double cpu = 0;
  for (auto _ : state) {
    const double before = CpuSeconds();
    last = ProbeStatus(connection, last);
    for (int i = 0; i < lockChecksPerBeat; ++i) benchmark::DoNotOptimize(connection.ServerRunning());
    cpu += CpuSeconds() - before;
  }
  const double perBeat = cpu / static_cast<double>(state.iterations());
  state.counters["cpu_ms_per_2s"] = perBeat * 1000;
  state.counters["core_percent"] = perBeat / (intervals.heartbeatMs / 1000.0) * 100;
}
BENCHMARK(BM_HeartbeatCost)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

// The window's event loop under a running alignment: a 5 ms timer, and the
// longest gap between two of its ticks.
void BM_WindowBlockingDuringAlignment(benchmark::State& state) {
  Site site;
  double worstMs = 0;
  for (auto _ : state) {
    StationWindow window({site.root()});
    window.show();
    window.openTool((kExamples / "scenes/default.tool").string());
    for (int i = 0; i < 4; ++i) window.teachAll(i, site.Near(static_cast<size_t>(i)));
    // Shown and painted once first: the first paint loads the fonts, which
    // is the window's start, not the alignment's.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 1000) QApplication::processEvents(QEventLoop::AllEvents, 50);
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
      const qint64 now = clock.elapsed();
      worstMs = std::max(worstMs, static_cast<double>(now - last));
      last = now;
    });
    tick.start(5);
    window.align();
    while (window.busy(0)) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    if (window.report(0).step != SequenceStep::kDone) state.SkipWithError(window.report(0).problem.c_str());
  }
  state.counters["worst_gap_ms"] = worstMs;
  state.counters["worst_wait_ms"] = worstMs - 5;  // beyond the timer's own period
}
BENCHMARK(BM_WindowBlockingDuringAlignment)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
