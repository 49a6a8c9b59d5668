// kpxhead: asks a head that kpx-headsim serves what it knows, from the shell:
// what the laser draws now (as a PNG or as the drawn record) and where
// everything really is; and makes the head ask for the next layer, as its
// layer request does on a real head.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "kpx/headsim/render.h"
#include "kpx/headsim/scene.h"
#include "kpx/headsim/socket_client.h"
#include "kpx/headsim/socket_server.h"
#include "kpx/hw/port_map.h"
#include "kpx/platform/clock.h"

namespace {

constexpr const char* kUsage =
    "Usage: kpxhead SOCKET render FILE.png [PIXELS_PER_INCH]\n"
    "       kpxhead SOCKET render-shared FILE.png PIXELS_PER_INCH SCENE OTHER_SOCKET...\n"
    "       kpxhead SOCKET drawn\n"
    "       kpxhead SOCKET truth\n"
    "       kpxhead SOCKET layer-request [SECONDS]\n"
    "       kpxhead -h|--help|--version\n"
    "\n"
    "Asks the simulated head that kpx-headsim serves on SOCKET (the path after\n"
    "sim-socket: in KPX_PORT_DEVICE):\n"
    "  render  what the laser draws now, traced onto the tool, as a PNG\n"
    "          (PIXELS_PER_INCH 1-64, default 8), the tool seen face on: a plate\n"
    "          from above, an upright panel from the front\n"
    "  render-shared\n"
    "          what the heads on SOCKET and every OTHER_SOCKET draw now on one\n"
    "          tool (SCENE, the scene file of the first head), in one PNG: the\n"
    "          first head red, the others in colours of their own, a spot that\n"
    "          two heads draw white\n"
    "  drawn   the same as JSON: one pass of the points the controller draws\n"
    "  truth   the head's true pose and where the beam meets each target and\n"
    "          tool feature (JSON)\n"
    "  layer-request\n"
    "          the head asks for the next layer (the controller's layer request\n"
    "          line), then waits up to SECONDS (default 5) until the PC takes it\n"
    "The truth is for tests and walk-throughs: the programs measure, as they\n"
    "would on a real head. Protocol: headsim/PROTOCOL.md.\n"
    "\n"
    "Exit status: 0 done, 1 the head did not answer (or nobody took the layer\n"
    "request in time), 4 usage error.\n";

// A null problem means that help was asked for: the text goes to stdout with status 0. Otherwise
// the problem and the text go to stderr with status 4, which keeps stdout free for JSON.
int Usage(const char* problem) {
  if (problem != nullptr) std::fprintf(stderr, "kpxhead: %s\n", problem);
  std::fputs(kUsage, problem != nullptr ? stderr : stdout);
  return problem != nullptr ? 4 : 0;
}

// The reason is read from the device itself, so pass the one whose request just failed. Without a
// recorded reason the message falls back to naming the socket.
int Unanswered(kpx::headsim::SocketPortDevice& head, const std::string& socket) {
  const std::string why = head.LastFailure();
  if (why.empty())
    std::fprintf(stderr, "kpxhead: no answer from kpx-headsim at %s\n", socket.c_str());
  else
    std::fprintf(stderr, "kpxhead: %s\n", why.c_str());
  return 1;
}

// Ends the output with exactly one added line feed when the JSON has none, and leaves it alone
// otherwise.
int Print(const std::string& json) {
  std::fwrite(json.data(), 1, json.size(), stdout);
  if (!json.empty() && json.back() != '\n') std::fputc('\n', stdout);
  return 0;
}

// 1-64, or 0 when the text is not one of them.
int PixelsPerInch(const char* text) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  // An empty text also leaves end at a null, so it needs its own test. "8" gives 8, while "8x",
  // "0" and "65" give 0. A number too large for long is clamped by strtol and then fails the upper
  // limit.
  return *text == '\0' || *end != '\0' || v < 1 || v > 64 ? 0 : static_cast<int>(v);
}

int WritePng(const std::vector<uint8_t>& png, const char* file, int ppi) {
  std::FILE* out = std::fopen(file, "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "kpxhead: cannot write %s: %s\n", file, std::strerror(errno));
    return 1;
  }
  // The result is kept instead of returning at once, so that the file is closed in either case.
  // The close is checked as well, because buffered bytes may be written only then and a full disk
  // can show up there.
  const bool written = std::fwrite(png.data(), 1, png.size(), out) == png.size();
  if (std::fclose(out) != 0 || !written) {
    std::fprintf(stderr, "kpxhead: cannot write %s\n", file);
    return 1;
  }
  std::printf("%s: %zu bytes, %d pixels per inch\n", file, png.size(), ppi);
  return 0;
}

int Render(kpx::headsim::SocketPortDevice& head, const std::string& socket, const char* file, const char* ppiText) {
  // Leaving the argument out gives 8, so a 0 on the next line can only come from a text that was
  // refused.
  const int ppi = ppiText != nullptr ? PixelsPerInch(ppiText) : 8;
  if (ppi == 0) return Usage("PIXELS_PER_INCH must be 1-64");
  const std::vector<uint8_t> png = head.RenderPng(ppi);
  if (png.empty()) return Unanswered(head, socket);
  return WritePng(png, file, ppi);
}

