// The view: the two grey images side by side (image 1 alone when
// interlaced), the assist point's red crosses and the last analysis's found
// points in green; the mouse drag that places and sizes the scan box, the
// assist click, and double clicks that scan or focus. It draws the
// document's published copy, refreshed by the frame's timer, magnified by a
// whole-number zoom (clicks are taken back to image pixels; the drag steps
// count screen pixels, as the hand moves).
#pragma once

#include <QImage>
#include <QPoint>
#include <QWidget>

#include "kpx/rasterbench/rasterbench_doc.h"

namespace kpx::rasterbench {

class RasterView : public QWidget {
  Q_OBJECT

 public:
  explicit RasterView(RasterBenchDoc& doc, QWidget* parent = nullptr);

  // Takes the document's picture when it changed; true when it did.
  bool Refresh();
  bool AssistMode() const { return assistMode_; }
  void SetAssistMode(bool on);
  long Paints() const { return paints_; }
  static constexpr int kMostZoom = 8;
  int Zoom() const { return zoom_; }
  void SetZoom(int zoom);
  // The images as drawn (tests).
  const QImage& Image(int which) const { return which == 1 ? image1_ : image2_; }
  const Picture& Shown() const { return picture_; }

 signals:
  void ScanRequested();
  void FocusRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  RasterBenchDoc& doc_;
  Picture picture_;
  QImage image1_, image2_;
  bool assistMode_ = false;
  int zoom_ = 2;
  bool dragRight_ = false;
  QPoint dragFrom_;
  long paints_ = 0;
};

}  // namespace kpx::rasterbench
