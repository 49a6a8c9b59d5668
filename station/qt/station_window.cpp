/*
 * Puts the projectors, the tool's targets, the job's layers and the plan view into one window and
 * keeps slow work off the window's thread. A click posts a step to the projector's worker thread,
 * and the outcome returns as a queued call that updates tables, buttons and plan. Job steps go the
 * same way through one more thread, with a stepper that is given the connections of all
 * projectors. The busy flags are read and written on the window's thread alone and hold back a
 * second step while one runs. A tool must be open before a sequence can run, and a job before its
 * layers can be stepped.
 */
#include "station_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QBrush>
#include <QColor>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <mutex>

#include "kpx/headsim/port_devices.h"
#include "kpx/headsim/socket_client.h"
#include "kpx/hw/port_map.h"
#include "kpx/station/plan_builders.h"
#include "kpx/station/plan_view.h"

namespace kpx::station {

// Held by unique_ptr because its address must not change: worker tasks keep pointers to it, and a
// QThread or a mutex cannot be moved. The connection is declared before the monitor and the
// sequence built on it, so it is destroyed after them.
struct StationWindow::Projector {
  std::string root;
  std::unique_ptr<Connection> connection;
  QThread thread;
  QObject* context = nullptr;  // lives on thread: the projector's queue of work
  std::unique_ptr<ProjectorMonitor> monitor;
  std::unique_ptr<AlignmentSequence> sequence;
  SequenceReport report;
  ProjectorStatus status;
  // True from the moment runSequence() posts a step until its result is back on the window's
  // thread. Taking over, steering the beam and fetching strokes use the same thread without
  // setting it.
  bool busy = false;
  std::vector<PlanPolyline> drawn;
  // The sequence's latest progress, handed over from the worker: a burst of
  // reports is shown once, not once each.
  std::mutex progressMutex;
  // Guarded by progressMutex. A value here means that a queued call to show it is already on its
  // way.
  std::optional<SequenceReport> pendingProgress;
};

namespace {

// The last enumerator of both enums is the number of columns, and the order must match the header
// labels set in the panels.
enum ToolColumn { kName, kNominal, kState, kCentre, kDiscrepancy, kToolColumns };
enum ProjectorColumn { kRoot, kRunning, kVersion, kHeartbeat, kOwner, kAlignment, kLastError, kProjectorColumns };

QString Q(const std::string& s) { return QString::fromStdString(s); }

QString Fixed(double v, int decimals = 4) { return QString::number(v, 'f', decimals); }

// Green within the tolerance, amber within twice it, red beyond.
QColor DiscrepancyColour(double discrepancy, double tolerance) {
  // With a tolerance of 0.005 in, 0.005 is still green, 0.010 still amber and 0.011 red.
  if (discrepancy <= tolerance) return QColor(170, 230, 170);
  if (discrepancy <= 2 * tolerance) return QColor(250, 215, 130);
  return QColor(245, 150, 150);
}

TargetState PlanState(TargetStatus s) {
  // There is no default, so a compiler can warn about a status added later. The return after the
  // switch answers for a value outside the enum.
  switch (s) {
    case TargetStatus::kNotScanned: return TargetState::NotScanned;
    case TargetStatus::kFound: return TargetState::Found;
    case TargetStatus::kNotFound: return TargetState::NotFound;
    case TargetStatus::kLeftOut: return TargetState::LeftOut;
  }
  return TargetState::NotScanned;
}

std::string ProjectorName(const std::string& root) {
  // "/data/head1" gives "head1". With a slash at the end the path's file name is empty, and the
  // whole root serves as the name.
  const std::string name = std::filesystem::path(root).filename().string();
  return name.empty() ? root : name;
}

QTableWidgetItem* Cell(const QString& text) {
  auto* item = new QTableWidgetItem(text);
  item->setFlags(item->flags() & ~Qt::ItemIsEditable);
  return item;
}

}  // namespace

StationWindow::StationWindow(const std::vector<std::string>& roots, QWidget* parent) : QMainWindow(parent) {
  setWindowTitle("LumenarStation");
  buildUi();
  // Created without a parent, since Qt does not move an object that has one to another thread. It
  // does nothing itself: work invoked on it runs on jobThread_, one task after another.
  jobContext_ = new QObject;
  jobContext_->moveToThread(&jobThread_);
  connect(&jobThread_, &QThread::finished, jobContext_, &QObject::deleteLater);
  jobThread_.start();
  projectorTable_->setRowCount(static_cast<int>(roots.size()));
  for (const std::string& root : roots) {
    const int i = static_cast<int>(projectors_.size());
    auto p = std::make_unique<Projector>();
    p->root = root;
    p->connection = std::make_unique<Connection>(root);
    p->context = new QObject;
    p->context->moveToThread(&p->thread);
    connect(&p->thread, &QThread::finished, p->context, &QObject::deleteLater);
    p->thread.start();
    projectorTable_->setItem(i, kRoot, Cell(Q(root)));
    // Every cell gets an item now, because showStatus() writes to the items without asking whether
    // they exist.
    for (int c = kRunning; c < kProjectorColumns; ++c) projectorTable_->setItem(i, c, Cell("..."));
    // The monitor runs on a thread of its own; what it sees comes here queued.
    p->monitor = std::make_unique<ProjectorMonitor>(*p->connection, [this, i](const ProjectorStatus& s) {
      // The status is copied into the queued call, which runs after the monitor's callback has
      // returned. Queueing also means that showStatus() finds this projector in projectors_,
      // although the monitor is created before the push_back below.
      QMetaObject::invokeMethod(this, [this, i, s] { showStatus(i, s); }, Qt::QueuedConnection);
    });
    projectors_.push_back(std::move(p));
  }
  // Selecting the row runs selectProjector(0) through the table's selection signal.
  if (!projectors_.empty()) projectorTable_->selectRow(0);
  updateButtons();
}

StationWindow::~StationWindow() {
  // All sequences are told to cancel before the first thread is waited for, so they wind down side
  // by side rather than one after another.
  for (auto& p : projectors_) {
    p->monitor.reset();
    if (p->sequence) p->sequence->Cancel();
  }
  for (auto& p : projectors_) {
    p->thread.quit();
    // quit() takes effect when the task in hand returns, and wait() blocks until then. After that
    // no task on this thread can still be using the connection or the sequence.
    p->thread.wait();
  }
  jobThread_.quit();
  jobThread_.wait();
}

// Builds the widgets without calling updateButtons(), which touches buttons of all three panels
// and so has to wait until the last of them exists.
void StationWindow::buildUi() {
  auto* left = new QWidget;
  auto* leftLayout = new QVBoxLayout(left);
  leftLayout->addWidget(buildProjectorPanel());
  leftLayout->addWidget(buildAlignmentPanel(), 1);
  auto* right = new QSplitter(Qt::Vertical);
  planView_ = new PlanView;
  right->addWidget(planView_);
  right->addWidget(buildJobPanel());
  right->setStretchFactor(0, 3);
  auto* split = new QSplitter(Qt::Horizontal);
  split->addWidget(left);
  split->addWidget(right);
  split->setStretchFactor(0, 2);
  split->setStretchFactor(1, 3);
  setCentralWidget(split);
  resize(1500, 900);
}

QWidget* StationWindow::buildProjectorPanel() {
  auto* box = new QGroupBox("Projectors");
  auto* layout = new QVBoxLayout(box);
  projectorTable_ = new QTableWidget(0, kProjectorColumns);
  projectorTable_->setHorizontalHeaderLabels(
      {"Data root", "Server", "Version", "Heartbeat", "Owner", "Alignment", "Last error in its log"});
  projectorTable_->setSelectionBehavior(QAbstractItemView::SelectRows);
  projectorTable_->setSelectionMode(QAbstractItemView::SingleSelection);
  projectorTable_->horizontalHeader()->setStretchLastSection(true);
  projectorTable_->setMaximumHeight(130);
  connect(projectorTable_, &QTableWidget::itemSelectionChanged, this, [this] {
    const auto rows = projectorTable_->selectionModel()->selectedRows();
    // The signal also comes when the selection is cleared. The last projector then stays the
    // selected one, so selected_ does not lose its value.
    if (!rows.isEmpty()) selectProjector(rows.first().row());
  });
  layout->addWidget(projectorTable_);
  takeOwnButton_ = new QPushButton("Take over the projector");
  connect(takeOwnButton_, &QPushButton::clicked, this, &StationWindow::takeOwnership);
  auto* row = new QHBoxLayout;
  row->addWidget(takeOwnButton_);
  row->addStretch();
  layout->addLayout(row);
  return box;
}

QWidget* StationWindow::buildAlignmentPanel() {
  auto* box = new QGroupBox("Tool and alignment");
  auto* layout = new QVBoxLayout(box);
  toolTable_ = new QTableWidget(0, kToolColumns);
  toolTable_->setHorizontalHeaderLabels({"Target", "Nominal x, y, z", "State", "Centre (steps)", "Discrepancy"});
  toolTable_->setSelectionBehavior(QAbstractItemView::SelectRows);
  toolTable_->setSelectionMode(QAbstractItemView::SingleSelection);
  toolTable_->horizontalHeader()->setStretchLastSection(true);
  connect(toolTable_, &QTableWidget::itemSelectionChanged, this, &StationWindow::updateButtons);
  layout->addWidget(toolTable_, 2);

  auto* buttons = new QHBoxLayout;
  alignButton_ = new QPushButton("Align");
  cancelButton_ = new QPushButton("Cancel");
  rescanButton_ = new QPushButton("Re-scan target");
  leaveOutButton_ = new QPushButton("Leave target out");
  fitButton_ = new QPushButton("Fit again");
  for (QPushButton* b : {alignButton_, cancelButton_, rescanButton_, leaveOutButton_, fitButton_}) buttons->addWidget(b);
  connect(alignButton_, &QPushButton::clicked, this, &StationWindow::align);
  connect(cancelButton_, &QPushButton::clicked, this, &StationWindow::cancel);
  connect(rescanButton_, &QPushButton::clicked, this, &StationWindow::rescanTarget);
  connect(leaveOutButton_, &QPushButton::clicked, this, &StationWindow::leaveOutTarget);
  connect(fitButton_, &QPushButton::clicked, this, &StationWindow::fitAgain);
  layout->addLayout(buttons);

  auto* teach = new QHBoxLayout;
  teachBox_ = new QCheckBox("Teach");
  teachBox_->setToolTip("Steer the beam with the arrow keys (Shift: big steps) onto the selected target");
  connect(teachBox_, &QCheckBox::toggled, this, &StationWindow::setTeachMode);
  teachLabel_ = new QLabel("Teach mode off");
  // A label takes no keyboard focus by default. With focus and the filter, the arrow keys reach
  // eventFilter() instead of moving the selection in a table.
  teachLabel_->setFocusPolicy(Qt::StrongFocus);
  teachLabel_->installEventFilter(this);
  takePositionButton_ = new QPushButton("Take position for target");
  connect(takePositionButton_, &QPushButton::clicked, this, &StationWindow::takeTaughtPosition);
  teach->addWidget(teachBox_);
  teach->addWidget(teachLabel_, 1);
  teach->addWidget(takePositionButton_);
  layout->addLayout(teach);

  progress_ = new QProgressBar;
  progress_->setFormat("%v of %m targets");
  layout->addWidget(progress_);
  resultText_ = new QPlainTextEdit;
  resultText_->setReadOnly(true);
  resultText_->setPlaceholderText("The alignment's result and, when a step fails, why.");
  layout->addWidget(resultText_, 1);
  return box;
}

QWidget* StationWindow::buildJobPanel() {
  auto* box = new QGroupBox("Job");
  auto* layout = new QHBoxLayout(box);
  layerList_ = new QListWidget;
  layout->addWidget(layerList_, 1);
  auto* buttons = new QVBoxLayout;
  projectButton_ = new QPushButton("Project");
  nextButton_ = new QPushButton("Next layer");
  previousButton_ = new QPushButton("Previous layer");
  stopButton_ = new QPushButton("Stop");
  labelsBox_ = new QCheckBox("Labels");
  // Checked before the signal is connected below, so that building the panel does not run
  // setLabels().
  labelsBox_->setChecked(true);
  for (QWidget* w : std::initializer_list<QWidget*>{projectButton_, nextButton_, previousButton_, stopButton_, labelsBox_})
    buttons->addWidget(w);
  buttons->addStretch();
  connect(projectButton_, &QPushButton::clicked, this, &StationWindow::project);
  connect(nextButton_, &QPushButton::clicked, this, &StationWindow::nextLayer);
  connect(previousButton_, &QPushButton::clicked, this, &StationWindow::previousLayer);
  connect(stopButton_, &QPushButton::clicked, this, &StationWindow::stopProjection);
  connect(labelsBox_, &QCheckBox::toggled, this, &StationWindow::setLabels);
  layout->addLayout(buttons);
  return box;
}

// ---- files ----

bool StationWindow::openTool(const std::string& path) {
  const ToolLoad load = ReadToolFile(path);
  if (!load.ok) {
    showProblem("The tool was not opened: " + load.error);
    return false;
  }
  // Looked at before anything is changed, so a refusal leaves the old tool in place. A running
  // worker holds a plain pointer to its sequence, which the reset below destroys.
  for (auto& p : projectors_) {
    if (p->busy) {
      showProblem("An alignment is running: the tool is opened when it ends.");
      return false;
    }
  }
  tool_ = load.tool;
  for (auto& p : projectors_) {
    // The sequence was built with the old tool. Dropping it makes sequenceOf() build a new one,
    // and positions taught for the old targets go with it.
    p->sequence.reset();
    p->report = {};
    p->report.targets.resize(static_cast<size_t>(tool_->count()));
  }
  // The scene is copied, changed and handed back, so the plies and strokes already on the plan
  // stay.
  PlanScene scene = planView_->scene();
  scene.targets = PlanTargets(*tool_->set);
  scene.tolerance = tool_->set->IndErrMax;
  planView_->setScene(std::move(scene));
  fillToolTable();
  updateButtons();
  return true;
}

bool StationWindow::openJob(const std::string& path) {
  const JobLoad load = ReadJob(path);
  if (!load.ok) {
    showProblem("The job was not opened: " + load.error);
    return false;
  }
  job_ = load.job;
  std::vector<Connection*> connections;
  for (auto& p : projectors_) connections.push_back(p->connection.get());
  stepper_ = std::make_unique<JobStepper>(connections, *job_);
  // 0 means that no layer is projected, since layers count from 1. The plan view takes -1 for the
  // same thing, hence the conversions wherever this value is passed on.
  currentLayer_ = 0;
  fillLayerList();
  // A big job's points take a moment to read: off this thread.
  const std::string points = job_->pointsPath, index = job_->indexPath;
  // The paths are copied because the task runs later on another thread. The scene is not fetched
  // until the plies are back on the window's thread, so a tool opened while the file was being
  // read is not overwritten with an older scene.
  QMetaObject::invokeMethod(jobContext_, [this, points, index] {
    auto plies = std::make_shared<JobPlies>(ReadJobPlies(points, index));
    QMetaObject::invokeMethod(this, [this, plies] {
      PlanScene scene = planView_->scene();
      scene.plies = plies->plies;
      scene.currentLayer = currentLayer_ > 0 ? currentLayer_ : -1;
      planView_->setScene(std::move(scene));
      planView_->fitToTool();
    }, Qt::QueuedConnection);
  }, Qt::QueuedConnection);
  updateButtons();
  return true;
}

void StationWindow::fillToolTable() {
  toolTable_->setRowCount(tool_ ? tool_->count() : 0);
  if (!tool_) return;
  for (int i = 0; i < tool_->count(); ++i) {
    const alignment::TargetRecord& t = tool_->target(i);
    toolTable_->setItem(i, kName, Cell(Q(t.name)));
    toolTable_->setItem(i, kNominal, Cell(QString("%1, %2, %3").arg(t.x).arg(t.y).arg(t.z)));
    // Empty items are put in place for showReport(), which sets their text without checking that
    // they exist.
    for (int c = kState; c < kToolColumns; ++c) toolTable_->setItem(i, c, Cell(""));
  }
  toolTable_->resizeColumnsToContents();
  // These two columns are still empty here and would have been sized to their headers, too narrow
  // for "scanning..." or a taught position.
  toolTable_->setColumnWidth(kState, 90);
  toolTable_->setColumnWidth(kCentre, 110);
  if (tool_->count() > 0) toolTable_->selectRow(0);
  if (!projectors_.empty()) showReport(selected_, projectors_[static_cast<size_t>(selected_)]->report);
}

void StationWindow::fillLayerList() {
  layerList_->clear();
  if (!job_) return;
  // Rows stand for layer numbers elsewhere: project() sends row + 1, and stepJob() marks the row
  // where row + 1 is the current layer. One row per layer, in the job's order, has to be kept.
  for (const JobLayer& l : job_->layers) {
    QString text = QString("Layer %1   level %2   %3 outline points").arg(l.number).arg(l.level).arg(l.outlinePoints);
    if (l.textPoints > 0) text += QString(", %1 label points").arg(l.textPoints);
    text += "   " + Q(l.projector);
    layerList_->addItem(text);
  }
  layerList_->setCurrentRow(0);
}

// ---- selection ----

void StationWindow::selectProjector(int index) {
  if (index < 0 || index >= static_cast<int>(projectors_.size())) return;
  selected_ = index;
  // selectRow() raises the selection signal, which calls this method again with the same index. By
  // then the row is current and selected_ is set, so the nested call goes no deeper.
  if (projectorTable_->currentRow() != index) projectorTable_->selectRow(index);
  showReport(index, projectors_[static_cast<size_t>(index)]->report);
  updateButtons();
}

int StationWindow::selectedTarget() const {
  const auto rows = toolTable_->selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.first().row();
}

void StationWindow::selectTarget(int index) { toolTable_->selectRow(index); }

const SequenceReport& StationWindow::report(int projector) const {
  // at() throws std::out_of_range for a bad index, unlike selectProjector(), which ignores one.
  return projectors_.at(static_cast<size_t>(projector))->report;
}

const ProjectorStatus& StationWindow::status(int projector) const {
  return projectors_.at(static_cast<size_t>(projector))->status;
}

bool StationWindow::busy(int projector) const { return projectors_.at(static_cast<size_t>(projector))->busy; }

bool StationWindow::anyBusy() const {
  return jobBusy_ || std::any_of(projectors_.begin(), projectors_.end(), [](const auto& p) { return p->busy; });
}

// ---- work off this thread ----

void StationWindow::onWorker(int projector, std::function<void()> work, std::function<void()> done) {
  Projector& p = *projectors_.at(static_cast<size_t>(projector));
  QMetaObject::invokeMethod(p.context, [this, work = std::move(work), done = std::move(done)] {
    work();
    if (done) QMetaObject::invokeMethod(this, done, Qt::QueuedConnection);
  }, Qt::QueuedConnection);
}

AlignmentSequence& StationWindow::sequenceOf(int projector) {
  Projector& p = *projectors_.at(static_cast<size_t>(projector));
  // Built on first use, which needs an open tool. It is then kept between steps, so that Rescan,
  // LeaveOut and Fit carry on from what Run found and taught positions survive until the tool
  // changes.
  if (!p.sequence) p.sequence = std::make_unique<AlignmentSequence>(*p.connection, *tool_);
  return *p.sequence;
}

void StationWindow::runSequence(int projector,
                                std::function<SequenceReport(AlignmentSequence&, const AlignmentSequence::Progress&)> step) {
  if (!tool_) {
    showProblem("Open a tool first (--tool FILE).");
    return;
  }
  Projector& p = *projectors_.at(static_cast<size_t>(projector));
  if (p.busy) return;
  // Set before the step is posted rather than when it starts, so a second click while the task
  // still waits in the queue is turned away above.
  p.busy = true;
  updateButtons();
  // Looked up here and not in the worker, because sequenceOf() may create the sequence and store
  // it in the projector, which the window's thread also reads.
  AlignmentSequence* sequence = &sequenceOf(projector);
  auto result = std::make_shared<SequenceReport>();
  onWorker(projector,
           [this, projector, sequence, step, result] {
             Projector* p = projectors_[static_cast<size_t>(projector)].get();
             const AlignmentSequence::Progress progress = [this, projector, p](const SequenceReport& r) {
               std::lock_guard<std::mutex> lock(p->progressMutex);
               // If three reports arrive before the window gets round to them, the first posts a
               // call and the next two just replace the value. That one call then shows the third,
               // and the empty slot lets the next report post again.
               const bool posted = p->pendingProgress.has_value();
               p->pendingProgress = r;
               if (posted) return;
               QMetaObject::invokeMethod(this, [this, projector, p] {
                 std::optional<SequenceReport> latest;
                 {
                   std::lock_guard<std::mutex> lock(p->progressMutex);
                   latest.swap(p->pendingProgress);
                 }
                 // Once busy is cleared the final result is on show, and progress must not be laid
                 // over it.
                 if (latest && p->busy) showReport(projector, *latest);
               }, Qt::QueuedConnection);
             };
             *result = step(*sequence, progress);
           },
           [this, projector, result] {
             Projector& q = *projectors_.at(static_cast<size_t>(projector));
             q.busy = false;
             showReport(projector, *result);
             q.monitor->Refresh();  // the alignment state changed
             updateButtons();
             // Sent last, so whoever listens finds report() and busy() already up to date.
             emit alignmentFinished(projector);
           });
}

void StationWindow::align() { runSequence(selected_, [](AlignmentSequence& s, const auto& p) { return s.Run(p); }); }

void StationWindow::alignAll() {
  // The projectors have threads of their own, so their sequences run side by side. One that is
  // already busy is passed over by runSequence().
  for (int i = 0; i < static_cast<int>(projectors_.size()); ++i)
    runSequence(i, [](AlignmentSequence& s, const auto& p) { return s.Run(p); });
}

void StationWindow::cancel() {
  // Called straight from the window's thread: a cancel sent through the worker's queue would wait
  // behind the very step it is meant to stop. It reaches every busy projector, not just the
  // selected one.
  for (auto& p : projectors_)
    if (p->busy && p->sequence) p->sequence->Cancel();
}

void StationWindow::rescanTarget() {
  // The row is read at the click and copied into the step, so selecting another target meanwhile
  // changes nothing.
  const int t = selectedTarget();
  runSequence(selected_, [t](AlignmentSequence& s, const auto& p) { return s.Rescan(t, p); });
}

void StationWindow::leaveOutTarget() {
  const int t = selectedTarget();
  runSequence(selected_, [t](AlignmentSequence& s, const auto& p) { return s.LeaveOut(t, p); });
}

void StationWindow::fitAgain() { runSequence(selected_, [](AlignmentSequence& s, const auto& p) { return s.Fit(p); }); }

void StationWindow::takeOwnership() {
  if (projectors_.empty()) return;
  const Projector& p = *projectors_[static_cast<size_t>(selected_)];
  const QString owner = p.status.owner.empty() ? "another client" : Q(p.status.owner);
  if (QMessageBox::question(this, "Take over the projector",
                            owner + " owns " + Q(p.root) +
                                ". Take it over? Its owner's next commands will be refused.") != QMessageBox::Yes)
    return;
  // The index is fixed here, since another projector may be selected by the time the answer
  // arrives.
  const int i = selected_;
  auto answer = std::make_shared<Answer>();
  onWorker(i, [this, i, answer] { *answer = projectors_[static_cast<size_t>(i)]->connection->Exchange("SYSTEM_TAKEOWN", {"1"}); },
           [this, i, answer] {
             if (!answer->answered()) showProblem(answer->Reason());
             // Asked for whether or not the command was answered, so the Owner column is brought
             // up to date from the server and not from what was hoped for.
             projectors_[static_cast<size_t>(i)]->monitor->Refresh();
           });
}

// ---- what comes back ----

void StationWindow::showStatus(int i, const ProjectorStatus& s) {
  Projector& p = *projectors_.at(static_cast<size_t>(i));
  p.status = s;
  projectorTable_->item(i, kRunning)->setText(s.running ? "running" : "not running");
  projectorTable_->item(i, kRunning)->setBackground(s.running ? QColor(170, 230, 170) : QColor(245, 150, 150));
  projectorTable_->item(i, kVersion)->setText(Q(s.version));
  // Until a heartbeat has been counted, the column tells the problem instead of a zero.
  projectorTable_->item(i, kHeartbeat)->setText(s.heartbeats > 0 ? QString::number(s.heartbeats) : Q(s.problem));
  projectorTable_->item(i, kOwner)->setText(Q(s.owner));
  projectorTable_->item(i, kAlignment)->setText(Q(s.alignment));
  projectorTable_->item(i, kLastError)->setText(Q(s.lastErrorLine));
  updateButtons();
}

void StationWindow::showReport(int i, const SequenceReport& r) {
  Projector& p = *projectors_.at(static_cast<size_t>(i));
  // Compared before the new report is stored, as afterwards there would be no old pose left to
  // compare with.
  const bool poseChanged = p.report.pose.known != r.pose.known || p.report.pose.position != r.pose.position;
  // selectProjector() and others pass the stored report itself just to show it again, and then
  // there is nothing to copy.
  if (&p.report != &r) p.report = r;
  if (poseChanged) updatePlanProjectors();
  // The report is stored and the fields of view are redrawn for whichever projector it concerns.
  // The table, progress bar and text below belong to the selected one alone.
  if (i != selected_ || !tool_) return;
  int done = 0;
  // Both limits are needed, because the report may list fewer targets than the tool has, even
  // none.
  for (int t = 0; t < tool_->count() && t < static_cast<int>(r.targets.size()); ++t) {
    const TargetProgress& tp = r.targets[static_cast<size_t>(t)];
    // Any outcome counts as done, not just a found target: 5 found, 1 not found and 1 left out of
    // 8 show as 7 of 8.
    if (tp.status != TargetStatus::kNotScanned) ++done;
    QString state = TargetStatusText(tp.status);
    if (r.step == SequenceStep::kScanTarget && r.target == t) state = "scanning...";
    toolTable_->item(t, kState)->setText(state);
    // The items are reused from run to run, so an empty brush has to clear the red of an earlier
    // failure.
    toolTable_->item(t, kState)->setBackground(tp.status == TargetStatus::kNotFound ? QBrush(QColor(245, 150, 150)) : QBrush());
    toolTable_->item(t, kState)->setToolTip(Q(tp.reason));
    QString centre = tp.centre ? QString("%1, %2").arg(tp.centre->x).arg(tp.centre->y) : QString();
    // A taught position is shown just until a centre has been measured, which then takes its
    // place.
    if (const auto taught = p.sequence ? p.sequence->Taught(t) : std::nullopt; taught && !tp.centre)
      centre = QString("taught %1, %2").arg(taught->x).arg(taught->y);
    toolTable_->item(t, kCentre)->setText(centre);
    QTableWidgetItem* d = toolTable_->item(t, kDiscrepancy);
    if (tp.hasDiscrepancy) {
      d->setText(Fixed(tp.discrepancy) + " in");
      d->setToolTip("x, y, z: " + Fixed(tp.dx) + ", " + Fixed(tp.dy) + ", " + Fixed(tp.dz));
      d->setBackground(DiscrepancyColour(tp.discrepancy, tool_->set->IndErrMax));
    } else {
      d->setText("");
      d->setBackground(QBrush());
    }
  }
  progress_->setRange(0, tool_->count());
  progress_->setValue(done);

  QString text = QString("%1: %2").arg(Q(ProjectorName(p.root)), StepText(r.step));
  if (r.fit.fitted) text += "\nFit: " + Q(r.fit.verdict) + (r.fit.accepted ? ": accepted" : ": not accepted");
  if (!r.problem.empty()) text += "\n" + Q(r.problem);
  if (r.pose.known) {
    text += QString("\nPose in the tool's frame: at %1, %2, %3").arg(Fixed(r.pose.position[0])).arg(Fixed(r.pose.position[1])).arg(Fixed(r.pose.position[2]));
    for (const auto& row : r.pose.rows)
      text += QString("\n  %1  %2  %3").arg(Fixed(row[0], 6)).arg(Fixed(row[1], 6)).arg(Fixed(row[2], 6));
  }
  resultText_->setPlainText(text);
  updatePlanTargets();
}

void StationWindow::showProblem(const std::string& text) {
  // Kept as well as shown, because main() prints it when a file cannot be opened, and the text
  // pane is overwritten by the next report.
  lastProblem_ = text;
  resultText_->setPlainText(Q(text));
}

void StationWindow::updatePlanTargets() {
  if (!tool_ || projectors_.empty()) return;
  // The list starts afresh from the tool's nominal positions and is overlaid with the selected
  // projector's results. Selecting another projector therefore leaves nothing of the previous one
  // on the plan.
  std::vector<PlanTarget> targets = PlanTargets(*tool_->set);
  const SequenceReport& r = projectors_[static_cast<size_t>(selected_)]->report;
  for (size_t t = 0; t < targets.size() && t < r.targets.size(); ++t) {
    targets[t].state = PlanState(r.targets[t].status);
    targets[t].hasDiscrepancy = r.targets[t].hasDiscrepancy;
    targets[t].discrepancy = {r.targets[t].dx, r.targets[t].dy, r.targets[t].dz};
  }
  planView_->setTargets(std::move(targets), tool_->set->IndErrMax);
}

void StationWindow::updatePlanProjectors() {
  std::vector<PlanProjector> fields;
  for (const auto& p : projectors_) {
    // Without a pose there is no place to draw the field from, so such a projector is left off the
    // plan.
    if (!p->report.pose.known) continue;
    ProjectorPose pose;
    pose.position = {p->report.pose.position[0], p->report.pose.position[1], p->report.pose.position[2]};
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) pose.g[r][c] = p->report.pose.rows[static_cast<size_t>(r)][static_cast<size_t>(c)];
    fields.push_back({ProjectorName(p->root), FieldOfView(pose, planView_->viewPlane())});
  }
  planView_->setProjectors(std::move(fields));
}

