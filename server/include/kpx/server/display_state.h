// The display state: what the head shows now, what it showed before, and
// whether layer sequencing may advance the projection. Shared by the
// primitive, projection, system and layer commands; only the
// layer-sequencing flag is read back.
#pragma once

namespace kpx::server {

enum DisplayStateValue : int {
  kDisplayStarting = 1,  // starting or restarting
  kDisplayIdle = 2,      // nothing projected, galvos parked at the centre
  kDisplayLayers = 4,    // a projection runs and the layer handshake may advance it
  kDisplayShowing = 5,   // a pattern or a projection is shown
};

struct DisplayState {
  int previous = 0;
  int current = 0;
  bool layerSequencing = false;

  // The current state becomes the previous one; 4 sets the layer-sequencing
  // flag, 3 and 5 clear it, other states leave it.
  void Set(int state) {
    previous = current;
    current = state;
    if (state == kDisplayLayers) layerSequencing = true;
    if (state == 3 || state == kDisplayShowing) layerSequencing = false;
  }
};

}  // namespace kpx::server
