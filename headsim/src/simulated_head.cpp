#include "kpx/headsim/simulated_head.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "kpx/platform/clock.h"

namespace kpx::headsim {
namespace {
using namespace kpx::hw;

bool Bit(uint8_t value, int bit) { return (value >> bit) & 1u; }
bool Rose(uint8_t before, uint8_t after, int bit) { return !Bit(before, bit) && Bit(after, bit); }

// Optical deflection per galvo step (twice the mechanical 30 / 65535 degrees).
constexpr double kRadiansPerStep = 2.0 * 30.0 / 65535.0 * std::numbers::pi / 180.0;
// A spot smaller than this (radius, in steps) is traced as one ray.
constexpr double kSmallestSpotSteps = 0.5;
// A larger spot is averaged over its area in strips kStripSpacingSteps apart
// (within the fewest and the most strips), each sampled along its length at
// most kAlongStripSteps apart: closer than the width of the default scene's
// scribe mark (some 6.5 steps), so the mark never falls between two samples.
// A feature narrower than that may. The default spot in focus takes ten
// rays, and six more for each boundary it straddles.
constexpr double kStripSpacingSteps = 3.0;
constexpr int kFewestStrips = 3;
constexpr int kMostStrips = 12;
constexpr double kAlongStripSteps = 4.0;
// Halvings that place a boundary between two samples: to 1/64 of their gap.
constexpr int kBoundaryHalvings = 6;

struct SpotSample {
  SceneHit hit;
  double power = 0;
};

// Whether two samples of a spot land on the same thing: the same face, paint
// and side of any glare. Range and incidence change the power only slowly
// across a spot, so a jump of more than a tenth is a boundary.
bool SameThing(const SpotSample& a, const SpotSample& b) {
  return a.hit.kind == b.hit.kind && a.hit.index == b.hit.index && a.hit.inHole == b.hit.inHole &&
         a.hit.reflectivity == b.hit.reflectivity && std::abs(a.power - b.power) <= 0.1 * std::max(a.power, b.power);
}

bool ValidPort(uint32_t port) {
  return port <= kBoard0Last || (port >= kBoard1First && port <= kBoard1Last);
}
}  // namespace

SimulatedHead::SimulatedHead(Scene scene)
    : scene_(std::move(scene)),
      optics_(scene_.projector, scene_.galvo),
      firmware_(scene_.controller),
      detector_(scene_.detector),
      focusPosition_(scene_.focus.position) {
  firmware_.SetSilent(scene_.faults.silentController);
  firmware_.SetAckNeverDrops(scene_.faults.ackNeverDrops);
  if (scene_.faults.crowbarTripped) detector_.TripCrowbar();
}

uint32_t SimulatedHead::Open(std::string_view deviceName) {
  std::lock_guard lock(mutex_);
  if (scene_.faults.driverDoesNotOpen) return kErrorFileNotFound;
  const std::string_view mine = scene_.driver == DriverName::kKpxdio ? kKpxdioDevice : kGpdDevDevice;
  return deviceName == mine ? kErrorSuccess : kErrorFileNotFound;
}

uint32_t SimulatedHead::WriteByte(uint32_t port, uint8_t value) {
  std::lock_guard lock(mutex_);
  return WriteLocked(port, value);
}

uint32_t SimulatedHead::WriteWord(uint32_t port, uint16_t value) {
  std::lock_guard lock(mutex_);
  if (!ValidPort(port) || !ValidPort(port + 1)) return kErrorInvalidParameter;
  WriteLocked(port, static_cast<uint8_t>(value & 0xFF));
  return WriteLocked(port + 1, static_cast<uint8_t>(value >> 8));
}

uint32_t SimulatedHead::ReadByte(uint32_t port, uint8_t& value) {
  std::lock_guard lock(mutex_);
  if (!ValidPort(port)) return kErrorInvalidParameter;
  value = ReadLocked(port);
  return kErrorSuccess;
}

uint32_t SimulatedHead::ReadWord(uint32_t port, uint16_t& value) {
  std::lock_guard lock(mutex_);
  if (!ValidPort(port) || !ValidPort(port + 1)) return kErrorInvalidParameter;
  value = static_cast<uint16_t>(ReadLocked(port) | (ReadLocked(port + 1) << 8));
  return kErrorSuccess;
}

uint32_t SimulatedHead::WriteLocked(uint32_t port, uint8_t value) {
  if (!ValidPort(port)) return kErrorInvalidParameter;
  const uint8_t before = out_[port];
  out_[port] = value;
  switch (port) {
    case kPortGalvoCtl: OnGalvoCtl(before, value); break;
    case kPortFocusCtl: OnFocusCtl(before, value); break;
    case kPortLaserCtl: OnLaserCtl(before, value); break;
    case kPortAnalogCtl: detector_.SetPmtEnabled(Bit(value, kBitPmtEnable)); break;
    case kPortMirrorCtl:
      if (Rose(before, value, kBitCrowbarReset)) detector_.ResetCrowbar();
      break;
    default: break;
  }
  return kErrorSuccess;
}

void SimulatedHead::OnGalvoCtl(uint8_t before, uint8_t after) {
  if (Rose(before, after, kBitLatchX)) latchX_ = DataWord();
  if (Rose(before, after, kBitLatchY)) latchY_ = DataWord();
  if (Rose(before, after, kBitAnalogLoad)) {
    if (out_[kPortAnalogSel] == kAnalogSelPmtVoltage) detector_.LoadPmtDac(DataWord());
    if (out_[kPortAnalogSel] == kAnalogSelPhotodiodeGain) detector_.LoadPhotodiodeDac(DataWord());
  }
  if (Rose(before, after, kBitGalvoLoad)) {
    dac_ = {latchX_, latchY_};
    TickGalvos();
    SteerLocked();
  }
  if (Bit(before, kBitEcStrobe) != Bit(after, kBitEcStrobe))
    firmware_.OnStrobe(Bit(after, kBitEcStrobe), DataWord(), out_[kPortCommand], platform::TickCountMs());
}

void SimulatedHead::OnFocusCtl(uint8_t before, uint8_t after) {
  if (Bit(before, kBitLayerRequest) != Bit(after, kBitLayerRequest))
    firmware_.OnLayerLine(Bit(after, kBitLayerRequest));
  // The stepper takes a step on the rising pulse while its driver is enabled
  // (enable line low); the lens stops at either end of its travel.
  if (Rose(before, after, kBitFocusStep) && !Bit(after, kBitFocusEnable)) {
    const int step = Bit(after, kBitFocusDirection) ? 1 : -1;
    focusPosition_ = std::clamp(focusPosition_ + step, 0, scene_.focus.travelSteps);
  }
}

void SimulatedHead::OnLaserCtl(uint8_t before, uint8_t after) {
  if (Rose(before, after, kBitLaserEnable)) steering_.clear();
  const bool fell = Bit(before, kBitLaserEnable) && !Bit(after, kBitLaserEnable);
  if (fell && !steering_.empty()) {
    steeredPass_ = std::move(steering_);
    steering_.clear();
  }
}

void SimulatedHead::SteerLocked() {
  // A pass longer than any pattern the PC draws is a beam left on while it
  // moves about: only its start is kept.
  constexpr std::size_t kLongestPass = 8000;
  if (Bit(out_[kPortLaserCtl], kBitLaserEnable) && steering_.size() < kLongestPass)
    steering_.push_back({dac_.x, dac_.y, true, 1});
}

bool SimulatedHead::LimitActive(bool forward) const {
  const StuckLimit s = scene_.faults.stuckLimit;
  if (s == StuckLimit::kBoth) return true;
  if (forward) return s == StuckLimit::kForward || focusPosition_ >= scene_.focus.travelSteps;
  return s == StuckLimit::kBackward || focusPosition_ <= 0;
}

uint8_t SimulatedHead::ReadLocked(uint32_t port) {
  firmware_.PollTimer(platform::TickCountMs());
  switch (port) {
    case kPortDataLsb:
    case kPortDataMsb: {
      uint16_t word = DataWord();
      if (firmware_.DrivesData()) word = firmware_.DataOut();
      else if ((out_[kPortGalvoCtl] & 0x03) == kGalvoCtlReadY) word = dac_.y;
      else if ((out_[kPortGalvoCtl] & 0x03) == kGalvoCtlReadX) word = dac_.x;
      return static_cast<uint8_t>(port == kPortDataLsb ? word & 0xFF : word >> 8);
    }
    case kPortGalvoCtl: return static_cast<uint8_t>(firmware_.Ack() << kBitEcAck);
    case kPortFocusCtl: {
      const uint16_t level = SampleLocked();
      const bool hit = level > kHitLevel;
      return static_cast<uint8_t>((firmware_.LayerReply() << kBitLayerReply) | (hit << kBitHit));
    }
    case kPortLaserCtl:
      return static_cast<uint8_t>((out_[kPortLaserCtl] & 0x0C) | (LimitActive(false) << kBitLimitBackward) |
                                  (LimitActive(true) << kBitLimitForward));
    case kPortCommand: return firmware_.Status();
    case kPortAnalogCtl: return out_[kPortAnalogCtl] & (1u << kBitPmtEnable);
    case kPortMirrorCtl: return static_cast<uint8_t>(detector_.CrowbarEngaged() << kBitCrowbarEngaged);
    default: return 0;
  }
}

void SimulatedHead::TickGalvos() {
  // First-order lag counted in samples: with a = 1 / (1 + lag) a ramp is
  // followed exactly `lag` samples behind. A pause of settleMs lets the
  // mirrors arrive first: the pause the driving thread asked for since the
  // head last moved or sampled (declared through the one pause function, or
  // over the socket by a remote driver), counted in the milliseconds asked,
  // so what the mirrors do depends on what the driver did and never on how
  // busy the machine was between two requests. A driver that waits without
  // declaring it (a person between two clicks) finds them settled after
  // kUndeclaredSettleUs of real time, far beyond any stall of a sweep.
  constexpr uint64_t kUndeclaredSettleUs = 2'000'000;
  const uint64_t now = platform::TickCountUs();
  const uint64_t pausedMs = platform::TakePausedMs();
  const bool idle = lastTickUs_ != 0 && now - lastTickUs_ >= kUndeclaredSettleUs;
  if (double(pausedMs) >= scene_.galvo.settleMs || idle) actual_ = {double(dac_.x), double(dac_.y)};
  lastTickUs_ = now;
  const double a = 1.0 / (1.0 + scene_.galvo.lagSamples);
  actual_.x += (dac_.x - actual_.x) * a;
  actual_.y += (dac_.y - actual_.y) * a;
}

double SimulatedHead::PowerAt(double x, double y) const {
  const Ray beam = optics_.BeamForSteps(x, y);
  const SceneHit centre = TraceBeam(scene_, beam);
  const FocusTruth& f = scene_.focus;
  const double spot = f.spotDiameter + f.blurPerStep * std::abs(focusPosition_ - f.bestPosition);
  const double range = centre.range > 0 ? centre.range : scene_.projector.position.z;
  const double radius = range > 0 ? spot / 2 / (range * kRadiansPerStep) : 0.0;
  if (radius < kSmallestSpotSteps) return ReturnedPower(scene_, centre);
  // The spot is a uniform disc (a defocused beam's cross-section), and what
  // comes back is the mean return over it. The disc is cut into strips along
  // x, and each strip is integrated along its length: where two neighbouring
  // samples land on different things the boundary between them is found by
  // halving, so a thin line under a large spot counts with its true share
  // and the mean changes smoothly as the spot moves or grows. Across a spot
  // the beam is linear in the steps to far below a thousandth of a step, so
  // the rays come from the beam's change per step.
  const Ray alongX = optics_.BeamForSteps(x + 1, y);
  const Ray alongY = optics_.BeamForSteps(x, y + 1);
  const Vec3 dox = alongX.origin - beam.origin, doy = alongY.origin - beam.origin;
  const Vec3 ddx = alongX.direction - beam.direction, ddy = alongY.direction - beam.direction;
  auto sample = [&](double u, double v) {
    const SceneHit hit = TraceBeam(scene_, {beam.origin + u * dox + v * doy, Unit(beam.direction + u * ddx + v * ddy)});
    return SpotSample{hit, ReturnedPower(scene_, hit)};
  };
  const int strips = std::clamp(static_cast<int>(std::ceil(2 * radius / kStripSpacingSteps)), kFewestStrips, kMostStrips);
  const double width = 2 * radius / strips;
  double sum = 0, area = 0;
  for (int j = 0; j < strips; ++j) {
    const double v = -radius + (j + 0.5) * width;
    const double half = std::sqrt(radius * radius - v * v);
    const int pieces = std::max(1, static_cast<int>(std::ceil(2 * half / kAlongStripSteps)));
    const double du = 2 * half / pieces;
    SpotSample a = sample(-half, v);
    for (int i = 1; i <= pieces; ++i) {
      const double ua = -half + (i - 1) * du, ub = ua + du;
      const SpotSample b = sample(ub, v);
      if (SameThing(a, b)) {
        sum += 0.5 * (a.power + b.power) * du * width;
      } else {
        double lo = ua, hi = ub;
        for (int k = 0; k < kBoundaryHalvings; ++k) {
          const double mid = 0.5 * (lo + hi);
          (SameThing(a, sample(mid, v)) ? lo : hi) = mid;
        }
        const double boundary = 0.5 * (lo + hi);
        sum += (a.power * (boundary - ua) + b.power * (ub - boundary)) * width;
      }
      a = b;
    }
    area += 2 * half * width;
  }
  return area > 0 ? sum / area : ReturnedPower(scene_, centre);
}

uint16_t SimulatedHead::SampleLocked() {
  const double power = Bit(out_[kPortLaserCtl], kBitLaserEnable) ? PowerAt(actual_.x, actual_.y) : 0.0;
  const uint16_t level = detector_.Sample(power);
  ++samples_;
  PaceSampleLocked();
  if (lastTickUs_ != 0) lastTickUs_ = platform::TickCountUs();
  return level;
}

uint64_t SimulatedHead::SamplesTaken() const {
  std::lock_guard lock(mutex_);
  return samples_;
}

void SimulatedHead::PaceSampleLocked() {
  // Real time, never scaled: the PC times real samples against the galvos'
  // fixed response. The detector converts on its own clock, one sample per
  // period: transport time below the period is absorbed, so a socket client
  // samples as fast as an in-process one, and a sampler that was held up
  // for a moment (a busy PC) gets the samples it missed back to back, as
  // from a real converter's buffer, so the rate over a run stays the
  // detector's. After a longer pause the clock starts afresh.
  using Clock = std::chrono::steady_clock;
  constexpr auto kCatchUpWindow = std::chrono::milliseconds(20);
  const double period = scene_.detector.samplePeriodUs;
  if (period <= 0) return;
  Clock::time_point now = Clock::now();
  Clock::time_point due =
      lastSampleDue_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::micro>(period));
  if (now - due > kCatchUpWindow) due = now;
  while (now < due) now = Clock::now();
  lastSampleDue_ = due;
}

