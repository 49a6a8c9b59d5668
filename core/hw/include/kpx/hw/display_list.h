// The display list as the controller receives it: five header words (point
// count, zoom ratio, zoom flag, text point count, text flag), then four
// words per point (x, y, laser, dwell), the projection's points before the
// text's.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "kpx/hw/port_map.h"

namespace kpx::hw {

struct DisplayPoint {
  uint16_t x = 0;
  uint16_t y = 0;
  uint16_t laser = 0;
  uint16_t dwell = 0;
};

struct DisplayListHeader {
  uint16_t zoomRatio = 0;
  bool zoomFlag = false;
  bool textFlag = false;
};

// The words of one display list. A list holds at most 65535 points of
// each kind; the caller keeps to that.
std::vector<uint16_t> EncodeDisplayList(const DisplayListHeader& header,
                                        std::span<const DisplayPoint> projection,
                                        std::span<const DisplayPoint> text);

}  // namespace kpx::hw
