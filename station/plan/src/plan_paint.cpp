/*
 * Paints the pieces of the plan in widget pixels, from geometry held in view-plane inches.
 * PlaneLines projects tool polylines into the plane once, and Lines then draws them under whatever
 * zoom and pan it is given, skipping runs outside the area and points too close to tell apart. The
 * other painters map their few points on each call. Lines restores the painter's state; the rest
 * leave their pen set, so code that draws after them must choose its own.
 */
#include "plan_paint.h"

#include <QFontMetricsF>
#include <QLineF>
#include <algorithm>
#include <cmath>

#include "kpx/station/plan_view.h"

namespace kpx::station::paint {
namespace {

using C = PlanColors;

constexpr double kGridMinPixels = 40;
constexpr double kScaleBarMinPixels = 80;
constexpr int kMostGridLines = 400;
constexpr double kArrowHeadPixels = 7;
constexpr double kSamePixel = 0.5;

// The same test as the legend's wording, so an arrow's colour and its hover text agree.
QRgb ArrowColor(const PlanTarget& t, double tolerance) {
  return WithinTolerance(t, tolerance) ? C::kWithinTolerance : C::kBeyondTolerance;
}

}  // namespace

QPen Pen(QRgb color, double width, Qt::PenStyle style) {
  QPen pen{QColor::fromRgba(color), width, style};
  // A cosmetic pen keeps its width in pixels under any painter transform.
  pen.setCosmetic(true);
  return pen;
}

QString Inches(double value) { return QString::number(value, 'g', 6) + " in"; }

void Marker(QPainter& p, QPointF c, TargetState state, double r) {
  // A brush left by earlier drawing would fill the circles meant to be open.
  p.setBrush(Qt::NoBrush);
  switch (state) {
    case TargetState::NotScanned:
      p.setPen(Pen(C::kNotScanned, 1.5));
      p.drawEllipse(c, r, r);
      break;
    case TargetState::Found:
      p.setPen(Pen(C::kFound, 1));
      p.setBrush(QColor::fromRgba(C::kFound));
      p.drawEllipse(c, r, r);
      break;
    case TargetState::NotFound:
      p.setPen(Pen(C::kNotFound, 2));
      p.drawLine(c + QPointF(-r, -r), c + QPointF(r, r));
      p.drawLine(c + QPointF(-r, r), c + QPointF(r, -r));
      break;
    case TargetState::LeftOut:
      p.setPen(Pen(C::kLeftOut, 1.5));
      p.drawEllipse(c, r, r);
      p.drawLine(c + QPointF(-r, r), c + QPointF(r, -r));
      break;
  }
  p.setBrush(Qt::NoBrush);
}

void ArrowLine(QPainter& p, QPointF tail, QPointF tip, QRgb color) {
  p.setPen(Pen(color, 2));
  p.drawLine(tail, tip);
  // Runs from the tip back to the tail, because setLength and setAngle hold the first point: both
  // barbs then start at the tip.
  const QLineF shaft(tip, tail);
  // Under 14 pixels the two 7-pixel barbs would cover the shaft, so a short arrow is a bare line.
  if (shaft.length() < 2 * kArrowHeadPixels) return;
  for (double turn : {25.0, -25.0}) {
    QLineF head = shaft;
    head.setLength(kArrowHeadPixels);
    head.setAngle(shaft.angle() + turn);
    p.drawLine(head);
  }
}

QColor Faded(QRgb color, int alpha) {
  QColor c = QColor::fromRgba(color);
  c.setAlpha(alpha);
  return c;
}


// The same mapping as ViewTransform::ToPixel, with -scale turning v up into y down; the two must
// change together.
QTransform PlaneToPixels(const ViewTransform& view) {
  return QTransform(view.scale, 0, 0, -view.scale, view.originX, view.originY);
}

// The smallest 1, 2 or 5 times a power of ten that spans at least minPixels. At 8 pixels per inch,
// 40 pixels need 5 inches, so the step is 5; at 3 pixels per inch they need 13.3, so it is 20. The
// scale must be above 0 for the logarithm.
double GridStep(double scale, double minPixels) {
  const double least = minPixels / scale;
  double step = std::pow(10.0, std::floor(std::log10(least)));
  for (double f : {1.0, 2.0, 5.0, 10.0})
    if (f * step >= least) return f * step;
  return 10 * step;
}

void Grid(QPainter& p, const QRectF& area, const ViewTransform& view) {
  const double step = GridStep(view.scale, kGridMinPixels);
  // Pixel y grows downward and v upward, so the area's bottom left is the low corner of the plane.
  const PlanePoint a = view.ToPlane({area.left(), area.bottom()});
  const PlanePoint b = view.ToPlane({area.right(), area.top()});
  // Steps are at least 40 pixels wide, so this stops the loops only for an area beyond some 16000
  // pixels.
  if ((b.u - a.u) / step > kMostGridLines || (b.v - a.v) / step > kMostGridLines) return;
  p.setPen(Pen(C::kGrid));
  // Starts at a multiple of the step, which ties the grid to the tool while panning: a left edge
  // at -7.3 with step 5 gives a first line at -5.
  for (double u = std::ceil(a.u / step) * step; u <= b.u; u += step) {
    const double x = view.ToPixel({u, 0}).x;
    p.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
  }
  for (double v = std::ceil(a.v / step) * step; v <= b.v; v += step) {
    const double y = view.ToPixel({0, v}).y;
    p.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
  }
}

void ScaleBar(QPainter& p, const QRectF& area, const ViewTransform& view) {
  // Since the steps go 1, 2, 5, 10, the bar comes out between 80 and about 200 pixels long.
  const double step = GridStep(view.scale, kScaleBarMinPixels);
  const QPointF from(area.left() + 16, area.bottom() - 14);
  const QPointF to = from + QPointF(step * view.scale, 0);
  p.setPen(Pen(C::kText, 2));
  p.drawLine(from, to);
  p.drawLine(from, from - QPointF(0, 5));
  p.drawLine(to, to - QPointF(0, 5));
  p.drawText(from + QPointF(0, -8), Inches(step));
}

// All runs share one flat array: starts_ holds where each begins and boxes_ its extent, index for
// index. Empty lines are passed over in all three, so a stored run has at least two points.
PlaneLines::PlaneLines(const std::vector<PlanPolyline>& lines, const ViewPlane& plane) {
  for (const PlanPolyline& line : lines) {
    if (line.empty()) continue;
    starts_.push_back(points_.size());
    double minU = INFINITY, minV = INFINITY, maxU = -INFINITY, maxV = -INFINITY;
    for (const PlanPoint& q : line) {
      const PlanePoint at = plane.At(q);
      points_.emplace_back(at.u, at.v);
      minU = std::min(minU, at.u), maxU = std::max(maxU, at.u);
      minV = std::min(minV, at.v), maxV = std::max(maxV, at.v);
    }
    // A lit spot is drawn as a line of no length, which the painter shows.
    if (line.size() == 1) points_.push_back(points_.back());
    // In plane units with v up, so top() holds the lowest v; Lines builds its visible rectangle
    // the same way round.
    boxes_.emplace_back(QPointF(minU, minV), QPointF(maxU, maxV));
  }
}

void PlaneLines::Draw(QPainter& p, const ViewTransform& view, const QRectF& visible,
                      std::vector<QPointF>& buffer) const {
  // Room for all points at once, so no single run can overrun it; a buffer the caller keeps is not
  // allocated anew at each paint.
  buffer.resize(points_.size());
  const double s = view.scale, x0 = view.originX, y0 = view.originY;
  for (size_t k = 0; k < starts_.size(); ++k) {
    const QRectF& box = boxes_[k];
    // Compared edge by edge because QRectF::intersects is false for a rectangle without width or
    // height, which is what a level line or a single spot has.
    if (box.left() > visible.right() || box.right() < visible.left() || box.top() > visible.bottom() ||
        box.bottom() < visible.top())
      continue;
    const size_t begin = starts_[k], end = k + 1 < starts_.size() ? starts_[k + 1] : points_.size();
    // A point within half a pixel of the last one kept changes nothing
    // that shows; the run's last point is always kept.
    size_t n = 0;
    for (size_t i = begin; i < end; ++i) {
      const QPointF q(x0 + s * points_[i].x(), y0 - s * points_[i].y());
      // Measured from the last point kept, not the last one seen, so small steps add up: with
      // points at 0, 0.3 and 0.6 pixels, 0.3 is dropped and 0.6 kept.
      if (n > 0 && i + 1 < end && std::fabs(q.x() - buffer[n - 1].x()) < kSamePixel &&
          std::fabs(q.y() - buffer[n - 1].y()) < kSamePixel)
        continue;
      buffer[n++] = q;
    }
    p.drawPolyline(buffer.data(), static_cast<int>(n));
  }
}

void Lines(QPainter& p, const QRectF& area, const ViewTransform& view, const PlaneLines& lines,
           QRgb color, double width, bool antialiased, std::vector<QPointF>& buffer) {
  if (lines.empty()) return;
  // The plane's part under the area, a pen's width wider each way.
  const double pad = width / view.scale;
  const PlanePoint low = view.ToPlane({area.left(), area.bottom()});
  const PlanePoint high = view.ToPlane({area.right(), area.top()});
  const QRectF visible(QPointF(low.u - pad, low.v - pad), QPointF(high.u + pad, high.v + pad));
  p.save();
  p.setRenderHint(QPainter::Antialiasing, antialiased);
  p.setPen(Pen(color, width));
  p.setBrush(Qt::NoBrush);
  lines.Draw(p, view, visible, buffer);
  p.restore();
}

void Field(QPainter& p, const ViewTransform& view, const QPolygonF& outline, QRgb color,
           const QString& name) {
  if (outline.isEmpty()) return;
  const QPolygonF pixels = PlaneToPixels(view).map(outline);
  p.setPen(Pen(color, 1.5, Qt::DashLine));
  p.setBrush(Qt::NoBrush);
  p.drawPolyline(pixels);
  // The name hangs from the outline's highest point on the screen, the smallest y.
  QPointF top = pixels.front();
  for (const QPointF& q : pixels)
    if (q.y() < top.y()) top = q;
  p.setPen(Pen(color));
  p.drawText(top + QPointF(4, 14), name);
}

void Targets(QPainter& p, const PlanScene& scene, const ViewPlane& plane, const ViewTransform& view) {
  // Markers first: an arrow shorter than a marker still shows over it.
  for (const PlanTarget& t : scene.targets) {
    const PixelPoint at = view.ToPixel(plane.At(t.nominal));
    Marker(p, QPointF(at.x, at.y), t.state,
           t.hasDiscrepancy ? PlanView::kFittedMarkerRadius : PlanView::kMarkerRadius);
  }
  for (const PlanTarget& t : scene.targets) {
    if (!t.hasDiscrepancy) continue;
    const Arrow arrow = DiscrepancyArrow(t, plane, view, scene.tolerance);
    const QRgb color = ArrowColor(t, scene.tolerance);
    const QPointF tail(arrow.tail.x, arrow.tail.y), tip(arrow.tip.x, arrow.tip.y);
    // Without a tolerance there is no circle to show, yet the arrow is still drawn, at the default
    // scale of 20 / 0.005 = 4000 pixels per inch. With a tolerance of 0.01 it is 2000, so 0.004 in
    // the plane makes 8 pixels.
    if (scene.tolerance > 0) {
      p.setPen(QPen(Faded(color, 150), 1));
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(tail, kToleranceRadiusPixels, kToleranceRadiusPixels);
    }
    ArrowLine(p, tail, tip, color);
  }
  // Names come in a last pass so that no marker, circle or arrow covers them.
  p.setPen(Pen(C::kText));
  for (const PlanTarget& t : scene.targets) {
    const PixelPoint at = view.ToPixel(plane.At(t.nominal));
    p.drawText(QPointF(at.x, at.y) + QPointF(PlanView::kMarkerRadius + 3, -PlanView::kMarkerRadius - 3),
               QString::fromStdString(t.name));
  }
}

}  // namespace kpx::station::paint
