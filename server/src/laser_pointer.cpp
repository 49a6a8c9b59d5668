#include "kpx/server/laser_pointer.h"

#include <algorithm>
#include <cstdlib>

#include "kpx/hw/port_map.h"
#include "kpx/log/log.h"
#include "kpx/platform/clock.h"
#include "kpx/platform/system.h"

namespace kpx::server {
namespace {

constexpr uint32_t kLaserSettleMs = 10;    // after the laser is switched on
constexpr uint32_t kPassGapMs = 10;        // dark between two passes
constexpr uint32_t kRebuildWaitMs = 20;    // while the pattern is rewritten
constexpr int kMostRampPoints = 8 * 23;    // eight full arms
constexpr int kDwellsPerCross = 6;
constexpr const char* kPointerFailedFormat = "MOVE_TO_XYZ: the pointer stopped: %s\n";

// The largest k with k * k <= v.
int IntegerRoot(int v) {
  int k = 0;
  while ((k + 1) * (k + 1) <= v) ++k;
  return k;
}

uint16_t Step(int v) { return static_cast<uint16_t>(std::clamp(v, 0, kPointerFieldEnd)); }

// One arm of the cross: a ramp on the moving axis while the other axis
// keeps its coordinate, then the dwell where the beam turns.
void AddSegment(PointerPattern& p, bool alongX, int from, int to, int fixed, int dwell) {
  std::vector<uint16_t>& moving = alongX ? p.x : p.y;
  std::vector<uint16_t>& other = alongX ? p.y : p.x;
  BuildRamp(from, to, moving);
  other.resize(moving.size(), Step(fixed));
  const uint16_t lastX = p.x.back(), lastY = p.y.back();
  p.x.insert(p.x.end(), static_cast<size_t>(dwell), lastX);
  p.y.insert(p.y.end(), static_cast<size_t>(dwell), lastY);
}

}  // namespace

void BuildRamp(int from, int to, std::vector<uint16_t>& axis) {
  const int delta = to - from;
  const int s = delta >= 0 ? kPointerRampStep : -kPointerRampStep;
  const int e = IntegerRoot(std::abs(delta) / kPointerRampStep);
  if (e == 0) {
    axis.push_back(Step(to));
    return;
  }
  for (int k = 0; k < e; ++k) axis.push_back(Step(from + s * k * (k + 1) / 2));
  axis.push_back(Step(to - s * (e - 1) * e / 2));
  for (int j = e - 1; j >= 0; --j) axis.push_back(Step(to - s * j * (j - 1) / 2));
}

int PointerDwellCount(int galvoLag) {
  const int most = (kPointerCapacity - kMostRampPoints) / kDwellsPerCross;
  return std::clamp(galvoLag / 2, 0, most);
}

PointerPattern MakePointerCross(int cx, int cy, int galvoLag) {
  cx = std::clamp(cx, 0, kPointerFieldEnd);
  cy = std::clamp(cy, 0, kPointerFieldEnd);
  const int n = PointerDwellCount(galvoLag);
  const auto low = [](int c) { return c > kPointerArm - 1 ? c - kPointerArm : 0; };
  const auto high = [](int c) { return c < kPointerFieldEnd - kPointerArm + 1 ? c + kPointerArm : kPointerFieldEnd; };
  const int xl = low(cx), xh = high(cx), yl = low(cy), yh = high(cy);
  PointerPattern p;
  p.x.reserve(kPointerCapacity);
  p.y.reserve(kPointerCapacity);
  // Passing through the centre in the direction already travelled needs no
  // dwell; turning back or changing axis does.
  AddSegment(p, true, cx, xl, cy, n);
  AddSegment(p, true, xl, cx, cy, 0);
  AddSegment(p, true, cx, xh, cy, n);
  AddSegment(p, true, xh, cx, cy, n);
  AddSegment(p, false, cy, yl, cx, n);
  AddSegment(p, false, yl, cy, cx, 0);
  AddSegment(p, false, cy, yh, cx, n);
  AddSegment(p, false, yh, cy, cx, n);
  return p;
}

void LaserPointer::BuildPointerCross(int cx, int cy, int galvoLag) {
  rebuild_ = true;
  const PointerPattern p = MakePointerCross(cx, cy, galvoLag);
  {
    const std::lock_guard lock(patternMutex_);
    std::copy(p.x.begin(), p.x.end(), x_.begin());
    std::copy(p.y.begin(), p.y.end(), y_.begin());
    count_ = static_cast<int>(p.x.size());
  }
  rebuild_ = false;
}

PointerPattern LaserPointer::Pattern() const {
  const std::lock_guard lock(patternMutex_);
  const int n = count_.load();
  return {{x_.begin(), x_.begin() + n}, {y_.begin(), y_.begin() + n}};
}

bool LaserPointer::Start(hw::Head& head) {
  const std::lock_guard lock(threadMutex_);
  if (closed_) return false;
  if (thread_.joinable()) thread_.join();  // one that ended by itself
  // Set before the thread runs, so that the next command already finds the
  // pointer running and never starts a second thread beside it.
  busy_ = true;
  run_ = true;
  passes_ = 0;
  thread_ = std::thread([this, &head] { Run(head); });
  return true;
}

void LaserPointer::StopPointerThread() {
  const std::lock_guard lock(threadMutex_);
  run_ = false;
  rebuild_ = false;
  // The thread ends within one galvo move; joining waits exactly as long as
  // the busy flag would stay set.
  if (thread_.joinable()) thread_.join();
}

void LaserPointer::Close() {
  const std::lock_guard lock(threadMutex_);
  closed_ = true;
  run_ = false;
  rebuild_ = false;
  if (thread_.joinable()) thread_.join();
}

void LaserPointer::Run(hw::Head& head) {
  hw::Ports& ports = head.ports();
  try {
    ports.SetPortBit(hw::kPortLaserCtl, hw::kBitLaserEnable, true);
    platform::SleepMs(kLaserSettleMs);
    DrawPasses(head);
  } catch (const hw::PortError& e) {
    // The head stopped answering: the pointer ends, the server goes on.
    log::Log(0, true, kPointerFailedFormat, e.what());
    run_ = false;
  }
  try {
    ports.SetPortBit(hw::kPortLaserCtl, hw::kBitLaserEnable, false);
    ports.MoveGalvos(hw::kGalvoCentre, hw::kGalvoCentre);
  } catch (const hw::PortError&) {
    // Already logged when the passes failed; nothing more to do.
  }
  {
    const std::lock_guard lock(patternMutex_);
    count_ = 0;
  }
  busy_ = false;
}

void LaserPointer::DrawPasses(hw::Head& head) {
  hw::Ports& ports = head.ports();
  std::vector<hw::GalvoPoint> pass;
  pass.reserve(kPointerCapacity);
  while (run_) {
    {
      const platform::TimeCriticalSection raised;
      pass.clear();
      if (!rebuild_) {
        const std::lock_guard lock(patternMutex_);
        const int n = count_.load();
        for (int i = 0; i < n; ++i) pass.push_back({x_[i], y_[i]});
      }
      size_t drawn = 0;
      for (; drawn < pass.size() && run_ && !rebuild_; ++drawn) ports.MoveGalvos(pass[drawn].x, pass[drawn].y);
      if (!pass.empty() && drawn == pass.size()) ++passes_;
    }
    ports.SetPortBit(hw::kPortLaserCtl, hw::kBitLaserEnable, false);
    platform::SleepMs(kPassGapMs);
    ports.SetPortBit(hw::kPortLaserCtl, hw::kBitLaserEnable, true);
    while (rebuild_ && run_) platform::SleepMs(kRebuildWaitMs);
  }
}

}  // namespace kpx::server
