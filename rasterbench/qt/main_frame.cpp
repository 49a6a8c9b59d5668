/*
 * Builds the testbed's window and turns menu choices and requests from the view into calls on the
 * document. Scan and auto-focus go through OnWorker, which marks the window busy and starts a
 * thread; the thread posts its messages back to Finished, which joins it and frees the commands.
 * The other commands call the document directly on the window thread. Widgets and busy_ are
 * touched on that thread only, while a timer keeps fetching the document's state for the view.
 * Messages from the document pass through ShowMessages, to the results panel and to the prompts.
 */
#include "main_frame.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QFileDialog>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>
#include <exception>
#include <string>

#include "parameters_dialog.h"

namespace kpx::rasterbench {

void DialogPrompts::ShowMessage(QWidget* parent, const QString& caption, const QString& text) {
  QMessageBox::information(parent, caption, text);
}

QString DialogPrompts::AskSaveName(QWidget* parent) {
  // The dialog asks before overwriting.
  return QFileDialog::getSaveFileName(parent, "Save to .tif files", QString(),
                                      "TIF image (don't add file extension) (*)");
}

// A given `prompts` is not owned and must outlive the frame. Without one, prompts_ refers to the
// frame's own dialogPrompts_.
MainFrame::MainFrame(RasterBenchDoc& doc, QString versionText, Prompts* prompts, QWidget* parent)
    : QMainWindow(parent), doc_(doc), versionText_(std::move(versionText)),
      prompts_(prompts ? *prompts : dialogPrompts_) {
  setWindowTitle("KPX Scanning Testbed");
  statusBar()->showMessage("Ready");

  QMenu* file = menuBar()->addMenu("&File");
  AddCommand(file, kCmdSave, "Save to .tif files...", "", &MainFrame::Save);
  file->addSeparator();
  // No slot is passed, since close belongs to QWidget and AddCommand takes only members of
  // MainFrame; the connection is made separately.
  QAction* exit = AddCommand(file, kCmdExit, "E&xit", "Quit the application", nullptr);
  connect(exit, &QAction::triggered, this, &QWidget::close);

  QMenu* scan = menuBar()->addMenu("&Scan");
  AddCommand(scan, kCmdSetParameters, "Set Parameters...", "Set parameters", &MainFrame::SetParameters);
  AddCommand(scan, kCmdLaser, "LaserOn/Off", "toggle laser on and off", &MainFrame::ToggleLaser);
  AddCommand(scan, kCmdAutoFocus, "AutoFocus (shift double click)",
             "Automatically focus on the spot currently pointed to by the laser", &MainFrame::AutoFocus);
  AddCommand(scan, kCmdScan, "Scan (double click)",
             "Scan an area around the current laser position (horizontal scanlines, top to bottom)",
             &MainFrame::Scan);
  scan->addSeparator();
  const struct {
    int id, type;
    const char *text, *prompt;
  } finds[] = {{kCmdFindDot, kFindDot, "Find Dot", ""},
               {kCmdFindEdge, kFindEdge, "Find Edge", ""},
               {kCmdFindLine, kFindLine, "Find Line", "Find the middle of a line in the scan"},
               {kCmdFindIntersection, kFindIntersection, "Find Intersection",
                "Find the intersection of two lines in a scan"},
               {kCmdFindRawContour, kFindRawContour, "Find Raw Contour",
                "Find the edge pixels of an arbitrarily shaped contour."}};
  for (const auto& f : finds) {
    QAction* a = AddCommand(scan, f.id, f.text, f.prompt, nullptr);
    // Copied by value for the lambda, because the table is a local that is gone when the command
    // is chosen.
    const int type = f.type;
    connect(a, &QAction::triggered, this, [this, type] { Analyse(type); });
  }
  scan->addSeparator();
  AddCommand(scan, kCmdSetAssist, "Set Assist Pt", "Click on the point of interest in one of the scans",
             &MainFrame::SetAssist);
  AddCommand(scan, kCmdClearAssist, "Clear Assist Pt", "Remove assist point", &MainFrame::ClearAssist);
  scan->addSeparator();
  AddCommand(scan, kCmdStatistics, "Show Statistics...", "Display some statistics about the current scan",
             &MainFrame::Statistics);

  QMenu* view = menuBar()->addMenu("&View");
  QAction* bar = AddCommand(view, kCmdStatusBar, "&Status Bar", "Show or hide the status bar", nullptr);
  bar->setCheckable(true);
  bar->setChecked(true);
  connect(bar, &QAction::toggled, statusBar(), &QStatusBar::setVisible);
  view->addSeparator();
  QAction* zoomIn = AddCommand(view, kCmdZoomIn, "Zoom &In", "Magnify the images", nullptr);
  zoomIn->setShortcut(QKeySequence::ZoomIn);
  QAction* zoomOut = AddCommand(view, kCmdZoomOut, "Zoom &Out", "Shrink the images", nullptr);
  zoomOut->setShortcut(QKeySequence::ZoomOut);

  QMenu* help = menuBar()->addMenu("&Help");
  AddCommand(help, kCmdAbout, "&About...", "Display program information, version number and copyright",
             &MainFrame::About);

  view_ = new RasterView(doc_, this);
  scroll_ = new QScrollArea(this);
  scroll_->setWidget(view_);
  scroll_->setWidgetResizable(true);
  setCentralWidget(scroll_);
  connect(zoomIn, &QAction::triggered, this, [this] { view_->SetZoom(view_->Zoom() + 1); });
  connect(zoomOut, &QAction::triggered, this, [this] { view_->SetZoom(view_->Zoom() - 1); });
  // The last answer stays beside the images after its box is closed.
  auto* dock = new QDockWidget("Results", this);
  dock->setObjectName("results");
  // The closable feature is left out, so the operator can move or float the panel but not close
  // it.
  dock->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
  results_ = new QPlainTextEdit(dock);
  results_->setReadOnly(true);
  results_->setLineWrapMode(QPlainTextEdit::NoWrap);
  results_->setMinimumWidth(340);
  dock->setWidget(results_);
  addDockWidget(Qt::RightDockWidgetArea, dock);
  connect(view_, &RasterView::ScanRequested, this, &MainFrame::Scan);
  connect(view_, &RasterView::FocusRequested, this, &MainFrame::AutoFocus);

  // While the worker runs the view is repainted on every tick, whether or
  // not a line arrived (the gain is set first, with rasters of its own).
  connect(&refresh_, &QTimer::timeout, this, [this] {
    view_->Refresh();
    // An idle tick ends after Refresh; the forced repaint and the progress text are for a running
    // command.
    if (!busy_) return;
    view_->update();
    const Picture& p = view_->Shown();
    if (p.scanning)
      statusBar()->showMessage(p.linesDone == 0 ? QString("Setting the gain...")
                                                : QString("Scanning: line %1 of %2").arg(p.linesDone).arg(p.lines));
  });
  // Qt's default coarse timer may be off by 5 %, here 2.5 ms of 50; the precise type aims at the
  // millisecond.
  refresh_.setTimerType(Qt::PreciseTimer);
  refresh_.start(kRefreshMs);
  view_->Refresh();
  UpdateCommands();
  resize(1080, 600);
}

MainFrame::~MainFrame() {
  refresh_.stop();
  // The thread uses this frame and the document, and destroying a joinable std::thread ends the
  // program. A Finished call still queued is dropped by Qt along with the frame.
  if (worker_.joinable()) worker_.join();
}

QAction* MainFrame::AddCommand(QMenu* menu, int id, const char* text, const char* prompt,
                               void (MainFrame::*slot)()) {
  QAction* a = menu->addAction(QString::fromUtf8(text));
  a->setData(id);
  a->setStatusTip(QString::fromUtf8(prompt));
  if (slot) connect(a, &QAction::triggered, this, slot);
  // The map is what Action, Run and UpdateCommands work from, so each id must be unique: a second
  // action with the same id would take the first one's place.
  actions_[id] = a;
  return a;
}

QAction* MainFrame::Action(int id) const {
  const auto it = actions_.find(id);
  return it == actions_.end() ? nullptr : it->second;
}

void MainFrame::Run(int id) {
  // A disabled command is skipped silently. trigger() calls the slots before it returns, so Find
  // Dot is done by then, whereas Scan has only been started.
  if (QAction* a = Action(id); a && a->isEnabled()) a->trigger();
}

void MainFrame::ShowMessages(const std::vector<Message>& messages) {
  for (const Message& m : messages) {
    // The panel is filled before the box opens, as a real box holds the loop until it is closed.
    // Of several messages, the last stays in the panel.
    results_->setPlainText(QString::fromStdString(m.caption + ":\n\n" + m.text));
    prompts_.ShowMessage(this, QString::fromStdString(m.caption), QString::fromStdString(m.text));
  }
}

QString MainFrame::ResultsText() const { return results_->toPlainText(); }

void MainFrame::UpdateCommands() {
  for (const auto& [id, action] : actions_)
    if (id != kCmdExit && id != kCmdAbout && id != kCmdStatusBar) action->setEnabled(!busy_);
  view_->setEnabled(!busy_);
}

void MainFrame::OnWorker(std::function<std::vector<Message>()> work) {
  // A request during a running command is dropped, not queued. The test also protects the
  // assignment to worker_ below: assigning over a joinable thread would end the program, and
  // Finished joins before it clears busy_.
  if (busy_) return;
  busy_ = true;
  UpdateCommands();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  worker_ = std::thread([this, work = std::move(work)] {
    std::vector<Message> messages;
    // A failure of the head or of the image library ends the command, not
    // the program.
    try {
      messages = work();
    } catch (const std::exception& e) {
      messages = {{"Scanning Testbed", std::string("The command failed: ") + e.what()}};
    }
    // The queued call carries a copy of the messages to the window's thread, so Finished can touch
    // widgets and join this worker.
    QMetaObject::invokeMethod(this, [this, messages] { Finished(messages); }, Qt::QueuedConnection);
  });
}

void MainFrame::Finished(std::vector<Message> messages) {
  // The wait is short, since posting this call was the worker's last act. closeEvent may have
  // joined already, hence the test.
  if (worker_.joinable()) worker_.join();
  QApplication::restoreOverrideCursor();
  busy_ = false;
  statusBar()->clearMessage();
  UpdateCommands();
  view_->Refresh();
  // Last, because a message box can stay open for long; by then the cursor, the commands and the
  // picture are up to date.
  ShowMessages(messages);
}

void MainFrame::SetParameters() {
  ParametersDialog dialog(doc_, prompts_, this);
  dialog.exec();
}

void MainFrame::ToggleLaser() { doc_.ToggleLaser(); }

void MainFrame::AutoFocus() {
  OnWorker([this] { return doc_.AutoFocus(); });
}

void MainFrame::Scan() {
  // Ends a pending choice of assist point, which was meant for the images this scan replaces.
  view_->SetAssistMode(false);
  OnWorker([this] { return doc_.Scan(); });
}

void MainFrame::Analyse(int type) {
  if (busy_ || !doc_.HasScan()) {
    // Nothing to analyse: the document says so.
    if (!busy_) ShowMessages(doc_.Analyse(type));
    return;
  }
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // Runs on the window thread, so the window does not repaint until it returns. The cursor is
  // restored before any message box opens.
  const std::vector<Message> messages = doc_.Analyse(type);
  QApplication::restoreOverrideCursor();
  view_->Refresh();
  ShowMessages(messages);
}

void MainFrame::SetAssist() {
  if (doc_.HasScan()) view_->SetAssistMode(true);
}

void MainFrame::ClearAssist() {
  doc_.ClearAssist();
  view_->Refresh();
}

void MainFrame::Save() {
  if (!doc_.HasScan()) {
    // With no scan the document only supplies its message, so the operator is not asked for a name
    // first.
    ShowMessages(doc_.Save(""));
    return;
  }
  const QString name = prompts_.AskSaveName(this);
  if (name.isEmpty()) return;
  ShowMessages(doc_.Save(name.toStdString()));
}

void MainFrame::Statistics() { ShowMessages(doc_.Statistics()); }

void MainFrame::About() { prompts_.ShowMessage(this, "About RasterBench", versionText_); }

void MainFrame::closeEvent(QCloseEvent* event) {
  // Closing during a scan blocks here until the raster ends, because the document takes one
  // command at a time and Close switches the laser off.
  if (worker_.joinable()) worker_.join();
  doc_.Close();
  event->accept();
}

}  // namespace kpx::rasterbench