uint32_t SimulatedHead::GalvoMove(uint16_t x, uint16_t y) {
  std::lock_guard lock(mutex_);
  latchX_ = x;
  latchY_ = y;
  dac_ = {x, y};
  TickGalvos();
  SteerLocked();
  return kErrorSuccess;
}

uint32_t SimulatedHead::ReadPhotodetector(uint16_t& level) {
  std::lock_guard lock(mutex_);
  TickGalvos();
  level = SampleLocked();
  return kErrorSuccess;
}

uint32_t SimulatedHead::MoveAndRead(uint16_t x, uint16_t y, uint16_t& level) {
  std::lock_guard lock(mutex_);
  latchX_ = x;
  latchY_ = y;
  dac_ = {x, y};
  TickGalvos();
  level = SampleLocked();
  return kErrorSuccess;
}

uint32_t SimulatedHead::MoveAndReadBatch(std::span<const hw::GalvoPoint> points, std::span<uint16_t> levels,
                                         std::size_t& done) {
  std::lock_guard lock(mutex_);
  const std::size_t n = std::min(points.size(), levels.size());
  for (done = 0; done < n; ++done) {
    latchX_ = points[done].x;
    latchY_ = points[done].y;
    dac_ = points[done];
    TickGalvos();
    levels[done] = SampleLocked();
  }
  return kErrorSuccess;
}

