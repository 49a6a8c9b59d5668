// The scan-box cursor: the area the next feature scan covers, shown by the
// controller as the outline of a rectangle. The client moves and resizes it
// in galvo steps, the server's DO_SCAN_BOX_XYZ centres it on a point of the
// tool, the target positioning centres it on a target, and
// FEATURE_SCAN_MAN_COMBO scans around its centre with its size; the scanning
// testbed drags it with the mouse. One thread at a time uses it (the
// server's command thread, the testbed's window).
//
// The outline is a display list the controller draws on its own: five header
// words (word 0 the record count, the rest zero), then records of x, y,
// laser, dwell. Each side ramps up and down in steps of 20 so the mirrors
// follow the corners without overshoot.
#pragma once

#include <cstdint>
#include <vector>

#include "kpx/config/settings.h"
#include "kpx/hw/head.h"

namespace kpx::scan {

class ScanBox {
 public:
  static constexpr int kFieldEnd = 65535;
  // The largest box (the whole field) needs 461 records; the list has room
  // for more so a later, finer outline fits without growing it.
  static constexpr int kOutlineRecords = 2055;
  static constexpr int kRampStep = 20;
  static constexpr uint16_t kCornerDwell = 30;

  // Centre in galvo steps. The field centre at start-up, so that a combined
  // scan before any box is placed looks where the beam rests.
  int centreX = 0x8000, centreY = 0x8000;
  // The box size; 0 follows FeatureScanSize_x / _y. Resizing replaces it in
  // memory only, the settings file keeps its own.
  int width = 0, height = 0;
  // Corners in galvo steps, valid once the outline is set up.
  int xmin = 0, xmax = 0, ymin = 0, ymax = 0;
  // Set until the first outline is built and again whenever the centre is
  // moved from outside the cursor: the next cursor command sets it up again.
  bool stale = true;

  int Width(const config::ScanSettings& scan) const { return width > 0 ? width : scan.featureScanSizeX; }
  int Height(const config::ScanSettings& scan) const { return height > 0 ? height : scan.featureScanSizeY; }

  // Header and records; empty until the first outline is set up.
  const std::vector<uint16_t>& Outline() const { return outline_; }
  int RecordCount() const { return outline_.empty() ? 0 : outline_[0]; }
  bool NeedsSetup() const { return outline_.empty() || stale; }

  // The operations by their system names.
  void CentreScanBox(int x, int y);
  void SetupScanBox(hw::Head& head, const config::ScanSettings& scan);
  void BuildScanBoxOutline();
  void MoveScanBox(hw::Head& head, long long dx, long long dy);
  void ResizeScanBox(hw::Head& head, const config::ScanSettings& scan, long long a, long long b);
  // The controller's download sequence with the outline; its result code.
  int SendScanBoxOutline(hw::Head& head) const;

 private:
  void AppendSide(int fixed, int from, int to, bool alongX, int k);
  void AppendRecord(int x, int y, uint16_t dwell);

  std::vector<uint16_t> outline_;
};

}  // namespace kpx::scan
