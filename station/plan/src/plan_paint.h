// The plan view's drawing steps, each over a painter set up by the view:
// the grid and scale bar in pixels, the cached outlines through the plane's
// transform, the targets and the legend in pixels again.
#pragma once

#include <QPainter>
#include <QPolygonF>
#include <QRectF>
#include <QStringList>
#include <vector>

#include "kpx/station/plan_scene.h"

namespace kpx::station::paint {

// Polylines of the plane kept flat, built once per scene: their points one
// after another, where each begins, and each one's box (to pass over the
// lines a zoomed-in view does not show).
class PlaneLines {
 public:
  PlaneLines() = default;
  PlaneLines(const std::vector<PlanPolyline>& lines, const ViewPlane& plane);
  bool empty() const { return starts_.empty(); }
  size_t PointCount() const { return points_.size(); }
  // Draws every line that may cross the visible part of the plane; buffer
  // is the caller's, reused from paint to paint.
  void Draw(QPainter& p, const ViewTransform& view, const QRectF& visible,
            std::vector<QPointF>& buffer) const;

 private:
  std::vector<QPointF> points_;  // (u, v)
  std::vector<size_t> starts_;
  std::vector<QRectF> boxes_;    // u, v: left = min u, top = min v
};

// The pieces every step draws with: a pen as wide in pixels at every zoom,
// a colour made see-through, a target's marker by its state, an arrow.
QPen Pen(QRgb color, double width = 1, Qt::PenStyle style = Qt::SolidLine);
QColor Faded(QRgb color, int alpha);
void Marker(QPainter& p, QPointF c, TargetState state, double radius);
void ArrowLine(QPainter& p, QPointF tail, QPointF tip, QRgb color);
// "0.005 in": a length as the legend and the scale bar write it.
QString Inches(double value);

// Plane -> pixels as a painter transform (v up on the screen).
QTransform PlaneToPixels(const ViewTransform& view);

// A step of 1, 2 or 5 times a power of ten inches, at least minPixels long.
double GridStep(double scale, double minPixels);

void Grid(QPainter& p, const QRectF& area, const ViewTransform& view);
void ScaleBar(QPainter& p, const QRectF& area, const ViewTransform& view);
// The plane's lines in a pen of width pixels at every zoom.
void Lines(QPainter& p, const QRectF& area, const ViewTransform& view, const PlaneLines& lines,
           QRgb color, double width, bool antialiased, std::vector<QPointF>& buffer);
void Field(QPainter& p, const ViewTransform& view, const QPolygonF& outline, QRgb color,
           const QString& name);
void Targets(QPainter& p, const PlanScene& scene, const ViewPlane& plane, const ViewTransform& view);

struct LegendFacts {
  int currentLayer = -1;
  bool anyPlies = false, anyDrawn = false, anyDiscrepancy = false;
  double tolerance = 0;
  double arrowMagnification = 0;  // arrow pixels per inch over plan pixels per inch
  QString orientation;            // which tool axes point right and up
  QStringList hover;              // about the point under the cursor
};
void Legend(QPainter& p, const QRectF& area, const LegendFacts& facts,
            const std::vector<PlanProjector>& projectors);

// The legend strip (plan_legend.cpp), and its lines about a target under
// the cursor and about a tool point.
QStringList TargetText(const PlanTarget& target, double tolerance);
QStringList PositionText(const PlanPoint& p);

// "X", "-Z", or the vector's components when it is no tool axis.
QString AxisName(const PlanPoint& axis);

}  // namespace kpx::station::paint
