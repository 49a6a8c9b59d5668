// Start-up and one controller command, in one run:
//
//   BM_StartToWaiting/<type>  the real LumenarLaser on the simulated head, from
//                             the process start to the end of the banner, after
//                             which the status text reads "Waiting For Commands"
//                             (type 1: KPX1 with its focus calibration, 2: KPX2)
//   BM_CrossOnExchange        PRIM_CROSS_ON dispatched against the simulated
//                             head: the stop exchange and the pattern exchange
//
// Both run at the time scale of the environment (KPX_TIME_SCALE, default 1:
// the real pauses). Start-up spends its time in the pauses the protocol puts
// there: the controller probe's 1 s settle, the 100 ms between the two
// power-up acknowledgements, 10 ms per focus step (about 800 steps for a
// lens that must be calibrated), and 60 ms (six 10 ms pauses) per controller
// command exchange.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "kpx/headsim/port_devices.h"
#include "kpx/headsim/scene.h"
#include "kpx/paths/path_table.h"
#include "kpx/platform/clock.h"
#include "kpx/platform/fs.h"
#include "kpx/server/dispatch.h"
#include "kpx/testsupport/site_files.h"
#include "kpx/server/server.h"

namespace {

namespace fs = std::filesystem;
constexpr const char* kBannerRule = "***********************************************\n";
std::string MakeRoot(int systemType) {
  char pattern[] = "/tmp/kpx-startup-bench-XXXXXX";
  const std::string root = ::mkdtemp(pattern);
  kpx::testsupport::WriteLinearityTables(root);
  kpx::testsupport::WriteSystemSettings(root, "SystemType=KPX" + std::to_string(systemType) + "\n");
  return root;
}

// The banner is complete when its rule has been printed twice.
bool BannerDone(const std::string& console) {
  std::ifstream in(console);
  std::stringstream s;
  s << in.rdbuf();
  const std::string text = s.str();
  const size_t first = text.find(kBannerRule);
  return first != std::string::npos && text.find(kBannerRule, first + 1) != std::string::npos;
}

void BM_StartToWaiting(benchmark::State& state) {
  const int systemType = static_cast<int>(state.range(0));
  for (auto _ : state) {
    const std::string root = MakeRoot(systemType);
    const std::string console = root + "/console.txt";
    const uint64_t start = kpx::platform::TickCountUs();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("KPX_ROOT", root.c_str(), 1);
      if (std::FILE* out = std::freopen(console.c_str(), "w", stdout)) (void)out;
      ::execl(KPX_LUMENAR_LASER, KPX_LUMENAR_LASER, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    while (!BannerDone(console)) std::this_thread::sleep_for(std::chrono::microseconds(200));
    state.SetIterationTime(static_cast<double>(kpx::platform::TickCountUs() - start) / 1e6);
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    fs::remove_all(root);
  }
}
BENCHMARK(BM_StartToWaiting)->Arg(1)->Arg(2)->Iterations(3)->UseManualTime()->Unit(
    benchmark::kMillisecond);

void BM_CrossOnExchange(benchmark::State& state) {
  const std::string root = MakeRoot(1);
  ::setenv("KPX_ROOT", root.c_str(), 1);
  kpx::paths::ResetPathTable();
  // The trace lines' console echo is not part of the exchange.
  const int saved = ::dup(1);
  const int devNull = ::open("/dev/null", O_WRONLY);
  ::dup2(devNull, 1);
  {
    auto head = std::make_shared<kpx::headsim::SimulatedHead>(kpx::headsim::DefaultScene());
    const auto server = kpx::server::BuildServer(
        {}, std::make_unique<kpx::hw::Head>(std::make_unique<kpx::headsim::SimPortDevice>(head)));
    server->state().ports().InitPorts();
    kpx::server::ServerContext& context = server->context();
    kpx::server::CommandRecord command;
    command.SetCommandText("PRIM_CROSS_ON");
    command.AppendBody("EOD\n");
    for (auto _ : state) {
      kpx::server::CommandRecord response;
      kpx::server::Dispatch(context, command, response);
      benchmark::DoNotOptimize(response.resultCode);
    }
  }
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(devNull);
  ::close(saved);
  fs::remove_all(root);
}
BENCHMARK(BM_CrossOnExchange)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
