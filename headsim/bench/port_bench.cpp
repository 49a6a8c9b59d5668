// Port requests and move-and-read samples per second against the simulated
// head, in-process and over the kpx-headsim socket protocol, in one run.
// The Ratio counter of each socket case is in-process rate / socket rate.
// The head's samples are not paced (the default scene's detector period is
// set to 0), so the figures are the transport's own.
//
//   build/<dir>/headsim/bench_ports --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "kpx/headsim/port_devices.h"
#include "kpx/headsim/socket_client.h"
#include "kpx/headsim/socket_server.h"
#include "kpx/hw/head.h"
#include "kpx/platform/clock.h"

namespace {
using namespace kpx;

constexpr int kLineSamples = 500;  // one feature-raster line with its margins

// The lens `defocus` steps past its best position: the spot grows with it.
std::shared_ptr<headsim::SimulatedHead> UnpacedHead(int defocus = 0) {
  headsim::Scene scene = headsim::DefaultScene();
  scene.detector.samplePeriodUs = 0;
  scene.focus.position = scene.focus.bestPosition + defocus;
  return std::make_shared<headsim::SimulatedHead>(scene);
}

// One served head for the whole run, and the in-process rates for the ratio.
struct Fixture {
  Fixture() {
    path = "/tmp/kpx-bench-ports-" + std::to_string(::getpid()) + ".sock";
    server = std::make_unique<headsim::HeadServer>(UnpacedHead(), path);
    std::string error;
    if (!server->Start(error)) std::fprintf(stderr, "%s\n", error.c_str());
  }
  std::string path;
  std::unique_ptr<headsim::HeadServer> server;
  double inProcessRequests = 0, inProcessSamples = 0, inProcessLines = 0;
};

Fixture& Shared() {
  static Fixture f;
  return f;
}

std::unique_ptr<hw::Head> MakeHead(bool socket) {
  std::unique_ptr<hw::PortDevice> device;
  if (socket) device = std::make_unique<headsim::SocketPortDevice>(Shared().path);
  else device = std::make_unique<headsim::SimPortDevice>(UnpacedHead());
  auto head = std::make_unique<hw::Head>(std::move(device));
  head->ports().InitPorts();
  head->ports().SetPortBit(hw::kPortLaserCtl, hw::kBitLaserEnable, true);
  return head;
}

// Items per wall-clock second; the socket run also reports in-process / socket.
void Report(benchmark::State& state, double items, uint64_t startUs, bool socket, double& inProcess) {
  const double seconds = (platform::TickCountUs() - startUs) / 1e6;
  const double rate = seconds > 0 ? items / seconds : 0;
  state.SetItemsProcessed(static_cast<int64_t>(items));
  state.counters["per_second"] = rate;
  if (!socket) inProcess = rate;
  else if (rate > 0 && inProcess > 0) state.counters["ratio"] = inProcess / rate;
}

void BM_PortByteRequests(benchmark::State& state) {
  const bool socket = state.range(0) != 0;
  auto head = MakeHead(socket);
  double n = 0;
  const uint64_t start = platform::TickCountUs();
  for (auto _ : state) {
    head->ports().WritePortByte(hw::kPortFocusCtl, 0);
    benchmark::DoNotOptimize(head->ports().ReadPortByte(hw::kPortCommand));
    n += 2;
  }
  Report(state, n, start, socket, Shared().inProcessRequests);
}

void BM_MoveAndRead(benchmark::State& state) {
  const bool socket = state.range(0) != 0;
  auto head = MakeHead(socket);
  uint16_t x = 30000;
  double n = 0;
  const uint64_t start = platform::TickCountUs();
  for (auto _ : state) {
    benchmark::DoNotOptimize(head->ports().MoveAndReadPhotodetector(x, 32768));
    x = static_cast<uint16_t>(x + 3);
    ++n;
  }
  Report(state, n, start, socket, Shared().inProcessSamples);
}

void BM_MoveAndReadLine(benchmark::State& state) {
  const bool socket = state.range(0) != 0;
  auto head = MakeHead(socket);
  std::vector<hw::GalvoPoint> line(kLineSamples);
  for (int i = 0; i < kLineSamples; ++i) line[i] = {static_cast<uint16_t>(30000 + 3 * i), 32768};
  std::vector<uint16_t> levels(kLineSamples);
  double n = 0;
  const uint64_t start = platform::TickCountUs();
  for (auto _ : state) {
    head->ports().MoveAndReadLine(line, levels);
    n += kLineSamples;
  }
  Report(state, n, start, socket, Shared().inProcessLines);
}

// In-process samples along a line as the spot grows: the cost of averaging
// the scene over a blurred spot (lens 0, 40 and 150 steps out of focus).
void BM_DefocusedLine(benchmark::State& state) {
  auto head = std::make_unique<hw::Head>(std::make_unique<headsim::SimPortDevice>(UnpacedHead(static_cast<int>(state.range(0)))));
  head->ports().InitPorts();
  head->ports().SetPortBit(hw::kPortLaserCtl, hw::kBitLaserEnable, true);
  std::vector<hw::GalvoPoint> line(kLineSamples);
  for (int i = 0; i < kLineSamples; ++i) line[i] = {static_cast<uint16_t>(30000 + 3 * i), 32768};
  std::vector<uint16_t> levels(kLineSamples);
  for (auto _ : state) head->ports().MoveAndReadLine(line, levels);
  state.SetItemsProcessed(state.iterations() * kLineSamples);
}

BENCHMARK(BM_PortByteRequests)->ArgName("socket")->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_MoveAndRead)->ArgName("socket")->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_MoveAndReadLine)->ArgName("socket")->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_DefocusedLine)->ArgName("defocus")->Arg(0)->Arg(40)->Arg(150);

}  // namespace

BENCHMARK_MAIN();
