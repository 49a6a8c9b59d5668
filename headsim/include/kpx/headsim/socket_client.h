// The port device that reaches a head served by kpx-headsim over a Unix
// socket (KPX_PORT_DEVICE=sim-socket:PATH). The socket is connected by Open;
// a lost connection fails every request with kErrorGenFailure until the next Open.
//
// Safe to call from several threads: one lock covers each request and its
// reply (and the connection and buffers they use), and a MoveAndReadBatch
// holds it for all the frames of the batch, so frames never interleave.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "kpx/headsim/simulated_head.h"
#include "kpx/hw/port_device.h"

namespace kpx::headsim {

class SocketPortDevice : public hw::PortDevice {
 public:
  explicit SocketPortDevice(std::string path) : path_(std::move(path)) {}
  ~SocketPortDevice() override;
  SocketPortDevice(const SocketPortDevice&) = delete;
  SocketPortDevice& operator=(const SocketPortDevice&) = delete;

  uint32_t Open(std::string_view deviceName) override;
  void Close() override;
  uint32_t WriteByte(uint32_t port, uint8_t value) override;
  uint32_t ReadByte(uint32_t port, uint8_t& value) override;
  uint32_t WriteWord(uint32_t port, uint16_t value) override;
  uint32_t ReadWord(uint32_t port, uint16_t& value) override;
  uint32_t GalvoMove(uint16_t x, uint16_t y) override;
  uint32_t ReadPhotodetector(uint16_t& level) override;
  uint32_t MoveAndRead(uint16_t x, uint16_t y, uint16_t& level) override;
  uint32_t MoveAndReadBatch(std::span<const hw::GalvoPoint> points, std::span<uint16_t> levels,
                            std::size_t& done) override;

  // The head's control side, over the same connection (connects if needed).
  bool RaiseLayerRequest();
  bool SetFault(Fault fault, bool on);
  std::string DrawnRecordJson();           // empty on failure
  std::vector<uint8_t> RenderPng(int pixelsPerInch);
  std::string TruthJson();                 // SimulatedHead::TruthJson of the served head; empty on failure

  // "cannot reach kpx-headsim at PATH: <the system's reason>" after a failed
  // connection; empty once connected.
  std::string LastFailure() const override;

  // Sends one raw frame and returns the reply (tests of the server's checks).
  bool Exchange(uint8_t op, const std::vector<uint8_t>& payload, uint8_t& status, std::vector<uint8_t>& reply);

 private:
  // Connect, Disconnect and the *Locked functions run with mutex_ held; fd_,
  // send_ and recv_ are touched only with it held.
  bool Connect();
  void Disconnect();
  bool ExchangeLocked(uint8_t op, const std::vector<uint8_t>& payload, uint8_t& status,
                      std::vector<uint8_t>& reply);
  // A driver request: reply payload starts with the u32 code; out gets the rest.
  uint32_t RequestLocked(uint8_t op, const std::vector<uint8_t>& payload, std::vector<uint8_t>& out);
  uint32_t Request(uint8_t op, const std::vector<uint8_t>& payload, std::vector<uint8_t>& out);

  const std::string path_;
  mutable std::mutex mutex_;
  int fd_ = -1;
  std::string failure_;
  std::vector<uint8_t> send_, recv_;
};

}  // namespace kpx::headsim
