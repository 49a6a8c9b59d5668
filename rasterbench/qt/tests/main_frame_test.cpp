// The RasterBench window on the offscreen platform over the in-process
// simulated head: menus chosen and the mouse used as an operator does, then
// what the head did, what the view shows and what the message boxes said.
#include <QCheckBox>
#include <QLineEdit>
#include <QStatusBar>
#include <QtTest>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "kpx/hw/port_map.h"
#include "kpx/platform/clock.h"
#include "kpx/rasterbench/rasterbench_doc.h"
#include "kpx/testsupport/feature_truth.h"
#include "kpx/testsupport/head_rig.h"
#include "kpx/testsupport/scoped_data_root.h"
#include "main_frame.h"
#include "parameters_dialog.h"

using kpx::rasterbench::MainFrame;
using kpx::rasterbench::RasterBenchDoc;
using kpx::testsupport::StepPoint;

namespace {

// Records every message box and answers the save dialog with a set name.
struct RecordingPrompts : kpx::rasterbench::Prompts {
  struct Shown {
    QString caption, text;
  };
  void ShowMessage(QWidget*, const QString& caption, const QString& text) override {
    shown.push_back({caption, text});
  }
  // An empty saveName, the default, stands for a cancelled dialog. The count lets a test tell that
  // the question was not put at all.
  QString AskSaveName(QWidget*) override {
    ++asked;
    return saveName;
  }
  std::vector<Shown> shown;
  QString saveName;
  int asked = 0;
};

}  // namespace

// Each test runs on a rig, document and window of its own, built by init() through Make() and
// taken down by cleanup(). Commands go through the window's actions and mouse events; the results
// are read from the document, the simulated head's ports, the view and the recorded prompts.
class MainFrameTest : public QObject {
  Q_OBJECT

 private:
  // paceUs: the detector's real time per sample (0: unpaced).
  void Make(double paceUs = 0, const kpx::testsupport::SceneEdit& edit = {}) {
    // The window refers to the document and the document to the head, so they go in this order
    // before a new rig replaces the old one. Both exist already when a test calls Make() again
    // after init().
    frame_.reset();
    doc_.reset();
    rig_ = std::make_unique<kpx::testsupport::HeadRig>([paceUs, edit](kpx::headsim::Scene& s) {
      s.detector.samplePeriodUs = paceUs;
      // Runs after the pace is set, so an edit may change any part of the scene, the sample period
      // included.
      if (edit) edit(s);
    });
    // Read after the edit has been applied, so the expected positions belong to the scene in use.
    truth_ = kpx::testsupport::FeatureTruth::FromJson(rig_->sim->TruthJson());
    // The lens's record as the head's, so the start-up does not recalibrate.
    const kpx::headsim::FocusTruth& lens = rig_->sim->GetScene().focus;
    settings_.focus = {lens.position, lens.travelSteps, true};
    doc_ = std::make_unique<RasterBenchDoc>(*rig_->head, settings_);
    // Start() measures the lag itself, so the value set below has to come after it or it would be
    // overwritten.
    doc_->Start();
    // An unpaced head has no sampling speed to time the lag from.
    doc_->SetGalvoLag(static_cast<int>(std::ceil(rig_->sim->GetScene().galvo.lagSamples)));
    // Drops messages and the save name left by an earlier Make(). The object stays at the same
    // address, which is the one handed to the window.
    prompts_ = RecordingPrompts{};
    frame_ = std::make_unique<MainFrame>(*doc_, "RasterBench 3.11.1", &prompts_);
    frame_->show();
    // One screen pixel per image pixel, unless a test zooms.
    frame_->View()->SetZoom(1);
    QVERIFY(QTest::qWaitForWindowExposed(frame_.get()));
  }
  // Moves the galvos through the ports and leaves the document's box where it was. That is enough
  // for a scan, which takes its centre from the galvo position. The point must lie within 0 to
  // 65535 to fit the casts.
  void PointAt(StepPoint p) {
    rig_->ports().MoveGalvos(static_cast<uint16_t>(std::lround(p.x)), static_cast<uint16_t>(std::lround(p.y)));
  }
  // Chooses a menu command and waits until a scan it started is over.
  bool Choose(int id) {
    // A missing or disabled command gives false at once, as does a window still busy after 60000
    // ms. A command that starts no scan finds the window idle and does not wait.
    QAction* a = frame_->Action(id);
    if (!a || !a->isEnabled()) return false;
    a->trigger();
    return QTest::qWaitFor([this] { return !frame_->Busy(); }, 60000);
  }
  bool ScanAt(StepPoint p) {
    // HasScan() tells the outcome because a test calls this once on a new document: a refused scan
    // would leave an older one in place.
    PointAt(p);
    return Choose(kpx::rasterbench::kCmdScan) && doc_->HasScan();
  }
  QString LastText() const { return prompts_.shown.empty() ? QString() : prompts_.shown.back().text; }
  QString LastCaption() const { return prompts_.shown.empty() ? QString() : prompts_.shown.back().caption; }
  int BoxX() const { return doc_->Box().centreX; }
  int BoxY() const { return doc_->Box().centreY; }
  // Mean grey of an image around a pixel.
  static double MeanGrey(const QImage& image, int cx, int cy, int r) {
    // Averages a square of 2r + 1 pixels a side, so r = 4 gives 81 pixels. The square must lie
    // inside the image: around (10, 10) it covers 6 to 14 both ways.
    double sum = 0;
    int n = 0;
    for (int y = cy - r; y <= cy + r; ++y)
      for (int x = cx - r; x <= cx + r; ++x) sum += qGray(image.pixel(x, y)), ++n;
    return sum / n;
  }

