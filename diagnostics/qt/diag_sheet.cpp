/*
 * Builds the tabbed diagnostics window and carries its button presses to the hardware. A handler
 * checks typed values through Number, then either calls the hardware at once inside Guard, which
 * turns a port error into a message box, or passes the work to RunOffWindow, which runs it on a
 * worker thread and posts the result back to the window's thread. The driver objects are acquired
 * on first use, shared by the pages and released in the destructor after the worker has been
 * joined. The constructor must learn whether the driver is generic before it builds the pages, and
 * a timer keeps the status row current.
 */
#include "diag_sheet.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "kpx/hw/port_map.h"
#include "widgets.h"

namespace kpx::diagnostics {
namespace {
// Ten status reads a second. Each runs on the window's thread, so a slow read delays the whole
// window.
constexpr int kStatusPeriodMs = 100;
}  // namespace

// --- message boxes ---

void WindowBoxes::Show(QWidget* parent, const QString& text, const QString& caption) {
  QMessageBox::information(parent, caption, text);
}

// True only for Yes. No is the sole refusing button, so Qt also returns it when the box is closed
// or Escape is pressed.
bool WindowBoxes::Ask(QWidget* parent, const QString& text, const QString& caption) {
  return QMessageBox::question(parent, caption, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

// --- the sheet ---

DiagSheet::DiagSheet(MessageBoxes* boxes, QWidget* parent) : QDialog(parent) {
  // A caller's object is only borrowed and must outlive the sheet; the default one is owned
  // through ownBoxes_. This comes first because Guard below already reports through boxes_.
  if (!boxes) {
    ownBoxes_ = std::make_unique<WindowBoxes>();
    boxes = ownBoxes_.get();
  }
  boxes_ = boxes;
  setObjectName("sheet");
  setWindowTitle("Diagnostics");

  // The port driver is opened by the first page that needs it: here, so
  // that the pages know whether the generic driver is in use.
  Guard([this] {
    // If the driver cannot be acquired, the error is shown, port_ stays null and generic_ stays
    // false. The sheet still opens, StatusTick reads nothing, and Port() tries again at the next
    // use.
    port_ = PortDriver::Acquire();
    generic_ = port_->Generic();
  });

  tabs_ = new QTabWidget(this);
  tabs_->setObjectName("tabs");
  // Every page's caption in view, as the sheet's rows of tabs show them.
  tabs_->setUsesScrollButtons(false);
  // Commands has to stay the first tab, because Command() finds its page as widget(0).
  tabs_->addTab(CommandsPage(), "Commands");
  tabs_->addTab(PortIoPage(), "Port I/O");
  tabs_->addTab(DacBitTestPage(), "DAC Bit Test");
  tabs_->addTab(DisplayListPage(), "Display List");
  tabs_->addTab(FillPointPage(), "CAD/Fill Point Display");
  tabs_->addTab(FocusPage(), "Focus");
  tabs_->addTab(CalibrationPage(), "Calibration");
  tabs_->addTab(TargetScanPage(), "Target Scan");
  tabs_->addTab(LaserPositionPage(), "Laser Position");
  tabs_->addTab(UpgradePage(), "Software Upgrade");
  // The controls keep their size; the room left over stays empty.
  for (int i = 0; i < tabs_->count(); ++i) {
    if (auto* grid = qobject_cast<QGridLayout*>(tabs_->widget(i)->layout())) {
      // The index one past the last column or row takes the spare room. The Port I/O grid uses
      // columns 0 to 3 and rows 0 to 8, so its empty column 4 and row 9 stretch.
      grid->setColumnStretch(grid->columnCount(), 1);
      grid->setRowStretch(grid->rowCount(), 1);
    }
  }
  // Connected after the tabs are added, so filling the tab widget does not run these page-opening
  // steps. Without a port driver, opening the laser page does nothing more, and ShowGalvo runs
  // only once the pointer has been made.
  connect(tabs_, &QTabWidget::currentChanged, this, [this](int) {
    if (tabs_->currentWidget() == calibrationPage_) OpenCalibration();
    // The pointer is made (and the galvos centred) when its page first opens.
    if (tabs_->currentWidget() == laserPage_ && port_ && Guard([this] { Galvo(); })) ShowGalvo();
  });

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_);
  layout->addWidget(StatusRow());

  // The window menu's entries (this platform's windows have no system menu
  // of their own): the context menu of the sheet.
  setContextMenuPolicy(Qt::ActionsContextMenu);
  auto* restore = new QAction("&Restore", this);
  auto* minimize = new QAction("Mi&nimize", this);
  auto* separator = new QAction(this);
  separator->setSeparator(true);
  auto* about = new QAction("&About Diagnostics...", this);
  about->setObjectName("about");
  connect(restore, &QAction::triggered, this, &QWidget::showNormal);
  connect(minimize, &QAction::triggered, this, &QWidget::showMinimized);
  connect(about, &QAction::triggered, this, &DiagSheet::ShowAbout);
  addActions({restore, minimize, separator, about});

  // The size hint counts the pages and the status row, so it is taken once the layout is filled. A
  // hint of 400 by 500 gives a window of 460 by 530.
  const QSize hint = sizeHint();
  resize(std::max(hint.width(), 460), hint.height() + 30);
}

DiagSheet::~DiagSheet() {
  // A Home can run for minutes against a switch that never answers.
  if (focus_) focus_->Abandon();
  // The worker uses this object and its shared drivers, so it must end before they are released.
  // Destroying a std::thread that is still joinable would also end the program.
  if (worker_.joinable()) worker_.join();
  if (follow_ && follow_->isChecked()) qApp->removeEventFilter(this);
  // progress_ is a QPointer: if that window has already been destroyed it is null, and the delete
  // does nothing.
  delete progress_;
  // The shared objects go with their last user; the port driver last of all.
  galvo_.reset();
  focus_.reset();
  board_.reset();
  link_.reset();
  port_.reset();
}

// The caption must match exactly, including case. A change of page goes through currentChanged, so
// the page's opening steps run as they do for a click on its tab.
bool DiagSheet::ShowPage(const QString& caption) {
  for (int i = 0; i < tabs_->count(); ++i) {
    if (tabs_->tabText(i) == caption) {
      tabs_->setCurrentIndex(i);
      return true;
    }
  }
  return false;
}

// open() returns at once and leaves the box modal to the sheet. The box deletes itself when it
// closes, so no pointer to it is kept.
void DiagSheet::ShowAbout() {
  auto* about = new QDialog(this);
  about->setObjectName("aboutBox");
  about->setWindowTitle("About Diagnostics");
  about->setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(about);
  layout->addWidget(MakeLabel(about, AboutText(), "about.text"));
  auto* ok = MakeButton(about, "OK", "about.ok");
  connect(ok, &QPushButton::clicked, about, &QDialog::accept);
  layout->addWidget(ok);
  about->open();
}

void DiagSheet::Box(const QString& text, const QString& caption) { boxes_->Show(this, text, caption); }

// False means that the action stopped at a port error and that the user has already seen it, so
// callers need no message of their own. Other exceptions pass through.
bool DiagSheet::Guard(const std::function<void()>& action) {
  try {
    action();
    return true;
  } catch (const hw::PortError& e) {
    Box(Q(DescribeError(e)), "Hardware Error");
    return false;
  }
}

// This accessor and the four after it acquire their object on first use and keep it until the
// destructor. If Acquire throws, the pointer stays empty and the next call tries again, so calls
// belong inside Guard or another handler for PortError.
PortDriver& DiagSheet::Port() {
  if (!port_) port_ = PortDriver::Acquire();
  return *port_;
}
ControllerLink& DiagSheet::Link() {
  if (!link_) link_ = ControllerLink::Acquire();
  return *link_;
}
DetectorBoard& DiagSheet::Board() {
  if (!board_) board_ = DetectorBoard::Acquire();
  return *board_;
}
FocusDrive& DiagSheet::Focus() {
  if (!focus_) focus_ = FocusDrive::Acquire();
  return *focus_;
}
GalvoPointer& DiagSheet::Galvo() {
  if (!galvo_) galvo_ = GalvoPointer::Acquire();
  return *galvo_;
}

// On failure the box has been shown and out is left as it was, so a caller only has to return.
// Both limits are themselves accepted.
bool DiagSheet::Number(QLineEdit* field, const char* name, long lo, long hi, long& out) {
  const std::optional<long> v = ParseInRange(S(field->text()), lo, hi);
  if (!v) {
    Box(QString("%1 must be a whole number from %2 to %3.").arg(name).arg(lo).arg(hi), "Diagnostics");
    return false;
  }
  out = *v;
  return true;
}

// --- Commands ---

QWidget* DiagSheet::CommandsPage() {
  auto* page = new QWidget;  // tab 0
  auto* grid = new QGridLayout(page);
  auto* version = MakeButton(page, "Get Embed Ver", "commands.getVersion");
  versionLabel_ = MakeLabel(page, "", "commands.version");
  grid->addWidget(version, 0, 0);
  grid->addWidget(versionLabel_, 0, 1);
  auto* init = MakeButton(page, "Initialize", "commands.initialize");
  auto* reset = MakeButton(page, "Reset EC", "commands.resetEc");
  grid->addWidget(init, 1, 0);
  grid->addWidget(reset, 1, 1);
  auto* cross = MakeButton(page, "Center Cross", "commands.centerCross");
  auto* fov = MakeButton(page, "Field of View", "commands.fieldOfView");
  grid->addWidget(cross, 2, 0);
  grid->addWidget(MakeField(page, "450", "commands.crossDelay"), 2, 1);
  grid->addWidget(fov, 3, 0);
  grid->addWidget(MakeField(page, "450", "commands.fovDelay"), 3, 1);
  auto* pause = MakeButton(page, "Pause", "commands.pause");
  auto* cont = MakeButton(page, "Continue", "commands.continue");
  grid->addWidget(pause, 4, 0);
  grid->addWidget(cont, 4, 1);
  auto* zoomOn = MakeButton(page, "Zoom On", "commands.zoomOn");
  auto* zoomOff = MakeButton(page, "Zoom Off", "commands.zoomOff");
  grid->addWidget(zoomOn, 5, 0);
  grid->addWidget(zoomOff, 5, 1);
  grid->addWidget(MakeLabel(page, "Zoom Ratio"), 6, 0);
  grid->addWidget(MakeField(page, "20", "commands.zoomRatio"), 6, 1);
  auto* slowOn = MakeButton(page, "Slow Mo On", "commands.slowMoOn");
  auto* slowOff = MakeButton(page, "Slow Mo Off", "commands.slowMoOff");
  grid->addWidget(slowOn, 7, 0);
  grid->addWidget(slowOff, 7, 1);
  grid->addWidget(MakeLabel(page, "Speed"), 8, 0);
  grid->addWidget(MakeField(page, "1500", "commands.speed"), 8, 1);
  auto* debugOn = MakeButton(page, "Debug On", "commands.debugOn");
  auto* debugOff = MakeButton(page, "Debug Off", "commands.debugOff");
  grid->addWidget(debugOn, 9, 0);
  grid->addWidget(debugOff, 9, 1);
  grid->setRowStretch(10, 1);

  connect(version, &QPushButton::clicked, this, [this, page] {
    // The click handler returns before the exchange ends, so the result lives in a shared object
    // held by both lambdas. The worker writes it and the window's thread reads it only after the
    // work is over.
    auto version = std::make_shared<uint16_t>(0);
    RunOffWindow(page, [this, version] { *version = link_->Version(); },
                 [this, version] { versionLabel_->setText(Q(VersionText(*version))); });
  });
  // The work uses link_ directly rather than Link(), since RunOffWindow has made the object before
  // the thread starts.
  connect(init, &QPushButton::clicked, this, [this, page] { RunOffWindow(page, [this] { link_->Initialise(); }); });
  connect(reset, &QPushButton::clicked, this, [this, page] { RunOffWindow(page, [this] { link_->Reset(); }); });
  connect(cross, &QPushButton::clicked, this, [this] { Command("commands.crossDelay", "Center Cross delay", 3, true); });
  connect(fov, &QPushButton::clicked, this, [this] { Command("commands.fovDelay", "Field of View delay", 2, true); });
  // Pause sends the stop code as its own exchange, so no Stop goes before it.
  connect(pause, &QPushButton::clicked, this, [this] { Command(nullptr, nullptr, hw::kEcStop, false); });
  connect(cont, &QPushButton::clicked, this, [this] { Command(nullptr, nullptr, hw::kEcResume, false); });
  connect(zoomOn, &QPushButton::clicked, this, [this] { Command("commands.zoomRatio", "Zoom Ratio", 7, true); });
  // Zoom Off sends the same code as Zoom On, with the default value 0 in place of a ratio. The two
  // Debug buttons likewise share code 12, with 1 for on and 0 for off.
  connect(zoomOff, &QPushButton::clicked, this, [this] { Command(nullptr, nullptr, 7, true); });
  connect(slowOn, &QPushButton::clicked, this, [this] { Command("commands.speed", "Speed", 9, true); });
  connect(slowOff, &QPushButton::clicked, this, [this] { Command(nullptr, nullptr, hw::kEcSlowMotionOff, false); });
  connect(debugOn, &QPushButton::clicked, this, [this] { Command(nullptr, nullptr, 12, true, 1); });
  connect(debugOff, &QPushButton::clicked, this, [this] { Command(nullptr, nullptr, 12, true); });
  return page;
}

// Stop (when asked), then the code with the field's value (`value` without a field).
void DiagSheet::Command(const char* field, const char* name, uint8_t code, bool stopFirst, long value) {
  // Number replaces the value argument with the field's, and its upper limit of 65535 makes the
  // later cast to uint16_t lossless. Center Cross with "450" in its field thus becomes Stop, then
  // Exchange(3, 450, 0). With no field the check is skipped and the argument is sent as given.
  if (field && !Number(findChild<QLineEdit*>(field), name, 0, 65535, value)) return;
  // Captured by value, because the work runs after this method has returned. Stop and the exchange
  // form one piece of work, so an error thrown by Stop keeps the code from being sent.
  RunOffWindow(tabs_->widget(0), [this, code, stopFirst, value] {
    if (stopFirst) link_->Stop();
    link_->Exchange(code, static_cast<uint16_t>(value), 0);
  });
}

void DiagSheet::RunOffWindow(QWidget* page, std::function<void()> work, std::function<void()> done) {
  // Only this page's buttons are disabled below, so it is this test that turns away work started
  // from another page. It is read and set on the window's thread.
  if (busy_) return;
  // The shared objects are made here, on the window's thread; the work only uses them.
  if (!Guard([this] {
        // Both objects are made whichever the work needs. If either fails, the error is shown and
        // the method returns before any button is held or the cursor changed.
        Link();
        Focus();
      }))
    return;
  // The previous worker has finished its work by now but is still joinable, and assigning to a
  // joinable std::thread would end the program.
  if (worker_.joinable()) worker_.join();
  for (QPushButton* b : page->findChildren<QPushButton*>()) b->setEnabled(false);
  busy_ = true;
  // Qt stacks override cursors, so this call needs exactly one restoreOverrideCursor, made in the
  // closing step below.
  QApplication::setOverrideCursor(Qt::BusyCursor);
  worker_ = std::thread([this, page, work = std::move(work), done = std::move(done)] {
    std::string error;
    // An exception that left the thread function would end the program. It is kept as text
    // instead, and an empty string stands for success.
    try {
      work();
    } catch (const hw::PortError& e) {
      error = DescribeError(e);
    } catch (const std::exception& e) {
      error = e.what();
    }
    // Widgets may be touched only on the window's thread, so the closing step is queued to the
    // sheet's event loop instead of being run here.
    QMetaObject::invokeMethod(this, [this, page, error, done] {
      QApplication::restoreOverrideCursor();
      for (QPushButton* b : page->findChildren<QPushButton*>()) b->setEnabled(true);
      // The loop above has enabled every button on the page, so the pages with a check of their
      // own run it afterwards.
      if (page == displayListPage_) CheckListPath();
      if (loadUpgrade_ && page == loadUpgrade_->parentWidget()) CheckUpgrade();
      if (!error.empty()) Box(Q(error), "Hardware Error");
      else if (done) done();
      // Cleared last, so busy_ still holds while the error box is open or done runs. A
      // RunOffWindow call made from within done would be ignored.
      busy_ = false;
    }, Qt::QueuedConnection);
  });
}

// --- Port I/O ---

QWidget* DiagSheet::PortIoPage() {
  auto* page = new QWidget;
  auto* grid = new QGridLayout(page);
  struct PortField {
    uint32_t port;
    const char* caption;
  };
  const PortField ports[] = {{0, "Data LSB"},     {1, "Data MSB"},     {2, "Galvo CTL"},
                             {3, "Focus CTL"},    {4, "Laser CTL"},    {5, "Command"},
                             {18, "Analog CTL"},  {19, "Analog Sel"},  {20, "Mirror CTL"}};
  int row = 0;
  for (const PortField& p : ports) {
    auto* field = MakeField(page, "0", nullptr);
    // The port number is kept only in the object name. Zero, ReadPorts and WritePorts get it back
    // with mid(11), the length of "portio.port", so "portio.port18" gives 18. A change to the
    // prefix must be made there too.
    field->setObjectName(QString("portio.port%1").arg(p.port));
    grid->addWidget(MakeLabel(page, QString("%1 %2").arg(p.port).arg(p.caption)), row, 0);
    grid->addWidget(field, row, 1);
    // With the generic driver, ports from 16 up are not used. Their fields stay in portFields_ but
    // are disabled here, and the loops over the list skip them.
    if (p.port >= 16 && generic_) field->setEnabled(false);
    portFields_.push_back(field);
    ++row;
  }
  auto* read = MakeButton(page, "Read", "portio.read");
  auto* write = MakeButton(page, "Write", "portio.write");
  auto* zero = MakeButton(page, "Zero", "portio.zero");
  grid->addWidget(read, 0, 2);
  grid->addWidget(write, 1, 2);
  grid->addWidget(zero, 2, 2);
  galvoX_ = MakeField(page, "32768", "portio.x");
  galvoY_ = MakeField(page, "32768", "portio.y");
  auto* setGalvo = MakeButton(page, "Set Galvo", "portio.setGalvo");
  auto* readAdc = MakeButton(page, "Read ADC", "portio.readAdc");
  auto* both = MakeButton(page, "Both", "portio.both");
  adcLabel_ = MakeLabel(page, "", "portio.adc");
  bothLabel_ = MakeLabel(page, "", "portio.bothAdc");
  grid->addWidget(MakeLabel(page, "X"), 4, 2);
  grid->addWidget(galvoX_, 4, 3);
  grid->addWidget(MakeLabel(page, "Y"), 5, 2);
  grid->addWidget(galvoY_, 5, 3);
  grid->addWidget(setGalvo, 6, 2);
  grid->addWidget(readAdc, 7, 2);
  grid->addWidget(adcLabel_, 7, 3);
  grid->addWidget(both, 8, 2);
  grid->addWidget(bothLabel_, 8, 3);
  for (QWidget* w : std::initializer_list<QWidget*>{galvoX_, galvoY_, setGalvo, readAdc, both})
    w->setEnabled(!generic_);

  connect(read, &QPushButton::clicked, this, [this] { ReadPorts(); });
  connect(write, &QPushButton::clicked, this, [this] { WritePorts(); });
  connect(zero, &QPushButton::clicked, this, [this] {
    for (QLineEdit* f : portFields_) {
      const uint32_t port = f->objectName().mid(11).toUInt();
      if (port >= 16 && generic_) continue;
      try {
        Port().WriteByte(port, 0);
      } catch (const hw::PortError&) {
        // Zero goes on past a port that refuses.
      }
    }
    // Reading back shows what the ports now return instead of assuming 0. Errors passed over in
    // the loop had no box, while an error in this read does get one.
    ReadPorts();
  });
  // Y is checked only once X has passed, so two bad fields give one box at a time. The handlers
  // below copy this lambda, since it is local to the method.
  auto galvoFields = [this](long& x, long& y) {
    return Number(galvoX_, "X", 0, 65535, x) && Number(galvoY_, "Y", 0, 65535, y);
  };
  connect(setGalvo, &QPushButton::clicked, this, [this, galvoFields] {
    long x = 0, y = 0;
    if (!galvoFields(x, y)) return;
    // Guard runs its action before returning, so capturing the local x and y by reference works
    // here, unlike in work given to RunOffWindow.
    Guard([&] { Galvo().MoveTo(static_cast<uint16_t>(x), static_cast<uint16_t>(y)); });
  });
  connect(readAdc, &QPushButton::clicked, this,
          [this] { Guard([this] { adcLabel_->setText(Q(HexText(Port().ReadAdc()))); }); });
  connect(both, &QPushButton::clicked, this, [this, galvoFields] {
    long x = 0, y = 0;
    if (!galvoFields(x, y)) return;
    Guard([&] {
      bothLabel_->setText(Q(HexText(Port().MoveAndReadAdc(static_cast<uint16_t>(x), static_cast<uint16_t>(y)))));
    });
  });
  return page;
}

// One Guard spans the whole loop, so the first port that fails ends the read with a single box.
// Fields before it show new values and those after it keep their old text.
void DiagSheet::ReadPorts() {
  Guard([this] {
    for (QLineEdit* f : portFields_) {
      const uint32_t port = f->objectName().mid(11).toUInt();
      if (port >= 16 && generic_) continue;
      f->setText(QString::number(Port().ReadByte(port)));
    }
  });
}

// The fields are all checked before the first write, so a bad one leaves the ports untouched: 256
// in the field of port 3 brings up "Port 3 must be a whole number from 0 to 255." and returns
// false. The writes then go out in field order, and a port error part way leaves the earlier ones
// in place.
bool DiagSheet::WritePorts() {
  std::vector<std::pair<uint32_t, uint8_t>> writes;
  for (QLineEdit* f : portFields_) {
    const uint32_t port = f->objectName().mid(11).toUInt();
    if (port >= 16 && generic_) continue;
    long v = 0;
    const std::string name = "Port " + std::to_string(port);
    if (!Number(f, name.c_str(), 0, 255, v)) return false;
    writes.emplace_back(port, static_cast<uint8_t>(v));
  }
  return Guard([&] {
    for (auto [port, value] : writes) Port().WriteByte(port, value);
  });
}

// --- pages without actions ---

QWidget* DiagSheet::DacBitTestPage() {
  auto* page = new QWidget;
  auto* grid = new QGridLayout(page);
  grid->addWidget(MakeButton(page, "Check DAC's", "dac.check"), 0, 0);
  grid->addWidget(MakeButton(page, "New DAC's", "dac.new"), 0, 1);
  grid->addWidget(MakeLabel(page, "X"), 1, 0);
  grid->addWidget(MakeField(page, "", "dac.x"), 1, 1);
  grid->addWidget(MakeLabel(page, "Y"), 2, 0);
  grid->addWidget(MakeField(page, "", "dac.y"), 2, 1);
  grid->setRowStretch(3, 1);
  return page;
}

QWidget* DiagSheet::FillPointPage() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(MakeButton(page, "GoTo CAD Pt", "fill.gotoCad"));
  layout->addWidget(MakeButton(page, "Next CAD Pt", "fill.nextCad"));
  layout->addWidget(MakeButton(page, "Prev. CAD Pt", "fill.prevCad"));
  layout->addWidget(MakeButton(page, "Next Point", "fill.nextPoint"));
  layout->addWidget(MakeButton(page, "Previous Pt", "fill.previousPoint"));
  // The constructor adds spare room only to grid layouts, so this column brings its own stretch.
  layout->addStretch();
  return page;
}

QWidget* DiagSheet::TargetScanPage() {
  auto* page = new QWidget;
  auto* grid = new QGridLayout(page);
  grid->addWidget(MakeLabel(page, "PMT Gain"), 0, 0);
  grid->addWidget(MakeField(page, "0.0", "target.pmtGain"), 0, 1);
  grid->addWidget(MakeLabel(page, "PGA Gain"), 1, 0);
  grid->addWidget(MakeField(page, "1", "target.pgaGain"), 1, 1);
  grid->addWidget(MakeLabel(page, "Scan Ratio"), 2, 0);
  grid->addWidget(MakeField(page, "1.0", "target.scanRatio"), 2, 1);
  grid->addWidget(MakeLabel(page, "Search Ratio"), 3, 0);
  grid->addWidget(MakeField(page, "1.0", "target.searchRatio"), 3, 1);
  auto* scan = MakeButton(page, "Scan", "target.scan");
  grid->addWidget(scan, 4, 0);
  grid->setRowStretch(5, 1);
  connect(scan, &QPushButton::clicked, this, [this] {
    Box("Use the mouse to position the laser.  Click the left button when the laser in near the target.",
        "Position Laser");
  });
  return page;
}

// --- status row ---

QWidget* DiagSheet::StatusRow() {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  // The caption has to agree with StatusTick, which picks its reading by the same flag: Yes or No
  // for "On Retro:", Active! or Normal for "PMT Crowbar:".
  layout->addWidget(MakeLabel(row, generic_ ? "On Retro:" : "PMT Crowbar:", "status.caption"));
  crowbarState_ = MakeLabel(row, "", "status.state");
  layout->addWidget(crowbarState_);
  if (!generic_) {
    auto* reset = MakeButton(row, "&Reset Crowbar", "status.resetCrowbar");
    connect(reset, &QPushButton::clicked, this, [this] { Guard([this] { Board().ResetCrowbar(); }); });
    layout->addWidget(reset);
  }
  layout->addStretch();
  laserOn_ = MakeButton(row, "&Laser On", "status.laserOn");
  laserOn_->setCheckable(true);
  connect(laserOn_, &QPushButton::toggled, this, [this](bool on) {
    if (!Guard([&] { Port().SetPortBit(hw::kPortLaserCtl, hw::kBitLaserEnable, on); })) {
      // The write failed, so the button goes back to its former state. With its signals blocked,
      // that change does not fire toggled again and start a second write.
      const QSignalBlocker quiet(laserOn_);
      laserOn_->setChecked(!on);
    }
  });
  layout->addWidget(laserOn_);
  auto* exit = MakeButton(row, "E&xit", "status.exit");
  // accept() makes exec() return 1, which main turns into exit code 0 when no screenshot was asked
  // for.
  connect(exit, &QPushButton::clicked, this, &QDialog::accept);
  layout->addWidget(exit);
  statusTimer_ = new QTimer(this);
  connect(statusTimer_, &QTimer::timeout, this, [this] { StatusTick(); });
  // Ticks need a running event loop, so the first one comes after the constructor has finished.
  statusTimer_->start(kStatusPeriodMs);
  return row;
}

// Port errors blank the state instead of going through Guard, which could open a new box at every
// tick. Board() is called inside the try, so a board that cannot be acquired is tried again at the
// next tick.
void DiagSheet::StatusTick() {
  if (!port_) return;  // no driver: nothing to read
  try {
    if (generic_) crowbarState_->setText(Board().OnRetro() ? "Yes" : "No");
    else crowbarState_->setText(Board().CrowbarActive() ? "Active!" : "Normal");
  } catch (const hw::PortError&) {
    crowbarState_->setText("");
  }
}

}  // namespace kpx::diagnostics
