// LumenarStation's window: the projectors, the tool's targets with the
// alignment's progress and result, teach mode, the job's layers and the plan
// view. It only shows what kpx_station reports: every exchange with a server
// runs on that projector's own worker thread and comes back as a queued call,
// so the window never waits for a server.
#pragma once

#include <QMainWindow>
#include <QThread>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kpx/station/alignment_sequence.h"
#include "kpx/station/connection.h"
#include "kpx/station/job.h"
#include "kpx/station/plan_scene.h"
#include "kpx/station/projector_status.h"
#include "kpx/station/tool.h"

class QCheckBox;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;

namespace kpx::station {

class PlanView;

// Galvo steps an arrow key moves the beam in teach mode, and with Shift.
inline constexpr int kTeachStep = 40;
inline constexpr int kTeachBigStep = 800;

class StationWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit StationWindow(const std::vector<std::string>& roots, QWidget* parent = nullptr);
  ~StationWindow() override;

  // Each returns false with the reason shown when the file is not usable.
  bool openTool(const std::string& path);
  bool openJob(const std::string& path);

  // The projector the tool table, teach mode and the Align button work on.
  int selectedProjector() const { return selected_; }
  int projectorCount() const { return static_cast<int>(projectors_.size()); }
  void selectProjector(int index);
  int selectedTarget() const;
  void selectTarget(int index);

  // Teach mode: the beam at (x, y) galvo steps on the selected projector,
  // and that position taken for the selected target.
  void setTeachMode(bool on);
  bool teachMode() const { return teachMode_; }
  // The widget that takes the arrow keys in teach mode.
  QWidget* teachPad() const;
  GalvoPosition teachPosition() const { return teach_; }
  void steerTo(GalvoPosition p);
  void takeTaughtPosition();
  // A taught position for target on every projector (the command line's).
  void teachAll(int target, GalvoPosition p);

  // What the window shows, for the tests and the screenshot.
  const SequenceReport& report(int projector) const;
  const ProjectorStatus& status(int projector) const;
  bool busy(int projector) const;
  bool anyBusy() const;
  int currentLayer() const { return currentLayer_; }
  QTableWidget* toolTable() const { return toolTable_; }
  QTableWidget* projectorTable() const { return projectorTable_; }
  QListWidget* layerList() const { return layerList_; }
  QPlainTextEdit* resultText() const { return resultText_; }
  PlanView* planView() const { return planView_; }
  const std::string& lastProblem() const { return lastProblem_; }
  // Fetches what the simulated heads drew (when the data roots hold a
  // head.sock) and shows it in the plan view; done reports how many strokes.
  void refreshDrawn();
  int drawnStrokes() const { return static_cast<int>(planView_scene_drawn_); }

 public slots:
  void align();          // the selected projector
  void alignAll();       // every projector, each on its own thread
  void cancel();
  void rescanTarget();
  void leaveOutTarget();
  void fitAgain();
  void project();        // the selected layer, on every projector
  void nextLayer();
  void previousLayer();
  void stopProjection();
  void setLabels(bool on);
  void takeOwnership();  // asks first

 signals:
  void alignmentFinished(int projector);
  void jobStepped(int layer);
  void drawnRefreshed();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Projector;

  void buildUi();
  QWidget* buildProjectorPanel();
  QWidget* buildAlignmentPanel();
  QWidget* buildJobPanel();
  // Runs work on the projector's worker thread, then done on this thread.
  void onWorker(int projector, std::function<void()> work, std::function<void()> done = {});
  void runSequence(int projector, std::function<SequenceReport(AlignmentSequence&,
                                                               const AlignmentSequence::Progress&)> step);
  AlignmentSequence& sequenceOf(int projector);
  void showStatus(int projector, const ProjectorStatus& s);
  void showReport(int projector, const SequenceReport& r);
  void showProblem(const std::string& text);
  void fillToolTable();
  void fillLayerList();
  void stepJob(std::function<StepOutcome(JobStepper&)> step);
  void updateButtons();
  void updatePlanTargets();
  void updatePlanProjectors();

  std::vector<std::unique_ptr<Projector>> projectors_;
  int selected_ = 0;
  std::optional<Tool> tool_;
  std::optional<Job> job_;
  std::unique_ptr<JobStepper> stepper_;
  bool jobBusy_ = false;
  QThread jobThread_;
  QObject* jobContext_ = nullptr;
  int currentLayer_ = 0;
  bool labels_ = true;
  bool teachMode_ = false;
  GalvoPosition teach_{32768, 32768};
  std::string lastProblem_;
  size_t planView_scene_drawn_ = 0;

  QTableWidget* projectorTable_ = nullptr;
  QPushButton* takeOwnButton_ = nullptr;
  QTableWidget* toolTable_ = nullptr;
  QPushButton* alignButton_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  QPushButton* rescanButton_ = nullptr;
  QPushButton* leaveOutButton_ = nullptr;
  QPushButton* fitButton_ = nullptr;
  QCheckBox* teachBox_ = nullptr;
  QPushButton* takePositionButton_ = nullptr;
  QLabel* teachLabel_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QPlainTextEdit* resultText_ = nullptr;
  QListWidget* layerList_ = nullptr;
  QPushButton* projectButton_ = nullptr;
  QPushButton* nextButton_ = nullptr;
  QPushButton* previousButton_ = nullptr;
  QPushButton* stopButton_ = nullptr;
  QCheckBox* labelsBox_ = nullptr;
  PlanView* planView_ = nullptr;
};

}  // namespace kpx::station
