/*
 * Builds marker outlines as ordered lists of offsets from a centre at (0, 0), each with a laser
 * value and a dwell. MarkerShape picks a builder by kind: Star returns to the centre after each
 * arm, Open links neighbouring arms without visiting it, and Diamond traces a closed outline. The
 * order of the points is the path of the beam, so direction and link tables must be kept in step.
 */
#include "marker_shapes.h"

#include <array>
#include <cstddef>

namespace kpx::server {
namespace {

constexpr int kCentreDwell = 75;
constexpr int kPassDwell = 1;

struct Dir {
  int sx, sy;
};
constexpr std::array<Dir, 4> kAxes{{{1, 0}, {0, 1}, {-1, 0}, {0, -1}}};
constexpr std::array<Dir, 4> kDiagonals{{{1, 1}, {1, -1}, {-1, -1}, {-1, 1}}};
// The same four directions as kAxes, visited in another order.
constexpr std::array<Dir, 4> kLargeAxes{{{0, -1}, {1, 0}, {0, 1}, {-1, 0}}};

// The distance applies to each axis separately, so on a diagonal a step of 400 lands at (400,
// 400), about 566 from the centre.
struct Step {
  int distance, dwell;
};

// Centre, then per direction the steps out and back and the centre again.
std::vector<MarkerPoint> Star(const std::array<Dir, 4>& dirs, const std::vector<Step>& steps) {
  // With the nine steps of PlusSteps this gives 1 + 4 * (9 + 1) = 41 points.
  std::vector<MarkerPoint> p{{0, 0, 1, kCentreDwell}};
  for (const Dir& d : dirs) {
    for (const Step& s : steps) p.push_back({s.distance * d.sx, s.distance * d.sy, 1, s.dwell});
    p.push_back({0, 0, 1, kCentreDwell});
  }
  return p;
}

// Per direction the steps, then a connecting point.
std::vector<MarkerPoint> Open(const std::array<Dir, 4>& dirs, const std::vector<Step>& steps,
                              const std::array<Dir, 4>& links, int linkDwell) {
  std::vector<MarkerPoint> p;
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    for (const Step& s : steps)
      p.push_back({s.distance * dirs[i].sx, s.distance * dirs[i].sy, 1, s.dwell});
    // links[i] lies between direction i and the next one, the last leading back to the first: in
    // kind 2, (50, 50) joins the arms along +x and +y.
    p.push_back({links[i].sx, links[i].sy, 1, linkDwell});
  }
  return p;
}

std::vector<Step> PlusSteps() {
  return {{10, 1}, {50, 1}, {100, 1}, {200, 1}, {400, kCentreDwell},
          {200, 1}, {100, 1}, {50, 1}, {10, 1}};
}

std::vector<Step> LargeSteps() {
  // Nine steps out, a long dwell at the tip and nine back make 19 steps, so kind 5 has 1 + 4 * 20
  // = 81 points.
  std::vector<Step> s;
  for (int d = 150; d <= 1350; d += 150) s.push_back({d, kPassDwell});
  s.push_back({1500, kCentreDwell});
  for (int d = 1350; d >= 150; d -= 150) s.push_back({d, kPassDwell});
  return s;
}

std::vector<MarkerPoint> Diamond(bool doubled) {
  const int n = doubled ? 2 : 1;
  std::vector<MarkerPoint> p;
  auto corner = [&](int x, int y) {
    // Doubling repeats the corner point itself, which doubles the time spent there and leaves the
    // outline unchanged: 21 points instead of 17.
    for (int i = 0; i < n; ++i) p.push_back({x, y, 1, kCentreDwell});
  };
  auto pass = [&](int x, int y) { p.push_back({x, y, 1, kPassDwell}); };
  corner(0, 200);
  pass(50, 150), pass(100, 100), pass(150, 50);
  corner(200, 0);
  pass(150, -50), pass(100, -100), pass(50, -150);
  corner(0, -200);
  pass(-50, -150), pass(-100, -100), pass(-150, -50);
  corner(-200, 0);
  pass(-150, 50), pass(-100, 100);
  // The last two points carry laser value 0, unlike the rest of the outline, and the path finishes
  // at the centre.
  p.push_back({-50, 150, 0, kCentreDwell});
  p.push_back({0, 0, 0, kCentreDwell});
  return p;
}

}  // namespace

std::vector<MarkerPoint> MarkerShape(int kind) {
  constexpr int c = kCentreDwell;
  switch (kind) {
    case 1: return Star(kAxes, PlusSteps());
    case 2:
      return Open(kAxes, {{100, c}, {200, 1}, {400, c}, {200, 1}, {100, c}},
                  {{{50, 50}, {-50, 50}, {-50, -50}, {50, -50}}}, kPassDwell);
    case 3:
      return Open(kAxes, {{150, c}, {200, c}, {400, c}, {200, c}, {150, c}},
                  {{{75, 75}, {-75, 75}, {-75, -75}, {75, -75}}}, c);
    case 4: return Star(kDiagonals, PlusSteps());
    case 5: return Star(kLargeAxes, LargeSteps());
    case 6:
      return Open(kDiagonals, {{50, c}, {100, 1}, {200, 1}, {400, c}, {200, 1}, {100, 1}, {50, c}},
                  {{{50, 0}, {0, -50}, {-50, 0}, {0, 50}}}, kPassDwell);
    case 7:
      return Open(kDiagonals, {{100, c}, {200, 1}, {400, c}, {200, 1}, {100, c}},
                  {{{100, 0}, {0, -100}, {-100, 0}, {0, 100}}}, kPassDwell);
    case 8: return Diamond(true);
    case 9: return Diamond(false);
    // An empty list tells ProjectMarker that the kind has no shape.
    default: return {};
  }
}

}  // namespace kpx::server