// Each head renders only its own drawing, so the picture of several is drawn
// here from their drawn records.
int RenderShared(const std::vector<std::string>& sockets, const char* file, const char* ppiText,
                 const char* sceneFile) {
  // The resolution and the scene file are checked before any head is asked, so a mistake in either
  // is reported without waiting for a head.
  const int ppi = PixelsPerInch(ppiText);
  if (ppi == 0) return Usage("PIXELS_PER_INCH must be 1-64");
  kpx::headsim::Scene scene;
  try {
    scene = kpx::headsim::LoadSceneFile(sceneFile);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kpxhead: %s: %s\n", sceneFile, e.what());
    return 1;
  }
  std::vector<std::vector<kpx::headsim::DrawnSpot>> drawings;
  // The drawings keep the order of the sockets, which decides the colours: the first head is the
  // red one. A single head that does not answer ends the run before a file is written, so a
  // picture never lacks one of the heads asked for.
  for (const std::string& socket : sockets) {
    kpx::headsim::SocketPortDevice head(socket);
    const std::string json = head.DrawnRecordJson();
    if (json.empty()) return Unanswered(head, socket);
    drawings.push_back(kpx::headsim::ParseDrawnRecordJson(json));
  }
  const std::vector<uint8_t> png = kpx::headsim::RenderDrawingsPng(scene, drawings, ppi);
  if (png.empty()) {
    std::fprintf(stderr, "kpxhead: rendering failed\n");
    return 1;
  }
  return WritePng(png, file, ppi);
}

// The PC takes the request by raising its own line, which makes the head drop
// its reply line (port 3 bit 0): watch that line over a driver handle of our own.
int LayerRequest(kpx::headsim::SocketPortDevice& head, const std::string& socket, const char* secondsText) {
  double seconds = 5;
  if (secondsText != nullptr) {
    char* end = nullptr;
    seconds = std::strtod(secondsText, &end);
    // Written as a negated range so that NaN is refused along with negative values and anything
    // above 3600, infinity included. The bound also keeps the conversion to milliseconds below
    // well within range.
    if (*secondsText == '\0' || *end != '\0' || !(seconds >= 0 && seconds <= 3600))
      return Usage("SECONDS must be a number from 0 to 3600");
  }
  if (!head.RaiseLayerRequest()) return Unanswered(head, socket);
  // Zero means success for Open. The second device name is tried only when the first fails, and
  // only the failure of both is an error.
  if (head.Open(kpx::hw::kKpxdioDevice) != 0 && head.Open(kpx::hw::kGpdDevDevice) != 0)
    return Unanswered(head, socket);
  // 2.5 seconds become 2500 ms; a part of a millisecond is dropped.
  const uint64_t deadline = kpx::platform::TickCountMs() + static_cast<uint64_t>(seconds * 1000);
  for (;;) {
    uint8_t port = 0;
    // The line is read before the clock is checked, so SECONDS 0 still gets one look, and a
    // request taken during the last pause still counts as taken.
    if (head.ReadByte(kpx::hw::kPortFocusCtl, port) != 0) return Unanswered(head, socket);
    // The line is up while the head waits: a port value of 1 means still asking, 0 means taken.
    // The other bits of the port are masked out.
    if (((port >> kpx::hw::kBitLayerReply) & 1) == 0) {
      std::puts("the head asked for the next layer; the PC took the request");
      return 0;
    }
    if (kpx::platform::TickCountMs() >= deadline) break;
    ::usleep(5000);  // real time: SECONDS is not a pause of the system
  }
  // The head keeps its line up: a server that starts sequencing later takes it.
  std::fprintf(stderr,
               "kpxhead: nobody took the layer request within %g s; the head keeps asking.\n"
               "LumenarLaser takes it while layer sequencing runs: ZoomRatio 65535 (PARM_SET_PARAMS)\n"
               "and PROJECTION_CAGDP, on a server driving this head.\n",
               seconds);
  return 1;
}

}  // namespace

// Returns 0, 1 or 4 as kUsage lists them. Help and version are recognised only as the sole
// argument; with more words the first one is taken as the socket's path.
int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) return Usage(nullptr);
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("kpxhead %s\n", KPX_VERSION);
    return 0;
  }
  if (argc < 3) return Usage("SOCKET and a request are needed");
  const std::string socket = argv[1];
  const std::string_view request = argv[2];
  // Used by every request but render-shared, which makes a device of its own for each socket.
  kpx::headsim::SocketPortDevice head(socket);
  if (request == "render") {
    // argc counts the program, SOCKET and the request too: "render out.png" makes 4, and a
    // resolution makes 5.
    if (argc < 4 || argc > 5) return Usage("render takes FILE.png and an optional PIXELS_PER_INCH");
    return Render(head, socket, argv[3], argc == 5 ? argv[4] : nullptr);
  }
  if (request == "render-shared") {
    // Seven words are the program, SOCKET, the request, FILE.png, the resolution, SCENE and at
    // least one OTHER_SOCKET.
    if (argc < 7) return Usage("render-shared takes FILE.png, PIXELS_PER_INCH, SCENE and OTHER_SOCKET...");
    // SOCKET goes in first, since RenderShared gives the first head its fixed colour and the scene
    // file is that head's.
    std::vector<std::string> sockets{socket};
    for (int i = 6; i < argc; ++i) sockets.push_back(argv[i]);
    return RenderShared(sockets, argv[3], argv[4], argv[5]);
  }
  if (request == "layer-request") {
    if (argc > 4) return Usage("layer-request takes an optional SECONDS");
    return LayerRequest(head, socket, argc == 4 ? argv[3] : nullptr);
  }
  // The requests that take arguments have returned by now; drawn and truth take none.
  if (argc != 3) return Usage("too many arguments");
  if (request == "drawn") {
    const std::string json = head.DrawnRecordJson();
    // An empty text stands for no answer, so it becomes an error on stderr and status 1 instead of
    // empty output with status 0.
    return json.empty() ? Unanswered(head, socket) : Print(json);
  }
  if (request == "truth") {
    const std::string json = head.TruthJson();
    return json.empty() ? Unanswered(head, socket) : Print(json);
  }
  return Usage("the request is render, render-shared, drawn, truth or layer-request");
}
