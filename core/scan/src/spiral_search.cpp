// Finding a target's return: a square spiral around the expected position,
// a backtrack over what the galvo lag carried the beam past, and a pattern
// of nine tests that tells a target from a speck.
#include <algorithm>
#include <cmath>

#include "kpx/platform/clock.h"
#include "kpx/scan/target_scan.h"

namespace kpx::scan {

namespace {

constexpr int kFieldEnd = 65535;
// Spiral legs in the order they are walked: up, left, down, right.
constexpr int kLegX[4] = {0, -1, 0, +1};
constexpr int kLegY[4] = {+1, 0, -1, 0};

int ClampToField(int v) { return std::clamp(v, 0, kFieldEnd); }

}  // namespace

SearchResult TargetScanner::SpiralSearch(int x0, int y0, int mode) {
  int step = 6 * mode;
  const int rings = static_cast<int>(std::ceil(double(settings_.scan.searchBox) / step / 2));
  int backtrackLimit = state_.galvoLag * step;

  int x = ClampToField(x0), y = ClampToField(y0);
  Move(x, y);
  Pause(10);

  // The spiral: legs of length k, k, k + 1, k + 1 make a ring, and k grows
  // by two per ring. A restart begins a new spiral at the current point,
  // going on in the direction it was moving.
  int firstLeg = 0, leg = 0, k = 1, ring = 0;
  while (ring < rings) {
    const int dir = (firstLeg + leg) % 4;
    bool restarted = false;
    for (int m = 0; m < k && !restarted; ++m) {
      x = ClampToField(x + kLegX[dir] * step);
      y = ClampToField(y + kLegY[dir] * step);
      if (!Hit(x, y)) continue;

      Pause(2);
      // Back against the direction of travel until the return shows again.
      const int limit = std::min(backtrackLimit, k * step);
      int bx = x, by = y, moved = 0;
      bool again = HitHere();
      while (!again && moved < limit) {
        const int nx = bx - kLegX[dir], ny = by - kLegY[dir];
        if (nx < step || nx > kFieldEnd - step || ny < step || ny > kFieldEnd - step) break;
        bx = nx, by = ny, ++moved;
        Move(bx, by);
        Pause(1);
        again = HitHere();
      }
      if (again && ConfirmHitPattern(bx, by, step) > 2) return {true, {bx, by}};
      if (step >= 2) {
        step = std::max(1, step / 3);
        backtrackLimit = step * state_.galvoLag;
        x = bx, y = by;
        firstLeg = dir, leg = 0, k = 1, ring = 0;
        restarted = true;
      }
    }
    if (restarted) continue;
    if (leg == 1 || leg == 3) ++k;
    if (++leg == 4) leg = 0, ++ring;
  }
  return {false, {x, y}};
}

int TargetScanner::ConfirmHitPattern(int x, int y, int s) {
  if (x < 2 || y < 2) return 0;
  // Moving to the same point again is the settling delay: each move is one
  // sample's time for the galvos.
  const int moves = std::max(2, state_.galvoLag / 2);
  int hits = 0;
  for (int i = -1; i <= 1; ++i) {
    for (int j = -1; j <= 1; ++j) {
      const int px = x + i * s, py = y + j * s;
      if (px > kFieldEnd || py > kFieldEnd) continue;
      for (int m = 0; m < moves; ++m) Move(px, py);
      hits += HitHere() ? 1 : 0;
    }
  }
  return hits;
}

}  // namespace kpx::scan
