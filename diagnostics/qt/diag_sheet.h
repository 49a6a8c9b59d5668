// The Diagnostics window: the property sheet "Diagnostics" with one tab per
// hardware area and the status row below, and the window "Loading Embedded
// Software" that runs the program loader. Every control carries an object
// name ("page.control") by which the tests find it.
//
// Message boxes go through MessageBoxes, so that a test captures them
// instead of blocking on them. The work that can outlast 100 ms runs on a
// worker thread while its page waits with its buttons held: the controller
// exchanges of the Commands page (a controller that does not answer keeps
// each one waiting through its acknowledge reads), the display-list send
// (528 exchanges for the test pattern) and the focus moves (20 ms a step,
// hundreds of steps for a Home). The program loader runs on its own thread
// with its progress shown; everything else runs on the window's thread.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kpx/diagnostics/display_list.h"
#include "kpx/diagnostics/hardware.h"
#include "kpx/diagnostics/page_logic.h"
#include "kpx/diagnostics/software_transfer.h"
#include "scope.h"
#include "software_progress.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTimer;

namespace kpx::diagnostics {

class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  virtual void Show(QWidget* parent, const QString& text, const QString& caption) = 0;
  // Yes (true) or No.
  virtual bool Ask(QWidget* parent, const QString& text, const QString& caption) = 0;
};

// QMessageBox, as the program shows them.
class WindowBoxes : public MessageBoxes {
 public:
  void Show(QWidget* parent, const QString& text, const QString& caption) override;
  bool Ask(QWidget* parent, const QString& text, const QString& caption) override;
};

class DiagSheet : public QDialog {
  Q_OBJECT
 public:
  // boxes: nullptr for the window's own message boxes.
  explicit DiagSheet(MessageBoxes* boxes = nullptr, QWidget* parent = nullptr);
  ~DiagSheet() override;

  QTabWidget* Tabs() const { return tabs_; }
  // Shows the page with this caption; false when there is none.
  bool ShowPage(const QString& caption);
  // A controller exchange, display-list send or focus move is running.
  bool Busy() const { return busy_.load(); }
  SoftwareProgress* Progress() const { return progress_; }
  static QString AboutText() { return QStringLiteral("Diagnostics Version 1.02"); }
  void ShowAbout();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* CommandsPage();
  QWidget* PortIoPage();
  QWidget* DacBitTestPage();
  QWidget* DisplayListPage();
  QWidget* FillPointPage();
  QWidget* FocusPage();
  QWidget* CalibrationPage();
  QWidget* TargetScanPage();
  QWidget* LaserPositionPage();
  QWidget* UpgradePage();
  QWidget* StatusRow();

  // Runs a hardware action; a hardware error is shown and the program goes on.
  bool Guard(const std::function<void()>& action);
  void Box(const QString& text, const QString& caption);
  ControllerLink& Link();
  DetectorBoard& Board();
  FocusDrive& Focus();
  GalvoPointer& Galvo();
  PortDriver& Port();
  // A field as a number in lo ... hi; a box naming the field otherwise.
  bool Number(QLineEdit* field, const char* name, long lo, long hi, long& out);

  // Commands
  void Command(const char* field, const char* name, uint8_t code, bool stopFirst, long value = 0);
  // Runs work on the worker thread with the page's buttons held; then, on
  // the window's thread, done (or the hardware error's box). One at a time:
  // a press while work runs is ignored.
  void RunOffWindow(QWidget* page, std::function<void()> work, std::function<void()> done = {});
  // Port I/O
  void ReadPorts();
  bool WritePorts();
  // Display List
  void SelectMode(DwellMode mode);
  void CheckListPath();
  void Download(bool testPattern);
  // Focus
  void ShowFocus();
  // Calibration
  void WriteGain();
  void WritePmt();
  void ReadLevel(int channel);
  void OpenCalibration();
  void ScopeTick();
  // Laser Position
  void ShowGalvo();
  void StepGalvo(int dx, int dy);
  void DiagonalTick();
  void FollowMouse(bool on);
  // Software Upgrade
  void CheckUpgrade();
  void LoadUpgrade();
  void OpenTransfer();
  // Status row
  void StatusTick();

  std::unique_ptr<MessageBoxes> ownBoxes_;
  MessageBoxes* boxes_;
  QTabWidget* tabs_;

  std::shared_ptr<PortDriver> port_;
  std::shared_ptr<ControllerLink> link_;
  std::shared_ptr<DetectorBoard> board_;
  std::shared_ptr<FocusDrive> focus_;
  std::shared_ptr<GalvoPointer> galvo_;
  bool generic_ = false;

  QLabel* versionLabel_ = nullptr;
  std::vector<QLineEdit*> portFields_;
  QLineEdit* galvoX_ = nullptr;
  QLineEdit* galvoY_ = nullptr;
  QLabel* adcLabel_ = nullptr;
  QLabel* bothLabel_ = nullptr;

  std::atomic<bool> busy_{false};
  std::thread worker_;

  QWidget* displayListPage_ = nullptr;
  DwellMode mode_ = DwellMode::kNone;
  QLineEdit* allField_ = nullptr;
  QLineEdit* cadField_ = nullptr;
  QLineEdit* fillField_ = nullptr;
  QRadioButton* modeRadio_[3] = {nullptr, nullptr, nullptr};
  QLineEdit* listPath_ = nullptr;
  QPushButton* downloadFile_ = nullptr;

  QWidget* focusPage_ = nullptr;
  QLineEdit* moveTo_ = nullptr;
  QLineEdit* stepSize_ = nullptr;
  QLabel* focusPosition_ = nullptr;
  QLabel* focusSwitch_ = nullptr;
  QLabel* focusRange_ = nullptr;
  QLabel* focusMark_ = nullptr;

  PmtVoltageWriter pmt_;
  QLineEdit* pmtField_ = nullptr;
  QLineEdit* gainField_ = nullptr;
  QLabel* lowRes_ = nullptr;
  QLabel* highRes_ = nullptr;
  QLineEdit* refreshField_ = nullptr;
  QRadioButton* lowGain_ = nullptr;
  QRadioButton* highGain_ = nullptr;
  QPushButton* scopeButton_ = nullptr;
  Scope* scope_ = nullptr;
  QTimer* scopeTimer_ = nullptr;
  QWidget* calibrationPage_ = nullptr;

  QWidget* laserPage_ = nullptr;
  QLineEdit* hor_ = nullptr;
  QLineEdit* ver_ = nullptr;
  QLineEdit* xStep_ = nullptr;
  QLineEdit* yStep_ = nullptr;
  QLabel* xShown_ = nullptr;
  QLabel* yShown_ = nullptr;
  QPushButton* diagonalButton_ = nullptr;
  QTimer* diagonalTimer_ = nullptr;
  bool diagonalHigh_ = false;
  QCheckBox* follow_ = nullptr;
  QPoint followAt_;

  QLineEdit* password_ = nullptr;
  QLineEdit* upgradePath_ = nullptr;
  QPushButton* loadUpgrade_ = nullptr;
  QLabel* upgradeStatus_ = nullptr;
  QPointer<SoftwareProgress> progress_;

  QLabel* crowbarState_ = nullptr;
  QPushButton* laserOn_ = nullptr;
  QTimer* statusTimer_ = nullptr;
};

}  // namespace kpx::diagnostics
