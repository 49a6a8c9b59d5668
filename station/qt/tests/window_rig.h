// The station's window on the offscreen platform beside a LumenarLaser on a
// kpx-headsim head: the waits run the window's event loop until what the
// window shows satisfies the test, with bounds generous enough for a loaded
// machine (the server's pauses follow KPX_TIME_SCALE).
#pragma once

#include <QApplication>
#include <QTableWidget>
#include <QTest>

#include <functional>
#include <memory>

#include "station_rig.h"
#include "station_window.h"

namespace kpx::station {

inline constexpr int kWindowWaitMs = 120000;

class WindowRig : public StationRig {
 protected:
  void TearDown() override {
    window_.reset();
    StationRig::TearDown();
  }
  void OpenWindow(std::vector<std::string> roots = {}) {
    if (roots.empty()) roots.push_back(root_);
    window_ = std::make_unique<StationWindow>(roots);
    window_->show();
  }
  static bool WaitFor(const std::function<bool()>& condition, int ms = kWindowWaitMs) {
    return QTest::qWaitFor(condition, ms);
  }
  QString ToolCell(int row, int column) const { return window_->toolTable()->item(row, column)->text(); }
  // Teaches target i through the window: the beam steered near it, the
  // position taken for the selected row.
  void TeachThroughWindow(int i) {
    window_->selectTarget(i);
    window_->setTeachMode(true);
    window_->steerTo(NearTarget(static_cast<size_t>(i)));
    window_->takeTaughtPosition();
  }
  bool AlignThroughWindow(int projector = 0) {
    window_->selectProjector(projector);
    window_->align();
    return WaitFor([&] { return !window_->busy(projector); }) &&
           window_->report(projector).step == SequenceStep::kDone;
  }

  std::unique_ptr<StationWindow> window_;
};

}  // namespace kpx::station
