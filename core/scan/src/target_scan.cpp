// The whole measurement of one target, the primitives every scan samples
// through, the raster step's adaptation and the drift check.
#include "kpx/scan/target_scan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "kpx/hw/port_map.h"
#include "kpx/platform/clock.h"

namespace kpx::scan {

namespace {

constexpr int kBlindSpotReach = 2000;  // steps from the field centre
constexpr int kSecondSearchOffsetX = 30;
constexpr int kSecondSearchOffsetY = 10;
constexpr int kDriftSearchBox = 400;
constexpr int kDriftSmallestExtent = 7;
constexpr int kRecentredRasters = 2;

// Clamped before the cast, which would otherwise wrap: -1 would become 65535 and send the beam to
// the opposite edge.
uint16_t Step(int v) { return static_cast<uint16_t>(std::clamp(v, 0, 65535)); }

}  // namespace

void WriteToStandardOutput(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  // Flushed at once, so that a message shows while the scan is still running even where stdout is
  // buffered.
  std::fflush(stdout);
}

// Both axes must lie within the reach for the blind spot to be the reason; an offset of exactly
// 2000 steps on either one already counts as too big.
std::string_view SizeFailureReason(GridPoint found) {
  const bool nearCentre = std::abs(found.x - hw::kGalvoCentre) < kBlindSpotReach &&
                          std::abs(found.y - hw::kGalvoCentre) < kBlindSpotReach;
  return nearCentre ? kBlindSpot : kTooBig;
}

TargetScanner::TargetScanner(hw::Head& head, config::Settings& settings, ScanState& state, ConsoleOut console)
    : head_(head), settings_(settings), state_(state), console_(std::move(console)) {}

// Adds up the time asked for, not the time slept, which the system may stretch.
void TargetScanner::Pause(uint32_t ms) {
  pausedMs_ += ms;
  platform::SleepMs(ms);
}

void TargetScanner::Move(int x, int y) { head_.ports().MoveGalvos(Step(x), Step(y)); }

bool TargetScanner::Hit(int x, int y) {
  ++samples_;
  return head_.ports().MoveAndTestTarget(Step(x), Step(y));
}

// Tests wherever the beam is now, without a new move. After Hit the galvos may still be catching
// up with the command, so the spiral search asks again here before it trusts a return.
bool TargetScanner::HitHere() {
  ++samples_;
  return head_.ports().IsTargetHit();
}

// Answers in the order of the points, so hits[i] belongs to points[i]; hits is resized and cleared
// here, and callers can reuse one vector for all lines. Each point counts as one sample on either
// path.
void TargetScanner::TestLine(const std::vector<hw::GalvoPoint>& points, std::vector<uint8_t>& hits) {
  hw::Ports& ports = head_.ports();
  hits.assign(points.size(), 0);
  samples_ += static_cast<long>(points.size());
  if (ports.HasAnalogPhotodetector() && !ports.IsGenericDriver()) {
    // One driver batch per line; a level above the hit level is what the
    // single test answers as a hit.
    std::vector<uint16_t> levels(points.size());
    ports.MoveAndReadLine(points, levels);
    for (size_t i = 0; i < points.size(); ++i) hits[i] = levels[i] > hw::kHitLevel;
    return;
  }
  for (size_t i = 0; i < points.size(); ++i) hits[i] = ports.MoveAndTestTarget(points[i].x, points[i].y);
}

void TargetScanner::ReportCrowbar() {
  if (head_.photodetector().IsCrowbarEngaged()) console_("\nERROR: PMT crowbar switch engaged!\n");
}

// The failure text takes the place of the picture, and the galvos go to the given point, which for
// ScanTarget is where the search began. An empty reason leaves just "False" and its newline.
ScanResult TargetScanner::Fail(ScanResult& result, std::string_view reason, int x, int y) {
  result.text = "False\n";
  result.text += reason;
  Move(x, y);
  ReportCrowbar();
  return result;
}

// Search first, then the fast scan if it is enabled, then the rasters. A first raster around the
// found point may settle the result; if it fails, or is skipped for fixedScanResolution, the
// target's box is measured and a second raster is laid around its centre. On success the galvos
// end on the reported centre.
ScanResult TargetScanner::ScanTarget(int x0, int y0, double searchRatio, double scanRatio) {
  ScanResult result;
  head_.photodetector().SetPmtEnable(false);

  // The search box follows the search ratio relative to the scan ratio.
  const int searchBox = settings_.scan.searchBox;
  // SpiralSearch reads its reach from the settings, so the scaled box is stored there for the
  // search alone. A box of 600 with ratios 0.5 and 1 becomes 300.
  if (scanRatio > 0 && searchRatio != scanRatio)
    settings_.scan.searchBox = std::max(1, static_cast<int>(std::lround(searchBox * searchRatio / scanRatio)));
  SearchResult found = SpiralSearch(x0, y0, settings_.scan.hiResSearch ? 1 : 3);
  // The first try walks steps of 18 and the second steps of 12, which can meet a target that lay
  // between the coarser points. A high-resolution search has already used steps of 6 and is not
  // repeated.
  if (!found.found && !settings_.scan.hiResSearch) found = SpiralSearch(x0, y0, 2);
  // Restored before any return below, or the scaled box would compound from one target to the
  // next.
  settings_.scan.searchBox = searchBox;
  if (!found.found) return Fail(result, "", x0, y0);

  fastOutcome_ = FastOutcome::kNotTried;
  if (settings_.scan.fastTargetScan) {
    if (std::optional<ScanResult> fast = FastScanTarget(found.point, scanRatio)) {
      fastOutcome_ = FastOutcome::kVouched;
      Move(fast->centre.x, fast->centre.y);
      ReportCrowbar();
      return *fast;
    }
    fastOutcome_ = FastOutcome::kFellBack;
  }

  RasterResult raster;
  bool haveRaster = false;
  if (!settings_.scan.fixedScanResolution) {
    raster = RasterScanTarget(found.point, scanRatio, true);
    if (raster.status == 1) return Fail(result, kMemoryError, x0, y0);
    // A raster without returns leaves its centroid at zero, so a zero coordinate stands for a
    // blank scan. This comes before the rasterFailed test, which is for returns that were seen but
    // not held well enough.
    if (raster.centroid.x == 0 || raster.centroid.y == 0) return Fail(result, kBlankScan, x0, y0);
    haveRaster = !state_.rasterFailed;
  }

  if (!haveRaster) {
    TargetBox box = MeasureTargetBox(found.point.x, found.point.y);
    const int minSize = settings_.scan.minTargetSize;
    if (box.Width() < minSize || box.Height() < minSize || box.edgeError) {
      if (box.edgeError) console_("\n Edge Error.");
      console_(" Target not found, second search necessary\n");
      // By now searchBox is back at its full, unscaled value. If this search finds nothing, the
      // earlier point is simply measured again.
      const SearchResult again =
          SpiralSearch(found.point.x - kSecondSearchOffsetX, found.point.y - kSecondSearchOffsetY, 3);
      if (again.found) found = again;
      box = MeasureTargetBox(found.point.x, found.point.y);
    }

    GridPoint centre = found.point;
    // Tested ahead of edgeError, so an oversized box ends the scan even if its edges also failed.
    // With an edge error alone, the raster goes around the search's point at the current step and
    // resolution.
    if (box.tooBig) return Fail(result, SizeFailureReason(found.point), x0, y0);
    if (!box.edgeError) {
      if (box.Width() < minSize || box.Height() < minSize) return Fail(result, kTooSmall, x0, y0);
      // Must precede the raster, which reads both settings when it starts. One of the two stays as
      // configured and the other is fitted to the box.
      if (settings_.scan.fixedScanResolution)
        AdaptScanResolution(box);
      else
        AdaptScanStep(box);
      centre = box.Centre();
    }

    raster = RasterScanTarget(centre, scanRatio, false);
    // A raster around the search's point after an edge error may cut the
    // target off; its centroid would be off by what was cut. Raster again
    // around what it saw, and give up rather than report a wrong centre.
    // (A raster around a measured box is sized to it and fits it tightly.)
    for (int again = 0; box.edgeError && again < kRecentredRasters && raster.status == 0 &&
                        !raster.heldTarget && raster.centroid.x != 0 && raster.centroid.y != 0;
         ++again)
      raster = RasterScanTarget(raster.centroid, scanRatio, false);
    if (raster.status == 1) return Fail(result, kMemoryError, x0, y0);
    // A final raster without a return has no centre to report.
    if (raster.centroid.x == 0 || raster.centroid.y == 0) return Fail(result, kBlankScan, x0, y0);
    if (box.edgeError && !raster.heldTarget) return Fail(result, SizeFailureReason(found.point), x0, y0);
  }

  result.centre = raster.centroid;
  result.edgeCentre = raster.edgeCentre;
  result.solid = raster.solid;
  result.text = raster.picture;
  Move(result.centre.x, result.centre.y);
  ReportCrowbar();
  return result;
}

// Picks the step at which the target, with a tenth to spare, fits the picture's side. Across the
// lines it then spans at most about kPictureSide / 1.1 samples; the axis along the lines is
// weighted up for the lag, which widens the returns there. The larger demand wins and is rounded
// up, never below 1.
int TargetScanner::AdaptedScanStep(const TargetBox& box) const {
  const double r = settings_.scan.scanResolution;
  const double a = (r + 2.0 * state_.galvoLag + 2.0) / kPictureSide;
  const double b = r / kPictureSide;
  const bool alongY = settings_.scan.scanReverse != 0;
  const double e = (alongY ? b : a) * box.Width();
  const double f = (alongY ? a : b) * box.Height();
  const long h = std::lround(1.1 * std::max(e, f));
  return std::max(1, static_cast<int>(std::ceil(h / r)));
}

void TargetScanner::AdaptScanStep(const TargetBox& box) {
  settings_.scan.scanStepSize = AdaptedScanStep(box);
  // Written out as well as set, so the fitted step is also the starting step for later scans.
  config::WriteScanStepSize(settings_);
}

void TargetScanner::AdaptScanResolution(const TargetBox& box) {
  // With a lag of 9, a box of 280 by 200 and a step of 3, the extent is 18 + 2 + 280 = 300 and the
  // raster gets 100 samples a side.
  const double extent = 2.0 * state_.galvoLag + 2.0 + std::max(box.Width(), box.Height());
  settings_.scan.scanResolution =
      std::max(1, static_cast<int>(std::lround(extent / std::max(1, settings_.scan.scanStepSize))));
}

// Measures the target where it was last known and searches around that point only if too little is
// found there. A target that stays lost or measures too large returns the result as constructed,
// without a measured position.
DriftResult TargetScanner::CheckTargetDrift(const DriftTarget& target, double tolerance,
                                            const config::LinearityTables& tables) {
  DriftResult result;
  const int maxSize = settings_.scan.maxTargetSize;
  Move(target.gx, target.gy);
  Pause(10);
  int nx = 0, ny = 0;
  // Braces evaluate left to right, so x is always measured before y.
  GridPoint measured{FindXCentre(target.gx, target.gy, target.centreValue, nx),
                     FindYCentre(target.gx, target.gy, target.centreValue, ny)};
  if (nx < kDriftSmallestExtent || ny < kDriftSmallestExtent) {
    const int searchBox = settings_.scan.searchBox;
    // Borrowed for this one search: at mode 2's step of 12, a box of 400 makes 17 rings, about 200
    // steps to each side.
    settings_.scan.searchBox = kDriftSearchBox;
    const SearchResult found = SpiralSearch(target.gx, target.gy, 2);
    settings_.scan.searchBox = searchBox;
    if (!found.found) return result;
    measured = {FindXCentre(found.point.x, found.point.y, target.centreValue, nx),
                FindYCentre(found.point.x, found.point.y, target.centreValue, ny)};
  }
  // The limit itself is already too large.
  if (nx >= maxSize || ny >= maxSize) return result;

  return DriftOf(tables, {target.gx, target.gy}, measured, target.range, tolerance);
}

DriftResult DriftOf(const config::LinearityTables& tables, GridPoint expected, GridPoint measured, double range,
                    double tolerance) {
  const config::GalvoAngles from = config::GalvoStepsToAngles(tables, Step(expected.x), Step(expected.y));
  const config::GalvoAngles seen = config::GalvoStepsToAngles(tables, Step(measured.x), Step(measured.y));
  DriftResult result;
  result.measured = measured;
  // Range times the angle between the two directions: differences of 0.0003 and 0.0004 at a range
  // of 1000 give a drift of 0.5. A drift equal to the tolerance still gets code 0.
  result.drift = range * std::hypot(seen.x - from.x, seen.y - from.y);
  result.code = result.drift > tolerance ? 1 : 0;
  return result;
}

}  // namespace kpx::scan
