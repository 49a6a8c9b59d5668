// The plan view on the offscreen platform: a known scene rendered to an
// image, checked at the pixels where the projected layer, a dim layer, what
// the head drew and the targets' arrows and markers must be; then the
// wheel, a drag and the F key as an operator uses them.
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QtTest>

#include <cmath>
#include <cstdlib>

#include "kpx/station/plan_view.h"

using namespace kpx::station;

namespace {

constexpr int kWidth = 800, kHeight = 500;  // a legend strip, and 610 x 500 of plan

// Two plies on a 100 x 60 plate: layer 1 a rectangle 10..90 x 10..50,
// layer 2 one 30..70 x 20..40; four targets, one of each state.
PlanScene PlateScene() {
  PlanScene s;
  s.plies.push_back({"Layer 1", 1, {{{10, 10, 0}, {90, 10, 0}, {90, 50, 0}, {10, 50, 0}, {10, 10, 0}}}});
  s.plies.push_back({"Layer 2", 2, {{{30, 20, 0}, {70, 20, 0}, {70, 40, 0}, {30, 40, 0}, {30, 20, 0}}}});
  s.currentLayer = 1;
  s.tolerance = 0.005;
  s.targets = {{"T1", {5, 5, 0}, TargetState::Found, true, {0.010, 0, 0}},      // twice the tolerance, +x
               {"T2", {95, 5, 0}, TargetState::Found, true, {-0.004, 0, 0}},    // within, -x
               {"T3", {95, 55, 0}, TargetState::NotFound, false, {}},
               {"T4", {5, 55, 0}, TargetState::LeftOut, false, {}}};
  return s;
}

// Every channel within tolerance of the colour.
bool Near(QRgb a, QRgb b, int tolerance = 24) {
  return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
         std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

QRgb PixelAt(const QImage& image, QPointF at) {
  return image.pixel(static_cast<int>(std::floor(at.x())), static_cast<int>(std::floor(at.y())));
}

QString Describe(QRgb c) { return QString("#%1").arg(c & 0xffffff, 6, 16, QChar('0')); }

}  // namespace

class PlanViewTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<PlanView> view_;

  // 5 pixels per inch with the plane's origin at a pixel centre, so that a
  // one-pixel line along a whole inch covers its pixel row exactly.
  void ShowPlate(PlanScene scene = PlateScene()) {
    view_ = std::make_unique<PlanView>();
    view_->resize(kWidth, kHeight);
    view_->setScene(std::move(scene));
    view_->setViewTransform({5, 40.5, 400.5});
  }
  QImage Render() { return view_->grab().toImage().convertToFormat(QImage::Format_RGB32); }
  void ExpectColor(const QImage& image, PlanPoint at, QRgb color, const char* what) {
    const QRgb got = PixelAt(image, view_->toPixel(at));
    QVERIFY2(Near(got, color), qPrintable(QString("%1: %2, not %3").arg(what, Describe(got), Describe(color))));
  }

 private slots:
  void currentLayerBrightOthersDim() {
    ShowPlate();
    QImage image = Render();
    ExpectColor(image, {50, 10, 0}, PlanColors::kCurrentLayer, "layer 1's bottom edge");
    ExpectColor(image, {50, 20, 0}, PlanColors::kOtherLayer, "layer 2's bottom edge");
    ExpectColor(image, {52.3, 31.7, 0}, PlanColors::kBackground, "inside both plies");
    // Stepping the layer swaps them.
    view_->setCurrentLayer(2);
    image = Render();
    ExpectColor(image, {50, 10, 0}, PlanColors::kOtherLayer, "layer 1 after the step");
    ExpectColor(image, {50, 20, 0}, PlanColors::kCurrentLayer, "layer 2 after the step");
    // No layer projected: both dim.
    view_->setCurrentLayer(-1);
    image = Render();
    ExpectColor(image, {50, 20, 0}, PlanColors::kOtherLayer, "layer 2 with none projected");
  }

  void drawnOverlayOverTheCadLines() {
    ShowPlate();
    view_->setDrawn({{{10, 30, 0}, {90, 30, 0}}});
    const QImage image = Render();
    ExpectColor(image, {80, 30, 0}, PlanColors::kDrawn, "the drawn stroke");
    ExpectColor(image, {82.3, 34, 0}, PlanColors::kBackground, "beside the drawn stroke");
  }

