// The plan view: the tool face on (plan_scene.h says which way), every ply
// outline of the job with the current layer bright and the others dim, the
// targets by state with their discrepancy arrows and tolerance circles, each
// projector's field of view, and what a simulated head drew over the CAD
// lines. The wheel zooms about the cursor, a drag pans, F fits the tool.
//
// The outlines are kept in the view plane, built when the scene (or its
// plane) changes; a paint only maps the lines it shows to pixels, so
// zooming, panning and stepping the current layer rebuild nothing.
// A legend strip on the right names the colours and the arrows' scale, and
// tells what is under the cursor: a target's state and discrepancy, or the
// tool coordinates there.
#pragma once

#include <QColor>
#include <QPoint>
#include <QPointF>
#include <QRectF>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <vector>

#include "kpx/station/plan_scene.h"

class QPainter;

namespace kpx::station {

// The colours of the view, one table for the painter, the legend and tests.
struct PlanColors {
  static constexpr QRgb kBackground = 0xff101418;
  static constexpr QRgb kGrid = 0xff222930;
  static constexpr QRgb kCurrentLayer = 0xffffe14a;
  static constexpr QRgb kOtherLayer = 0xff56606c;
  static constexpr QRgb kDrawn = 0xffff4fd8;
  static constexpr QRgb kNotScanned = 0xffd0d0d0;
  static constexpr QRgb kFound = 0xff4ad07a;
  static constexpr QRgb kNotFound = 0xffff3030;
  static constexpr QRgb kLeftOut = 0xff808890;
  static constexpr QRgb kWithinTolerance = 0xff40c8ff;
  static constexpr QRgb kBeyondTolerance = 0xffff6a20;
  static constexpr QRgb kText = 0xffd8dde2;
  static constexpr QRgb kLegendBackground = 0xff1a2026;
  static constexpr QRgb kFields[4] = {0xff6a8cff, 0xffff9f40, 0xffc080ff, 0xff40e0d0};
};

class PlanView : public QWidget {
  Q_OBJECT

 public:
  explicit PlanView(QWidget* parent = nullptr);
  ~PlanView() override;

  // The whole scene; the view fits the tool again when its extent or its
  // plane changed, and keeps the operator's zoom and pan otherwise (a new
  // target state or current layer does not move the picture).
  void setScene(PlanScene scene);
  const PlanScene& scene() const { return scene_; }

  // Parts of the scene, each without rebuilding what it does not change.
  void setCurrentLayer(int layer);
  void setTargets(std::vector<PlanTarget> targets, double tolerance);
  void setProjectors(std::vector<PlanProjector> projectors);
  void setDrawn(std::vector<PlanPolyline> drawn);
  void setLabelsShown(bool shown);
  bool labelsShown() const { return labelsShown_; }

  // The tool (plies and targets) as large as the plot area holds it.
  void fitToTool();

  const ViewPlane& viewPlane() const { return plane_; }
  const ViewTransform& viewTransform() const { return view_; }
  void setViewTransform(const ViewTransform& view);
  // Where a tool point is drawn, in widget pixels.
  QPointF toPixel(const PlanPoint& p) const;
  // The part of the widget the plan takes (the legend has the rest).
  QRectF plotArea() const;
  // What the legend says about the point under the cursor (empty off the plan).
  const QStringList& hoverText() const { return hoverText_; }

  static constexpr int kLegendWidth = 190;
  // Narrower than this, the view has no legend strip.
  static constexpr int kLegendMinWidth = 480;
  static constexpr double kMarkerRadius = 5;
  // A target with a discrepancy has its circle and arrow: its dot is small,
  // so that an arrow well within the tolerance still shows beyond it.
  static constexpr double kFittedMarkerRadius = 2.5;
  static constexpr double kHoverRadius = 10;  // pixels from a target that name it

  QSize sizeHint() const override { return {800, 500}; }

 signals:
  // The transform changed (zoom, pan, fit, resize).
  void viewChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Cache;  // the outlines, strokes and fields in the plane, built per scene
  void rebuildAll();
  void rebuildDrawn();
  void rebuildFields();
  void fitIfToolMoved();
  void changeView(const ViewTransform& view, bool byOperator);
  void hoverAt(QPointF at);
  void paintPlan(QPainter& p, const QRectF& area);
  QRectF legendArea() const;

  PlanScene scene_;
  ViewPlane plane_;
  ViewTransform view_;
  std::unique_ptr<Cache> cache_;
  PlaneBox fittedBox_;
  bool operatorMoved_ = false;  // zoomed or panned since the last fit
  bool labelsShown_ = true;
  bool dragging_ = false;
  QPoint dragFrom_;
  QStringList hoverText_;
};

}  // namespace kpx::station
