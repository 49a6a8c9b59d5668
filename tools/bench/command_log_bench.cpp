// What showing a failed command's log lines costs kpxcmd: the command's trace
// found from the end of a 100 MB log, the size a busy server's log reaches.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "answer_report.h"

namespace {

constexpr std::size_t kLogBytes = 100u << 20;

// A log of kLogBytes of ordinary traced commands, ending with the failed one;
// removed when the run ends.
struct LogFile {
  std::string path = Make();
  ~LogFile() { std::remove(path.c_str()); }
  static std::string Make();
};

std::string LogFile::Make() {
  char path[] = "/tmp/kpxcmd-log-bench-XXXXXX";
  const int fd = ::mkstemp(path);
  ::close(fd);
  std::ofstream out(path, std::ios::binary);
  const std::string line = "2026/12/18-07:55:01:100 *  4711 GALVO_GET_CURR_POS  :::01:101\n";
  for (std::size_t written = 0; written < kLogBytes; written += line.size()) out << line;
  out << "2026/12/18-07:55:02:100 * 99999 PROJECTION_FROM_FILE 2026/12-18:07:55:02:101 - "
         "ERROR: GetInputFileName: File c:/x.dat not found\n :::02:102\n";
  return path;
}

void BM_FailedCommandsLogLines(benchmark::State& state, const std::string& command) {
  static const LogFile log;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kpx::kpxcmd::ReadCommandLogLines(log.path, command));
  }
}

// The command's trace is the log's last line, as for a lone client.
BENCHMARK_CAPTURE(BM_FailedCommandsLogLines, AtTheEnd, std::string("PROJECTION_FROM_FILE"))
    ->Unit(benchmark::kMillisecond);
// The worst case: no trace of it in the whole window read.
BENCHMARK_CAPTURE(BM_FailedCommandsLogLines, NotInTheWindow, std::string("PRIM_LASER_ON"))
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
