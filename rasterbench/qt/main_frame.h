// The testbed's main window: menus with their status-bar prompts, the view
// in a scroll area, and the commands. The raster and the auto-focus run on a
// worker thread while a timer repaints the view at 20 Hz; other commands
// wait until the worker is done.
#pragma once

#include <QAction>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTimer>

#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "kpx/rasterbench/rasterbench_doc.h"
#include "prompts.h"
#include "raster_view.h"

namespace kpx::rasterbench {

// The menu commands by their ids.
enum Command {
  kCmdSetParameters = 32782,
  kCmdLaser = 32785,
  kCmdAutoFocus = 32796,
  kCmdScan = 32775,
  kCmdFindDot = 32788,
  kCmdFindEdge = 32791,
  kCmdFindLine = 32792,
  kCmdFindIntersection = 32786,
  kCmdFindRawContour = 32793,
  kCmdSetAssist = 32794,
  kCmdClearAssist = 32795,
  kCmdSave = 32787,
  kCmdStatistics = 32774,
  kCmdExit = 57665,
  kCmdStatusBar = 59393,
  kCmdAbout = 57664,
  // The testbed's own additions.
  kCmdZoomIn = 33001,
  kCmdZoomOut = 33002,
};

class MainFrame : public QMainWindow {
  Q_OBJECT

 public:
  // `prompts` answers for the message boxes and the save dialog; the frame
  // shows real ones without it.
  MainFrame(RasterBenchDoc& doc, QString versionText, Prompts* prompts = nullptr, QWidget* parent = nullptr);
  ~MainFrame() override;

  QAction* Action(int id) const;
  RasterView* View() const { return view_; }
  // The last message shown, kept beside the images.
  QString ResultsText() const;
  // A command is running on the worker.
  bool Busy() const { return busy_; }
  // Runs a menu command as the operator would choose it.
  void Run(int id);
  // 20 Hz: a busy machine still repaints well over 10 times a second.
  static constexpr int kRefreshMs = 50;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QAction* AddCommand(QMenu* menu, int id, const char* text, const char* prompt, void (MainFrame::*slot)());
  void ShowMessages(const std::vector<Message>& messages);
  void OnWorker(std::function<std::vector<Message>()> work);
  void Finished(std::vector<Message> messages);
  void UpdateCommands();

  void SetParameters();
  void ToggleLaser();
  void AutoFocus();
  void Scan();
  void Analyse(int type);
  void SetAssist();
  void ClearAssist();
  void Save();
  void Statistics();
  void About();

  RasterBenchDoc& doc_;
  QString versionText_;
  DialogPrompts dialogPrompts_;
  Prompts& prompts_;
  RasterView* view_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QPlainTextEdit* results_ = nullptr;
  QTimer refresh_;
  std::map<int, QAction*> actions_;
  std::thread worker_;
  bool busy_ = false;
};

}  // namespace kpx::rasterbench
