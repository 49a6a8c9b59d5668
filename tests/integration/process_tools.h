// Processes the start-up tests run beside a ServerTest: further LumenarLaser
// instances with their own arguments and environment, and a kpx-headsim that
// serves the head the server drives, so that the test can watch it.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kpx/headsim/socket_client.h"
#include "kpx/testsupport/headsim_process.h"

namespace kpx::integration {

using Environment = std::vector<std::pair<std::string, std::string>>;

// Starts LumenarLaser in root with the arguments and extra environment;
// standard output goes to consolePath.
pid_t LaunchServer(const std::string& root, const std::vector<std::string>& args,
                   const Environment& env, const std::string& consolePath);

// The exit status of pid once it ended within timeoutMs (-1 for a signal),
// or nothing while it still runs.
std::optional<int> AwaitExit(pid_t pid, int timeoutMs);

// Ends pid for good (SIGKILL) when it still runs.
void Kill(pid_t pid);

// kpx-headsim on root/head.sock, and a driver handle of the test's own on it.
class HeadProcess {
 public:
  explicit HeadProcess(const std::string& root, const std::string& sceneFile = "");
  ~HeadProcess();
  HeadProcess(const HeadProcess&) = delete;
  HeadProcess& operator=(const HeadProcess&) = delete;

  bool Ready() const { return ready_; }
  // KPX_PORT_DEVICE for a server that drives this head.
  std::string Backend() const { return "sim-socket:" + socket_; }
  headsim::SocketPortDevice& Device() { return *device_; }
  // The output port byte as the head reads it back.
  uint8_t ReadPort(uint32_t port);
  // The smallest and largest x of the points the head draws now.
  std::pair<int, int> DrawnXRange();

 private:
  std::string socket_;
  testsupport::HeadsimProcess process_;
  std::unique_ptr<headsim::SocketPortDevice> device_;
  bool ready_ = false;
};

}  // namespace kpx::integration
