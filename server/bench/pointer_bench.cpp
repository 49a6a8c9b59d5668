// The laser pointer under a client that streams positions as fast as the
// server takes them.
//
// BM_MoveToXyzStream: the whole server (BuildServer, its command loop on a
// thread of its own) over an in-process simulated head aligned at its true
// pose; a client drops MOVE_TO_XYZ command files along a path on the tool,
// each as soon as the one before was picked up, while the pointer thread
// draws. Counters: positions per second (drop to pick-up, the whole
// stream), the median and p99 of one drop to pick-up (us), the cross
// rebuilds and the passes the pointer drew in the stream.
//
// BM_PointerRebuild: BuildPointerCross alone, the pointer not running.
// BM_PointerRebuildWhileDrawing: the same with the pointer thread drawing
// from the pattern on the simulated head meanwhile.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "kpx/platform/clock.h"
#include "kpx/platform/fs.h"
#include "kpx/protocol/client.h"
#include "kpx/server/command_loop.h"
#include "kpx/server/laser_pointer.h"
#include "kpx/server/layer_commands.h"
#include "kpx/server/server.h"
#include "kpx/testsupport/head_rig.h"
#include "kpx/testsupport/scoped_data_root.h"

namespace {

constexpr int kPositions = 3000;

// The console echo of the trace lines would dominate; it goes to /dev/null.
class QuietStdout {
 public:
  QuietStdout() : saved_(::dup(1)) {
    int devNull = ::open("/dev/null", O_WRONLY);
    ::dup2(devNull, 1);
    ::close(devNull);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
  }

 private:
  int saved_;
};

std::string MoveText(int i) {
  const double s = static_cast<double>(i) / kPositions;
  char line[96];
  std::snprintf(line, sizeof line, "2 %.4f %.4f 0.05", 15.0 + 70.0 * s, 30.0 + 15.0 * std::sin(6.0 * s));
  return kpx::protocol::CommandFileText("MOVE_TO_XYZ", {line});
}

void BM_MoveToXyzStream(benchmark::State& state) {
  const kpx::testsupport::ScopedDataRoot root;
  kpx::platform::SetTimeScale(1.0);
  const std::string dir = kpx::protocol::CommandDirectory();

  kpx::testsupport::HeadRig rig;
  const auto server = kpx::server::BuildServer({}, std::move(rig.head));
  kpx::server::ServerState& s = server->state();
  kpx::config::FillIdentityTable(s.linearity.x);
  kpx::config::FillIdentityTable(s.linearity.y);
  s.scan.galvoLag = static_cast<int>(std::ceil(rig.sim->GetScene().galvo.lagSamples));
  server->Find<kpx::server::ProjectionModule>()->service().alignment().Install(
      kpx::testsupport::TruePoseVector(rig.sim->GetScene()));

  kpx::server::ServerContext& context = server->context();
  context.commandDir = dir;
  std::vector<double> us;
  double seconds = 0;
  int passes = 0;
  for (auto _ : state) {
    QuietStdout quiet;
    std::thread loop([&] { kpx::server::RunCommandLoop(context, {}); });
    kpx::protocol::CommandClient client(dir, "BENCH");
    us.clear();
    us.reserve(kPositions);
    const uint64_t start = kpx::platform::TickCountUs();
    for (int i = 0; i < kPositions; ++i) {
      const uint64_t dropped = kpx::platform::TickCountUs();
      client.Send(MoveText(i));
      while (client.CommandWaiting()) std::this_thread::yield();
      us.push_back(static_cast<double>(kpx::platform::TickCountUs() - dropped));
    }
    seconds = static_cast<double>(kpx::platform::TickCountUs() - start) / 1e6;
    passes = s.pointer.PassesDone();
    context.exitFlag = true;
    loop.join();
    s.pointer.StopPointerThread();
    context.exitFlag = false;
  }
  std::sort(us.begin(), us.end());
  state.counters["positions_per_s"] = kPositions / seconds;
  state.counters["pickup_median_us"] = us[us.size() / 2];
  state.counters["pickup_p99_us"] = us[us.size() * 99 / 100];
  state.counters["rebuilds"] = kPositions;
  state.counters["passes_drawn"] = passes;
}
BENCHMARK(BM_MoveToXyzStream)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_PointerRebuild(benchmark::State& state) {
  kpx::server::LaserPointer pointer;
  int i = 0;
  for (auto _ : state) {
    pointer.BuildPointerCross(20000 + (i & 1023), 30000 + (i & 511), 4);
    ++i;
  }
  benchmark::DoNotOptimize(pointer.PointCount());
}
BENCHMARK(BM_PointerRebuild)->Unit(benchmark::kMicrosecond);

void BM_PointerRebuildWhileDrawing(benchmark::State& state) {
  kpx::platform::SetTimeScale(1.0);
  kpx::testsupport::HeadRig rig;
  kpx::server::LaserPointer pointer;
  pointer.BuildPointerCross(32768, 32768, 4);
  pointer.Start(*rig.head);
  int i = 0;
  for (auto _ : state) {
    pointer.BuildPointerCross(20000 + (i & 1023), 30000 + (i & 511), 4);
    ++i;
  }
  pointer.StopPointerThread();
}
BENCHMARK(BM_PointerRebuildWhileDrawing)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
