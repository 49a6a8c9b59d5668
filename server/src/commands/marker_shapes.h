// The nine marker shapes: offsets from the marker centre in galvo steps,
// each with its laser flag and dwell.
#pragma once

#include <cstdint>
#include <vector>

namespace kpx::server {

struct MarkerPoint {
  int dx, dy;
  int laser, dwell;
};

inline constexpr int kMarkerKinds = 9;
inline constexpr uint16_t kMarkerHeaderWord = 10;

// The shape of kind 1 ... 9; empty for any other kind.
std::vector<MarkerPoint> MarkerShape(int kind);

}  // namespace kpx::server
