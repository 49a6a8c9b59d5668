// A synthetic head for the feature scan: the level is a pattern of galvo
// steps, seen through galvos that are exactly `lag` samples behind the
// command while sampling (a pure delay, so forward and backward images are
// exact shifts of each other), and settled after a plain move. A backward
// shift moves what a pass toward higher coordinates sees along its way, as a galvo that
// overshoots one way would.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "kpx/hw/head.h"
#include "kpx/hw/port_device.h"

namespace kpx::feature::testing {

using Pattern = std::function<uint16_t(double x, double y)>;

struct PatternWorld {
  Pattern pattern;
  int lag = 4;
  // Steps added to what a pass toward higher coordinates sees.
  double backwardShiftX = 0, backwardShiftY = 0;
  long samples = 0;
  std::deque<hw::GalvoPoint> commands;  // the most recent last
  hw::GalvoPoint previous{};

  uint16_t Sample(hw::GalvoPoint command) {
    const bool rising = command.x > previous.x || command.y > previous.y;
    previous = command;
    commands.push_back(command);
    while (static_cast<int>(commands.size()) > lag + 1) commands.pop_front();
    const hw::GalvoPoint at = commands.front();
    ++samples;
    return rising ? pattern(at.x + backwardShiftX, at.y + backwardShiftY) : pattern(at.x, at.y);
  }
  void Settle(hw::GalvoPoint command) {
    commands.assign(static_cast<size_t>(lag + 1), command);
    previous = command;
  }
};

class PatternDevice : public hw::PortDevice {
 public:
  explicit PatternDevice(std::shared_ptr<PatternWorld> world) : world_(std::move(world)) {}
  uint32_t Open(std::string_view) override { return 0; }
  void Close() override {}
  uint32_t WriteByte(uint32_t, uint8_t) override { return 0; }
  uint32_t ReadByte(uint32_t, uint8_t& value) override { return value = 0, 0; }
  uint32_t WriteWord(uint32_t, uint16_t) override { return 0; }
  uint32_t ReadWord(uint32_t, uint16_t& value) override { return value = 0, 0; }
  uint32_t GalvoMove(uint16_t x, uint16_t y) override { return world_->Settle({x, y}), 0; }
  uint32_t ReadPhotodetector(uint16_t& level) override { return level = world_->Sample(world_->previous), 0; }
  uint32_t MoveAndRead(uint16_t x, uint16_t y, uint16_t& level) override {
    return level = world_->Sample({x, y}), 0;
  }

 private:
  std::shared_ptr<PatternWorld> world_;
};

struct PatternRig {
  explicit PatternRig(Pattern pattern, int lag = 4) : world(std::make_shared<PatternWorld>()) {
    world->pattern = std::move(pattern);
    world->lag = lag;
    head = std::make_unique<hw::Head>(std::make_unique<PatternDevice>(world));
    head->ports().InitPorts();
  }
  std::shared_ptr<PatternWorld> world;
  std::unique_ptr<hw::Head> head;
};

// A dark disc on a bright plate, its edge blurred over a step or two as a
// real spot blurs it.
inline Pattern DarkDisc(double cx, double cy, double radius) {
  return [=](double x, double y) {
    const double r = std::hypot(x - cx, y - cy);
    const double t = std::clamp((r - radius) / 3.0 + 0.5, 0.0, 1.0);
    return static_cast<uint16_t>(1000 + t * 11000);
  };
}

}  // namespace kpx::feature::testing
