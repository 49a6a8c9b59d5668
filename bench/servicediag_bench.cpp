// The service console's recurring work over the head socket, as ServiceDiag
// does it beside a server: a kpx-headsim serves the default scene and the
// console drives it through a SocketPortDevice.
//
//   BM_StatusTickOverTheSocket   one status tick (fields parsed, six ports and
//                                both limit switches read); the window ticks
//                                every kStatusTickMs, so its idle load is
//                                ten times this per second
//   BM_RemoteCommandOverTheSocket  one remote command file (LASERON / LASEROFF)
//                                dropped, found by a poll, run and renamed;
//                                the window's poll timer adds up to
//                                kRemotePollMs of waiting on top
//   BM_UpgradeOverTheSocket      one embedded software upgrade of a 64 KiB
//                                image, from Emb Upg to the end of the
//                                transfer thread; the fixed pauses (250 ms
//                                after the size, 4 x 50 ms at the end and the
//                                exchanges' own) are part of it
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

#include "kpx/headsim/socket_client.h"
#include "kpx/hw/head.h"
#include "kpx/paths/path_table.h"
#include "kpx/servicediag/console.h"
#include "kpx/servicediag/remote_commands.h"
#include "kpx/testsupport/headsim_process.h"

namespace {

namespace fs = std::filesystem;

class Rig {
 public:
  Rig() {
    char pattern[] = "/tmp/kpx-servicediag-bench-XXXXXX";
    root_ = ::mkdtemp(pattern);
    fs::create_directories(root_ + "/c/DEZOD/Diag");
    ::setenv("KPX_ROOT", root_.c_str(), 1);
    kpx::paths::ResetPathTable();
    const std::string socket = root_ + "/head.sock";
    headsim_ = std::make_unique<kpx::testsupport::HeadsimProcess>(KPX_HEADSIM, socket, root_ + "/headsim.txt");
    kpx::hw::HeadOptions options;
    options.analogPhotodetector = false;
    head = std::make_unique<kpx::hw::Head>(std::make_unique<kpx::headsim::SocketPortDevice>(socket), options);
    console = std::make_unique<kpx::servicediag::ServiceConsole>(*head);
    console->Start();
  }
  ~Rig() {
    console.reset();
    head.reset();
    headsim_.reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  std::string Diag() const { return root_ + "/c/DEZOD/Diag/"; }
  const std::string& Root() const { return root_; }

  std::unique_ptr<kpx::hw::Head> head;
  std::unique_ptr<kpx::servicediag::ServiceConsole> console;

 private:
  std::string root_;
  std::unique_ptr<kpx::testsupport::HeadsimProcess> headsim_;
};

void BM_StatusTickOverTheSocket(benchmark::State& state) {
  Rig rig;
  for (auto _ : state) rig.console->Tick();
  state.counters["retro_no"] = rig.console->displays().retro == "NO";
}
BENCHMARK(BM_StatusTickOverTheSocket)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RemoteCommandOverTheSocket(benchmark::State& state) {
  Rig rig;
  bool on = false;
  int run = 0;
  for (auto _ : state) {
    on = !on;
    std::ofstream(rig.Diag() + "b.part") << (on ? "LASERON\n" : "LASEROFF\n");
    fs::rename(rig.Diag() + "b.part", rig.Diag() + "b.diagcmd");
    run += kpx::servicediag::PollCommandFiles(*rig.console);
  }
  state.counters["files_run"] = benchmark::Counter(run, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RemoteCommandOverTheSocket)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_UpgradeOverTheSocket(benchmark::State& state) {
  Rig rig;
  fs::create_directories(rig.Root() + "/c/Windows");
  fs::create_directories(rig.Root() + "/d/backups");
  std::ofstream(rig.Root() + "/c/Windows/KpxSys.ini")
      << "[SERVICE_DIAG]\nUpgradePasswords=" << kpx::servicediag::HashUpgradePassword("benchpw") << "\n";
  constexpr std::size_t kImageBytes = 64 * 1024;
  {
    std::ofstream image(rig.Root() + "/d/backups/image.bin", std::ios::binary);
    for (std::size_t i = 0; i < kImageBytes; ++i) image.put(static_cast<char>(i * 31));
  }
  rig.console->fields().upgradePassword = "benchpw";
  rig.console->fields().upgradePath = "d:/backups/image.bin";
  int completed = 0;
  for (auto _ : state) {
    if (!rig.console->EmbeddedUpgrade()) {
      state.SkipWithError("Emb Upg refused");
      break;
    }
    rig.console->WaitForUpgrade();
    completed += rig.console->Upgrade().status == kpx::servicediag::kUpgradeCompleted;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImageBytes));
  state.counters["completed"] = benchmark::Counter(completed, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_UpgradeOverTheSocket)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
