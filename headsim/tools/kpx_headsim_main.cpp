// kpx-headsim: serves one simulated projector head on a Unix socket so that
// several programs drive the same head (KPX_PORT_DEVICE=sim-socket:PATH).
//
//   kpx-headsim SOCKET_PATH|- [--scene FILE] [--write-linearity DIR]
//   kpx-headsim --truth [--scene FILE]
//
// The scene comes from --scene, else KPX_HEAD_SCENE, else the default scene.
// --write-linearity writes the head's true galvox.dat and galvoy.dat to DIR,
// the tables a factory would have measured for this head. With "-" for the
// socket the program only writes them and ends; otherwise it serves until
// SIGINT or SIGTERM. --truth prints the head's truth (the JSON of the truth
// request) and ends.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "kpx/headsim/optics.h"
#include "kpx/headsim/port_devices.h"
#include "kpx/headsim/socket_server.h"

namespace {
constexpr const char* kUsage =
    "usage: kpx-headsim SOCKET_PATH|- [--scene FILE] [--write-linearity DIR]\n"
    "       kpx-headsim --truth [--scene FILE]\n";
constexpr const char* kHelp =
    "Serves one simulated projector head on the Unix socket SOCKET_PATH until\n"
    "SIGINT or SIGTERM; programs reach it with KPX_PORT_DEVICE=sim-socket:SOCKET_PATH.\n"
    "  --scene FILE            the scene (JSON); default KPX_HEAD_SCENE, else the\n"
    "                          built-in default scene\n"
    "  --write-linearity DIR   write the head's galvox.dat and galvoy.dat to DIR\n"
    "                          (with - for the socket: write them and end)\n"
    "  --truth                 print the head's truth as JSON and end: its pose,\n"
    "                          galvo lag and sample period, every target and tool\n"
    "                          feature in galvo steps, and the focus lens\n"
    "  -h, --help              this text\n"
    "  --version               the program's version\n"
    "The protocol is in headsim/PROTOCOL.md.\n";
constexpr const char* kErrorFormat = "kpx-headsim: %s\n";
constexpr const char* kServingFormat = "kpx-headsim: serving on %s\n";
constexpr const char* kTableWriteError = "kpx-headsim: cannot write %s\n";

// The head of --scene, else of the environment; null after saying why.
std::shared_ptr<kpx::headsim::SimulatedHead> MakeHead(const char* sceneFile) {
  using namespace kpx::headsim;
  try {
    return sceneFile ? std::make_shared<SimulatedHead>(LoadSceneFile(sceneFile)) : MakeHeadFromEnvironment();
  } catch (const std::exception& e) {
    std::fprintf(stderr, kErrorFormat, e.what());
    return nullptr;
  }
}

constexpr int kTruthIndent = 2;

int PrintTruth(const char* sceneFile) {
  const auto head = MakeHead(sceneFile);
  if (!head) return 2;
  // Indented: it is read by people as often as by programs.
  std::puts(nlohmann::json::parse(head->TruthJson()).dump(kTruthIndent).c_str());
  return 0;
}

int Run(const std::string& socketPath, const char* sceneFile, const char* linearityDir) {
  using namespace kpx::headsim;
  const std::shared_ptr<SimulatedHead> head = MakeHead(sceneFile);
  if (!head) return 2;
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
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("kpx-headsim " KPX_VERSION);
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "--truth") == 0) {
    if (argc == 2) return PrintTruth(nullptr);
    if (argc == 4 && std::strcmp(argv[2], "--scene") == 0) return PrintTruth(argv[3]);
    std::fputs(kUsage, stderr);
    return 2;
  }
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
