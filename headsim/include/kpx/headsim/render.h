// A picture of what the laser drew: the lit strokes of the drawn record as
// they land on the tool, seen from above (tool X to the right, Y up), with the
// surfaces, holes, painted lines and targets marked. Written as PNG.
#pragma once

#include <cstdint>
#include <vector>

#include "kpx/headsim/scene.h"
#include "kpx/headsim/simulated_head.h"

namespace kpx::headsim {

std::vector<uint8_t> RenderDrawingPng(const Scene& scene, const std::vector<DrawnSpot>& drawn,
                                      int pixelsPerInch);

}  // namespace kpx::headsim
