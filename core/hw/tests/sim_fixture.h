// Test helpers: a hardware Head wired to a fresh simulated head, and a device
// decorator that records every request the port layer issues.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "kpx/headsim/port_devices.h"
#include "kpx/headsim/simulated_head.h"
#include "kpx/hw/head.h"
#include "kpx/testsupport/head_rig.h"

namespace kpx::hw::testing {

struct Request {
  enum Kind { kWriteByte, kReadByte, kWriteWord, kReadWord, kGalvoMove, kReadLevel, kMoveAndRead } kind;
  uint32_t port = 0;
  uint32_t value = 0;
  bool operator==(const Request&) const = default;
};

// Forwards to an inner device and records the requests; can force the level
// the photodetector requests return.
class TracingDevice : public PortDevice {
 public:
  explicit TracingDevice(std::unique_ptr<PortDevice> inner) : inner_(std::move(inner)) {}

  uint32_t Open(std::string_view name) override { return inner_->Open(name); }
  void Close() override { inner_->Close(); }
  uint32_t WriteByte(uint32_t port, uint8_t v) override {
    log.push_back({Request::kWriteByte, port, v});
    return inner_->WriteByte(port, v);
  }
  uint32_t ReadByte(uint32_t port, uint8_t& v) override {
    log.push_back({Request::kReadByte, port, 0});
    return inner_->ReadByte(port, v);
  }
  uint32_t WriteWord(uint32_t port, uint16_t v) override {
    log.push_back({Request::kWriteWord, port, v});
    return inner_->WriteWord(port, v);
  }
  uint32_t ReadWord(uint32_t port, uint16_t& v) override {
    log.push_back({Request::kReadWord, port, 0});
    return inner_->ReadWord(port, v);
  }
  uint32_t GalvoMove(uint16_t x, uint16_t y) override {
    log.push_back({Request::kGalvoMove, 0, x | (uint32_t(y) << 16)});
    return inner_->GalvoMove(x, y);
  }
  uint32_t ReadPhotodetector(uint16_t& level) override {
    log.push_back({Request::kReadLevel, 0, 0});
    const uint32_t rc = inner_->ReadPhotodetector(level);
    if (forcedLevel) level = *forcedLevel;
    return rc;
  }
  uint32_t MoveAndRead(uint16_t x, uint16_t y, uint16_t& level) override {
    log.push_back({Request::kMoveAndRead, 0, x | (uint32_t(y) << 16)});
    const uint32_t rc = inner_->MoveAndRead(x, y, level);
    if (forcedLevel) level = *forcedLevel;
    return rc;
  }

  std::vector<Request> Writes() const {
    std::vector<Request> w;
    for (const Request& r : log)
      if (r.kind == Request::kWriteByte || r.kind == Request::kWriteWord) w.push_back(r);
    return w;
  }

  std::vector<Request> log;
  std::optional<uint16_t> forcedLevel;

 private:
  std::unique_ptr<PortDevice> inner_;
};

// A fresh simulated head (default scene, adjusted by `edit`) behind a hardware
// Head, with the request trace at hand.
struct SimRig {
  explicit SimRig(const std::function<void(headsim::Scene&)>& edit = {}, HeadOptions options = {}) {
    sim = testsupport::SimulatedHeadWith(edit);
    auto tracing = std::make_unique<TracingDevice>(std::make_unique<headsim::SimPortDevice>(sim));
    trace = tracing.get();
    head = std::make_unique<Head>(std::move(tracing), options);
  }
  Ports& ports() { return head->ports(); }
  Controller& ec() { return head->controller(); }

  std::shared_ptr<headsim::SimulatedHead> sim;
  TracingDevice* trace = nullptr;
  std::unique_ptr<Head> head;
};

inline void UseGpdDev(headsim::Scene& s) { s.driver = headsim::DriverName::kGpdDev; }

}  // namespace kpx::hw::testing