void StationWindow::refreshDrawn() {
  // Counts the projectors still to answer. The answers are handled on the window's thread, so a
  // plain int will do: with three it goes 2, 1, 0, and the last one gathers the strokes and
  // updates the plan once.
  auto remaining = std::make_shared<int>(static_cast<int>(projectors_.size()));
  for (int i = 0; i < static_cast<int>(projectors_.size()); ++i) {
    const std::string socket = projectors_[static_cast<size_t>(i)]->root + "/head.sock";
    auto strokes = std::make_shared<std::vector<PlanPolyline>>();
    onWorker(i,
             [socket, strokes] {
               if (!std::filesystem::exists(socket)) return;  // a real head: nothing to show
               headsim::SocketPortDevice head(socket);
               // When the device does not open or its record cannot be read, strokes stays empty,
               // and the projector's earlier strokes are cleared from the plan.
               if (head.Open(hw::kKpxdioDevice) != 0) return;
               if (auto s = DrawnStrokesFromJson(head.DrawnRecordJson())) *strokes = std::move(*s);
             },
             [this, i, strokes, remaining] {
               projectors_[static_cast<size_t>(i)]->drawn = std::move(*strokes);
               if (--*remaining > 0) return;
               std::vector<PlanPolyline> all;
               for (const auto& p : projectors_) all.insert(all.end(), p->drawn.begin(), p->drawn.end());
               planView_scene_drawn_ = all.size();
               planView_->setDrawn(std::move(all));
               emit drawnRefreshed();
             });
  }
}

