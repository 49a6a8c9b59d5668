/*
 * Starts, polls and kills child processes by pid, and pairs a simulated head with a client handle
 * on its socket. A pid from LaunchServer goes to AwaitExit, which reaps the child if it ends in
 * time, or to Kill, which ends and reaps it. HeadProcess derives the socket path from root, starts
 * the simulator on it and then opens its device there; its port and drawing queries go through
 * that device.
 */
#include "process_tools.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "kpx/hw/port_map.h"

namespace kpx::integration {
namespace {

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

pid_t LaunchServer(const std::string& root, const std::vector<std::string>& args,
                   const Environment& env, const std::string& consolePath) {
  const pid_t pid = ::fork();
  // The parent leaves here, with the child's pid or with -1 when fork failed; all that follows
  // runs in the child.
  if (pid != 0) return pid;
  ::setenv("KPX_ROOT", root.c_str(), 1);
  ::unsetenv("SystemRoot");
  // As a shell starts it: a test runner may ignore SIGPIPE, and an ignored
  // signal stays ignored across exec.
  ::signal(SIGPIPE, SIG_DFL);
  // Set after KPX_ROOT, so an entry of the same name in env wins.
  for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
  if (std::FILE* out = std::freopen(consolePath.c_str(), "w", stdout)) (void)out;
  std::vector<char*> argv;
  std::string program = KPX_LUMENAR_LASER;
  argv.push_back(program.data());
  // execv takes non-const char pointers. argv points into these copies, so owned must not change
  // once the pointers are taken.
  std::vector<std::string> owned = args;
  for (std::string& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(KPX_LUMENAR_LASER, argv.data());
  ::_exit(127);
}

std::optional<int> AwaitExit(pid_t pid, int timeoutMs) {
  int status = 0;
  for (int waited = 0; waited <= timeoutMs; waited += 5) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      // The child is reaped now, so a second wait on this pid would find nothing and run into the
      // timeout.
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    Pause(5);
  }
  return std::nullopt;
}

void Kill(pid_t pid) {
  // kill() reads 0 and negative values as process groups, and -1 as every process it may signal.
  // The guard lets callers pass the -1 of a process that was not started.
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

HeadProcess::HeadProcess(const std::string& root, const std::string& sceneFile)
    : socket_(root + "/head.sock"),
      process_(KPX_HEADSIM, socket_, root + "/headsim.txt",
               sceneFile.empty() ? std::vector<std::string>{} : std::vector<std::string>{"--scene", sceneFile}),
      device_(std::make_unique<headsim::SocketPortDevice>(socket_)) {
  ready_ = device_->Open(hw::kKpxdioDevice) == 0;
}

HeadProcess::~HeadProcess() { device_.reset(); }

uint8_t HeadProcess::ReadPort(uint32_t port) {
  uint8_t value = 0;
  device_->ReadByte(port, value);
  return value;
}

std::pair<int, int> HeadProcess::DrawnXRange() {
  const nlohmann::json drawn = nlohmann::json::parse(device_->DrawnRecordJson(), nullptr, false);
  // Start values outside the drawing: with no points, or a record that does not parse, the result
  // is {65536, -1}, low above high.
  int low = 65536;
  int high = -1;
  if (drawn.is_object()) {
    for (const auto& p : drawn["points"]) {
      low = std::min(low, p[0].get<int>());
      high = std::max(high, p[0].get<int>());
    }
  }
  return {low, high};
}

}  // namespace kpx::integration
