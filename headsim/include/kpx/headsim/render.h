// A picture of what the laser drew: the lit strokes of the drawn record as
// they land on the tool, with the surfaces, holes, painted lines and targets
// marked, seen face on along the mean facing of the tool's surfaces, the
// largest one's first edge to the right (a plate on the floor or a vault from
// above, tool X to the right and Y up; an upright panel from the front; an
// overhead panel as from above, through it). Written as PNG.
#pragma once

#include <cstdint>
#include <vector>

#include "kpx/headsim/scene.h"
#include "kpx/headsim/simulated_head.h"

namespace kpx::headsim {

std::vector<uint8_t> RenderDrawingPng(const Scene& scene, const std::vector<DrawnSpot>& drawn,
                                      int pixelsPerInch);

// Several heads that share one tool, in one picture: the first head's
// strokes red, the others' in colours of their own, and a spot drawn by two
// heads white, so that a line drawn twice where the fields overlap shows.
std::vector<uint8_t> RenderDrawingsPng(const Scene& scene,
                                       const std::vector<std::vector<DrawnSpot>>& drawings,
                                       int pixelsPerInch);

}  // namespace kpx::headsim
