// The projector head as the programs drive it: one object that owns the port
// driver handle and offers the port, controller, photodetector and focus-line
// operations over it. A program builds one Head at start-up (from
// headsim::OpenPortDevice() on this machine) and passes it by reference.
#pragma once

#include <memory>

#include "kpx/hw/controller.h"
#include "kpx/hw/focus_lines.h"
#include "kpx/hw/photodetector.h"
#include "kpx/hw/ports.h"

namespace kpx::hw {

struct HeadOptions {
  bool analogPhotodetector = true;  // false for the diagnostics console
  bool emulation = false;
  PmtSettings pmt;
};

class Head {
 public:
  explicit Head(std::unique_ptr<PortDevice> device, const HeadOptions& options = {})
      : ports_(std::move(device), options.analogPhotodetector),
        controller_(ports_),
        photodetector_(ports_, options.pmt),
        focus_(ports_) {
    controller_.SetEmulation(options.emulation);
  }
  Head(const Head&) = delete;
  Head& operator=(const Head&) = delete;

  Ports& ports() { return ports_; }
  Controller& controller() { return controller_; }
  Photodetector& photodetector() { return photodetector_; }
  FocusLines& focus() { return focus_; }

 private:
  Ports ports_;
  Controller controller_;
  Photodetector photodetector_;
  FocusLines focus_;
};

}  // namespace kpx::hw
