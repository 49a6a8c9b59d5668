// What the plan view shows, as plain values, and the pure mapping it draws
// with: tool coordinates -> the view plane -> widget pixels, with zoom about
// a point, pan and fit as functions of their own (no Qt), so that a test can
// check every step without a window.
//
// The view plane is the tool seen face on: a plate on the floor from above
// (tool X to the right, Y up), an upright panel from the front (its x to the
// right, z up), an overhead panel as from above, through it. Its facing is
// the best-fit plane of the tool's targets (of the plies' points when there
// are too few targets), taken as the nearest tool plane when it lies within
// kAxisSnapDegrees of one, so that a plate with raised targets is still seen
// exactly from above.
//
// The discrepancy arrows are drawn at a scale of their own: the tolerance
// (IndErrMax) is a circle of kToleranceRadiusPixels around each target at
// every zoom, and an arrow that ends inside its circle is within tolerance.
#pragma once

#include <string>
#include <vector>

namespace kpx::station {

struct PlanPoint { double x = 0, y = 0, z = 0; };          // tool frame, inches
using PlanPolyline = std::vector<PlanPoint>;
struct PlanPly {
  std::string name{};
  int layer = 0;                     // 1-based number in the job's layer index
  std::vector<PlanPolyline> outlines{};
  int level = 0;                     // the index's level (1 opens a top layer)
  std::vector<PlanPolyline> labels{};  // the ply's text strokes (kind t)
};
enum class TargetState { NotScanned, Found, NotFound, LeftOut };
struct PlanTarget {
  std::string name{};
  PlanPoint nominal{};               // from the tool file
  TargetState state = TargetState::NotScanned;
  bool hasDiscrepancy = false;       // set after a fit
  PlanPoint discrepancy{};           // found minus nominal, tool frame, inches
};
struct PlanProjector { std::string name{}; PlanPolyline fieldOfView{}; };  // closed outline on the tool
struct PlanScene {
  std::vector<PlanPly> plies{};
  int currentLayer = -1;             // -1: none projected
  std::vector<PlanTarget> targets{};
  double tolerance = 0;              // IndErrMax of the tool, inches: the arrow scale shows it
  std::vector<PlanProjector> projectors{};
  std::vector<PlanPolyline> drawn{}; // what a simulated head drew, tool frame (empty on a real head)
};

// Words for a target state, as the legend and the station's table show them.
const char* TargetStateText(TargetState state);

// The length of a discrepancy, inches; within tolerance when it is at most
// the tolerance (a tolerance of 0 accepts nothing but 0).
double DiscrepancyLength(const PlanTarget& target);
bool WithinTolerance(const PlanTarget& target, double tolerance);

// ---- tool frame -> view plane ----

// A point of the view plane, inches: u to the right, v up.
struct PlanePoint { double u = 0, v = 0; };

inline constexpr double kAxisSnapDegrees = 10.0;

struct ViewPlane {
  PlanPoint right{1, 0, 0};  // unit vectors of the tool frame
  PlanPoint up{0, 1, 0};
  PlanPoint origin;          // a point of the tool's surface (the fitted points' centroid)

  PlanePoint At(const PlanPoint& p) const;       // p . right, p . up
  PlanePoint Along(const PlanPoint& d) const { return At(d); }  // a direction (the same: linear)
  PlanPoint Normal() const;                      // right x up: toward the viewer
};

// The plane through points, seen face on as the header says; from above
// (ViewPlane{}) when the points do not span a plane (fewer than three, or
// all on one line).
ViewPlane PanelPlane(const std::vector<PlanPoint>& points);

// The scene's plane: its targets' nominal positions, or its plies' points
// when the targets do not span a plane.
ViewPlane ScenePlane(const PlanScene& scene);

// The tool point of the plane at p: in the plane through the origin.
PlanPoint ToolPointAt(const ViewPlane& plane, PlanePoint p);

// A box of the view plane; empty until a point is added.
struct PlaneBox {
  double minU = 0, minV = 0, maxU = 0, maxV = 0;
  bool empty = true;
  void Add(PlanePoint p);
};

// The tool in the plane: every ply outline and label and every target.
// Neither the fields of view (they reach far past the tool) nor what the head
// drew count.
PlaneBox ToolBox(const PlanScene& scene, const ViewPlane& plane);

// ---- view plane -> pixels ----

struct PixelPoint { double x = 0, y = 0; };  // widget pixels, y down

inline constexpr double kMinScale = 0.01;    // pixels per inch
inline constexpr double kMaxScale = 100000;  // 0.01 mm is some 40 pixels
inline constexpr double kFitMarginPixels = 40;  // room for a tolerance circle and a name

struct ViewTransform {
  double scale = 8;                  // pixels per inch
  double originX = 0, originY = 0;   // the pixel of the plane's (0, 0)

  PixelPoint ToPixel(PlanePoint p) const { return {originX + scale * p.u, originY - scale * p.v}; }
  PlanePoint ToPlane(PixelPoint p) const {
    return {(p.x - originX) / scale, (originY - p.y) / scale};
  }
};

// The box centred in a width x height view with margin pixels on every side,
// as large as fits. An empty box keeps the plane's origin at the view's
// centre at the default scale; a box without extent (one point) is shown
// at a scale of about 10 pixels per inch.
ViewTransform FitView(const PlaneBox& box, double width, double height,
                      double margin = kFitMarginPixels);

// Zoomed by factor about anchor: the plane point under the anchor stays
// there. The scale stays within kMinScale .. kMaxScale.
ViewTransform ZoomAbout(const ViewTransform& view, PixelPoint anchor, double factor);

// Moved by (dx, dy) pixels, as a drag moves it.
ViewTransform PanBy(const ViewTransform& view, double dx, double dy);

// The zoom factor of a wheel turn (angle delta in eighths of a degree,
// 120 per notch): 1.25 per notch up, 1 / 1.25 down.
double WheelZoomFactor(int angleDelta);

// ---- discrepancy arrows ----

inline constexpr double kToleranceRadiusPixels = 20;
// The arrow scale without a tolerance: as if it were this.
inline constexpr double kDefaultArrowTolerance = 0.005;

// Pixels per inch of discrepancy: the tolerance circle's radius over the
// tolerance (over kDefaultArrowTolerance when the tolerance is not above 0).
double ArrowScale(double tolerance);

// Where a target's arrow starts and ends on the widget: at the target, and
// its discrepancy's in-plane part at the arrow scale further on.
struct Arrow { PixelPoint tail, tip; };
Arrow DiscrepancyArrow(const PlanTarget& target, const ViewPlane& plane, const ViewTransform& view,
                       double tolerance);

// The target drawn nearest the pixel, within radius pixels of it; -1 when none is.
int TargetNear(const PlanScene& scene, const ViewPlane& plane, const ViewTransform& view,
               PixelPoint at, double radius);

}  // namespace kpx::station
