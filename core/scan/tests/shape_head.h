// A synthetic head for the scan algorithms: the return is a set of discs
// (or rings) in galvo steps, seen through galvos that lag a given number of
// samples behind, as the simulated head's do. No optics, no noise: where a
// scan lands can be worked out by hand.
#pragma once

#include <cmath>
#include <memory>
#include <vector>

#include "kpx/hw/head.h"
#include "kpx/hw/port_device.h"
#include "kpx/hw/port_map.h"
#include "kpx/platform/clock.h"

namespace kpx::scan::testing {

struct Disc {
  double x = 0, y = 0;
  double radius = 0;
  double innerRadius = 0;  // a dark middle when > 0
  // Seen at a slant: stretched by this factor along the direction `angle`
  // (radians from x).
  double stretch = 1;
  double angle = 0;
};

// A lit rectangle, corners included.
struct Bar {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct ShapeWorld {
  std::vector<Disc> discs;
  std::vector<Bar> bars;
  double lag = 3;               // samples
  long vanishAfter = -1;        // samples after which nothing returns (-1 never)
  // What the head saw: every tested point, and galvo moves without a sample.
  std::vector<hw::GalvoPoint> tested;
  std::vector<int> movesBeforeSample;  // plain moves since the previous sample
  int moves = 0;
  double ax = hw::kGalvoCentre, ay = hw::kGalvoCentre;  // where the beam really is
  hw::GalvoPoint dac{hw::kGalvoCentre, hw::kGalvoCentre};

  bool Lit(double x, double y) const {
    for (const Disc& d : discs) {
      const double c = std::cos(d.angle), s = std::sin(d.angle);
      const double along = ((x - d.x) * c + (y - d.y) * s) / d.stretch, across = -(x - d.x) * s + (y - d.y) * c;
      const double r = std::hypot(along, across);
      if (r <= d.radius && r >= d.innerRadius) return true;
    }
    for (const Bar& b : bars)
      if (x >= b.x0 && x <= b.x1 && y >= b.y0 && y <= b.y1) return true;
    return false;
  }
  void Tick() {
    // A declared pause of a millisecond lets the mirrors arrive, as on the
    // simulated head.
    if (platform::TakePausedMs() >= 1) ax = dac.x, ay = dac.y;
    const double a = 1.0 / (1.0 + lag);
    ax += (dac.x - ax) * a;
    ay += (dac.y - ay) * a;
  }
  uint16_t Sample() {
    Tick();
    movesBeforeSample.push_back(moves);
    moves = 0;
    tested.push_back(dac);
    const bool gone = vanishAfter >= 0 && static_cast<long>(tested.size()) > vanishAfter;
    return !gone && Lit(ax, ay) ? 5000 : 20;
  }
};

class ShapeDevice : public hw::PortDevice {
 public:
  explicit ShapeDevice(std::shared_ptr<ShapeWorld> world) : world_(std::move(world)) {}
  uint32_t Open(std::string_view) override { return 0; }
  void Close() override {}
  uint32_t WriteByte(uint32_t, uint8_t) override { return 0; }
  uint32_t ReadByte(uint32_t, uint8_t& value) override { return value = 0, 0; }
  uint32_t WriteWord(uint32_t, uint16_t) override { return 0; }
  uint32_t ReadWord(uint32_t, uint16_t& value) override { return value = 0, 0; }
  uint32_t GalvoMove(uint16_t x, uint16_t y) override {
    world_->dac = {x, y};
    world_->Tick();
    ++world_->moves;
    return 0;
  }
  uint32_t ReadPhotodetector(uint16_t& level) override { return level = world_->Sample(), 0; }
  uint32_t MoveAndRead(uint16_t x, uint16_t y, uint16_t& level) override {
    world_->dac = {x, y};
    return level = world_->Sample(), 0;
  }

 private:
  std::shared_ptr<ShapeWorld> world_;
};

struct ShapeRig {
  explicit ShapeRig(std::vector<Disc> discs, double lag = 3) : world(std::make_shared<ShapeWorld>()) {
    world->discs = std::move(discs);
    world->lag = lag;
    head = std::make_unique<hw::Head>(std::make_unique<ShapeDevice>(world));
    head->ports().InitPorts();
  }
  std::shared_ptr<ShapeWorld> world;
  std::unique_ptr<hw::Head> head;
};

}  // namespace kpx::scan::testing
