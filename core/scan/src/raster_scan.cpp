// The raster over a target: a serpentine of n x n points around its centre,
// the box, centroid and size of the returns, and the picture.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include "kpx/platform/clock.h"
#include "kpx/scan/target_scan.h"

namespace kpx::scan {

namespace {

constexpr int kFieldEnd = 65535;
constexpr int kBorderCells = 2;        // a first raster's returns keep this far from its edge
constexpr int kSmallestFirstRaster = 20;  // samples across the target in a first raster
constexpr int kLinesBeforeEarlyEnd = 2;   // lines with returns before empty lines count
constexpr int kEmptyLinesThatEnd = 5;

int Round(double v) { return static_cast<int>(std::lround(v)); }

// The galvo position of a raster cell: lines run along x, or along y.
GridPoint CellPoint(GridPoint origin, int step, bool alongY, int line, int position) {
  const int along = position * step, across = line * step;
  return alongY ? GridPoint{origin.x + across, origin.y + along} : GridPoint{origin.x + along, origin.y + across};
}

}  // namespace

// What a raster counts while it runs. Directions: 0 forward, 1 backward;
// a position is the cell's index along its line.
struct TargetScanner::RasterTally {
  int minX = kFieldEnd, maxX = 0, minY = kFieldEnd, maxY = 0;
  int minLine = 0, maxLine = 0, minPosition = 0, maxPosition = 0;
  long long sumX = 0, sumY = 0, sumLine = 0;
  long hits = 0;
  long hitsBy[2] = {0, 0};
  long long positionSumBy[2] = {0, 0};
  long long alongSumBy[2] = {0, 0};  // galvo coordinate along the lines

