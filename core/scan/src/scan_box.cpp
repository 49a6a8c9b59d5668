#include "kpx/scan/scan_box.h"

#include <algorithm>
#include <cmath>

#include "kpx/hw/display_ops.h"
#include "kpx/hw/port_map.h"

namespace kpx::scan {
namespace {

constexpr uint16_t kLaserOn = 1;
constexpr uint16_t kPassDwell = 1;
constexpr double kRampsPerStep = 0.05;

// Records per side: a side of span s gets k ramp steps each way.
int RampSteps(int span) { return static_cast<int>(std::floor(std::sqrt(std::max(0, span) * kRampsPerStep))); }

uint16_t Word(long long v) { return static_cast<uint16_t>(std::clamp<long long>(v, 0, ScanBox::kFieldEnd)); }

}  // namespace

void ScanBox::CentreScanBox(int x, int y) {
  centreX = x;
  centreY = y;
  stale = true;
}

void ScanBox::SetupScanBox(hw::Head& head, const config::ScanSettings& scan) {
  if (outline_.capacity() == 0)
    outline_.reserve(hw::kDisplayHeaderWords + hw::kDisplayRecordWords * kOutlineRecords);
  const int w = Width(scan), h = Height(scan);
  const int halfW = w / 2, halfH = h / 2;
  // The whole box stays inside the field: the centre gives way at the edges.
  if (centreX - halfW < 1)
    centreX = halfW + 1;
  else if (centreX + halfW > kFieldEnd)
    centreX = kFieldEnd - halfW;
  if (centreY - halfH < 1)
    centreY = halfH + 1;
  else if (centreY + halfH > kFieldEnd)
    centreY = kFieldEnd - halfH;
  xmin = std::max(0, centreX - halfW);
  ymin = std::max(0, centreY - halfH);
  xmax = std::min(kFieldEnd, xmin + w - 1);
  ymax = std::min(kFieldEnd, ymin + h - 1);

  BuildScanBoxOutline();
  const hw::Head::Session hold(head);
  // Whatever the controller draws now gives way to the outline.
  head.controller().AcknowledgeEcPowerUp();
  head.controller().SendEcCommand(hw::kEcStop);
  SendScanBoxOutline(head);
}

void ScanBox::BuildScanBoxOutline() {
  outline_.assign(hw::kDisplayHeaderWords, 0);
  const int kx = RampSteps(xmax - xmin), ky = RampSteps(ymax - ymin);
  // Counter-clockwise from the low corner.
  AppendSide(ymin, xmin, xmax, true, kx);
  AppendSide(xmax, ymin, ymax, false, ky);
  AppendSide(ymax, xmax, xmin, true, kx);
  AppendSide(xmin, ymax, ymin, false, ky);
  AppendRecord(xmin, ymin, kPassDwell);
  outline_[0] = static_cast<uint16_t>((outline_.size() - hw::kDisplayHeaderWords) / hw::kDisplayRecordWords);
  stale = false;
}

void ScanBox::AppendSide(int fixed, int from, int to, bool alongX, int k) {
  const auto put = [&](long long v, uint16_t dwell) {
    if (alongX)
      AppendRecord(static_cast<int>(v), fixed, dwell);
    else
      AppendRecord(fixed, static_cast<int>(v), dwell);
  };
  if (k == 0) {
    put(to, kPassDwell);
    return;
  }
  const long long sigma = to >= from ? 1 : -1;
  // Accelerate away from the start corner (where the beam turned, so it
  // waits there), then decelerate into the end corner and stop on it.
  for (long long j = 0; j < k; ++j) put(from + sigma * kRampStep * j * (j + 1) / 2, j == 0 ? kCornerDwell : kPassDwell);
  for (long long j = k - 1; j >= 0; --j) put(to - sigma * kRampStep * j * (j + 1) / 2, kPassDwell);
  put(to, kPassDwell);
}

void ScanBox::AppendRecord(int x, int y, uint16_t dwell) {
  outline_.insert(outline_.end(), {Word(x), Word(y), kLaserOn, dwell});
}

void ScanBox::MoveScanBox(hw::Head& head, long long dx, long long dy) {
  // The box stops at the field's edge, one step in at the low side.
  if (xmin + dx <= 0)
    dx = 1 - xmin;
  else if (xmax + dx > kFieldEnd)
    dx = kFieldEnd - xmax;
  if (ymin + dy <= 0)
    dy = 1 - ymin;
  else if (ymax + dy > kFieldEnd)
    dy = kFieldEnd - ymax;
  centreX += static_cast<int>(dx);
  xmin += static_cast<int>(dx);
  xmax += static_cast<int>(dx);
  centreY += static_cast<int>(dy);
  ymin += static_cast<int>(dy);
  ymax += static_cast<int>(dy);
  for (size_t at = hw::kDisplayHeaderWords; at + 1 < outline_.size(); at += hw::kDisplayRecordWords) {
    outline_[at] = static_cast<uint16_t>(outline_[at] + dx);
    outline_[at + 1] = static_cast<uint16_t>(outline_[at + 1] + dy);
  }
  SendScanBoxOutline(head);
}

void ScanBox::ResizeScanBox(hw::Head& head, const config::ScanSettings& scan, long long a, long long b) {
  const long long w = Width(scan), h = Height(scan);
  const long long halfW = w / 2, halfH = h / 2;
  long long cx = centreX, cy = centreY;
  // a narrows the box in x, b heightens it in y, on both sides.
  long long x0 = cx - halfW + a, x1 = cx - halfW + w - a;
  long long y0 = cy - halfH - b, y1 = cy - halfH + h + b;
  if (x1 < x0 + 1) x0 = cx, x1 = cx + 1;
  if (y1 < y0 + 1) y0 = cy, y1 = cy + 1;
  if (x1 > kFieldEnd) {
    x0 = std::max<long long>(1, x0 - (x1 - kFieldEnd));
    x1 = kFieldEnd;
    cx = (x0 + kFieldEnd) / 2;
  }
  if (y1 > kFieldEnd) {
    y0 = std::max<long long>(1, y0 - (y1 - kFieldEnd));
    y1 = kFieldEnd;
    cy = (y0 + kFieldEnd) / 2;
  }
  if (x0 <= 0) {
    x1 = std::min<long long>(kFieldEnd, x1 - x0);
    x0 = 1;
    cx = (x1 + 1) / 2;
  }
  if (y0 <= 0) {
    y1 = std::min<long long>(kFieldEnd, y1 - y0);
    y0 = 1;
    cy = (y1 + 1) / 2;
  }
  xmin = static_cast<int>(x0), xmax = static_cast<int>(x1), ymin = static_cast<int>(y0), ymax = static_cast<int>(y1);
  centreX = static_cast<int>(cx), centreY = static_cast<int>(cy);

  BuildScanBoxOutline();
  SendScanBoxOutline(head);
  width = std::max(1, xmax - xmin);
  height = std::max(1, ymax - ymin);
}

int ScanBox::SendScanBoxOutline(hw::Head& head) const { return hw::SendDisplayList(head, outline_); }

}  // namespace kpx::scan
