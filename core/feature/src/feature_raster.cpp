// The feature raster: every line is passed forward and then backward over
// the same positions, each pass a driver batch, with samples run on at both
// ends so that the stored samples are all taken at full speed. The galvos
// follow a ramp a lag behind, but after turning round at a line's end they
// need several lags to reach that steady lag (a first-order follower is
// within 2 % of it after five): one lag of run-on would leave the first
// stored samples of every line bent by up to twice the lag.
#include <algorithm>
#include <cmath>

#include "kpx/feature/feature_scan.h"
#include "kpx/platform/clock.h"
#include "kpx/platform/system.h"

namespace kpx::feature {

namespace {

constexpr int kFieldEnd = 65535;
constexpr int kFieldSpan = 65536;
constexpr uint32_t kSettleMs = 5;
constexpr int kRunOnLags = 5;

// The first position of a run of `count` positions `step` apart that ends
// toward lower coordinates: at most the field's end, at least the run's span.
int RunStart(int wanted, int count, int step) {
  const int span = step * (count - 1);
  return std::clamp(wanted, std::min(span, kFieldEnd), kFieldEnd);
}

}  // namespace

RasterOutcome FeatureScanner::FeatureRaster(const RasterRequest& request, FeatureRasterScan& scan) {
  RasterOutcome outcome;
  const int d = request.step > 0 ? request.step : std::max(1, settings_.scan.featureScanStep);
  const int f = kRunOnLags * GalvoLag();  // run-on samples at each end
  const bool alongY = request.linesAlongY;
  int along = std::max(1, alongY ? request.rows : request.columns);
  int lines = std::max(1, alongY ? request.columns : request.rows);
  if (d * (along + 2 * f) >= kFieldSpan) along = std::max(1, kFieldEnd / d - 2 * f);
  if (d * lines >= kFieldSpan) lines = std::max(1, kFieldEnd / d);
  const int passLength = along + 2 * f;

  const int centreAlong = alongY ? request.y0 : request.x0;
  const int centreAcross = alongY ? request.x0 : request.y0;
  // Both runs start at the high corner and step toward lower coordinates.
  const int alongStart = RunStart(centreAlong + d * along / 2 + d * f, passLength, d);
  const int acrossStart = RunStart(centreAcross + d * lines / 2, lines, d);
  auto point = [&](int line, int sample) {
    const int a = alongStart - sample * d, c = acrossStart - line * d;
    return alongY ? hw::GalvoPoint{static_cast<uint16_t>(c), static_cast<uint16_t>(a)}
                  : hw::GalvoPoint{static_cast<uint16_t>(a), static_cast<uint16_t>(c)};
  };

  scan.step = d;
  scan.linesAlongY = alongY;
  scan.width = alongY ? lines : along;
  scan.height = alongY ? along : lines;
  scan.cells.assign(static_cast<size_t>(scan.width) * scan.height, {});
  auto cell = [&](int line, int index) -> RasterCell& {
    const int row = alongY ? index : line, column = alongY ? line : index;
    return scan.cells[static_cast<size_t>(row) * scan.width + column];
  };
  for (int line = 0; line < lines; ++line)
    for (int index = 0; index < along; ++index) {
      const hw::GalvoPoint p = point(line, index + f);
      cell(line, index).x = p.x;
      cell(line, index).y = p.y;
    }

  hw::Ports& ports = head_.ports();
  const hw::GalvoPoint first = point(0, 0);
  ports.MoveGalvos(first.x, first.y);
  platform::SleepMs(kSettleMs);
  const platform::TimeCriticalSection critical;
  const uint64_t started = platform::TickCountUs();

  std::vector<hw::GalvoPoint> points(static_cast<size_t>(passLength));
  std::vector<uint16_t> levels(points.size());
  long taken = 0;
  // Passes one line at a time, storing the samples away from the run-on
  // ends; false when the detector overloaded.
  auto pass = [&](int line, bool backward, int storeLine, bool intoBackward) {
    for (int k = 0; k < passLength; ++k) points[static_cast<size_t>(k)] = point(line, backward ? passLength - 1 - k : k);
    ports.MoveAndReadLine(points, levels);
    taken += passLength;
    for (int k = 0; k < passLength; ++k) {
      const uint16_t level = levels[static_cast<size_t>(k)];
      if (level > kLevelFullScale) return false;
      const int sample = backward ? passLength - 1 - k : k;
      const int index = sample - f;
      if (index < 0 || index >= along) continue;
      RasterCell& c = cell(storeLine, index);
      (intoBackward ? c.backward : c.forward) = level;
    }
    return true;
  };
  for (int line = 0; line < lines && outcome.error == 0; ++line) {
    if (!pass(line, false, line, false)) {
      outcome.error = -1;
      break;
    }
    // A serpentine's backward pass is the next line's; otherwise the same
    // line's second level.
    const bool serpentine = request.serpentine;
    const int backLine = serpentine ? line + 1 : line;
    if (backLine >= lines) {
      if (request.lineDone) request.lineDone(scan, line);
      break;
    }
    if (!pass(backLine, true, backLine, true)) outcome.error = -1;
    if (request.lineDone) {
      request.lineDone(scan, line);
      if (backLine != line) request.lineDone(scan, backLine);
    }
    if (serpentine) ++line;
  }
  samples_ += taken;
  const uint64_t elapsed = platform::TickCountUs() - started;
  outcome.usPerSample = taken > 0 ? double(elapsed) / double(taken) : 0.0;
  return outcome;
}

}  // namespace kpx::feature