void SimulatedHead::SetFault(Fault fault, bool on) {
  std::lock_guard lock(mutex_);
  Faults& f = scene_.faults;
  switch (fault) {
    case Fault::kSilentController:
      f.silentController = on;
      firmware_.SetSilent(on);
      break;
    case Fault::kAckNeverDrops:
      f.ackNeverDrops = on;
      firmware_.SetAckNeverDrops(on);
      break;
    case Fault::kDriverDoesNotOpen: f.driverDoesNotOpen = on; break;
    case Fault::kStuckBackwardLimit:
    case Fault::kStuckForwardLimit: {
      const bool backward = (f.stuckLimit == StuckLimit::kBackward || f.stuckLimit == StuckLimit::kBoth);
      const bool forward = (f.stuckLimit == StuckLimit::kForward || f.stuckLimit == StuckLimit::kBoth);
      const bool b = fault == Fault::kStuckBackwardLimit ? on : backward;
      const bool fw = fault == Fault::kStuckForwardLimit ? on : forward;
      f.stuckLimit = b && fw ? StuckLimit::kBoth : b ? StuckLimit::kBackward : fw ? StuckLimit::kForward : StuckLimit::kNone;
      break;
    }
    case Fault::kCrowbarTrip:
      f.crowbarTripped = on;
      if (on) detector_.TripCrowbar();
      break;
  }
}

