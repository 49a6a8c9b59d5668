// The Diagnostics program's work over the head socket, as it runs beside a
// server: a kpx-headsim serves the default scene and the program's hardware
// layer drives it through a SocketPortDevice. What the window waits for:
//
//   BM_ExchangeOverTheSocket     one controller exchange (code and two words);
//                                the program loader sends four image bytes
//                                per exchange
//   BM_TestPatternOverTheSocket  Download Test Pattern: the 528-point list
//   BM_ScopeTraceOverTheSocket   one scope refresh of the Calibration page:
//                                a channel select and one ADC read per pixel
//                                column (kScopeColumns, the page's usual width)
//   BM_StatusTickOverTheSocket   the status row's 100 ms crowbar read
//   BM_FocusStepOverTheSocket    one focus step with its switch check, at
//                                KPX_TIME_SCALE=0 (the 20 ms of pauses excluded)
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "kpx/diagnostics/display_list.h"
#include "kpx/diagnostics/hardware.h"
#include "kpx/headsim/socket_client.h"
#include "kpx/hw/head.h"
#include "kpx/platform/clock.h"
#include "kpx/testsupport/headsim_process.h"

namespace {

namespace fs = std::filesystem;
constexpr int kScopeColumns = 325;

class Rig {
 public:
  Rig() {
    char pattern[] = "/tmp/kpx-diagnostics-bench-XXXXXX";
    root_ = ::mkdtemp(pattern);
    const std::string socket = root_ + "/head.sock";
    headsim_ = std::make_unique<kpx::testsupport::HeadsimProcess>(KPX_HEADSIM, socket, root_ + "/headsim.txt");
    head = std::make_unique<kpx::hw::Head>(std::make_unique<kpx::headsim::SocketPortDevice>(socket));
    kpx::diagnostics::AttachHead(head.get());
    link = kpx::diagnostics::ControllerLink::Acquire();
  }
  ~Rig() {
    link.reset();
    kpx::diagnostics::AttachHead(nullptr);
    head.reset();
    headsim_.reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  std::unique_ptr<kpx::hw::Head> head;
  std::shared_ptr<kpx::diagnostics::ControllerLink> link;

 private:
  std::string root_;
  std::unique_ptr<kpx::testsupport::HeadsimProcess> headsim_;
};

void BM_ExchangeOverTheSocket(benchmark::State& state) {
  Rig rig;
  int errors = 0;
  for (auto _ : state) errors += (rig.link->Exchange(kpx::hw::kEcResume, 0, 0) & 0xFF00) != 0;
  state.counters["errors"] = errors;
}
BENCHMARK(BM_ExchangeOverTheSocket)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_TestPatternOverTheSocket(benchmark::State& state) {
  Rig rig;
  const kpx::diagnostics::DisplayList list = kpx::diagnostics::DisplayList::TestPattern();
  int errors = 0;
  for (auto _ : state) errors += (rig.link->SendDisplayList(list) & 0xFF00) != 0;
  state.counters["errors"] = errors;
}
BENCHMARK(BM_TestPatternOverTheSocket)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScopeTraceOverTheSocket(benchmark::State& state) {
  Rig rig;
  auto board = kpx::diagnostics::DetectorBoard::Acquire();
  for (auto _ : state) {
    board->SelectChannel(0);
    for (int i = 0; i < kScopeColumns; ++i) benchmark::DoNotOptimize(board->ReadAdc());
  }
}
BENCHMARK(BM_ScopeTraceOverTheSocket)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StatusTickOverTheSocket(benchmark::State& state) {
  Rig rig;
  auto board = kpx::diagnostics::DetectorBoard::Acquire();
  for (auto _ : state) benchmark::DoNotOptimize(board->CrowbarActive());
}
BENCHMARK(BM_StatusTickOverTheSocket)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_FocusStepOverTheSocket(benchmark::State& state) {
  Rig rig;
  auto focus = kpx::diagnostics::FocusDrive::Acquire();
  const double scale = kpx::platform::TimeScale();
  kpx::platform::SetTimeScale(1e-9);
  bool out = true;
  for (auto _ : state) {
    focus->Move(out ? 1 : -1);
    out = !out;
  }
  kpx::platform::SetTimeScale(scale);
}
BENCHMARK(BM_FocusStepOverTheSocket)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
