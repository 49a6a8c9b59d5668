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
  if (pid != 0) return pid;
  ::setenv("KPX_ROOT", root.c_str(), 1);
  ::unsetenv("SystemRoot");
  for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
  if (std::FILE* out = std::freopen(consolePath.c_str(), "w", stdout)) (void)out;
  std::vector<char*> argv;
  std::string program = KPX_LUMENAR_LASER;
  argv.push_back(program.data());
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
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    Pause(5);
  }
  return std::nullopt;
}

void Kill(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

HeadProcess::HeadProcess(const std::string& root, const std::string& sceneFile)
    : socket_(root + "/head.sock") {
  pid_ = ::fork();
  if (pid_ == 0) {
    if (std::FILE* out = std::freopen((root + "/headsim.txt").c_str(), "w", stdout)) (void)out;
    if (sceneFile.empty()) {
      ::execl(KPX_HEADSIM, KPX_HEADSIM, socket_.c_str(), static_cast<char*>(nullptr));
    } else {
      ::execl(KPX_HEADSIM, KPX_HEADSIM, socket_.c_str(), "--scene", sceneFile.c_str(),
              static_cast<char*>(nullptr));
    }
    ::_exit(127);
  }
  // Serving once it says so: the socket file appears before it listens.
  const std::string console = root + "/headsim.txt";
  for (int i = 0; i < 500; ++i) {
    std::ifstream in(console);
    std::string line;
    if (std::getline(in, line) && line.find("serving on") != std::string::npos) break;
    Pause(10);
  }
  device_ = std::make_unique<headsim::SocketPortDevice>(socket_);
  ready_ = device_->Open(hw::kKpxdioDevice) == 0;
}

HeadProcess::~HeadProcess() {
  device_.reset();
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    if (!AwaitExit(pid_, 5000)) Kill(pid_);
  }
}

uint8_t HeadProcess::ReadPort(uint32_t port) {
  uint8_t value = 0;
  device_->ReadByte(port, value);
  return value;
}

std::pair<int, int> HeadProcess::DrawnXRange() {
  const nlohmann::json drawn = nlohmann::json::parse(device_->DrawnRecordJson(), nullptr, false);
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
