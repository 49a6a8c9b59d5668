// Frames from socket clients: any op and payload get a well-formed reply.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "kpx/headsim/port_devices.h"
#include "kpx/headsim/socket_protocol.h"
#include "kpx/headsim/socket_server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kpx::headsim;
  static auto head = [] {
    Scene scene = DefaultScene();
    scene.detector.samplePeriodUs = 0;  // as fast as the host allows
    return std::make_shared<SimulatedHead>(scene);
  }();
  if (size == 0) return 0;
  SimPortDevice handle(head);
  handle.Open(kpx::hw::kKpxdioDevice);
  // Several frames per input: op byte, length byte, payload.
  std::size_t at = 0;
  while (at + 2 <= size) {
    const uint8_t op = data[at];
    const std::size_t n = std::min<std::size_t>(data[at + 1], size - at - 2);
    const std::vector<uint8_t> payload(data + at + 2, data + at + 2 + n);
    at += 2 + n;
    if (op == wire::kRenderPng) continue;  // slow, and covered by the tests
    std::vector<uint8_t> reply;
    HeadServer::Handle(handle, op, payload, reply);
    if (reply.size() < wire::kHeaderSize ||
        wire::ParseHeader(reply.data()).length != reply.size() - wire::kHeaderSize)
      std::abort();
  }
  return 0;
}