void SimulatedHead::RaiseLayerRequest() {
  std::lock_guard lock(mutex_);
  firmware_.RaiseLayerRequest();
}

FirmwareState SimulatedHead::Controller() const {
  std::lock_guard lock(mutex_);
  return firmware_.State();
}

std::vector<DrawnSpot> SimulatedHead::DrawnRecord() const {
  std::lock_guard lock(mutex_);
  // While the controller projects it switches the laser itself, point by
  // point from its list (or lit along a pattern): a list sent after the
  // transfer zeroed the ports, or the next layer of a sequence that no client
  // command follows, is drawn lit. The enable line (port 4 bit 2) is the PC's
  // own switch for the beam while it steers the galvos directly; every
  // command that drops it to darken a projection stops the controller first.
  std::vector<DrawnSpot> out;
  std::vector<DrawnPoint> frame = firmware_.Frame();
  if (Bit(out_[kPortLaserCtl], kBitLaserEnable) && !firmware_.State().projecting)
    frame.insert(frame.end(), steeredPass_.begin(), steeredPass_.end());
  for (const DrawnPoint& p : frame) {
    const Ray beam = optics_.BeamForSteps(p.x, p.y);
    const SceneHit hit = TraceBeam(scene_, beam);
    DrawnSpot spot{p, hit.kind != SceneHit::kNothing || hit.inHole, hit.point};
    if (!spot.onTool && !scene_.surfaces.empty()) {  // where it lands in the plane of the tool
      const Surface& s = scene_.surfaces.front();
      const Vec3 n = Cross(s.edgeU, s.edgeV);
      const double along = Dot(n, beam.direction);
      if (along != 0) spot.tool = beam.origin + (Dot(n, s.corner - beam.origin) / along) * beam.direction;
    }
    out.push_back(spot);
  }
  return out;
}

