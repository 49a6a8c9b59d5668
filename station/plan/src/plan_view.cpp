/*
 * Shows the scene in a widget that the operator can zoom, pan and point at. The setters store
 * their part of the scene, rebuild the cached geometry that depends on it and ask for a repaint;
 * paintEvent then draws the cache through the current transform. The cache is in plane
 * coordinates, so zooming and panning need no rebuild, but a changed plane needs all of it
 * rebuilt. Changes of the transform go through changeView, which notes whether the operator made
 * them; a resize refits the tool only if not.
 */
#include "kpx/station/plan_view.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QWheelEvent>
#include <cmath>

#include "plan_paint.h"

namespace kpx::station {
namespace {

// Beyond this many points the plies are drawn without antialiasing, which
// costs several times as much per line as the job grows.
constexpr size_t kAntialiasedPointLimit = 20000;

bool SameBox(const PlaneBox& a, const PlaneBox& b) {
  // An empty box has no meaningful limits, so only emptiness is compared. Exact equality is enough
  // below, as the same points in the same plane give the same numbers.
  if (a.empty || b.empty) return a.empty == b.empty;
  return a.minU == b.minU && a.minV == b.minV && a.maxU == b.maxU && a.maxV == b.maxV;
}

bool SamePlane(const ViewPlane& a, const ViewPlane& b) {
  auto same = [](const PlanPoint& p, const PlanPoint& q) {
    return p.x == q.x && p.y == q.y && p.z == q.z;
  };
  return same(a.right, b.right) && same(a.up, b.up) && same(a.origin, b.origin);
}

}  // namespace

// Holds what is drawn in coordinates of plane_, and is stale once that changes. The entries of
// fields match the scene's projectors by index.
struct PlanView::Cache {
  struct Ply {
    int layer = 0;
    paint::PlaneLines outlines, labels;
  };
  std::vector<Ply> plies;
  size_t plyPoints = 0;
  paint::PlaneLines drawn;
  std::vector<QPolygonF> fields;
  std::vector<QPointF> buffer;  // pixels of the lines being drawn
};

PlanView::PlanView(QWidget* parent) : QWidget(parent), cache_(std::make_unique<Cache>()) {
  // The F key reaches the widget only while it has the focus, which a click or Tab now gives it.
  setFocusPolicy(Qt::StrongFocus);
  // Qt no longer clears the background, so paintEvent has to fill the area itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(true);  // the legend tells what lies under the cursor
}

// Defined here because deleting the cache needs the complete Cache type.
PlanView::~PlanView() = default;

void PlanView::setScene(PlanScene scene) {
  scene_ = std::move(scene);
  // Must come before the fit, which measures the tool in the new plane.
  rebuildAll();
  fitIfToolMoved();
  update();
}

// Nothing is rebuilt: the colour of each ply is chosen while painting.
void PlanView::setCurrentLayer(int layer) {
  scene_.currentLayer = layer;
  update();
}

void PlanView::setTargets(std::vector<PlanTarget> targets, double tolerance) {
  scene_.targets = std::move(targets);
  scene_.tolerance = tolerance;
  // The targets decide the plane: the outlines follow only when it moved.
  if (!SamePlane(ScenePlane(scene_), plane_)) rebuildAll();
  // New states and discrepancies leave the nominal positions alone, so the box is the same and the
  // operator's zoom is kept.
  fitIfToolMoved();
  update();
}

void PlanView::setProjectors(std::vector<PlanProjector> projectors) {
  scene_.projectors = std::move(projectors);
  rebuildFields();
  update();
}

void PlanView::setDrawn(std::vector<PlanPolyline> drawn) {
  scene_.drawn = std::move(drawn);
  rebuildDrawn();
  update();
}

void PlanView::setLabelsShown(bool shown) {
  labelsShown_ = shown;
  update();
}

void PlanView::rebuildAll() {
  // Comes first, since everything below is projected onto this plane.
  plane_ = ScenePlane(scene_);
  cache_->plies.clear();
  cache_->plyPoints = 0;
  for (const PlanPly& ply : scene_.plies) {
    Cache::Ply lines{ply.layer, {ply.outlines, plane_}, {ply.labels, plane_}};
    cache_->plyPoints += lines.outlines.PointCount() + lines.labels.PointCount();
    cache_->plies.push_back(std::move(lines));
  }
  rebuildDrawn();
  rebuildFields();
}

void PlanView::rebuildDrawn() { cache_->drawn = paint::PlaneLines(scene_.drawn, plane_); }

void PlanView::rebuildFields() {
  cache_->fields.clear();
  for (const PlanProjector& projector : scene_.projectors) {
    QPolygonF outline;
    for (const PlanPoint& p : projector.fieldOfView) {
      const PlanePoint q = plane_.At(p);
      outline << QPointF(q.u, q.v);
    }
    // A projector without a field still gets an empty outline, so that the indices keep matching.
    cache_->fields.push_back(outline);
  }
}

void PlanView::fitIfToolMoved() {
  // Compares with the box last fitted, so a new scene of exactly the same extent keeps the current
  // view.
  if (!SameBox(ToolBox(scene_, plane_), fittedBox_)) fitToTool();
}

void PlanView::fitToTool() {
  fittedBox_ = ToolBox(scene_, plane_);
  const QRectF area = plotArea();
  ViewTransform view = FitView(fittedBox_, area.width(), area.height());
  // FitView places the box in a rectangle that starts at zero; this moves it to the plot area's
  // corner.
  view.originX += area.left();
  view.originY += area.top();
  changeView(view, false);
}

// Counts as the operator's move, so later resizes keep this view.
void PlanView::setViewTransform(const ViewTransform& view) { changeView(view, true); }

void PlanView::changeView(const ViewTransform& view, bool byOperator) {
  view_ = view;
  operatorMoved_ = byOperator;
  update();
  emit viewChanged();
}

QPointF PlanView::toPixel(const PlanPoint& p) const {
  const PixelPoint q = view_.ToPixel(plane_.At(p));
  return {q.x, q.y};
}

QRectF PlanView::plotArea() const {
  // In a narrow window the plan takes the full width, and the legend area becomes empty.
  const int legend = width() >= kLegendMinWidth ? kLegendWidth : 0;
  return QRectF(0, 0, width() - legend, height());
}

QRectF PlanView::legendArea() const {
  const QRectF area = plotArea();
  return QRectF(area.right(), 0, width() - area.width(), height());
}

void PlanView::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  const QRectF area = plotArea();
  // The cursor moving over the plan repaints the legend alone.
  if (!legendArea().contains(QRectF(event->rect()))) {
    p.fillRect(area, QColor::fromRgba(PlanColors::kBackground));
    p.save();
    // Keeps lines that run past the plot area out of the legend; restore lifts the clip again.
    p.setClipRect(area);
    paintPlan(p, area);
    p.restore();
  }
  if (legendArea().isEmpty()) return;
  paint::LegendFacts facts;
  facts.currentLayer = scene_.currentLayer;
  facts.anyPlies = !scene_.plies.empty();
  facts.anyDrawn = !scene_.drawn.empty();
  facts.tolerance = scene_.tolerance;
  // At 4000 arrow pixels per inch over a plan at 10, arrows are magnified 400 times.
  facts.arrowMagnification = ArrowScale(scene_.tolerance) / view_.scale;
  facts.orientation = "right " + paint::AxisName(plane_.right) + ", up " + paint::AxisName(plane_.up);
  facts.hover = hoverText_;
  p.setRenderHint(QPainter::Antialiasing, true);
  paint::Legend(p, legendArea(), facts, scene_.projectors);
}

