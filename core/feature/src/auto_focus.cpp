// The automatic focus: a hill climb of the focus lens on the contrast of a
// short raster line through where the beam stands. The step halves and turns
// at every pass over the top, so the climb ends on the sharpest position.
// Dim measurements are summed over several lines when the PMT runs at a
// high control voltage (and so with more noise); a saturated or dark line
// re-exposes instead of counting.
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <vector>

#include "kpx/feature/feature_scan.h"
#include "kpx/hw/focus_motor.h"

namespace kpx::feature {

namespace {

constexpr int kFirstFocusStep = 16;
constexpr int kMostExposureAdjustments = 30;
constexpr int kExposureColumns = 100;
constexpr int kExposureStep = 2;
constexpr int kContrastColumns = 200;
constexpr double kHalfScale = 8191.5;

int LinesToSum(double controlVoltage) {
  if (controlVoltage < 0.65) return 1;
  if (controlVoltage < 0.8) return 4;
  return 16;
}

int HalfBack(int s) { return std::abs(s) < 2 ? 0 : -s / 2; }

}  // namespace

int FeatureScanner::AutoFocus() {
  hw::Ports& ports = head_.ports();
  if (!ports.HasAnalogPhotodetector()) return kFocusNoDetector;
  hw::Photodetector& pd = head_.photodetector();
  hw::FocusMotor motor(head_.focus(), settings_);
  const uint32_t packed = ports.GetGalvoPosition(2);
  const int px = static_cast<int>(packed & 0xFFFF), py = static_cast<int>(packed >> 16);
  const RasterRequest exposure{px, py, false, false, kExposureColumns, 1, kExposureStep};
  const RasterRequest line{px, py, false, false, kContrastColumns, 1, 1};

  int r = AutoExpose(exposure);
  int s = kFirstFocusStep, worse = 0, adjustments = 0;
  bool mayReverse = true, atLimit = false;
  double previous = 0;
  FeatureRasterScan scan;
  std::vector<double> sums;
  while (s != 0 && r == 0) {
    const int k = LinesToSum(pd.ControlVoltage());
    sums.assign(kContrastColumns, 0.0);
    for (int i = 0; i < k; ++i) {
      // An overloaded line counts as saturated.
      const bool overload = FeatureRaster(line, scan).error != 0;
      for (size_t c = 0; c < scan.cells.size() && c < sums.size(); ++c)
        sums[c] += overload ? kLevelFullScale : scan.cells[c].forward;
    }
    ports.MoveGalvos(static_cast<uint16_t>(px), static_cast<uint16_t>(py));
    const size_t used = std::min(sums.size(), scan.cells.size());
    const double most = *std::max_element(sums.begin(), sums.begin() + static_cast<long>(std::max<size_t>(used, 1))) / k;
    const double least = *std::min_element(sums.begin(), sums.begin() + static_cast<long>(std::max<size_t>(used, 1)));

    double contrast = 0;
    const bool usable = previous <= 0 || (most != kLevelFullScale && (least / k > 0 || most >= kHalfScale));
    if (usable) {
      contrast = most - least / k;
      if (contrast >= previous) {
        worse = 0;
        if (atLimit) s = HalfBack(s);
      } else {
        ++worse;
        if (worse > 1) {
          worse = 0;
          if (mayReverse) {
            mayReverse = false;
            s = -s;
          } else if (std::abs(s) < 2) {
            s = 0;
          } else {
            if (!atLimit) motor.MoveFocus(-s);  // back to the better position
            s = -s / 2;
          }
        } else if (atLimit) {
          s = HalfBack(s);
        }
      }
      atLimit = motor.MoveFocus(s);
      if (atLimit) motor.MoveFocus(s > 0 ? -1 : 1);  // off the switch
    } else {
      if (pd.ControlVoltage() != pd.Settings().minCntlVoltage) r = AutoExpose(exposure);
      else if (pd.PhotodiodeScale() >= 2) pd.SetPhotodiodeGain(pd.PhotodiodeScale() / 2);
      else r = kFocusTooDark;
      ++adjustments;
    }
    if (adjustments >= kMostExposureAdjustments) break;
    previous = contrast;
  }
  motor.SaveFocusRecord();
  ports.MoveGalvos(static_cast<uint16_t>(px), static_cast<uint16_t>(py));
  pd.SetPmtEnable(false);
  return r;
}

}  // namespace kpx::feature