uint8_t SimulatedHead::PortOutput(uint32_t port) const {
  std::lock_guard lock(mutex_);
  return port < out_.size() ? out_[port] : 0;
}

hw::GalvoPoint SimulatedHead::GalvoDac() const {
  std::lock_guard lock(mutex_);
  return dac_;
}

GalvoSteps SimulatedHead::GalvoActual() const {
  std::lock_guard lock(mutex_);
  return actual_;
}

bool SimulatedHead::LaserEnabled() const {
  std::lock_guard lock(mutex_);
  return Bit(out_[kPortLaserCtl], kBitLaserEnable);
}

bool SimulatedHead::CrowbarEngaged() const {
  std::lock_guard lock(mutex_);
  return detector_.CrowbarEngaged();
}

bool SimulatedHead::PmtEnabled() const {
  std::lock_guard lock(mutex_);
  return detector_.PmtEnabled();
}

double SimulatedHead::PmtVoltage() const {
  std::lock_guard lock(mutex_);
  return detector_.PmtVoltage();
}

double SimulatedHead::PhotodiodeScale() const {
  std::lock_guard lock(mutex_);
  return detector_.PhotodiodeScale();
}

int SimulatedHead::FocusPosition() const {
  std::lock_guard lock(mutex_);
  return focusPosition_;
}

std::optional<GalvoSteps> SimulatedHead::TargetCentreSteps(std::size_t target) const {
  if (target >= scene_.targets.size()) return std::nullopt;
  return optics_.StepsForPoint(scene_.targets[target].centre);
}

std::optional<GalvoSteps> SimulatedHead::StepsForPoint(Vec3 toolPoint) const {
  return optics_.StepsForPoint(toolPoint);
}

SceneHit SimulatedHead::WhatStepsHit(double stepX, double stepY) const {
  return TraceBeam(scene_, optics_.BeamForSteps(stepX, stepY));
}

}  // namespace kpx::headsim