// ---- the job ----

void StationWindow::stepJob(std::function<StepOutcome(JobStepper&)> step) {
  // A step asked for while another runs is dropped, not queued, so repeated clicks on Next do not
  // pile up.
  if (!stepper_ || jobBusy_) return;
  jobBusy_ = true;
  updateButtons();
  JobStepper* stepper = stepper_.get();
  auto outcome = std::make_shared<StepOutcome>();
  auto layer = std::make_shared<int>(0);
  QMetaObject::invokeMethod(jobContext_, [this, stepper, step, outcome, layer] {
    *outcome = step(*stepper);
    *layer = stepper->current();
    // The layer was read from the stepper on the job thread, right after the step, so it is what
    // the stepper reached and not what was asked for. From here on it is the window's
    // currentLayer_.
    QMetaObject::invokeMethod(this, [this, outcome, layer] {
      jobBusy_ = false;
      currentLayer_ = *layer;
      planView_->setCurrentLayer(currentLayer_ > 0 ? currentLayer_ : -1);
      for (int row = 0; row < layerList_->count(); ++row) {
        QFont f = layerList_->item(row)->font();
        // With currentLayer_ at 0 no row matches, so after a stop the bold type is gone from the
        // whole list.
        f.setBold(row + 1 == currentLayer_);
        layerList_->item(row)->setFont(f);
      }
      if (currentLayer_ > 0) layerList_->setCurrentRow(currentLayer_ - 1);
      std::string problems;
      for (const std::string& line : outcome->problems) problems += line + "\n";
      if (!problems.empty()) showProblem("The job step did not go through everywhere:\n" + problems);
      updateButtons();
      emit jobStepped(currentLayer_);
      // What the heads draw may have changed with the step, so the strokes on the plan are fetched
      // again, after a step with problems too.
      refreshDrawn();
    }, Qt::QueuedConnection);
  }, Qt::QueuedConnection);
}