  void labelsFollowTheirSwitch() {
    PlanScene scene = PlateScene();
    scene.plies[0].labels = {{{12, 45, 0}, {28, 45, 0}}};
    ShowPlate(scene);
    ExpectColor(Render(), {20, 45, 0}, PlanColors::kCurrentLayer, "layer 1's label");
    view_->setLabelsShown(false);
    ExpectColor(Render(), {20, 45, 0}, PlanColors::kBackground, "the label switched off");
  }

  void fieldsOfViewAreOutlined() {
    PlanScene scene = PlateScene();
    scene.projectors = {{"P1", {{-5, -5, 0}, {105, -5, 0}, {105, 65, 0}, {-5, 65, 0}, {-5, -5, 0}}}};
    ShowPlate(scene);
    const QImage image = Render();
    // A dashed line: some pixels of its bottom edge have the first field's colour.
    int lit = 0;
    for (double x = 0; x <= 60; x += 0.2)
      lit += Near(PixelAt(image, view_->toPixel({x, -5, 0})), PlanColors::kFields[0], 40);
    QVERIFY2(lit > 50, qPrintable(QString::number(lit)));
  }

  void theLegendTellsWhatIsUnderTheCursor() {
    ShowPlate();
    auto hover = [&](QPointF at) {
      QMouseEvent move(QEvent::MouseMove, at, view_->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                       Qt::NoModifier);
      QApplication::sendEvent(view_.get(), &move);
      return view_->hoverText().join(" | ");
    };
    const QString t1 = hover(view_->toPixel({5, 5, 0}) + QPointF(4, -3));
    QVERIFY2(t1.startsWith("T1: found | discrepancy 0.0100 in, beyond the tolerance"), qPrintable(t1));
    QCOMPARE(hover(view_->toPixel({50, 30, 0})), QString("x 50.000  y 30.000  z 0.000"));
    QVERIFY(hover(QPointF(kWidth - 20, 100)).isEmpty());  // over the legend
  }

  void arrowsAtTheToleranceScale() {
    ShowPlate();
    const QImage image = Render();
    // The tolerance is the circle's radius R at every zoom: T1's arrow (twice
    // the tolerance) reaches 2R to the right, T2's (0.8 of it) 0.8R to the left.
    const double r = kToleranceRadiusPixels;
    const QPointF t1 = view_->toPixel({5, 5, 0});
    const QRgb beyond = PixelAt(image, t1 + QPointF(1.6 * r, 0));
    QVERIFY2(Near(beyond, PlanColors::kBeyondTolerance), qPrintable(Describe(beyond)));
    const QRgb pastTip = PixelAt(image, t1 + QPointF(2 * r + 6, 0));
    QVERIFY2(!Near(pastTip, PlanColors::kBeyondTolerance), qPrintable(Describe(pastTip)));
    const QPointF t2 = view_->toPixel({95, 5, 0});
    const QRgb within = PixelAt(image, t2 + QPointF(-0.6 * r, 0));
    QVERIFY2(Near(within, PlanColors::kWithinTolerance), qPrintable(Describe(within)));
    const QRgb pastWithin = PixelAt(image, t2 + QPointF(-0.8 * r - 2, 0));
    QVERIFY2(!Near(pastWithin, PlanColors::kWithinTolerance), qPrintable(Describe(pastWithin)));
    // A wider tolerance shortens the same arrow: 0.01 of 0.0125 in is 0.8R.
    PlanScene wide = PlateScene();
    wide.tolerance = 0.0125;
    ShowPlate(wide);
    const QImage wider = Render();
    const QRgb shortened = PixelAt(wider, t1 + QPointF(0.6 * r, 0));
    QVERIFY2(Near(shortened, PlanColors::kWithinTolerance), qPrintable(Describe(shortened)));
    QVERIFY(!Near(PixelAt(wider, t1 + QPointF(0.8 * r + 2, 0)), PlanColors::kWithinTolerance));
  }

