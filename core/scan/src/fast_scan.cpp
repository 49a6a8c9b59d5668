// The fast target scan: a target's outline from a dozen edges found with
// settled probes, an ellipse fitted through them, and the answer the raster
// scan would give, or nothing when the edges do not make one target (the
// design and what it vouches for are in kpx/scan/target_scan.h).
#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <vector>

#include "kpx/hw/port_map.h"
#include "kpx/platform/clock.h"
#include "kpx/scan/target_scan.h"

namespace kpx::scan {

namespace {

constexpr int kFieldEnd = 65535;
constexpr uint16_t kLitWithoutLevel = 2 * hw::kHitLevel;  // a hit's level for a detector that gives none
constexpr int kCoarseStride = 8;       // steps between the samples of a coarse walk
constexpr int kDarkThatEndsAWalk = 128;  // steps: longer than a ring's dark middle
constexpr int kInwardStride = 2 * kCoarseStride;
constexpr int kMostOutwardProbes = 8;  // a guess still on the return this often: not our outline
constexpr double kChordOffsets[] = {-0.6, -0.3, 0.3, 0.6};  // of the half-extent, beside the middle
constexpr double kMostMisfit = 1.5;    // steps from an edge to the fitted ellipse
constexpr double kMostCentreShift = 0.25;  // of the rough extent, fitted centre against the walks'

struct Point {
  double x = 0, y = 0;
};

// An ellipse (p - c)' M (p - c) = 1 in galvo steps.
struct Ellipse {
  double cx = 0, cy = 0;
  double a = 0, b = 0, c = 0;  // M = [a b; b c]
  double Value(double x, double y) const {
    const double u = x - cx, v = y - cy;
    return a * u * u + 2 * b * u * v + c * v * v;
  }
  // How far (x, y) lies from the outline, to first order.
  double Misfit(double x, double y) const {
    const double u = x - cx, v = y - cy;
    const double gx = 2 * (a * u + b * v), gy = 2 * (b * u + c * v);
    const double g = std::hypot(gx, gy);
    return g > 0 ? std::abs(Value(x, y) - 1) / g : 1e9;
  }
  double HalfWidth() const { return std::sqrt(c / (a * c - b * b)); }
  double HalfHeight() const { return std::sqrt(a / (a * c - b * b)); }
};

// Solves the n x n system in place by elimination with partial pivoting.
template <size_t N>
bool Solve(std::array<std::array<double, N + 1>, N>& m) {
  for (size_t col = 0; col < N; ++col) {
    size_t pivot = col;
    for (size_t r = col + 1; r < N; ++r)
      if (std::abs(m[r][col]) > std::abs(m[pivot][col])) pivot = r;
    if (std::abs(m[pivot][col]) < 1e-12) return false;
    std::swap(m[col], m[pivot]);
    for (size_t r = 0; r < N; ++r) {
      if (r == col) continue;
      const double f = m[r][col] / m[col][col];
      for (size_t k = col; k <= N; ++k) m[r][k] -= f * m[col][k];
    }
  }
  for (size_t r = 0; r < N; ++r) m[r][N] /= m[r][r];
  return true;
}

// The conic A u^2 + B uv + C v^2 + D u + E v = 1 through the points by least
// squares, in coordinates about `origin` scaled by `scale` (origin inside the
// outline, so the constant term is never zero); an ellipse or nothing.
std::optional<Ellipse> FitEllipse(const std::vector<Point>& points, Point origin, double scale) {
  std::array<std::array<double, 6>, 5> normal{};
  for (const Point& p : points) {
    const double u = (p.x - origin.x) / scale, v = (p.y - origin.y) / scale;
    const double row[5] = {u * u, u * v, v * v, u, v};
    for (int i = 0; i < 5; ++i) {
      for (int j = 0; j < 5; ++j) normal[i][j] += row[i] * row[j];
      normal[i][5] += row[i];
    }
  }
  if (!Solve<5>(normal)) return std::nullopt;
  const double A = normal[0][5], B = normal[1][5], C = normal[2][5], D = normal[3][5], E = normal[4][5];
  const double det = 4 * A * C - B * B;
  if (A <= 0 || C <= 0 || det <= 0) return std::nullopt;
  // Centre where the gradient vanishes; k = 1 + the form's value there.
  const double u0 = (B * E - 2 * C * D) / det, v0 = (B * D - 2 * A * E) / det;
  const double k = 1 + A * u0 * u0 + B * u0 * v0 + C * v0 * v0;
  if (k <= 0) return std::nullopt;
  Ellipse e;
  e.cx = origin.x + u0 * scale;
  e.cy = origin.y + v0 * scale;
  const double s2 = scale * scale * k;
  e.a = A / s2, e.b = B / 2 / s2, e.c = C / s2;
  return e;
}

int Round(double v) { return static_cast<int>(std::lround(v)); }

}  // namespace

// A coarse chord: the furthest returns each way from its start.
struct TargetScanner::Chord {
  int low = 0, high = 0;
  double Middle() const { return (low + high) / 2.0; }
  double HalfExtent() const { return (high - low) / 2.0; }
};

struct TargetScanner::Outline {
  Ellipse ellipse;
  int minX = 0, maxX = 0, minY = 0, maxY = 0;  // the edges found
};

uint16_t TargetScanner::Probe(Axis axis, int along, int across) {
  const GridPoint p = axis == Axis::kX ? GridPoint{along, across} : GridPoint{across, along};
  Move(p.x, p.y);
  // The mirrors arrive within the pause: the sample sees where they stand.
  Pause(1);
  hw::Ports& ports = head_.ports();
  if (ports.HasAnalogPhotodetector() && !ports.IsGenericDriver()) {
    ++samples_;
    return ports.ReadPhotodetectorLevel();
  }
  return HitHere() ? kLitWithoutLevel : 0;
}

// A ramp out from (along, across) in the direction given, kCoarseStride at a
// time, until kDarkThatEndsAWalk steps without a return: the furthest
// commanded position that saw one (the start when none did). `ended` is
// false when the walk ran into the field's edge or past MaxTargetSize.
int TargetScanner::Reach(Axis axis, int along, int across, int d, bool& ended) {
  auto at = [&](int p) { return axis == Axis::kX ? GridPoint{p, across} : GridPoint{across, p}; };
  const int maxSize = settings_.scan.maxTargetSize;
  int furthest = along, dark = 0;
  for (int p = along + d * kCoarseStride; dark < kDarkThatEndsAWalk; p += d * kCoarseStride) {
    if (p < 0 || p > kFieldEnd || std::abs(p - along) > maxSize) return ended = false, furthest;
    const GridPoint here = at(p);
    if (Hit(here.x, here.y))
      furthest = p, dark = 0;
    else
      dark += kCoarseStride;
  }
  ended = true;
  return furthest;
}

std::optional<TargetScanner::Chord> TargetScanner::CoarseChord(Axis axis, int along, int across) {
  bool endedHigh = false, endedLow = false;
  Move(axis == Axis::kX ? along : across, axis == Axis::kX ? across : along);
  Pause(1);
  Chord chord;
  chord.high = Reach(axis, along, across, +1, endedHigh);
  Move(axis == Axis::kX ? along : across, axis == Axis::kX ? across : along);
  Pause(1);
  chord.low = Reach(axis, along, across, -1, endedLow);
  if (!endedHigh || !endedLow || chord.high - chord.low >= settings_.scan.maxTargetSize) return std::nullopt;
  return chord;
}

// The outer edge on the line `across`, coming in from `guess` (outside the
// outline, on the side `outward` points to): between the last dark probe
// and the first lit one, a step apart, where the level crosses the hit
// level (half way without an analog detector). The level rises over the
// spot's width, so the crossing is found to a fraction of a step.
std::optional<double> TargetScanner::OuterEdge(Axis axis, int across, int guess, int outward) {
  const int maxSize = settings_.scan.maxTargetSize;
  auto inField = [](int p) { return p >= 0 && p <= kFieldEnd; };
  auto lit = [](uint16_t level) { return level > hw::kHitLevel; };
  int dark = guess;
  uint16_t darkLevel = Probe(axis, dark, across);
  for (int n = 0; lit(darkLevel); ++n) {
    dark += outward * kInwardStride;
    if (n >= kMostOutwardProbes || !inField(dark)) return std::nullopt;
    darkLevel = Probe(axis, dark, across);
  }
  int on = dark;
  uint16_t onLevel = 0;
  do {
    on -= outward * kInwardStride;
    if (!inField(on) || std::abs(on - guess) > maxSize) return std::nullopt;
    onLevel = Probe(axis, on, across);
  } while (!lit(onLevel));
  dark = on + outward * kInwardStride;
  darkLevel = 0;  // not probed at the stride before `on`: the ramp starts within it
  bool darkProbed = false;
  while (std::abs(dark - on) > 1) {
    const int middle = (dark + on) / 2;
    const uint16_t level = Probe(axis, middle, across);
    if (lit(level))
      on = middle, onLevel = level;
    else
      dark = middle, darkLevel = level, darkProbed = true;
  }
  if (!darkProbed) darkLevel = Probe(axis, dark, across);
  const double rise = double(onLevel) - darkLevel;
  const double fraction = rise > 0 ? std::clamp((double(onLevel) - hw::kHitLevel) / rise, 0.0, 1.0) : 0.5;
  return on + outward * fraction;
}

std::optional<TargetScanner::Outline> TargetScanner::MeasureOutline(GridPoint found) {
  const std::optional<Chord> first = CoarseChord(Axis::kX, found.x, found.y);
  if (!first) return std::nullopt;
  const std::optional<Chord> tall = CoarseChord(Axis::kY, found.y, Round(first->Middle()));
  if (!tall) return std::nullopt;
  const std::optional<Chord> wide = CoarseChord(Axis::kX, Round(first->Middle()), Round(tall->Middle()));
  if (!wide) return std::nullopt;
  const Point rough{wide->Middle(), tall->Middle()};
  const double rx = wide->HalfExtent(), ry = tall->HalfExtent();
  const int minSize = settings_.scan.minTargetSize;
  if (2 * rx < minSize || 2 * ry < minSize) return std::nullopt;

  // Two edges on each chord, guessed a stride outside the outline known so
  // far: first the chords through the rough centre, whose edges give the
  // centre and extent to a step (the coarse walks overshoot by up to the
  // lag), then the chords to either side of that.
  std::vector<Point> edges;
  Outline outline{{}, kFieldEnd, 0, kFieldEnd, 0};
  auto measureChords = [&](Axis axis, Point centre, double hx, double hy, std::span<const double> offsets) {
    const double centreAlong = axis == Axis::kX ? centre.x : centre.y;
    const double centreAcross = axis == Axis::kX ? centre.y : centre.x;
    const double halfAlong = axis == Axis::kX ? hx : hy, halfAcross = axis == Axis::kX ? hy : hx;
    for (const double offset : offsets) {
      const int across = Round(centreAcross + offset * halfAcross);
      const double reach = halfAlong * std::sqrt(1 - offset * offset) + kCoarseStride;
      for (const int outward : {+1, -1}) {
        const std::optional<double> edge = OuterEdge(axis, across, Round(centreAlong + outward * reach), outward);
        if (!edge) return false;
        const Point p = axis == Axis::kX ? Point{*edge, double(across)} : Point{double(across), *edge};
        edges.push_back(p);
        outline.minX = std::min(outline.minX, Round(p.x)), outline.maxX = std::max(outline.maxX, Round(p.x));
        outline.minY = std::min(outline.minY, Round(p.y)), outline.maxY = std::max(outline.maxY, Round(p.y));
      }
    }
    return true;
  };
  constexpr double kThroughCentre[] = {0.0};
  if (!measureChords(Axis::kX, rough, rx, ry, kThroughCentre) || !measureChords(Axis::kY, rough, rx, ry, kThroughCentre))
    return std::nullopt;
  // edges: right, left on the x chord, then top, bottom on the y chord.
  const Point centre{(edges[0].x + edges[1].x) / 2, (edges[2].y + edges[3].y) / 2};
  const double hx = (edges[0].x - edges[1].x) / 2, hy = (edges[2].y - edges[3].y) / 2;
  if (2 * hx < minSize || 2 * hy < minSize) return std::nullopt;
  if (!measureChords(Axis::kX, centre, hx, hy, kChordOffsets) || !measureChords(Axis::kY, centre, hx, hy, kChordOffsets))
    return std::nullopt;

  const std::optional<Ellipse> fit = FitEllipse(edges, rough, std::max(rx, ry));
  if (!fit) return std::nullopt;
  for (const Point& p : edges)
    if (fit->Misfit(p.x, p.y) > kMostMisfit) return std::nullopt;
  if (std::abs(fit->cx - rough.x) > kMostCentreShift * 2 * rx || std::abs(fit->cy - rough.y) > kMostCentreShift * 2 * ry)
    return std::nullopt;
  const double width = 2 * fit->HalfWidth(), height = 2 * fit->HalfHeight();
  if (width < minSize || height < minSize || std::max(width, height) >= settings_.scan.maxTargetSize)
    return std::nullopt;
  outline.ellipse = *fit;
  return outline;
}

std::string TargetScanner::OutlinePicture(const Outline& outline, GridPoint hole, int holeX, int holeY,
                                          double scale) {
  const Ellipse& e = outline.ellipse;
  TargetBox box;
  box.right = Round(e.cx + e.HalfWidth()), box.left = Round(e.cx - e.HalfWidth());
  box.top = Round(e.cy + e.HalfHeight()), box.bottom = Round(e.cy - e.HalfHeight());
  // The grid the raster scan would have used after measuring this box.
  const int step = std::max(1, Round(AdaptedScanStep(box) * scale));
  const int samplesAcross = std::max(box.Width(), box.Height()) / step;
  const int side = kPictureSide * std::max(1, (samplesAcross + kPictureSide - 1) / kPictureSide);
  const bool alongY = settings_.scan.scanReverse != 0;
  const double originX = e.cx - (side / 2) * step, originY = e.cy - (side / 2) * step;
  const double holeA = holeX / 2.0, holeB = holeY / 2.0;
  const bool drawHole = holeX > 0 && holeY > 0;
  Mask mask(side, side);
  for (int line = 0; line < side; ++line) {
    for (int position = 0; position < side; ++position) {
      const double x = originX + (alongY ? line : position) * step;
      const double y = originY + (alongY ? position : line) * step;
      bool lit = e.Value(x, y) <= 1;
      if (lit && drawHole) {
        const double u = (x - hole.x) / holeA, v = (y - hole.y) / holeB;
        lit = u * u + v * v > 1;
      }
      mask.at(line, position) = lit ? 1 : 0;
    }
  }
  state_.gridOrigin = {Round(originX), Round(originY)};
  state_.gridEnd = {Round(originX + (side - 1) * step), Round(originY + (side - 1) * step)};
  return PictureFromMask(mask, alongY);
}

std::optional<ScanResult> TargetScanner::FastScanTarget(GridPoint found, double scale) {
  const std::optional<Outline> outline = MeasureOutline(found);
  if (!outline) return std::nullopt;
  ScanResult result;
  result.centre = {Round(outline->ellipse.cx), Round(outline->ellipse.cy)};
  // The solid test and the edge centre, taken as the raster scan takes them.
  result.solid = ConfirmHitPattern(result.centre.x - 1, result.centre.y - 1, 1) > 4;
  const int expected = result.solid ? 1 : 0;
  int nx = 0, ny = 0;
  result.edgeCentre.x = FindXCentre(result.centre.x, result.centre.y, expected, nx);
  result.edgeCentre.y = FindYCentre(result.centre.x, result.centre.y, expected, ny);
  if (result.edgeCentre.x == -1 || result.edgeCentre.y == -1) return std::nullopt;

  const bool drawHole = !result.solid && !settings_.scan.fillInTargets;
  result.text = OutlinePicture(*outline, result.edgeCentre, drawHole ? nx : 0, drawHole ? ny : 0, scale);

  state_.rasterFailed = false;
  state_.centroid = result.centre;
  const int width = outline->maxX - outline->minX, height = outline->maxY - outline->minY;
  state_.lastBox = {outline->minX, outline->maxX, outline->minY, outline->maxY, width, height};
  return result;
}

}  // namespace kpx::scan
