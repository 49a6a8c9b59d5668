// Straight walks across a target: where the photodetector's answer changes
// along one axis, the centre between two such edges, and the target's box
// by climbing to each side.
#include <cstdlib>

#include "kpx/hw/port_map.h"
#include "kpx/platform/clock.h"
#include "kpx/scan/target_scan.h"

namespace kpx::scan {

namespace {

constexpr int kMissesThatEndAWalk = 6;
constexpr int kShortClimb = 5;     // good samples: the climb reached the edge
constexpr int kWideChord = 50;     // a short climb on a chord this wide is a dent
constexpr int kFieldEnd = 65535;

}  // namespace

int TargetScanner::FindEdge(Axis axis, int x, int y, int d, int v, int& counter, bool backtrack) {
  const int c0 = counter;
  const int maxSize = settings_.scan.maxTargetSize;
  auto at = [&](int p) { return axis == Axis::kX ? GridPoint{p, y} : GridPoint{x, p}; };
  const int start = axis == Axis::kX ? x : y;

  Move(x, y);
  Pause(1);
  int p = start, good = start, goodCount = 0, missRun = 0;
  while (p >= 0 && p <= kFieldEnd) {
    const GridPoint here = at(p);
    if (static_cast<int>(Hit(here.x, here.y)) == v) {
      ++counter, ++goodCount, missRun = 0;
      good = p;
    } else {
      ++missRun;
    }
    if (missRun >= kMissesThatEndAWalk || goodCount >= maxSize) break;
    p += d;
  }
  const int edge = goodCount < maxSize ? good : start;
  if (!backtrack || goodCount <= 1 || goodCount >= maxSize) return edge;

  // The lag carried the beam past the edge: step back until the detector
  // agrees again, at most twice the lag.
  const int limit = 2 * state_.galvoLag;
  GridPoint back = at(edge);
  Move(back.x, back.y);
  Pause(1);
  int s = 0;
  while (static_cast<int>(HitHere()) != v && std::abs(s) < limit) {
    s -= d;
    back = at(edge + s);
    Move(back.x, back.y);
    Pause(1);
  }
  if (std::abs(s) >= limit) {
    console_(axis == Axis::kX ? "\nERROR: FindXEdge, backtrack missed!\n"
                              : "\nERROR: FindYEdge, backtrack missed!\n");
    return -1;
  }
  counter = std::max(c0, counter - std::abs(s));
  return edge + s;
}

int TargetScanner::FindXEdge(int x, int y, int d, int v, int& counter, bool backtrack) {
  return FindEdge(Axis::kX, x, y, d, v, counter, backtrack);
}

int TargetScanner::FindYEdge(int x, int y, int d, int v, int& counter, bool backtrack) {
  return FindEdge(Axis::kY, x, y, d, v, counter, backtrack);
}

int TargetScanner::FindCentre(Axis axis, int x, int y, int v, int& counter) {
  counter = 0;
  const int e1 = FindEdge(axis, x, y, +1, v, counter, false);
  const int e2 = FindEdge(axis, x, y, -1, v, counter, false);
  if (e1 == -1 || e2 == -1) return -1;
  return (e1 + e2) / 2;
}

int TargetScanner::FindXCentre(int x, int y, int v, int& counter) { return FindCentre(Axis::kX, x, y, v, counter); }
int TargetScanner::FindYCentre(int x, int y, int v, int& counter) { return FindCentre(Axis::kY, x, y, v, counter); }

// Climbs from (x, y) along the axis in direction d to the target's edge:
// walk to the edge, re-centre across at that height, and walk again while
// the walk still gained ground. False when a flag of the box was set.
bool TargetScanner::ClimbToEdge(Axis axis, int x, int y, int d, TargetBox& box, int& edge) {
  const Axis across = axis == Axis::kX ? Axis::kY : Axis::kX;
  const int maxSize = settings_.scan.maxTargetSize;
  const int fieldBorder = d > 0 ? kFieldEnd : 0;
  int along = axis == Axis::kX ? x : y;
  int side = axis == Axis::kX ? y : x;  // the coordinate across the climb
  bool firstShortClimb = true;
  for (;;) {
    int k = 0, n = 0;
    const GridPoint from = axis == Axis::kX ? GridPoint{along, side} : GridPoint{side, along};
    const int reached = FindEdge(axis, from.x, from.y, d, 1, k, true);
    if (reached == -1) return box.edgeError = true, false;
    const GridPoint top = axis == Axis::kX ? GridPoint{reached, side} : GridPoint{side, reached};
    const int centred = FindCentre(across, top.x, top.y, 1, n);
    if (centred == -1) return box.edgeError = true, false;
    along = reached;
    side = centred;
    const bool stoppedAtField = k == 1 && reached == fieldBorder;
    if (k <= kShortClimb && firstShortClimb && !stoppedAtField && n > kWideChord) {
      // A short climb across a wide chord met a dent, not the top: try
      // again a quarter of the chord aside.
      firstShortClimb = false;
      side += n / 4;
      continue;
    }
    if (k <= kShortClimb || n >= maxSize) {
      if (k >= maxSize || n >= maxSize) return box.tooBig = true, false;
      edge = reached;
      return true;
    }
  }
}

TargetBox TargetScanner::MeasureTargetBox(int x, int y) {
  const int maxSize = settings_.scan.maxTargetSize;
  TargetBox box;
  int n = 0;
  const int cx = FindXCentre(x, y, 1, n);
  if (cx == -1) return box.edgeError = true, box;
  if (n >= maxSize) return box.tooBig = true, box;
  if (!ClimbToEdge(Axis::kY, cx, y, +1, box, box.top)) return box;
  if (!ClimbToEdge(Axis::kY, cx, y, -1, box, box.bottom)) return box;

  const int cy = FindYCentre(x, y, 1, n);
  if (cy == -1) return box.edgeError = true, box;
  if (n >= maxSize) return box.tooBig = true, box;
  if (!ClimbToEdge(Axis::kX, x, cy, +1, box, box.right)) return box;
  ClimbToEdge(Axis::kX, x, cy, -1, box, box.left);
  return box;
}

}  // namespace kpx::scan
