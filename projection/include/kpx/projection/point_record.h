// The point record of a projection: one per point of the ordered CAD point
// list, carrying the aim (galvo angle pair) and projector-frame coordinates
// that the projector model writes into it.
#pragma once

#include <cstdint>

namespace kpx::projection {

struct FillNode;  // the fill points of the segment leaving a point

struct PointRecord {
  int32_t id = 0;
  int32_t delay = 0;   // adaptive delay, 0 when none
  double x = 0.0;      // tool coordinates, already turned by T
  double y = 0.0;
  double z = 0.0;
  double yAngle = 0.0;  // galvo angle pair (rad)
  double xAngle = 0.0;
  double u = 0.0;       // projector-frame coordinates
  double v = 0.0;
  double w = 0.0;
  char mark = ' ';
  char kind = 'p';
  FillNode* fill = nullptr;
};

}  // namespace kpx::projection
