// The window on the offscreen platform against the real LumenarLaser on
// kpx-headsim: the tool table, the alignment's states as the table and the
// result show them (taught through teach mode's keys, a target not found and
// re-scanned, a server that stops), the take-over button, and the job's
// layer stepping.
#include <QCheckBox>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>

#include "kpx/station/plan_view.h"
#include "window_rig.h"

namespace kpx::station {
namespace {

// Column numbers of the tool table in display order, passed as the column to ToolCell and item().
// A column added or moved in the window must be moved here too, or the tests read the wrong cell.
enum { kName, kNominal, kState, kCentre, kDiscrepancy };

class StationWindowTest : public WindowRig {};

// A good file fills the table and the plan view. A bad one must then be refused with a message
// while the eight rows already loaded stay.
TEST_F(StationWindowTest, TheToolTableShowsEveryTargetAndABadFileChangesNothing) {
  StartStation();
  OpenWindow();
  ASSERT_TRUE(window_->openTool((Examples() / "scenes/default.tool").string()));
  ASSERT_EQ(window_->toolTable()->rowCount(), 8);
  // Rows count from 0 and names from 1, so row 3 holds T4.
  EXPECT_EQ(ToolCell(3, kName), "T4");
  EXPECT_EQ(ToolCell(3, kNominal), "97, 30, 3.05");
  EXPECT_EQ(ToolCell(3, kState), "not scanned");
  EXPECT_EQ(window_->planView()->scene().targets.size(), 8u);
  EXPECT_DOUBLE_EQ(window_->planView()->scene().tolerance, 0.005);

  const std::string bad = root_ + "/bad.tool";
  // The header announces two targets but only one follows: three lines where five are needed, the
  // header plus two per target. The temporary stream closes at the end of the statement, so the
  // file is complete before openTool reads it.
  std::ofstream(bad) << "2 0.005 0.005 0.05\nT1\n1 2 3 1 0 0\n";
  EXPECT_FALSE(window_->openTool(bad));
  EXPECT_NE(window_->resultText()->toPlainText().indexOf("need 5 lines"), -1);
  EXPECT_EQ(window_->toolTable()->rowCount(), 8);
}

TEST_F(StationWindowTest, TeachModeStepsTheBeamWithTheArrowKeys) {
  StartStation();
  OpenWindow();
  ASSERT_TRUE(window_->openTool((Examples() / "scenes/default.tool").string()));
  window_->setTeachMode(true);
  // Teach mode starts where the galvos stand: the centre after start-up.
  ASSERT_TRUE(WaitFor([&] { return window_->teachPosition().x == 32768; }));
  // Read only after the wait above, because the position reaches the window through its event
  // loop. The steps below are measured from it.
  const GalvoPosition start = window_->teachPosition();
  QTest::keyClick(window_->teachPad(), Qt::Key_Right);
  // Shift selects the large step, and Up raises y. One key per axis keeps the two step sizes apart
  // in the checks.
  QTest::keyClick(window_->teachPad(), Qt::Key_Up, Qt::ShiftModifier);
  const GalvoPosition moved = window_->teachPosition();
  EXPECT_EQ(moved.x, start.x + kTeachStep);
  EXPECT_EQ(moved.y, start.y + kTeachBigStep);
  window_->selectTarget(2);
  // Return takes the beam's position for the selected row, so row 2 must show exactly the position
  // the two key presses reached.
  QTest::keyClick(window_->teachPad(), Qt::Key_Return);
  EXPECT_EQ(ToolCell(2, kCentre), QString("taught %1, %2").arg(moved.x).arg(moved.y));
}

// Drives one session through both outcomes: a run stopped by a missing target, then re-scans and a
// fit on the same session until it is accepted.
TEST_F(StationWindowTest, TheAlignmentsStatesShowInTheTableAndTheResult) {
  StartStation();
  OpenWindow();
  ASSERT_TRUE(window_->openTool((Examples() / "scenes/default.tool").string()));
  for (int i = 0; i < 4; ++i) TeachThroughWindow(i);
  // Row 2 was taught properly in the loop above. Teaching it again replaces that position, so the
  // scan starts at 2000, 60000 and finds nothing.
  window_->selectTarget(2);
  window_->steerTo({2000, 60000});  // T3 taught nowhere near it
  window_->takeTaughtPosition();
  window_->align();
  // Checked before the event loop runs again: align() marks the projector busy at once and the
  // work goes on in the background.
  EXPECT_TRUE(window_->busy(0));
  ASSERT_TRUE(WaitFor([&] { return !window_->busy(0); }));
  // A target that is not found does not end the scanning. The run goes on through the others and
  // stops before the final fit, which needs every target found or left out.
  ASSERT_EQ(window_->report(0).step, SequenceStep::kNeedsAttention) << window_->report(0).problem;
  EXPECT_EQ(ToolCell(2, kState), "not found");
  EXPECT_EQ(ToolCell(0, kState), "found");
  EXPECT_EQ(window_->toolTable()->item(2, kState)->background().color(), QColor(245, 150, 150));
  EXPECT_NE(window_->resultText()->toPlainText().indexOf("T3 was not found"), -1);
  EXPECT_EQ(window_->planView()->scene().targets[2].state, TargetState::NotFound);

  // Taught again and re-scanned, the rest follow, and the fit goes through.
  TeachThroughWindow(2);
  // Re-scans the selected row, still T3. With it the first four are all found, so the sequence
  // also makes up the initial fit it had to pass over in the first run.
  window_->rescanTarget();
  ASSERT_TRUE(WaitFor([&] { return !window_->busy(0); }));
  EXPECT_EQ(ToolCell(2, kState), "found");
  // T5 to T8 were never taught and can only be scanned from a predicted position, which the
  // initial fit now provides. Each re-scan must finish before the next starts.
  for (int i = 4; i < 8; ++i) {
    window_->selectTarget(i);
    window_->rescanTarget();
    ASSERT_TRUE(WaitFor([&] { return !window_->busy(0); }));
  }
  // Fits the centres already found without scanning again. Acceptance then closes the session and
  // reads the pose, which is why the step ends at kDone.
  window_->fitAgain();
  ASSERT_TRUE(WaitFor([&] { return !window_->busy(0); }));
  ASSERT_EQ(window_->report(0).step, SequenceStep::kDone) << window_->report(0).problem;
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(ToolCell(i, kState), "found");
    EXPECT_TRUE(ToolCell(i, kDiscrepancy).endsWith(" in")) << ToolCell(i, kDiscrepancy).toStdString();
    EXPECT_EQ(window_->toolTable()->item(i, kDiscrepancy)->background().color(), QColor(170, 230, 170));
    EXPECT_TRUE(window_->planView()->scene().targets[static_cast<size_t>(i)].hasDiscrepancy);
  }
  const QString result = window_->resultText()->toPlainText();
  EXPECT_NE(result.indexOf("aligned"), -1);
  EXPECT_NE(result.indexOf(": accepted"), -1);
  EXPECT_NE(result.indexOf("Pose in the tool's frame"), -1);
  EXPECT_EQ(window_->planView()->scene().projectors.size(), 1u);  // its field of view
  // The projectors panel follows: aligned now.
  EXPECT_TRUE(WaitFor([&] { return window_->status(0).aligned; }, 30000));
}

// Stops the server under a running window: the panel must notice by itself, and an alignment
// started afterwards must fail with a reason instead of hanging.
TEST_F(StationWindowTest, AServerThatStopsShowsInThePanelAndTheAlignmentSaysWhy) {
  StartStation();
  OpenWindow();
  ASSERT_TRUE(window_->openTool((Examples() / "scenes/default.tool").string()));
  // Seen running first, so that the later "not running" is a change and not merely the state
  // before the first poll.
  ASSERT_TRUE(WaitFor([&] { return window_->status(0).running && window_->status(0).ownedByStation; }));
  EXPECT_EQ(window_->projectorTable()->item(0, 1)->text(), "running");
  StopServer();
  ASSERT_TRUE(WaitFor([&] { return !window_->status(0).running; }));
  EXPECT_EQ(window_->projectorTable()->item(0, 1)->text(), "not running");
  window_->align();
  ASSERT_TRUE(WaitFor([&] { return !window_->busy(0); }));
  EXPECT_EQ(window_->report(0).step, SequenceStep::kFailed);
  EXPECT_NE(window_->resultText()->toPlainText().indexOf("No LumenarLaser is running"), -1);
}

TEST_F(StationWindowTest, AnotherOwnerEnablesTakingTheProjectorOver) {
  StartStation();
  OpenWindow();
  // Waits until the station owns the projector, so that CRANE's claim below comes after the
  // station's own and is the one that stands.
  ASSERT_TRUE(WaitFor([&] { return window_->status(0).ownedByStation; }));
  ASSERT_EQ(Kpxcmd({"-n", "CRANE", "SYSTEM_TAKEOWN", "1"}).exitStatus, 0);
  ASSERT_TRUE(WaitFor([&] { return window_->status(0).owner == "CRANE"; }));
  EXPECT_EQ(window_->projectorTable()->item(0, 4)->text(), "CRANE");
  QPushButton* takeOver = nullptr;
  // The button is found by its label, so changing that text leaves the pointer null and the
  // assertion below stops the test before it is used.
  for (QPushButton* b : window_->findChildren<QPushButton*>())
    if (b->text() == "Take over the projector") takeOver = b;
  ASSERT_NE(takeOver, nullptr);
  EXPECT_TRUE(takeOver->isEnabled());
}

TEST_F(StationWindowTest, LayersAreSteppedFromTheList) {
  StartStation("default.json", kDefaultFactoryCalibration, true);
  OpenWindow();
  ASSERT_TRUE(window_->openJob((Examples() / "jobs/LumenarPoints.dat").string()));
  ASSERT_EQ(window_->layerList()->count(), 3);
  ASSERT_TRUE(WaitFor([&] { return window_->planView()->scene().plies.size() == 3; }));
  // Row 1 is layer 2: rows count from 0, layers from 1.
  window_->layerList()->setCurrentRow(1);
  window_->project();
  ASSERT_TRUE(WaitFor([&] { return !window_->anyBusy() && window_->currentLayer() == 2; }));
  EXPECT_EQ(window_->planView()->scene().currentLayer, 2);
  EXPECT_TRUE(window_->layerList()->item(1)->font().bold());
  // Each pair is a direction and the layer expected after it. From layer 2 the steps give 3, 3, 2,
  // 1, 1: a step past the last or the first of the three layers stays where it is.
  const int steps[][2] = {{+1, 3}, {+1, 3}, {-1, 2}, {-1, 1}, {-1, 1}};
  for (const auto& [direction, expected] : steps) {
    direction > 0 ? window_->nextLayer() : window_->previousLayer();
    // Waits for idle only, since a step at either end changes no layer and waiting for a change
    // would run into the time limit.
    ASSERT_TRUE(WaitFor([&] { return !window_->anyBusy(); }));
    EXPECT_EQ(window_->currentLayer(), expected);
    EXPECT_EQ(window_->planView()->scene().currentLayer, expected);
  }
  ASSERT_TRUE(WaitFor([&] { return window_->drawnStrokes() > 0; }));
  window_->stopProjection();
  ASSERT_TRUE(WaitFor([&] { return !window_->anyBusy() && window_->currentLayer() == 0; }));
  // With nothing projected the window reports layer 0 while the plan view uses -1.
  EXPECT_EQ(window_->planView()->scene().currentLayer, -1);
}

}  // namespace
}  // namespace kpx::station