  void targetStatesHaveTheirMarkers() {
    ShowPlate();
    const QImage image = Render();
    ExpectColor(image, {5, 4.6, 0}, PlanColors::kFound, "found T1's filled marker, off its arrow");
    ExpectColor(image, {5, 5, 0}, PlanColors::kBeyondTolerance, "T1's arrow over its marker");
    ExpectColor(image, {95, 55, 0}, PlanColors::kNotFound, "not-found T3's cross");
    ExpectColor(image, {5, 55, 0}, PlanColors::kLeftOut, "left-out T4's slash");
    // Not scanned: a ring, empty in the middle.
    PlanScene scene = PlateScene();
    scene.targets[0] = {"T1", {5, 5, 0}};
    ShowPlate(scene);
    const QImage ring = Render();
    ExpectColor(ring, {5, 5, 0}, PlanColors::kBackground, "not-scanned T1's middle");
    const QPointF edge = view_->toPixel({5, 5, 0}) + QPointF(PlanView::kMarkerRadius, 0);
    QVERIFY(Near(PixelAt(ring, edge), PlanColors::kNotScanned, 60));
  }

  void wheelZoomsAboutTheCursor() {
    ShowPlate();
    const QPointF at = view_->toPixel({60, 25, 0});
    QWheelEvent wheel(at, view_->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view_.get(), &wheel);
    QCOMPARE(view_->viewTransform().scale, 5 * 1.25);
    const QPointF after = view_->toPixel({60, 25, 0});
    QVERIFY(std::fabs(after.x() - at.x()) < 1e-9 && std::fabs(after.y() - at.y()) < 1e-9);
  }

  void dragPans() {
    ShowPlate();
    const QPointF before = view_->toPixel({50, 30, 0});
    QTest::mousePress(view_.get(), Qt::LeftButton, Qt::NoModifier, QPoint(200, 200));
    QMouseEvent move(QEvent::MouseMove, QPointF(240, 170), view_->mapToGlobal(QPointF(240, 170)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view_.get(), &move);
    QTest::mouseRelease(view_.get(), Qt::LeftButton, Qt::NoModifier, QPoint(240, 170));
    QCOMPARE(view_->toPixel({50, 30, 0}), before + QPointF(40, -30));
  }

  void keyFFitsTheTool() {
    view_ = std::make_unique<PlanView>();
    view_->resize(kWidth, kHeight);
    view_->setScene(PlateScene());
    const ViewTransform fitted = view_->viewTransform();
    // The targets span 5..95 x 5..55: 530 x 420 pixels of room (40 each side).
    QCOMPARE(fitted.scale, 530.0 / 90);
    view_->setViewTransform(ZoomAbout(PanBy(fitted, 70, -20), {10, 10}, 3));
    QTest::keyClick(view_.get(), Qt::Key_F);
    QCOMPARE(view_->viewTransform().scale, fitted.scale);
    QCOMPARE(view_->viewTransform().originX, fitted.originX);
    QCOMPARE(view_->viewTransform().originY, fitted.originY);
  }

  void newStatesKeepTheOperatorsViewANewToolRefits() {
    view_ = std::make_unique<PlanView>();
    view_->resize(kWidth, kHeight);
    view_->setScene(PlateScene());
    const ViewTransform moved = ZoomAbout(view_->viewTransform(), {300, 200}, 2);
    view_->setViewTransform(moved);
    PlanScene scanned = PlateScene();
    scanned.targets[2].state = TargetState::Found;
    view_->setScene(scanned);
    QCOMPARE(view_->viewTransform().scale, moved.scale);
    PlanScene bigger = scanned;
    bigger.targets.push_back({"T9", {195, 55, 0}});
    view_->setScene(bigger);
    QCOMPARE(view_->viewTransform().scale, 530.0 / 190);
  }

  void uprightPanelSeenFromTheFront() {
    PlanScene wall;
    wall.targets = {{"W1", {4, 0.05, 4}}, {"W3", {96, 0.05, 4.5}}, {"W4", {97, 3.05, 30}},
                    {"W6", {50, 0.05, 57}}};
    view_ = std::make_unique<PlanView>();
    view_->resize(kWidth, kHeight);
    view_->setScene(wall);
    const QPointF w1 = view_->toPixel(wall.targets[0].nominal), w3 = view_->toPixel(wall.targets[1].nominal);
    const QPointF w6 = view_->toPixel(wall.targets[3].nominal);
    QVERIFY(w3.x() > w1.x() + 400);  // x to the right
    QVERIFY(w6.y() < w1.y() - 250);  // z up
  }
};

QTEST_MAIN(PlanViewTest)
#include "plan_view_test.moc"