void PlanView::paintPlan(QPainter& p, const QRectF& area) {
  // The order of the steps is the stacking order: grid at the bottom, targets and scale bar on
  // top.
  paint::Grid(p, area, view_);
  if (scene_.plies.empty() && scene_.targets.empty()) {
    p.setPen(QColor::fromRgba(PlanColors::kText));
    p.drawText(area, Qt::AlignCenter, "No tool and no job: open one to see it here");
  }
  for (size_t i = 0; i < cache_->fields.size(); ++i)
    paint::Field(p, view_, cache_->fields[i], PlanColors::kFields[i % 4],
                 QString::fromStdString(scene_.projectors[i].name));
  // Labels count towards the limit even when hidden.
  const bool smooth = cache_->plyPoints <= kAntialiasedPointLimit;
  std::vector<QPointF>& buffer = cache_->buffer;
  // Dim layers first, so that the projected one lies over them where they meet.
  for (int pass = 0; pass < 2; ++pass)
    for (const Cache::Ply& ply : cache_->plies) {
      const bool current = ply.layer == scene_.currentLayer;
      // Pass 0 takes the other layers and pass 1 the current one; a current layer that matches no
      // ply leaves them all dim.
      if (current != (pass == 1)) continue;
      const QRgb color = current ? PlanColors::kCurrentLayer : PlanColors::kOtherLayer;
      paint::Lines(p, area, view_, ply.outlines, color, current ? 2 : 1, smooth, buffer);
      if (labelsShown_) paint::Lines(p, area, view_, ply.labels, color, 1, smooth, buffer);
    }
  paint::Lines(p, area, view_, cache_->drawn, PlanColors::kDrawn, 1, smooth, buffer);
  // The lines may have been drawn without antialiasing, but markers are always smooth.
  p.setRenderHint(QPainter::Antialiasing, true);
  paint::Targets(p, scene_, plane_, view_);
  paint::ScaleBar(p, area, view_);
}

