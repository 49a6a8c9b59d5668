// Round trip of a command that touches no hardware (ALIGN_SETUP): from
// dropping the command file to the complete response file, with the command
// loop waking early on a new file and with the plain 10 ms poll, in one run.
//
// Counters (microseconds): median and p99 of each mode, and the ratio of
// the poll's median to the early wake-up's.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>
#include <vector>

#include "kpx/paths/path_table.h"
#include "kpx/platform/clock.h"
#include "kpx/platform/fs.h"
#include "kpx/protocol/client.h"
#include "kpx/server/command_loop.h"
#include "kpx/server/server.h"
#include "kpx/testsupport/scoped_data_root.h"

namespace {

constexpr int kCommands = 2000;

struct Figures {
  double medianUs = 0;
  double p99Us = 0;
};

Figures Summarise(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[us.size() * 99 / 100]};
}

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

Figures RunMode(const std::string& dir, bool earlyWake) {
  const auto server = kpx::server::BuildServer({});
  kpx::server::ServerContext& context = server->context();
  context.commandDir = dir;
  kpx::server::LoopOptions options;
  options.earlyWake = earlyWake;
  std::thread loop([&] { kpx::server::RunCommandLoop(context, options); });

  kpx::protocol::CommandClient client(dir, "BENCH");
  const std::string text = kpx::protocol::CommandFileText("ALIGN_SETUP", {});
  std::vector<double> us;
  us.reserve(kCommands);
  for (int i = 0; i < kCommands; ++i) {
    const uint64_t start = kpx::platform::TickCountUs();
    client.Send(text);
    if (!client.Await(5000)) break;
    us.push_back(static_cast<double>(kpx::platform::TickCountUs() - start));
  }
  context.exitFlag = true;
  loop.join();
  return us.empty() ? Figures{} : Summarise(std::move(us));
}

void BM_CommandRoundTrip(benchmark::State& state) {
  const kpx::testsupport::ScopedDataRoot root;
  kpx::platform::SetTimeScale(1.0);
  const std::string dir = kpx::protocol::CommandDirectory();

  Figures wake, poll;
  for (auto _ : state) {
    QuietStdout quiet;
    wake = RunMode(dir, true);
    poll = RunMode(dir, false);
  }
  state.counters["wake_median_us"] = wake.medianUs;
  state.counters["wake_p99_us"] = wake.p99Us;
  state.counters["poll_median_us"] = poll.medianUs;
  state.counters["poll_p99_us"] = poll.p99Us;
  state.counters["poll_over_wake"] = wake.medianUs > 0 ? poll.medianUs / wake.medianUs : 0;
}

BENCHMARK(BM_CommandRoundTrip)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
