// The projector head as the programs drive it: one object that owns the port
// driver handle and offers the port, controller, photodetector and focus-line
// operations over it. A program builds one Head at start-up (from
// hw::OpenPortDevice(), the backend KPX_PORT_DEVICE names) and passes it by
// reference.
//
// The Head is the one owner of the hardware across threads. Every port
// request goes through its lock (see ports.h for what each operation makes
// atomic); a controller exchange and a photodetector setting hold it for
// their whole sequence. A caller holds a Head::Session around a sequence of
// its own that no other thread may split.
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

  // Holds the head as Ports::Session does: recursive, so the holder still
  // calls every operation of the head while other threads wait.
  class Session {
   public:
    explicit Session(Head& head) : hold_(head.ports_) {}

   private:
    Ports::Session hold_;
  };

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
