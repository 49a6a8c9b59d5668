// The real LumenarLaser (or another program) in a child process on a data
// root, for the benchmarks that reach it through the command files as a
// client on the PC does.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace kpx::testsupport {

// Starts program with args on the data root (KPX_ROOT), its ports on device
// (KPX_PORT_DEVICE, unless empty) and its console in consolePath.
inline pid_t LaunchProgram(const std::string& program, const std::vector<std::string>& args,
                           const std::string& root, const std::string& device, const std::string& consolePath) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("KPX_ROOT", root.c_str(), 1);
    if (!device.empty()) ::setenv("KPX_PORT_DEVICE", device.c_str(), 1);
    if (std::FILE* out = std::freopen(consolePath.c_str(), "w", stdout)) (void)out;
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

// SIGTERM, and waits for it to end.
inline void StopProgram(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

}  // namespace kpx::testsupport