  void Add(int x, int y, int along, int line, int position, int direction) {
    if (hits == 0) minLine = maxLine = line, minPosition = maxPosition = position;
    minX = std::min(minX, x), maxX = std::max(maxX, x);
    minY = std::min(minY, y), maxY = std::max(maxY, y);
    minLine = std::min(minLine, line), maxLine = std::max(maxLine, line);
    minPosition = std::min(minPosition, position), maxPosition = std::max(maxPosition, position);
    sumX += x, sumY += y, sumLine += line;
    ++hits, ++hitsBy[direction];
    positionSumBy[direction] += position;
    alongSumBy[direction] += along;
  }
  double MeanPosition(int direction) const {
    if (hitsBy[direction] == 0) return MeanPosition(1 - direction);
    return double(positionSumBy[direction]) / hitsBy[direction];
  }
};

bool TargetScanner::RasterLines(GridPoint origin, int step, Mask& cells, RasterTally& tally) {
  const int n = cells.lines;
  const bool alongY = settings_.scan.scanReverse != 0;
  auto inField = [](GridPoint p) { return p.x >= 0 && p.x <= kFieldEnd && p.y >= 0 && p.y <= kFieldEnd; };

  bool moved = false;
  int linesWithReturns = 0, emptyRun = 0;
  std::vector<hw::GalvoPoint> points;
  std::vector<int> positions;
  std::vector<uint8_t> hits;
  for (int line = 0; line < n; ++line) {
    const int direction = line % 2;
    points.clear(), positions.clear();
    for (int i = 0; i < n; ++i) {
      const int position = direction == 0 ? i : n - 1 - i;
      const GridPoint p = CellPoint(origin, step, alongY, line, position);
      if (!inField(p)) continue;
      points.push_back({static_cast<uint16_t>(p.x), static_cast<uint16_t>(p.y)});
      positions.push_back(position);
    }
    if (points.empty()) continue;
    if (!moved) {
      Move(points[0].x, points[0].y);
      Pause(10);
      moved = true;
    }
    TestLine(points, hits);
    bool lineHit = false;
    for (size_t i = 0; i < points.size(); ++i) {
      if (!hits[i]) continue;
      lineHit = true;
      cells.at(line, positions[i]) = 1;
      tally.Add(points[i].x, points[i].y, alongY ? points[i].y : points[i].x, line, positions[i], direction);
    }
    if (lineHit) {
      ++linesWithReturns, emptyRun = 0;
    } else if (linesWithReturns > kLinesBeforeEarlyEnd && ++emptyRun > kEmptyLinesThatEnd) {
      break;
    }
  }
  return tally.hits > 0;
}

RasterResult TargetScanner::RasterScanTarget(GridPoint centre, double scale, bool first) {
  RasterResult result;
  const int n = settings_.scan.scanResolution;
  const int step = std::max(1, Round(settings_.scan.scanStepSize * scale));
  const bool alongY = settings_.scan.scanReverse != 0;
  const GridPoint origin{centre.x - (n / 2) * step, centre.y - (n / 2) * step};
  state_.gridOrigin = origin;
  state_.gridEnd = {origin.x + (n - 1) * step, origin.y + (n - 1) * step};

  Mask cells;
  try {
    cells = Mask(n, n);
  } catch (const std::bad_alloc&) {
    result.status = 1;
    return result;
  }
  RasterTally tally;
  if (!RasterLines(origin, step, cells, tally)) {
    char line[96];
    std::snprintf(line, sizeof line, "\nERROR: %d %d %d %d\n", tally.maxX, tally.minX, tally.maxY, tally.minY);
    console_(line);
    state_.lastBox = {};
    state_.centroid = {};
    if (first) state_.rasterFailed = true;
    return result;
  }

  // Along the lines the lag moves forward returns one way and backward
  // returns the other by the same amount: the mean of the two directions'
  // means cancels it, where the plain mean would lean toward the direction
  // with more returns (by the lag times the imbalance, a step or more).
  GridPoint centroid{Round(double(tally.sumX) / tally.hits), Round(double(tally.sumY) / tally.hits)};
  if (tally.hitsBy[0] > 0 && tally.hitsBy[1] > 0) {
    const int along = Round((double(tally.alongSumBy[0]) / tally.hitsBy[0] +
                             double(tally.alongSumBy[1]) / tally.hitsBy[1]) / 2);
    (alongY ? centroid.y : centroid.x) = along;
  }
  RasterBox& box = state_.lastBox;
  box = {tally.minX, tally.maxX, tally.minY, tally.maxY, tally.maxX - tally.minX, tally.maxY - tally.minY};
  // Along the lines the lag widens the returns by its length on each side.
  int width = box.width, height = box.height;
  (alongY ? height : width) -= 2 * state_.galvoLag * step;
  const int size = std::max(width, height);
  const int samplesAcross = size / step;
  state_.centroid = centroid;
  result.centroid = centroid;

  result.heldTarget = tally.minLine >= kBorderCells && tally.maxLine <= n - 1 - kBorderCells &&
                      tally.minPosition >= kBorderCells && tally.maxPosition <= n - 1 - kBorderCells;
  if (first) {
    // At each line end the galvos turn round behind the command: returns
    // within a lag of the ends are displaced unevenly, and a target seen
    // there would bias the centre. A first raster must hold the target clear
    // of them; otherwise the box and a raster around it follow.
    const int clearOfTurn = kBorderCells + state_.galvoLag;
    const bool clearOfTurns = tally.minPosition >= clearOfTurn && tally.maxPosition <= n - 1 - clearOfTurn;
    if (!result.heldTarget || !clearOfTurns || size < settings_.scan.minTargetSize || samplesAcross < kSmallestFirstRaster) {
      state_.rasterFailed = true;
      return result;
    }
  }
  state_.rasterFailed = false;

  result.solid = ConfirmHitPattern(centroid.x - 1, centroid.y - 1, 1) > 4;
  const int expected = result.solid ? 1 : 0;
  int counter = 0;
  result.edgeCentre.x = FindXCentre(centroid.x, centroid.y, expected, counter);
  result.edgeCentre.y = FindYCentre(centroid.x, centroid.y, expected, counter);

  if (settings_.scan.fillInTargets && !result.solid) {
    FillInTarget(cells);
    long long sx = 0, sy = 0, count = 0;
    for (int line = 0; line < n; ++line)
      for (int position = 0; position < n; ++position)
        if (cells.at(line, position)) {
          const GridPoint p = CellPoint(origin, step, alongY, line, position);
          sx += p.x, sy += p.y, ++count;
        }
    if (count) centroid = {Round(double(sx) / count), Round(double(sy) / count)};
    state_.centroid = result.centroid = centroid;
  }

  const int side = kPictureSide * std::max(1, (samplesAcross + kPictureSide - 1) / kPictureSide);
  try {
    result.picture = RasterPicture(cells, tally, side);
  } catch (const std::bad_alloc&) {
    result.status = 1;
  }
  return result;
}

std::string TargetScanner::RasterPicture(const Mask& cells, const RasterTally& tally, int side) {
  const double forward = tally.MeanPosition(0), backward = tally.MeanPosition(1);
  const int lagEstimate = Round(std::abs(forward - backward));
  if (lagEstimate > 0) state_.galvoLag = lagEstimate;

  const int firstLine = Round(double(tally.sumLine) / tally.hits - side / 2.0);
  const int firstColumn = Round((forward + backward) / 2 - side / 2.0);
  const bool trunc = settings_.scan.trunc != 0;
  // Forward lines saw the target late and backward lines early: shift them
  // against each other by the lag estimate to undo it.
  const int forwardShift = trunc ? lagEstimate / 2 : 0;
  const int backwardShift = trunc ? -(lagEstimate - lagEstimate / 2) : 0;

  Mask mask(side, side);
  for (int a = 0; a < side; ++a) {
    const int line = firstLine + a;
    if (line < 0 || line >= cells.lines) continue;
    const int shift = line % 2 == 0 ? forwardShift : backwardShift;
    for (int b = 0; b < side; ++b) {
      const int position = firstColumn + b + shift;
      if (position >= 0 && position < cells.columns) mask.at(a, b) = cells.at(line, position);
    }
  }
  if (trunc) TruncateTarget(mask);
  return PictureFromMask(mask, settings_.scan.scanReverse != 0);
}

}  // namespace kpx::scan
