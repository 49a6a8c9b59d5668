/*
 * Keeps the readings given to SetTrace and paints them as a joined black line over a grid; with no
 * readings the field stays plain white.
 */
#include "scope.h"

#include <QPainter>

namespace kpx::diagnostics {

Scope::Scope(QWidget* parent) : QWidget(parent) {
  setObjectName("calibration.scope");
  setMinimumSize(200, 80);
}

void Scope::SetTrace(std::vector<uint16_t> readings) {
  trace_ = std::move(readings);
  update();
}

void Scope::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::white);
  if (trace_.empty()) return;
  const int h = height();
  p.setPen(Qt::lightGray);
  for (int i = 1; i <= 8; ++i) {
    const int y = h * i / 9;
    p.drawLine(0, y, width(), y);
  }
  p.setPen(Qt::black);
  for (std::size_t x = 1; x < trace_.size(); ++x) {
    // At height 100 a reading of 8192 gives y 50, and 0 gives y 100, the bottom edge.
    const int y0 = h - static_cast<int>(trace_[x - 1] * static_cast<long>(h) / 16384);
    const int y1 = h - static_cast<int>(trace_[x] * static_cast<long>(h) / 16384);
    p.drawLine(static_cast<int>(x - 1), y0, static_cast<int>(x), y1);
  }
}

}  // namespace kpx::diagnostics
