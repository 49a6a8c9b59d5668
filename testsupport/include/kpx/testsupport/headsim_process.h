// kpx-headsim in a child process, serving one head on a Unix socket: for the
// tests and benchmarks that reach the head as another program on the PC
// does. The head is serving once the constructor returns (or never will).
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace kpx::testsupport {

class HeadsimProcess {
 public:
  // Starts program (the kpx-headsim binary) on socket with the further
  // arguments (a scene, say); its console goes to consolePath.
  HeadsimProcess(const std::string& program, const std::string& socket, const std::string& consolePath,
                 const std::vector<std::string>& args = {}) {
    pid_ = ::fork();
    if (pid_ == 0) {
      if (std::FILE* out = std::freopen(consolePath.c_str(), "w", stdout)) (void)out;
      std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(socket.c_str())};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    // Serving once it says so: the socket file appears before it listens.
    for (int i = 0; i < 500; ++i) {
      std::ifstream in(consolePath);
      std::string line;
      if (std::getline(in, line) && line.find("serving on") != std::string::npos) break;
      ::usleep(10000);
    }
  }

  // SIGTERM, and SIGKILL when it has not ended within 5 s.
  ~HeadsimProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 500; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) return;
      ::usleep(10000);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }

  HeadsimProcess(const HeadsimProcess&) = delete;
  HeadsimProcess& operator=(const HeadsimProcess&) = delete;

 private:
  pid_t pid_ = -1;
};

}  // namespace kpx::testsupport
