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

namespace {

namespace fs = std::filesystem;
constexpr int kScopeColumns = 325;

class Rig {
 public:
  Rig() {
    char pattern[] = "/tmp/kpx-diagnostics-bench-XXXXXX";
    root_ = ::mkdtemp(pattern);
    const std::string socket = root_ + "/head.sock";
    head_ = ::fork();
    if (head_ == 0) {
      if (std::FILE* out = std::freopen((root_ + "/headsim.txt").c_str(), "w", stdout)) (void)out;
      ::execl(KPX_HEADSIM, KPX_HEADSIM, socket.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Serving once it says so: the socket file appears before it listens.
    for (int i = 0; i < 500; ++i) {
      std::ifstream in(root_ + "/headsim.txt");
      std::string line;
      if (std::getline(in, line) && line.find("serving on") != std::string::npos) break;
      ::usleep(10000);
    }
    head = std::make_unique<kpx::hw::Head>(std::make_unique<kpx::headsim::SocketPortDevice>(socket));
    kpx::diagnostics::AttachHead(head.get());
    link = kpx::diagnostics::ControllerLink::Acquire();
  }
  ~Rig() {
    link.reset();
    kpx::diagnostics::AttachHead(nullptr);
    head.reset();
    ::kill(head_, SIGTERM);
    int status = 0;
    ::waitpid(head_, &status, 0);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  std::unique_ptr<kpx::hw::Head> head;
  std::shared_ptr<kpx::diagnostics::ControllerLink> link;

 private:
  std::string root_;
  pid_t head_ = -1;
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