void StationWindow::project() {
  // Row 2 projects layer 3. With no row selected currentRow() is -1, which would give 0, so layer
  // 1 is taken.
  const int layer = std::max(1, layerList_->currentRow() + 1);
  stepJob([layer](JobStepper& s) { return s.Project(layer); });
}
void StationWindow::nextLayer() { stepJob([](JobStepper& s) { return s.Next(); }); }
void StationWindow::previousLayer() { stepJob([](JobStepper& s) { return s.Previous(); }); }
void StationWindow::stopProjection() { stepJob([](JobStepper& s) { return s.Stop(); }); }
void StationWindow::setLabels(bool on) {
  labels_ = on;
  // The plan follows the switch at once, even with no job open, when stepJob() has nothing to do.
  planView_->setLabelsShown(on);
  stepJob([on](JobStepper& s) { return s.SetLabels(on); });
}

// ---- teach mode ----

QWidget* StationWindow::teachPad() const { return teachLabel_; }

void StationWindow::setTeachMode(bool on) {
  teachMode_ = on;
  // setChecked() raises toggled and so calls this method again with the same value. The box then
  // already agrees, which ends it after one nested call.
  if (teachBox_->isChecked() != on) teachBox_->setChecked(on);
  if (!on || projectors_.empty()) {
    teachLabel_->setText("Teach mode off");
    updateButtons();
    return;
  }
  teachLabel_->setFocus();
  const int i = selected_;
  auto where = std::make_shared<Answer>();
  Connection* c = projectors_[static_cast<size_t>(i)]->connection.get();
  onWorker(i, [c, where] {
    c->Exchange("PRIM_LASER_ON");
    *where = c->Exchange("GALVO_GET_CURR_POS");
  }, [this, where] {
    GalvoPosition p;
    // teach_ changes only if both numbers are read from the first line, as in "31000 32000".
    // Otherwise the last position stays, and the label shows that one.
    if (where->ok() && !where->body.empty() && std::sscanf(where->body[0].c_str(), "%d %d", &p.x, &p.y) == 2) teach_ = p;
    teachLabel_->setText(QString("Beam at %1, %2: arrows steer it, Shift for big steps").arg(teach_.x).arg(teach_.y));
  });
  updateButtons();
}