  // The order of these members matters: they are destroyed from the bottom up, so the window goes
  // before the document, the document before the rig and the settings it refers to, and the data
  // root last, as in cleanup().
  std::optional<kpx::testsupport::ScopedDataRoot> root_;
  kpx::config::Settings settings_;
  std::unique_ptr<kpx::testsupport::HeadRig> rig_;
  kpx::testsupport::FeatureTruth truth_;
  std::unique_ptr<RasterBenchDoc> doc_;
  RecordingPrompts prompts_;
  std::unique_ptr<MainFrame> frame_;

 private slots:
  // Qt Test calls this before each test function and, for tests with data, before each row. The
  // settings go back to their defaults because the document works on them by reference, so a run
  // could leave changes behind.
  void init() {
    root_.emplace();
    settings_ = {};
    Make();
  }
  void cleanup() {
    frame_.reset();
    doc_.reset();
    rig_.reset();
    root_.reset();
  }

  // Qt Test runs the function of the same name without "_data" once for each row added here.
  void everyCommandIsThereWithItsTextAndPrompt_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("prompt");
    const struct {
      int id;
      const char *text, *prompt;
    } commands[] = {
        {32782, "Set Parameters...", "Set parameters"},
        {32785, "LaserOn/Off", "toggle laser on and off"},
        {32796, "AutoFocus (shift double click)", "Automatically focus on the spot currently pointed to by the laser"},
        {32775, "Scan (double click)",
         "Scan an area around the current laser position (horizontal scanlines, top to bottom)"},
        {32788, "Find Dot", ""},
        {32791, "Find Edge", ""},
        {32792, "Find Line", "Find the middle of a line in the scan"},
        {32786, "Find Intersection", "Find the intersection of two lines in a scan"},
        {32793, "Find Raw Contour", "Find the edge pixels of an arbitrarily shaped contour."},
        {32794, "Set Assist Pt", "Click on the point of interest in one of the scans"},
        {32795, "Clear Assist Pt", "Remove assist point"},
        {32787, "Save to .tif files...", ""},
        {32774, "Show Statistics...", "Display some statistics about the current scan"},
        {57665, "E&xit", nullptr},
        {59393, "&Status Bar", nullptr},
        {57664, "&About...", nullptr},
    };
    // A null prompt becomes a null QString, which the test leaves unchecked; "" becomes an empty
    // but not null one, so Find Dot's status tip is checked to be empty.
    for (const auto& c : commands)
      QTest::newRow(c.text) << c.id << QString(c.text) << (c.prompt ? QString(c.prompt) : QString());
  }
  void everyCommandIsThereWithItsTextAndPrompt() {
    QFETCH(int, id);
    QFETCH(QString, text);
    QFETCH(QString, prompt);
    QCOMPARE(frame_->windowTitle(), QString("KPX Scanning Testbed"));
    QAction* a = frame_->Action(id);
    QVERIFY(a != nullptr);
    QCOMPARE(a->text(), text);
    if (!prompt.isNull()) QCOMPARE(a->statusTip(), prompt);
  }

  void theStatusBarShowsAPromptAndCanBeHidden() {
    QVERIFY(frame_->statusBar()->isVisible());
    // Sends the status tip event that hovering over the menu entry would send, so the prompt
    // arrives by the usual way.
    frame_->Action(32782)->showStatusText(frame_.get());
    QCOMPARE(frame_->statusBar()->currentMessage(), QString("Set parameters"));
    frame_->Action(59393)->trigger();
    QVERIFY(!frame_->statusBar()->isVisible());
  }

  void aboutShowsTheVersionAndExitSwitchesTheLaserOff() {
    frame_->Action(57664)->trigger();
    QCOMPARE(LastText(), QString("RasterBench 3.11.1"));
    // The laser has been on since Start(). Seeing it on here shows that the exit, and not the
    // About box, switched it off.
    QVERIFY(rig_->ports().ReadPortBit(kpx::hw::kPortLaserCtl, kpx::hw::kBitLaserEnable));
    frame_->Action(57665)->trigger();
    QVERIFY(!frame_->isVisible());
    QVERIFY(!rig_->ports().ReadPortBit(kpx::hw::kPortLaserCtl, kpx::hw::kBitLaserEnable));
  }

  void theParametersDialogStoresOnOkOnly() {
    kpx::rasterbench::ParametersDialog dialog(*doc_, prompts_, frame_.get());
    QCOMPARE(dialog.windowTitle(), QString("Scan Parameters"));
    // The sizes start as those of the default box. At the 3 steps per pixel the automatic size
    // gives, 495 steps become the 165 pixels that the scan tests expect.
    QCOMPARE(dialog.Field(1001)->text(), QString("495"));
    QCOMPARE(dialog.Field(1004)->text(), QString("495"));
    QCOMPARE(dialog.Field(1000)->text(), QString("0"));
    QCOMPARE(dialog.Field(1010)->text(), QString("1"));
    QCOMPARE(dialog.Field(1011)->text(), QString("90"));
    QVERIFY(!dialog.Check(1003)->isChecked());
    QVERIFY(!dialog.Check(1012)->isChecked());

    dialog.Field(1001)->setText("1000");
    dialog.Field(1004)->setText("330");
    dialog.Field(1011)->setText("45");
    dialog.Check(1003)->setChecked(true);
    // Cancel leaves the typed texts in the widgets, as the dialog object lives on. That is why
    // 1000, 45 and the vertical tick are stored by the OK further down without being entered
    // again.
    dialog.reject();
    QCOMPARE(doc_->Parameters().xSize, 495);
    QCOMPARE(doc_->Parameters().angle, 90);
    QVERIFY(!doc_->Parameters().vertical);

    // A field that is not a number keeps the dialog open and stores nothing.
    dialog.open();
    // The last character is the letter o, not a zero.
    dialog.Field(1004)->setText("33o");
    dialog.accept();
    QVERIFY(dialog.isVisible());
    QCOMPARE(LastCaption(), QString("Scan Parameters"));
    QCOMPARE(LastText(), QString("Y Scan size must be a whole number from 1 to 65535."));
    // The X field holds a valid 1000 by now, yet the document keeps 495: one bad field holds back
    // the others.
    QCOMPARE(doc_->Parameters().xSize, 495);

    dialog.Field(1004)->setText("330");
    dialog.accept();
    QVERIFY(!dialog.isVisible());
    const kpx::rasterbench::ScanParameters p = doc_->Parameters();
    QCOMPARE(p.xSize, 1000);
    QCOMPARE(p.ySize, 330);
    QCOMPARE(p.angle, 45);
    QVERIFY(p.vertical);
  }

  void aDragMovesTheBoxAgainstTheMouse() {
    QWidget* view = frame_->View();
    const QPoint from(100, 100);
    QCOMPARE(BoxX(), 32768);
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, from);
    QVERIFY(doc_->Dragging());
    QVERIFY(rig_->ports().ReadPortBit(kpx::hw::kPortLaserCtl, kpx::hw::kBitLaserEnable));
    QTest::mouseMove(view, from + QPoint(3, 0));
    // The step is the square of the mouse distance, with the sign turned: 3 pixels to the right
    // move the box 9 steps down in x.
    QCOMPARE(BoxX(), 32768 - 9);
    QCOMPARE(BoxY(), 32768);
    // Every move counts from where the drag started: the cursor went back.
    QTest::mouseMove(view, from + QPoint(0, -2));
    QCOMPARE(BoxX(), 32768 - 9);
    // Two pixels up give 2 * 2 = 4 steps, upward in y. The x of the first move stays, as moves add
    // up in the box.
    QCOMPARE(BoxY(), 32768 + 4);
    QTest::mouseMove(view, from + QPoint(150, 0));
    // The step has a ceiling: 150 pixels would give 22500 squared, but the box moves 10000.
    QCOMPARE(BoxX(), 32768 - 9 - 10000);
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, from + QPoint(150, 0));
    QVERIFY(!doc_->Dragging());
    // The galvos wait at the box centre, where the next scan looks.
    const uint32_t at = rig_->ports().GetGalvoPosition(2);
    // The position comes packed in one word, x in the lower 16 bits and y in the upper 16. The
    // moves in x add up to 9 + 10000 = 10009.
    QCOMPARE(static_cast<int>(at & 0xFFFF), 32768 - 10009);
    QCOMPARE(static_cast<int>(at >> 16), 32768 + 4);

    // The right button sizes the box: a drag to the left narrows it in x.
    const int width = doc_->Box().Width(settings_.scan);
    QTest::mousePress(view, Qt::RightButton, Qt::NoModifier, from);
    QTest::mouseMove(view, from + QPoint(-4, 0));
    QTest::mouseRelease(view, Qt::RightButton, Qt::NoModifier, from + QPoint(-4, 0));
    // Four pixels give a step of 16, taken off on both sides of the centre, so the width falls by
    // 32.
    QCOMPARE(doc_->Box().Width(settings_.scan), width - 2 * 16);
    // The parameters follow the box, so that the next scan covers what the outline showed.
    QCOMPARE(doc_->Parameters().xSize, doc_->Box().Width(settings_.scan));
  }

  void aLaserOffBeforeTheDragIsOffAgainAfterIt() {
    // Turns the operator's laser flag off. The drag lights the laser for its outline without
    // touching the flag, and the release goes back to the flag rather than to plain on.
    frame_->Action(32785)->trigger();
    QVERIFY(!rig_->ports().ReadPortBit(kpx::hw::kPortLaserCtl, kpx::hw::kBitLaserEnable));
    QTest::mousePress(frame_->View(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
    QVERIFY(rig_->ports().ReadPortBit(kpx::hw::kPortLaserCtl, kpx::hw::kBitLaserEnable));
    QTest::mouseRelease(frame_->View(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
    QVERIFY(!rig_->ports().ReadPortBit(kpx::hw::kPortLaserCtl, kpx::hw::kBitLaserEnable));
  }

  void aDoubleClickScansTheHoleIntoBothImages() {
    // The click that starts the double click places the galvos at the box.
    const StepPoint hole = truth_.holeCentres[1];
    doc_->CentreBoxAt(static_cast<int>(std::lround(hole.x)), static_cast<int>(std::lround(hole.y)));
    QTest::mouseDClick(frame_->View(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    QVERIFY(QTest::qWaitFor([this] { return !frame_->Busy() && doc_->HasScan(); }, 60000));
    QVERIFY(prompts_.shown.empty());
    frame_->View()->Refresh();
    const QImage& one = frame_->View()->Image(1);
    const QImage& two = frame_->View()->Image(2);
    QCOMPARE(one.size(), QSize(165, 165));
    QCOMPARE(two.size(), QSize(165, 165));
    // At zoom 1 the view needs both images and the free column between them: 2 * 165 + 1 = 331.
    QVERIFY(frame_->View()->minimumWidth() >= 2 * 165 + 1);
    // Dark hole in the middle, bright plate in the corners, in both passes.
    for (const QImage* image : {&one, &two}) {
      // Pixel 82 is the middle of 0 to 164. The ratio compares hole and plate within one image,
      // and the next check asks that the plate be bright in its own right.
      QVERIFY2(MeanGrey(*image, 82, 82, 4) < 0.5 * MeanGrey(*image, 10, 10, 4), "hole not dark");
      QVERIFY(MeanGrey(*image, 10, 10, 4) > 100);
    }
  }

  void aShiftDoubleClickFocusesOnTheSpot() {
    // The lens starts 25 positions away from its best one, so the test can pass only if the
    // focusing moves it.
    Make(0, [](kpx::headsim::Scene& s) {
      s.focus.position = 95;
      s.focus.bestPosition = 120;
    });
    // On the scribe mark (the second painted line), with the laser flag off.
    const StepPoint scribe = kpx::testsupport::MiddleOf(truth_.lines[1]);
    doc_->CentreBoxAt(static_cast<int>(std::lround(scribe.x)), static_cast<int>(std::lround(scribe.y)));
    frame_->Action(32785)->trigger();
    QTest::mouseDClick(frame_->View(), Qt::LeftButton, Qt::ShiftModifier, QPoint(20, 20));
    QVERIFY(QTest::qWaitFor([this] { return !frame_->Busy(); }, 60000));
    // Two positions either way are accepted.
    QVERIFY2(std::abs(rig_->sim->FocusPosition() - 120) <= 2, qPrintable(QString::number(rig_->sim->FocusPosition())));
    QVERIFY(prompts_.shown.empty());
    // With Shift held, the double click must ask for focusing alone and start no scan.
    QVERIFY(!doc_->HasScan());
    // Focusing lights the laser for its own use; with the flag off it has to be dark again
    // afterwards.
    QVERIFY(!rig_->ports().ReadPortBit(kpx::hw::kPortLaserCtl, kpx::hw::kBitLaserEnable));
  }

  void findDotPlacesTheHoleWithinOneStep() {
    const StepPoint hole = truth_.holeCentres[1];
    QVERIFY(ScanAt(hole));
    QVERIFY(Choose(kpx::rasterbench::kCmdFindDot));
    QCOMPARE(LastCaption(), QString("Find Feature Results"));
    const QString text = LastText();
    QVERIFY2(text.startsWith("Scan 1 Dot:\n [h, v] ["), qPrintable(text));
    QVERIFY2(text.contains("\n\nScan 2 Dot:\n [h, v] ["), qPrintable(text));
    QVERIFY2(text.endsWith("\n\nResults were acceptably accurate"), qPrintable(text));
    // The two patterns differ by one space before "[x, y]": two spaces in scan 1, three in scan 2.
    // The layout of the text is part of what is tested.
    const QRegularExpression line1(R"(^\n \[h, v\] \[\d+, \d+\],  \[x, y\] \[\d+\.\d, \d+\.\d\]$)");
    const QRegularExpression line2(R"(^\n \[h, v\] \[\d+, \d+\],   \[x, y\] \[\d+\.\d, \d+\.\d\]$)");
    const QStringList scans = text.split("\n\nScan 2 Dot:");
    QCOMPARE(scans.size(), 2);
    // The first piece is dropped: it is the heading in scan 1 and an empty string in scan 2, whose
    // heading the split above has removed. The newline taken by the split is put back because the
    // patterns begin with one.
    auto lines = [](QString s) {
      QStringList out;
      for (const QString& l : s.split('\n').mid(1)) out << "\n" + l;
      return out;
    };
    QCOMPARE(lines(scans[0]).size(), 3);
    for (const QString& l : lines(scans[0])) QVERIFY2(line1.match(l).hasMatch(), qPrintable(l));
    // Cuts off the verdict, which would otherwise count as further lines.
    const QStringList second = lines(scans[1].section("\n\nResults", 0, 0));
    QCOMPARE(second.size(), 3);
    for (const QString& l : second) QVERIFY2(line2.match(l).hasMatch(), qPrintable(l));

    const std::optional<kpx::rasterbench::Analysis> a = doc_->LastAnalysis();
    QVERIFY(a && !a->agreed.empty());
    // The distance is in laser steps, and a pixel here is 3 steps wide, so one step holds the
    // result to a third of a pixel.
    const double off = std::hypot(a->agreed[0].x - hole.x, a->agreed[0].y - hole.y);
    QVERIFY2(off <= 1.0, qPrintable(QString("%1 steps off").arg(off)));
    // Each scan's centre is marked where that scan saw it.
    QCOMPARE(frame_->View()->Shown().found1.size(), 3u);
  }

  void eachAnalysisAnswersInItsOwnWords_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("where");  // 0 hole, 1 edge, 2 line
    // Intersection is tried on the hole and may end with either verdict; the checks below ask for
    // an accurate one from Edge, Line and Contour.
    QTest::newRow("intersection") << 32786 << "Intersection" << 0;
    QTest::newRow("edge") << 32791 << "Edge" << 1;
    QTest::newRow("line") << 32792 << "Line" << 2;
    QTest::newRow("contour") << 32793 << "Contour" << 0;
  }
  void eachAnalysisAnswersInItsOwnWords() {
    QFETCH(int, id);
    QFETCH(QString, name);
    QFETCH(int, where);
    const StepPoint at = where == 0   ? truth_.holeCentres[1]
                         : where == 1 ? kpx::testsupport::MiddleOf(truth_.edges[0])
                                      : kpx::testsupport::MiddleOf(truth_.lines[0]);
    QVERIFY(ScanAt(at));
    QVERIFY(Choose(id));
    QCOMPARE(LastCaption(), QString("Find Feature Results"));
    const QString text = LastText();
    QVERIFY2(text.startsWith("Scan 1 " + name + ":"), qPrintable(text));
    QVERIFY2(text.contains("\n\nScan 2 " + name + ":"), qPrintable(text));
    QVERIFY2(text.endsWith("\n\nResults were acceptably accurate") ||
                 text.endsWith("\n\nResults were NOT acceptably accurate"),
             qPrintable(text));
    if (name == "Contour") {
      // The hole's outline: many points, shown by its ends.
      const QRegularExpression head(R"(^Scan 1 Contour:  \((\d+) points found\)\n \[h, v\])");
      const QRegularExpressionMatch m = head.match(text);
      QVERIFY2(m.hasMatch(), qPrintable(text));
      // The list is shortened in the text, so the number in the heading is what tells how many
      // points were found.
      QVERIFY(m.captured(1).toInt() > 6);
      // One line of dots for each scan.
      QCOMPARE(text.count("\n ...\n"), 2);
      QVERIFY(QRegularExpression(R"(\n\n\d+ contour points common to both scans\.\n\nResults)").match(text).hasMatch());
      QVERIFY(text.endsWith("\n\nResults were acceptably accurate"));
    }
    if (name == "Edge" || name == "Line") QVERIFY2(text.endsWith("\n\nResults were acceptably accurate"), qPrintable(text));
  }

  void statisticsAndTheAssistPoint() {
    frame_->Action(32774)->trigger();
    QCOMPARE(LastText(), QString("There is no scan: scan first (double click or Scan)."));
    QVERIFY(ScanAt(truth_.holeCentres[1]));
    QVERIFY(Choose(32774));
    QCOMPARE(LastCaption(), QString("Scan Results"));
    QString text = LastText();
    QVERIFY2(text.startsWith("Scan was 165 x 165 pixels, 3 laser steps per pixel\nUpper-left corner: ["), qPrintable(text));
    QVERIFY(text.contains("\nAssist Point: none specified.\n\n 0k -  1k: "));
    QVERIFY(text.contains("\nChannel: P"));
    QVERIFY(text.endsWith("\n0 A/D error pixels"));

    // Set Assist Pt, then a click in image 2 at the point image 1 shows at
    // (40, 50).
    frame_->Action(32794)->trigger();
    QVERIFY(frame_->View()->AssistMode());
    QCOMPARE(frame_->View()->cursor().shape(), Qt::CrossCursor);
    const int shift = frame_->View()->Shown().displacement;
    // Image 2 starts at column 166 and shows the same spot shift pixels further left. With a shift
    // of 6, for example, the click lands at x = 200, which is column 34 of image 2 and must come
    // back as 40.
    QTest::mouseClick(frame_->View(), Qt::LeftButton, Qt::NoModifier, QPoint(40 + 165 + 1 - shift, 50));
    QVERIFY(!frame_->View()->AssistMode());
    frame_->Action(32774)->trigger();
    QVERIFY2(LastText().contains("\nAssist Point [x, y]: [40, 50]\n"), qPrintable(LastText()));
    // The red crosses are drawn: image 1 at the point.
    const QImage shot = frame_->View()->grab().toImage();
    // Five pixels right of the point lies on the horizontal arm, which reaches 10 pixels either
    // way.
    QCOMPARE(QColor(shot.pixel(40 + 5, 50)), QColor(Qt::red));
    frame_->Action(32795)->trigger();
    frame_->Action(32774)->trigger();
    QVERIFY(LastText().contains("\nAssist Point: none specified.\n"));
    // The statistics stay beside the images.
    QVERIFY(frame_->ResultsText().startsWith("Scan Results:\n\nScan was 165 x 165 pixels"));

    // Zoomed in twice, a click lands on the image pixel under it.
    frame_->Action(kpx::rasterbench::kCmdZoomIn)->trigger();
    frame_->Action(kpx::rasterbench::kCmdZoomIn)->trigger();
    // Make() set the zoom to 1, so two steps lead to 3.
    QCOMPARE(frame_->View()->Zoom(), 3);
    QCOMPARE(frame_->View()->minimumWidth(), 3 * (2 * 165 + 1));
    frame_->Action(32794)->trigger();
    // The odd offsets pick screen pixels inside a magnified image pixel rather than at its first
    // corner: (181, 212) divided by 3 must round down to (60, 70).
    QTest::mouseClick(frame_->View(), Qt::LeftButton, Qt::NoModifier, QPoint(3 * 60 + 1, 3 * 70 + 2));
    frame_->Action(32774)->trigger();
    QVERIFY2(LastText().contains("\nAssist Point [x, y]: [60, 70]\n"), qPrintable(LastText()));
  }

  void saveWritesBothPassesAsTifImages() {
    frame_->Action(32787)->trigger();
    QCOMPARE(LastCaption(), QString("Scanning Testbed"));
    QCOMPARE(LastText(), QString("There is no scan data to save."));
    // Without data the operator is not asked for a name.
    QCOMPARE(prompts_.asked, 0);

    QVERIFY(ScanAt(truth_.holeCentres[0]));
    // The space in the name checks that the stem reaches the file system whole.
    const std::string stem = root_->path() + "/saved scan";
    prompts_.saveName = QString::fromStdString(stem);
    prompts_.shown.clear();
    frame_->Action(32787)->trigger();
    QVERIFY(prompts_.shown.empty());
    const kpx::feature::FeatureRasterScan scan = doc_->ScanData();
    for (int pass : {1, 2}) {
      const cv::Mat image = cv::imread(stem + "-" + std::to_string(pass) + ".tif", cv::IMREAD_UNCHANGED);
      QCOMPARE(image.type(), CV_16UC1);
      QCOMPARE(image.rows, scan.height);
      QCOMPARE(image.cols, scan.width);
      int differ = 0;
      for (int r = 0; r < scan.height; ++r)
        for (int c = 0; c < scan.width; ++c) {
          const kpx::feature::RasterCell& cell = scan.At(r, c);
          // The file holds the samples scaled by 4, so a cell of 1000 is matched by 4000 to 4003.
          // Pass 1 equals the forward samples because this raster is not interlaced.
          if (image.at<uint16_t>(r, c) / 4 != (pass == 1 ? cell.forward : cell.backward)) ++differ;
        }
      QCOMPARE(differ, 0);
    }

    // The folder does not exist, so writing must fail and be reported.
    prompts_.saveName = QString::fromStdString(root_->path() + "/missing/scan");
    frame_->Action(32787)->trigger();
    QCOMPARE(LastCaption(), QString("Scanning Testbed"));
    QVERIFY(LastText().startsWith("Could not write "));
    // The scan survives the failed save and can be saved again under another name.
    QVERIFY(doc_->HasScan());
  }

  void analysisBeforeAnyScanSaysSo() {
    frame_->Action(32788)->trigger();
    QCOMPARE(LastCaption(), QString("Find Feature Results"));
    QCOMPARE(LastText(), QString("There is no scan to analyse: scan first (double click or Scan)."));
    frame_->Action(32794)->trigger();
    // With no scan to click on, the command must leave the mode off, or the next press would be
    // taken for an assist click instead of a drag.
    QVERIFY(!frame_->View()->AssistMode());
  }

  void theViewRepaintsWhileTheRasterRuns() {
    // Paced like the real detector, so the raster outlasts a few timer ticks.
    Make(5);
    PointAt(truth_.holeCentres[1]);
    const long before = frame_->View()->Paints();
    // Triggered directly, since Choose() would return only when the raster is over.
    frame_->Action(kpx::rasterbench::kCmdScan)->trigger();
    QVERIFY(frame_->Busy());
    // The window stays responsive and the partial raster reaches the view.
    bool sawPartial = false;
    QString progress;
    QVERIFY(QTest::qWaitFor([&] {
      const kpx::rasterbench::Picture& p = frame_->View()->Shown();
      // The condition is evaluated again and again while events are handled, so it can watch the
      // raster as it grows. A partial picture has an image and some, but not all, of its lines.
      if (p.scanning && !frame_->View()->Image(1).isNull() && p.linesDone > 0 && p.linesDone < p.lines) {
        sawPartial = true;
        progress = frame_->statusBar()->currentMessage();
      }
      return !frame_->Busy();
    }, 60000));
    QVERIFY(sawPartial);
    QVERIFY2(QRegularExpression(R"(^Scanning: line \d+ of 165$)").match(progress).hasMatch(), qPrintable(progress));
    // Asks for at least two paints since the start, as a single one could be the finished picture.
    QVERIFY(frame_->View()->Paints() > before + 1);
  }
};

// The .moc file is included below because a Q_OBJECT class defined in a .cpp file needs its
// generated code in the same unit.
QTEST_MAIN(MainFrameTest)
#include "main_frame_test.moc"
