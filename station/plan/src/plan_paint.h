// The plan view's drawing steps, each over a painter set up by the view:
// the grid and scale bar in pixels, the cached outlines through the plane's
// transform, the targets and the legend in pixels again.
#pragma once

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRectF>
#include <vector>

#include "kpx/station/plan_scene.h"

namespace kpx::station::paint {

// Plane -> pixels as a painter transform (v up on the screen).
QTransform PlaneToPixels(const ViewTransform& view);

// A step of 1, 2 or 5 times a power of ten inches, at least minPixels long.
double GridStep(double scale, double minPixels);

void Grid(QPainter& p, const QRectF& area, const ViewTransform& view);
void ScaleBar(QPainter& p, const QRectF& area, const ViewTransform& view);
// A path of the plane in a cosmetic pen (one pixel wide at every zoom).
void PlanePath(QPainter& p, const ViewTransform& view, const QPainterPath& path, QRgb color,
               double width, bool antialiased);
void Field(QPainter& p, const ViewTransform& view, const QPolygonF& outline, QRgb color,
           const QString& name);
void Targets(QPainter& p, const PlanScene& scene, const ViewPlane& plane, const ViewTransform& view);

struct LegendFacts {
  int currentLayer = -1;
  bool anyPlies = false, anyDrawn = false, anyDiscrepancy = false;
  double tolerance = 0;
  double arrowMagnification = 0;  // arrow pixels per inch over plan pixels per inch
  QString orientation;            // which tool axes point right and up
};
void Legend(QPainter& p, const QRectF& area, const LegendFacts& facts,
            const std::vector<PlanProjector>& projectors);

// "X", "-Z", or the vector's components when it is no tool axis.
QString AxisName(const PlanPoint& axis);

}  // namespace kpx::station::paint