void StationWindow::steerTo(GalvoPosition p) {
  if (projectors_.empty()) return;
  // Both coordinates are held in 0..65535, the range of 16 unsigned bits, so steering past an edge
  // stops there: -20 becomes 0.
  teach_ = {std::clamp(p.x, 0, 65535), std::clamp(p.y, 0, 65535)};
  teachLabel_->setText(QString("Beam at %1, %2: arrows steer it, Shift for big steps").arg(teach_.x).arg(teach_.y));
  Connection* c = projectors_[static_cast<size_t>(selected_)]->connection.get();
  const std::string line = std::to_string(teach_.x) + " " + std::to_string(teach_.y);
  // A held key posts one move per repeat. The worker sends them in order, so the beam ends where
  // the label says once the queue is empty.
  onWorker(selected_, [c, line] { c->Exchange("GALVO_MOVE_ABS", {line}); });
}

void StationWindow::takeTaughtPosition() {
  const int t = selectedTarget();
  if (!tool_ || t < 0 || projectors_.empty()) return;
  // The position goes into the sequence, which is created here if no step has run yet. Showing the
  // stored report again then puts "taught x, y" into the table.
  sequenceOf(selected_).Teach(t, teach_);
  showReport(selected_, projectors_[static_cast<size_t>(selected_)]->report);
}

