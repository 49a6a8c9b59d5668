// What the Python client adds to a round trip: the real LumenarLaser (head
// inside the server, its console to /dev/null) answers ALIGN_SETUP, which
// touches no hardware, to the C++ CommandClient (what kpxcmd uses) and to
// clients/python/kpxclient.py in turn, in one run.
//
// Counters (microseconds): the median and p99 of each client, and
// python_added_us, the Python median less the mean of the two C++ medians
// measured before and after it. The goal: under 1000.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "kpx/platform/clock.h"
#include "kpx/protocol/client.h"
#include "kpx/testsupport/site_files.h"

namespace {

constexpr int kCommands = 2000;

struct Figures {
  double medianUs = 0;
  double p99Us = 0;
};

Figures CppRoundTrips(const std::string& dir) {
  kpx::protocol::CommandClient client(dir, "CPPBENCH");
  const std::string text = kpx::protocol::CommandFileText("ALIGN_SETUP", {});
  std::vector<double> us;
  for (int i = 0; i < kCommands + 20; ++i) {
    const uint64_t start = kpx::platform::TickCountUs();
    client.Send(text);
    if (!client.Await(5000)) break;
    if (i >= 20) us.push_back(static_cast<double>(kpx::platform::TickCountUs() - start));
  }
  client.Send(kpx::protocol::CommandFileText("SYSTEM_TAKEOWN", {"2"}));
  client.Await(5000);
  if (us.empty()) return {};
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[us.size() * 99 / 100]};
}

Figures PythonRoundTrips(const std::string& dir) {
  const std::string command = std::string(KPX_PYTHON) + " " + KPX_SOURCE_DIR +
                              "/clients/python/bench_roundtrip.py " + dir + " " + std::to_string(kCommands);
  Figures f;
  if (std::FILE* p = ::popen(command.c_str(), "r")) {
    if (std::fscanf(p, "%lf %lf", &f.medianUs, &f.p99Us) != 2) f = {};
    ::pclose(p);
  }
  return f;
}

void BM_PythonClientRoundTrip(benchmark::State& state) {
  char pattern[] = "/tmp/kpx-client-bench-XXXXXX";
  const std::string root = ::mkdtemp(pattern);
  kpx::testsupport::WriteLinearityTables(root);
  kpx::testsupport::WriteSystemSettings(root, "");
  const std::string dir = root + "/c/DEZOD/Data/";
  std::filesystem::create_directories(dir);
  const pid_t server = ::fork();
  if (server == 0) {
    ::setenv("KPX_ROOT", root.c_str(), 1);
    ::setenv("KPX_PORT_DEVICE", "sim", 1);
    if (std::FILE* out = std::freopen("/dev/null", "w", stdout)) (void)out;
    ::execl(KPX_LUMENAR_LASER, KPX_LUMENAR_LASER, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  kpx::protocol::CommandClient probe(dir, "PROBE");
  for (int attempt = 0; attempt < 200; ++attempt) {
    probe.Send(kpx::protocol::CommandFileText("SYSTEM_TAKEOWN", {"2"}));
    if (probe.Await(500)) break;
    probe.Withdraw();
  }

  Figures before, python, after;
  for (auto _ : state) {
    before = CppRoundTrips(dir);
    python = PythonRoundTrips(dir);
    after = CppRoundTrips(dir);
  }
  ::kill(server, SIGTERM);
  int status = 0;
  ::waitpid(server, &status, 0);
  std::filesystem::remove_all(root);

  const double cpp = (before.medianUs + after.medianUs) / 2;
  state.counters["cpp_median_us"] = cpp;
  state.counters["cpp_p99_us"] = std::max(before.p99Us, after.p99Us);
  state.counters["python_median_us"] = python.medianUs;
  state.counters["python_p99_us"] = python.p99Us;
  state.counters["python_added_us"] = python.medianUs > 0 ? python.medianUs - cpp : 0;
}

BENCHMARK(BM_PythonClientRoundTrip)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
