// The scope trace of the Diagnostics Calibration page.
#pragma once

#include <QWidget>

#include <cstdint>
#include <vector>

namespace kpx::diagnostics {

// The scope trace of the Calibration page: a white field with eight grey
// grid lines and one reading per pixel column.
class Scope : public QWidget {
  Q_OBJECT
 public:
  explicit Scope(QWidget* parent = nullptr);
  void SetTrace(std::vector<uint16_t> readings);
  const std::vector<uint16_t>& Trace() const { return trace_; }
  QSize sizeHint() const override { return {240, 100}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::vector<uint16_t> trace_;
};

}  // namespace kpx::diagnostics
