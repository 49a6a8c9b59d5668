// Serves one simulated head over a Unix socket to any number of clients, one
// thread per connection; each connection is a driver handle of its own on the
// shared head. A client that disconnects mid-request is dropped without
// disturbing the head; a malformed request gets an error reply.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kpx/headsim/port_devices.h"
#include "kpx/headsim/simulated_head.h"

namespace kpx::headsim {

// The drawn record as JSON: {"points": [[x, y, laser, dwell, onTool, tx, ty, tz], ...]}.
std::string DrawnRecordJson(const std::vector<DrawnSpot>& drawn);
// The drawn record back from its JSON (empty when it does not parse).
std::vector<DrawnSpot> ParseDrawnRecordJson(const std::string& json);

class HeadServer {
 public:
  HeadServer(std::shared_ptr<SimulatedHead> head, std::string path);
  ~HeadServer();
  HeadServer(const HeadServer&) = delete;
  HeadServer& operator=(const HeadServer&) = delete;

  // Binds (replacing a stale socket file) and starts accepting; false with a
  // reason when the socket cannot be set up.
  bool Start(std::string& error);
  void Stop();
  // Handles one request frame; the reply frame is appended to reply. Returns
  // false when the connection must be closed after the reply.
  static bool Handle(SimPortDevice& handle, uint8_t op, const std::vector<uint8_t>& payload,
                     std::vector<uint8_t>& reply);
  // Request frames answered since Start, over all connections: of one op, or
  // of any. What an operation of a client costs in round trips.
  uint64_t RequestsServed(uint8_t op) const { return served_[op].load(); }
  uint64_t RequestsServed() const;

 private:
  struct Client {
    int fd = -1;
    std::thread thread;
    std::atomic<bool> done{false};
  };
  void AcceptLoop();
  void Serve(Client& client);
  void ReapFinished();

  std::shared_ptr<SimulatedHead> head_;
  std::string path_;
  int listenFd_ = -1;
  std::atomic<bool> running_{false};
  std::thread acceptThread_;
  std::mutex clientsMutex_;
  std::list<Client> clients_;
  std::array<std::atomic<uint64_t>, 256> served_{};
};

}  // namespace kpx::headsim