void PlanView::wheelEvent(QWheelEvent* event) {
  const QPointF at = event->position();
  // Zooms about the cursor, so the place under it stays put.
  changeView(ZoomAbout(view_, {at.x(), at.y()}, WheelZoomFactor(event->angleDelta().y())), true);
  event->accept();
}

void PlanView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  dragging_ = true;
  dragFrom_ = event->position().toPoint();
  setCursor(Qt::ClosedHandCursor);
}

void PlanView::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) {
    hoverAt(event->position());
    return QWidget::mouseMoveEvent(event);
  }
  const QPoint at = event->position().toPoint();
  const QPoint delta = at - dragFrom_;
  // Both ends are whole pixels and each step starts where the last ended, so no rounding error
  // builds up over a long drag.
  dragFrom_ = at;
  changeView(PanBy(view_, delta.x(), delta.y()), true);
}

void PlanView::leaveEvent(QEvent* event) {
  // This point is outside the plot area, so the hover text is cleared.
  hoverAt(QPointF(-1, -1));
  QWidget::leaveEvent(event);
}

void PlanView::hoverAt(QPointF at) {
  QStringList text;
  if (plotArea().contains(at)) {
    // A target within kHoverRadius takes precedence over the bare position.
    const int near = TargetNear(scene_, plane_, view_, {at.x(), at.y()}, kHoverRadius);
    text = near >= 0 ? paint::TargetText(scene_.targets[static_cast<size_t>(near)], scene_.tolerance)
                     : paint::PositionText(ToolPointAt(plane_, view_.ToPlane({at.x(), at.y()})));
  }
  // Unchanged text costs no repaint.
  if (text == hoverText_) return;
  hoverText_ = text;
  // Only the legend is invalidated, which lets paintEvent skip the plan.
  update(legendArea().toAlignedRect());
}

void PlanView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  dragging_ = false;
  unsetCursor();
}

void PlanView::keyPressEvent(QKeyEvent* event) {
  if (event->key() != Qt::Key_F) return QWidget::keyPressEvent(event);
  // Also clears the operator's mark, so resizes fit the tool again.
  fitToTool();
}

void PlanView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Until the operator zooms or pans, the tool fills whatever room there is.
  if (!operatorMoved_) fitToTool();
}

}  // namespace kpx::station