void StationWindow::teachAll(int target, GalvoPosition p) {
  // Needed before the loop, because sequenceOf() uses the tool without checking for it.
  if (!tool_) return;
  for (int i = 0; i < static_cast<int>(projectors_.size()); ++i) sequenceOf(i).Teach(target, p);
}

bool StationWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == teachLabel_ && event->type() == QEvent::KeyPress && teachMode_) {
    auto* key = static_cast<QKeyEvent*>(event);
    const int step = key->modifiers() & Qt::ShiftModifier ? kTeachBigStep : kTeachStep;
    GalvoPosition p = teach_;
    switch (key->key()) {
      case Qt::Key_Left: p.x -= step; break;
      case Qt::Key_Right: p.x += step; break;
      // Up raises y, as galvo steps are counted here, unlike pixel rows, which grow downwards.
      case Qt::Key_Up: p.y += step; break;
      case Qt::Key_Down: p.y -= step; break;
      case Qt::Key_Return:
      case Qt::Key_Enter: takeTaughtPosition(); return true;
      // Other keys keep their usual meaning, so Tab, for one, still moves the focus on.
      default: return QMainWindow::eventFilter(watched, event);
    }
    steerTo(p);
    // Answering true ends the key's journey here. Passed on, it could reach keyPressEvent() and
    // move the beam a second time.
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

void StationWindow::keyPressEvent(QKeyEvent* event) {
  if (teachMode_) {
    // Keys the focused widget did not use arrive at the window. In teach mode they go through the
    // same filter as if the label had the focus, so the arrows steer after a click elsewhere, too.
    eventFilter(teachLabel_, event);
    return;
  }
  QMainWindow::keyPressEvent(event);
}

void StationWindow::updateButtons() {
  const bool have = !projectors_.empty();
  // Null when there are no projectors; the tests below check have or p before they use it.
  const Projector* p = have ? projectors_[static_cast<size_t>(selected_)].get() : nullptr;
  const bool busy = p && p->busy;
  // Re-scanning, leaving out and fitting again are offered only when a sequence has stopped for
  // the operator to decide.
  const bool attention = p && p->report.step == SequenceStep::kNeedsAttention;
  const bool target = selectedTarget() >= 0;
  alignButton_->setEnabled(have && tool_ && !busy);
  cancelButton_->setEnabled(busy);
  rescanButton_->setEnabled(attention && !busy && target);
  leaveOutButton_->setEnabled(attention && !busy && target);
  fitButton_->setEnabled(attention && !busy);
  takeOwnButton_->setEnabled(have && p->status.running && !p->status.ownedByStation);
  takePositionButton_->setEnabled(teachMode_ && tool_ && target);
  const bool job = stepper_ && !jobBusy_;
  projectButton_->setEnabled(job);
  // Next, Previous and Stop start from a projected layer. Just after a job is opened currentLayer_
  // is 0, which leaves Project as the one way in.
  nextButton_->setEnabled(job && currentLayer_ > 0);
  previousButton_->setEnabled(job && currentLayer_ > 0);
  stopButton_->setEnabled(job && currentLayer_ > 0);
}

}  // namespace kpx::station
