/*
 * Paints from a private copy of the document's picture and turns mouse and key events into
 * document calls. Refresh compares generation numbers, takes a snapshot and rebuilds both images;
 * painting reads those, so the screen follows the document once Refresh has run. Drawing scales up
 * by zoom_ and the assist click divides by it. A press is either the assist click or the start of
 * a drag, depending on assistMode_.
 */
#include "raster_view.h"

#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace kpx::rasterbench {

namespace {

// Arm length in image pixels, so the red crosses grow with the zoom.
constexpr int kCross = 10;

// grey must hold width * height bytes, row by row: row 2, column 3 of an image 165 wide is read at
// 2 * 165 + 3 = 333.
QImage GreyImage(const std::vector<uint8_t>& grey, int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  for (int row = 0; row < height; ++row) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(row));
    for (int column = 0; column < width; ++column) {
      const int g = grey[static_cast<size_t>(row) * width + column];
      line[column] = qRgb(g, g, g);
    }
  }
  return image;
}

void Cross(QPainter& painter, QPointF at, double arm) {
  painter.drawLine(QPointF(at.x() - arm, at.y()), QPointF(at.x() + arm, at.y()));
  painter.drawLine(QPointF(at.x(), at.y() - arm), QPointF(at.x(), at.y() + arm));
}

}  // namespace

RasterView::RasterView(RasterBenchDoc& doc, QWidget* parent) : QWidget(parent), doc_(doc) {
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(false);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setCursor(Qt::ArrowCursor);
}

bool RasterView::Refresh() {
  // A copy still at generation 0 counts as not taken, so the first call fetches a picture even if
  // the document is at 0 too.
  if (doc_.Generation() == picture_.generation && picture_.generation != 0) return false;
  picture_ = doc_.Snapshot();
  const ScanDisplay& d = picture_.display;
  if (d.width > 0 && d.height > 0 && !d.grey1.empty()) {
    image1_ = GreyImage(d.grey1, d.width, d.height);
    image2_ = GreyImage(d.grey2, d.width, d.height);
    setMinimumSize(d.DrawWidth() * zoom_, d.height * zoom_);
  } else {
    // Null images make paintEvent stop after the background.
    image1_ = image2_ = QImage();
  }
  update();
  return true;
}

void RasterView::SetZoom(int zoom) {
  // The lower bound matters because clicks are divided by zoom_: 0 becomes 1, and 20 becomes 8.
  zoom_ = std::clamp(zoom, 1, kMostZoom);
  const ScanDisplay& d = picture_.display;
  setMinimumSize(d.DrawWidth() * zoom_, d.height * zoom_);
  update();
}

void RasterView::SetAssistMode(bool on) {
  assistMode_ = on;
  setCursor(on ? Qt::CrossCursor : Qt::ArrowCursor);
}

void RasterView::paintEvent(QPaintEvent*) {
  ++paints_;
  QPainter painter(this);
  painter.fillRect(rect(), palette().window());
  const ScanDisplay& d = picture_.display;
  if (image1_.isNull()) return;
  painter.scale(zoom_, zoom_);
  painter.drawImage(0, 0, image1_);
  // One column stays free between the images: at a width of 165, image 2 starts at x = 166.
  if (!d.interlace) painter.drawImage(d.width + 1, 0, image2_);

  // Found points in green: each scan's in its own image, at pixel centres.
  painter.setPen(QPen(Qt::green, 1.0 / zoom_));
  for (const FoundPoint& p : picture_.found1)
    if (p.h != -1) Cross(painter, {p.h - 0.5, p.v - 0.5}, 6);
  if (!d.interlace)
    for (const FoundPoint& p : picture_.found2)
      if (p.h != -1) Cross(painter, {p.h - 0.5 + d.width + 1, p.v - 0.5}, 6);

  if (picture_.assist.Present()) {
    // The painter's scale multiplies the pen as well, so a width of 1 / zoom_ comes out as one
    // screen pixel.
    painter.setPen(QPen(Qt::red, 1.0 / zoom_, Qt::SolidLine));
    Cross(painter, QPointF(picture_.assist.x, picture_.assist.y), kCross);
    const PixelPoint two = Image2Point(picture_.assist, d.width, picture_.displacement, picture_.vertical);
    if (!d.interlace) Cross(painter, QPointF(two.x, two.y), kCross);
  }
}

void RasterView::mousePressEvent(QMouseEvent* event) {
  if (assistMode_) {
    if (event->button() == Qt::LeftButton) {
      const QPoint at = event->position().toPoint();
      // Integer division finds the image pixel under the click: at zoom 3, x = 181 gives 60.
      doc_.SetAssistFromClick(at.x() / zoom_, at.y() / zoom_);
      // The mode lasts for one left click; other buttons leave it on.
      SetAssistMode(false);
      Refresh();
    }
    return;
  }
  if (event->button() != Qt::LeftButton && event->button() != Qt::RightButton) return;
  doc_.BeginDrag();
  dragRight_ = event->button() == Qt::RightButton;
  dragFrom_ = event->position().toPoint();
}

void RasterView::mouseMoveEvent(QMouseEvent* event) {
  if (!doc_.Dragging() || event->buttons() == Qt::NoButton) return;
  const QPoint d = event->position().toPoint() - dragFrom_;
  // Putting the cursor back can raise a move event of its own, with no distance, which ends here.
  if (d.isNull()) return;
  doc_.Drag(d.x(), d.y(), dragRight_);
  // The cursor goes back, so the next move measures from the same place.
  QCursor::setPos(mapToGlobal(dragFrom_));
}

void RasterView::mouseReleaseEvent(QMouseEvent* event) {
  // With Ctrl held the release is ignored and the drag stays on, until a release without Ctrl, a
  // double click or a scan ends it.
  if (!doc_.Dragging() || (event->modifiers() & Qt::ControlModifier)) return;
  doc_.EndDrag();
}

void RasterView::mouseDoubleClickEvent(QMouseEvent* event) {
  // A drag kept on by Ctrl is ended first, so the outline is stopped and the galvos stand at the
  // box centre before the request goes out.
  if (doc_.Dragging()) doc_.EndDrag();
  if (event->modifiers() & Qt::ShiftModifier)
    emit FocusRequested();
  else
    emit ScanRequested();
}

void RasterView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && assistMode_) {
    SetAssistMode(false);
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace kpx::rasterbench
