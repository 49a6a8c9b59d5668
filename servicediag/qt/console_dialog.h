// The ServiceDiag window: one large dialog whose buttons each run one
// operation of the ServiceConsole. The edit fields are the master copies of
// the console's values; before an operation they are copied into the
// console, after it the console's fields and displays are copied back.
//
// Every button's operation runs on a worker thread so that the event loop
// never waits on the head (a focus run or a scan takes seconds); the buttons
// are disabled meanwhile and the status tick pauses. Message boxes are shown
// without blocking, once the operation is over.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "kpx/servicediag/console.h"

class QCheckBox;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QTimer;
class QGroupBox;

namespace kpx::servicediag {

// How often the status tick reads the ports and switches: often enough that
// the displays follow the hardware, seldom enough to leave the machine idle.
inline constexpr int kStatusTickMs = 100;
// The DAC test display.
inline constexpr int kDacDisplayMs = 250;
// The look for remote command files in the Diag directory.
inline constexpr int kRemotePollMs = 100;
// The upgrade's progress display.
inline constexpr int kUpgradeDisplayMs = 1000;

struct ProgramVersion {
  unsigned major = 0, minor = 0, patch = 0;
  QString suffix;
  QString buildDate, buildTime;
};

class ConsoleDialog : public QDialog {
  Q_OBJECT

 public:
  ConsoleDialog(hw::Head& head, ProgramVersion version, QWidget* parent = nullptr);
  ~ConsoleDialog() override;

  ServiceConsole& console() { return *console_; }
  // The button with a control number (1029 Center Cross, 2 E X I T, ...).
  QPushButton* Button(int control) const;
  // An edit or display field by its object name ("crossDelay", "galvoX", ...).
  QLineEdit* Field(const QString& name) const;
  QCheckBox* Check(const QString& name) const;
  // True while a button's operation runs.
  bool Busy() const { return worker_.joinable(); }
  // The text of the message box shown last, empty when none was.
  QString LastMessage() const { return lastMessage_; }
  // The lines of the last View Target dialog.
  QStringList LastTargetView() const { return lastTargetView_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private slots:
  void StatusTick();
  void WorkerPoll();
  void ShowDacTest();
  void RemotePoll();
  void ShowUpgrade();

 private:
  QPushButton* AddButton(int control, const QString& caption, std::function<void(ServiceConsole&)> op);
  QLineEdit* AddField(const QString& name, bool readOnly = false, int width = 48);
  void Run(std::function<void(ServiceConsole&)> op);
  void StartUpgrade();
  void EnableButtons();
  void FieldsIn();
  void FieldsOut();
  void ShowMessage(const QString& text);
  void ViewTarget();
  void About();
  QGroupBox* ControllerGroup();
  QGroupBox* PortGroup();
  QGroupBox* GalvoGroup();
  QGroupBox* ListGroup();
  QGroupBox* FocusGroup();
  QGroupBox* DacGroup();
  QGroupBox* ScanGroup();
  QGroupBox* UpgradeGroup();

  std::unique_ptr<ServiceConsole> console_;
  ProgramVersion version_;
  std::map<int, QPushButton*> buttons_;
  std::map<QString, QLineEdit*> fields_;
  std::map<QString, QCheckBox*> checks_;
  QTimer* tick_ = nullptr;
  QTimer* poll_ = nullptr;
  QTimer* dacTimer_ = nullptr;
  QTimer* remote_ = nullptr;
  QTimer* upgradeTimer_ = nullptr;
  std::atomic<bool> upgradeStarted_{false};  // set by the worker when Emb Upg passed its checks
  std::thread worker_;
  std::atomic<bool> workerDone_{false};
  std::mutex messagesMutex_;
  std::vector<std::string> pendingMessages_;
  QString lastMessage_;
  QStringList lastTargetView_;
  QMessageBox* messageBox_ = nullptr;
  bool afterWorkViewTarget_ = false;
};

}  // namespace kpx::servicediag
