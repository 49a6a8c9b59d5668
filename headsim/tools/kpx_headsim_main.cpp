// kpx-headsim: serves one simulated projector head on a Unix socket so that
// several programs drive the same head (KPX_PORT_DEVICE=sim-socket:PATH).
//
//   kpx-headsim SOCKET_PATH|- [--scene FILE] [--write-linearity DIR]
//
// The scene comes from --scene, else KPX_HEAD_SCENE, else the default scene.
// --write-linearity writes the head's true galvox.dat and galvoy.dat to DIR,
// the tables a factory would have measured for this head. With "-" for the
// socket the program only writes them and ends; otherwise it serves until
// SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "kpx/headsim/optics.h"
#include "kpx/headsim/port_devices.h"
#include "kpx/headsim/socket_server.h"

namespace {
constexpr const char* kUsage =
    "usage: kpx-headsim SOCKET_PATH|- [--scene FILE] [--write-linearity DIR]\n";
constexpr const char* kErrorFormat = "kpx-headsim: %s\n";
constexpr const char* kServingFormat = "kpx-headsim: serving on %s\n";
constexpr const char* kTableWriteError = "kpx-headsim: cannot write %s\n";

int Run(const std::string& socketPath, const char* sceneFile, const char* linearityDir) {
  using namespace kpx::headsim;
  std::shared_ptr<SimulatedHead> head;
  try {
    head = sceneFile ? std::make_shared<SimulatedHead>(LoadSceneFile(sceneFile)) : MakeHeadFromEnvironment();
  } catch (const std::exception& e) {
    std::fprintf(stderr, kErrorFormat, e.what());
    return 2;
  }
  if (linearityDir != nullptr) {
    for (auto [name, lin] : {std::pair{"/galvox.dat", &head->GetScene().galvo.linearityX},
                             std::pair{"/galvoy.dat", &head->GetScene().galvo.linearityY}}) {
      const std::string path = std::string(linearityDir) + name;
      if (!WriteLinearityTable(*lin, path)) {
        std::fprintf(stderr, kTableWriteError, path.c_str());
        return 2;
      }
    }
  }
  if (socketPath == "-") return 0;
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before any thread starts
  HeadServer server(head, socketPath);
  std::string error;
  if (!server.Start(error)) {
    std::fprintf(stderr, kErrorFormat, error.c_str());
    return 1;
  }
  std::printf(kServingFormat, socketPath.c_str());
  std::fflush(stdout);
  int signal = 0;
  sigwait(&signals, &signal);
  server.Stop();
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  const bool serve = argc >= 2 && std::strcmp(argv[1], "-") != 0;
  if (argc < 2 || (serve && argv[1][0] == '-')) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const char* scene = nullptr;
  const char* linearity = nullptr;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--scene") == 0 && i + 1 < argc) {
      scene = argv[++i];
    } else if (std::strcmp(argv[i], "--write-linearity") == 0 && i + 1 < argc) {
      linearity = argv[++i];
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (!serve && linearity == nullptr) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  return Run(argv[1], scene, linearity);
}
