#include "diag_sheet.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

#include "kpx/diagnostics/display_list.h"
#include "kpx/hw/port_map.h"
#include "kpx/platform/file.h"
#include "kpx/platform/fs.h"

namespace kpx::diagnostics {
namespace {

constexpr int kStatusPeriodMs = 100;
constexpr int kDiagonalPeriodMs = 30;
constexpr int kProgressPeriodMs = 100;
constexpr int kCancelWaitMs = 500;
constexpr int kFollowScale = 10;
constexpr const char* kDefaultListName = "c:\\DEZOD\\ProjectionData\\Proj-2000.dat";
constexpr const char* kDefaultUpgradeName = "d:\\backups\\Embedded\\16.1\\kpxdisp.exe";

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

QPushButton* MakeButton(QWidget* parent, const QString& caption, const char* name) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(name);
  b->setAutoDefault(false);
  return b;
}

QLineEdit* MakeField(QWidget* parent, const QString& text, const char* name) {
  auto* e = new QLineEdit(text, parent);
  e->setObjectName(name);
  return e;
}

QLabel* MakeLabel(QWidget* parent, const QString& text, const char* name = nullptr) {
  auto* l = new QLabel(text, parent);
  if (name) l->setObjectName(name);
  return l;
}

// A Windows-spelled name the operator typed, or a file the dialog chose on
// this machine, as the name the program keeps.
QString Chosen(const QString& native) { return Q(platform::ResolveClientPath(S(native))); }

bool Opens(const QString& path) {
  if (path.trimmed().isEmpty()) return false;
  platform::File f(platform::OpenFile(S(path), "rb"));
  return f.get() != nullptr;
}

}  // namespace

// --- message boxes ---

void WindowBoxes::Show(QWidget* parent, const QString& text, const QString& caption) {
  QMessageBox::information(parent, caption, text);
}

bool WindowBoxes::Ask(QWidget* parent, const QString& text, const QString& caption) {
  return QMessageBox::question(parent, caption, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

// --- scope ---

Scope::Scope(QWidget* parent) : QWidget(parent) {
  setObjectName("calibration.scope");
  setMinimumSize(200, 80);
}

void Scope::SetTrace(std::vector<uint16_t> readings) {
  trace_ = std::move(readings);
  update();
}

void Scope::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::white);
  if (trace_.empty()) return;
  const int h = height();
  p.setPen(Qt::lightGray);
  for (int i = 1; i <= 8; ++i) {
    const int y = h * i / 9;
    p.drawLine(0, y, width(), y);
  }
  p.setPen(Qt::black);
  for (std::size_t x = 1; x < trace_.size(); ++x) {
    const int y0 = h - static_cast<int>(trace_[x - 1] * static_cast<long>(h) / 16384);
    const int y1 = h - static_cast<int>(trace_[x] * static_cast<long>(h) / 16384);
    p.drawLine(static_cast<int>(x - 1), y0, static_cast<int>(x), y1);
  }
}

// --- the loader's window ---

SoftwareProgress::SoftwareProgress(std::shared_ptr<ControllerLink> link, const QString& path, MessageSink messages,
                                   QWidget* parent)
    : QDialog(parent) {
  setObjectName("progress");
  setWindowTitle("Loading Embedded Software");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(MakeLabel(this, "Sending " + path + " to the embedded processor.", "progress.file"));
  bar_ = new QProgressBar(this);
  bar_->setObjectName("progress.bar");
  bar_->setRange(0, 100);
  bar_->setValue(0);
  layout->addWidget(bar_);
  bytes_ = MakeLabel(this, "Transferred 0 bytes out of unknown bytes.", "progress.bytes");
  percent_ = MakeLabel(this, "0% Completed", "progress.percent");
  layout->addWidget(bytes_);
  layout->addWidget(percent_);
  auto* row = new QHBoxLayout;
  cancel_ = MakeButton(this, "Cancel", "progress.cancel");
  done_ = MakeButton(this, "Done", "progress.done");
  done_->hide();
  row->addStretch();
  row->addWidget(cancel_);
  row->addWidget(done_);
  layout->addLayout(row);
  connect(cancel_, &QPushButton::clicked, this, &SoftwareProgress::CancelPressed);
  connect(done_, &QPushButton::clicked, this, &QDialog::accept);

  transfer_ = std::make_unique<SoftwareTransfer>(std::move(link), S(path), std::move(messages));
  transfer_->Start();
  timer_ = new QTimer(this);
  connect(timer_, &QTimer::timeout, this, &SoftwareProgress::Tick);
  timer_->start(kProgressPeriodMs);
}

SoftwareProgress::~SoftwareProgress() = default;

bool SoftwareProgress::Succeeded() const { return transfer_->Progress().success; }
bool SoftwareProgress::Ended() const { return ended_; }

void SoftwareProgress::Tick() {
  const TransferProgress p = transfer_->Progress();
  if (p.finished) {
    cancel_->hide();
    done_->show();
    timer_->stop();
    ended_ = true;
  }
  bytes_->setText(Q(SoftwareTransfer::BytesText(p)));
  percent_->setText(Q(SoftwareTransfer::PercentText(p)));
  if (p.length > 0) bar_->setValue(static_cast<int>(std::min<long>(p.sent * 100 / p.length, 100)));
}

void SoftwareProgress::CancelPressed() {
  // A thread that does not end in time finishes its current exchange on its
  // own and is joined when this window goes.
  transfer_->Cancel(kCancelWaitMs);
  timer_->stop();
  ended_ = true;
  reject();
}

// --- the sheet ---

DiagSheet::DiagSheet(MessageBoxes* boxes, QWidget* parent) : QDialog(parent) {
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
    port_ = PortDriver::Acquire();
    generic_ = port_->Generic();
  });

  tabs_ = new QTabWidget(this);
  tabs_->setObjectName("tabs");
  // Every page's caption in view, as the sheet's rows of tabs show them.
  tabs_->setUsesScrollButtons(false);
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
      grid->setColumnStretch(grid->columnCount(), 1);
      grid->setRowStretch(grid->rowCount(), 1);
    }
  }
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

  const QSize hint = sizeHint();
  resize(std::max(hint.width(), 460), hint.height() + 30);
}

DiagSheet::~DiagSheet() {
  if (worker_.joinable()) worker_.join();
  if (follow_ && follow_->isChecked()) qApp->removeEventFilter(this);
  delete progress_;
  // The shared objects go with their last user; the port driver last of all.
  galvo_.reset();
  focus_.reset();
  board_.reset();
  link_.reset();
  port_.reset();
}

bool DiagSheet::ShowPage(const QString& caption) {
  for (int i = 0; i < tabs_->count(); ++i) {
    if (tabs_->tabText(i) == caption) {
      tabs_->setCurrentIndex(i);
      return true;
    }
  }
  return false;
}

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

bool DiagSheet::Guard(const std::function<void()>& action) {
  try {
    action();
    return true;
  } catch (const hw::PortError& e) {
    Box(Q(DescribeError(e)), "Hardware Error");
    return false;
  }
}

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
    auto version = std::make_shared<uint16_t>(0);
    RunOffWindow(page, [this, version] { *version = link_->Version(); },
                 [this, version] { versionLabel_->setText(Q(VersionText(*version))); });
  });
  connect(init, &QPushButton::clicked, this, [this, page] { RunOffWindow(page, [this] { link_->Initialise(); }); });
  connect(reset, &QPushButton::clicked, this, [this, page] { RunOffWindow(page, [this] { link_->Reset(); }); });
  connect(cross, &QPushButton::clicked, this, [this] { Command("commands.crossDelay", "Center Cross delay", 3, true); });
  connect(fov, &QPushButton::clicked, this, [this] { Command("commands.fovDelay", "Field of View delay", 2, true); });
  connect(pause, &QPushButton::clicked, this, [this] { Command(nullptr, nullptr, hw::kEcStop, false); });
  connect(cont, &QPushButton::clicked, this, [this] { Command(nullptr, nullptr, hw::kEcResume, false); });
  connect(zoomOn, &QPushButton::clicked, this, [this] { Command("commands.zoomRatio", "Zoom Ratio", 7, true); });
  connect(zoomOff, &QPushButton::clicked, this, [this] { Command(nullptr, nullptr, 7, true); });
  connect(slowOn, &QPushButton::clicked, this, [this] { Command("commands.speed", "Speed", 9, true); });
  connect(slowOff, &QPushButton::clicked, this, [this] { Command(nullptr, nullptr, hw::kEcSlowMotionOff, false); });
  connect(debugOn, &QPushButton::clicked, this, [this] { Command(nullptr, nullptr, 12, true, 1); });
  connect(debugOff, &QPushButton::clicked, this, [this] { Command(nullptr, nullptr, 12, true); });
  return page;
}

// Stop (when asked), then the code with the field's value (`value` without a field).
void DiagSheet::Command(const char* field, const char* name, uint8_t code, bool stopFirst, long value) {
  if (field && !Number(findChild<QLineEdit*>(field), name, 0, 65535, value)) return;
  RunOffWindow(tabs_->widget(0), [this, code, stopFirst, value] {
    if (stopFirst) link_->Stop();
    link_->Exchange(code, static_cast<uint16_t>(value), 0);
  });
}

void DiagSheet::RunOffWindow(QWidget* page, std::function<void()> work, std::function<void()> done) {
  if (busy_) return;
  // The shared objects are made here, on the window's thread; the work only uses them.
  if (!Guard([this] {
        Link();
        Focus();
      }))
    return;
  if (worker_.joinable()) worker_.join();
  for (QPushButton* b : page->findChildren<QPushButton*>()) b->setEnabled(false);
  busy_ = true;
  QApplication::setOverrideCursor(Qt::BusyCursor);
  worker_ = std::thread([this, page, work = std::move(work), done = std::move(done)] {
    std::string error;
    try {
      work();
    } catch (const hw::PortError& e) {
      error = DescribeError(e);
    }
    QMetaObject::invokeMethod(this, [this, page, error, done] {
      QApplication::restoreOverrideCursor();
      for (QPushButton* b : page->findChildren<QPushButton*>()) b->setEnabled(true);
      if (page == displayListPage_) CheckListPath();
      if (!error.empty()) Box(Q(error), "Hardware Error");
      else if (done) done();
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
    field->setObjectName(QString("portio.port%1").arg(p.port));
    grid->addWidget(MakeLabel(page, QString("%1 %2").arg(p.port).arg(p.caption)), row, 0);
    grid->addWidget(field, row, 1);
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
    ReadPorts();
  });
  auto galvoFields = [this](long& x, long& y) {
    return Number(galvoX_, "X", 0, 65535, x) && Number(galvoY_, "Y", 0, 65535, y);
  };
  connect(setGalvo, &QPushButton::clicked, this, [this, galvoFields] {
    long x = 0, y = 0;
    if (!galvoFields(x, y)) return;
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

void DiagSheet::ReadPorts() {
  Guard([this] {
    for (QLineEdit* f : portFields_) {
      const uint32_t port = f->objectName().mid(11).toUInt();
      if (port >= 16 && generic_) continue;
      f->setText(QString::number(Port().ReadByte(port)));
    }
  });
}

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

// --- Display List ---

QWidget* DiagSheet::DisplayListPage() {
  auto* page = new QWidget;
  displayListPage_ = page;
  auto* grid = new QGridLayout(page);
  allField_ = MakeField(page, "100", "list.all");
  cadField_ = MakeField(page, "75", "list.cad");
  fillField_ = MakeField(page, "1", "list.fill");
  auto* setAll = MakeButton(page, "Set All", "list.setAll");
  auto* setCad = MakeButton(page, "Set CAD Pt.", "list.setCad");
  auto* setFill = MakeButton(page, "Set Fill Pt.", "list.setFill");
  const char* radioNames[3] = {"list.allMode", "list.cadMode", "list.fillMode"};
  QPushButton* buttons[3] = {setAll, setCad, setFill};
  QLineEdit* fields[3] = {allField_, cadField_, fillField_};
  for (int i = 0; i < 3; ++i) {
    modeRadio_[i] = new QRadioButton(page);
    modeRadio_[i]->setObjectName(radioNames[i]);
    modeRadio_[i]->setAutoExclusive(false);
    // They show the mode; the buttons choose it.
    modeRadio_[i]->setAttribute(Qt::WA_TransparentForMouseEvents);
    modeRadio_[i]->setFocusPolicy(Qt::NoFocus);
    grid->addWidget(buttons[i], i, 0);
    grid->addWidget(fields[i], i, 1);
    grid->addWidget(modeRadio_[i], i, 2);
  }
  auto* reset = MakeButton(page, "Reset", "list.reset");
  grid->addWidget(reset, 3, 0);
  listPath_ = MakeField(page, "", "list.path");
  auto* browse = MakeButton(page, "...", "list.browse");
  grid->addWidget(listPath_, 4, 0, 1, 2);
  grid->addWidget(browse, 4, 2);
  downloadFile_ = MakeButton(page, "Download && Project File", "list.downloadFile");
  downloadFile_->setEnabled(false);
  auto* pattern = MakeButton(page, "Download Test Pattern", "list.downloadPattern");
  grid->addWidget(downloadFile_, 5, 0, 1, 2);
  grid->addWidget(pattern, 6, 0, 1, 2);
  grid->setRowStretch(7, 1);

  connect(setAll, &QPushButton::clicked, this, [this] { SelectMode(DwellMode::kAll); });
  connect(setCad, &QPushButton::clicked, this, [this] { SelectMode(DwellMode::kCad); });
  connect(setFill, &QPushButton::clicked, this, [this] { SelectMode(DwellMode::kFill); });
  connect(reset, &QPushButton::clicked, this, [this] {
    allField_->setText("100");
    cadField_->setText("75");
    fillField_->setText("1");
    SelectMode(DwellMode::kNone);
  });
  connect(listPath_, &QLineEdit::textChanged, this, [this] { CheckListPath(); });
  connect(browse, &QPushButton::clicked, this, [this] {
    const QString chosen = QFileDialog::getOpenFileName(
        this, "Display List", Q(platform::NativePath(kDefaultListName)),
        "Display List Files (*.dat);;Text Files (*.txt);;All Files (*.*)");
    if (chosen.isEmpty()) return;
    listPath_->setText(Q(PairOf(S(Chosen(chosen))).dat));
  });
  connect(downloadFile_, &QPushButton::clicked, this, [this] { Download(false); });
  connect(pattern, &QPushButton::clicked, this, [this] { Download(true); });
  return page;
}

void DiagSheet::SelectMode(DwellMode mode) {
  mode_ = mode;
  modeRadio_[0]->setChecked(mode == DwellMode::kAll);
  modeRadio_[1]->setChecked(mode == DwellMode::kCad);
  modeRadio_[2]->setChecked(mode == DwellMode::kFill);
}

void DiagSheet::CheckListPath() { downloadFile_->setEnabled(Opens(Chosen(listPath_->text()))); }

void DiagSheet::Download(bool testPattern) {
  long value = 0;
  if (mode_ == DwellMode::kAll && !Number(allField_, "Set All", 0, 65535, value)) return;
  if (mode_ == DwellMode::kCad && !Number(cadField_, "Set CAD Pt.", 0, 65535, value)) return;
  if (mode_ == DwellMode::kFill && !Number(fillField_, "Set Fill Pt.", 0, 65535, value)) return;
  std::optional<DisplayList> list;
  if (testPattern) {
    list = DisplayList::TestPattern();
  } else {
    const FilePair pair = PairOf(S(Chosen(listPath_->text())));
    std::string why;
    list = DisplayList::ReadPair(pair.dat, pair.txt, &why);
    if (!list) {
      Box(Q("The display list could not be read: " + why), "Display List");
      return;
    }
  }
  list->ApplyDwell(mode_, static_cast<int>(value));
  auto sent = std::make_shared<std::pair<DisplayList, uint16_t>>(std::move(*list), 0);
  RunOffWindow(displayListPage_, [this, sent] { sent->second = link_->SendDisplayList(sent->first); },
               [this, sent] {
                 if (sent->second & kErrorBits)
                   Box(QString::asprintf("The controller did not take the display list (result 0x%04x).",
                                         sent->second),
                       "Display List");
               });
}

// --- Focus ---

QWidget* DiagSheet::FocusPage() {
  auto* page = new QWidget;
  focusPage_ = page;
  auto* grid = new QGridLayout(page);
  struct B {
    const char* caption;
    const char* name;
    std::function<void(FocusDrive&, long moveTo, long step)> move;
    bool needsMoveTo, needsStep;
  };
  const B buttons[] = {
      {"Home", "focus.home", [](FocusDrive& f, long, long) { f.Home(); }, false, false},
      {"End of Travel", "focus.endOfTravel", [](FocusDrive& f, long, long) { f.EndOfTravel(); }, false, false},
      {"Calibrate", "focus.calibrate", [](FocusDrive& f, long, long) { f.Calibrate(); }, false, false},
      {"Center Motor", "focus.center", [](FocusDrive& f, long, long) { f.Center(); }, false, false},
      {"Move", "focus.move", [](FocusDrive& f, long p, long) { f.MoveTo(static_cast<int>(p)); }, true, false},
      {"Step In", "focus.stepIn", [](FocusDrive& f, long, long s) { f.StepBy(static_cast<int>(-s)); }, false, true},
      {"Step Out", "focus.stepOut", [](FocusDrive& f, long, long s) { f.StepBy(static_cast<int>(s)); }, false, true},
      {"Test Home SW", "focus.testHome", [](FocusDrive& f, long, long) { f.TestHomeSwitch(); }, false, false},
      {"Mark Position", "focus.mark", [](FocusDrive& f, long, long) { f.MarkPosition(); }, false, false},
      {"Restore Position", "focus.restore", [](FocusDrive& f, long, long) { f.RestorePosition(); }, false, false},
  };
  int row = 0;
  for (const B& b : buttons) {
    auto* button = MakeButton(page, b.caption, b.name);
    grid->addWidget(button, row++, 0);
    connect(button, &QPushButton::clicked, this, [this, b] {
      long p = 0, s = 0;
      if (b.needsMoveTo && !Number(moveTo_, "Move to", -100000, 100000, p)) return;
      if (b.needsStep && !Number(stepSize_, "Step Size", 0, 100000, s)) return;
      RunOffWindow(focusPage_, [this, move = b.move, p, s] { move(*focus_, p, s); }, [this] { ShowFocus(); });
    });
  }
  moveTo_ = MakeField(page, "0", "focus.moveTo");
  stepSize_ = MakeField(page, "5", "focus.stepSize");
  grid->addWidget(MakeLabel(page, "Move to"), 0, 1);
  grid->addWidget(moveTo_, 0, 2);
  grid->addWidget(MakeLabel(page, "Step Size"), 1, 1);
  grid->addWidget(stepSize_, 1, 2);
  grid->addWidget(MakeLabel(page, "Position"), 2, 1);
  focusPosition_ = MakeLabel(page, "0", "focus.position");
  grid->addWidget(focusPosition_, 2, 2);
  focusSwitch_ = MakeLabel(page, "", "focus.switch");
  grid->addWidget(focusSwitch_, 3, 1, 1, 2);
  grid->addWidget(MakeLabel(page, "Focus Range:"), 4, 1);
  focusRange_ = MakeLabel(page, "0 to 0", "focus.range");
  grid->addWidget(focusRange_, 4, 2);
  grid->addWidget(MakeLabel(page, "Mark"), 5, 1);
  focusMark_ = MakeLabel(page, "0", "focus.markShown");
  grid->addWidget(focusMark_, 5, 2);
  return page;
}

void DiagSheet::ShowFocus() {
  Guard([this] {
    FocusDrive& f = Focus();
    focusPosition_->setText(QString::number(f.Position()));
    focusSwitch_->setText(Q(f.SwitchText()));
    char range[48];
    std::snprintf(range, sizeof range, " 0 to %ld", static_cast<long>(f.Travel()));
    focusRange_->setText(range);
    focusMark_->setText(QString::number(f.Mark()));
  });
}

// --- Calibration ---

QWidget* DiagSheet::CalibrationPage() {
  auto* page = new QWidget;
  calibrationPage_ = page;
  auto* grid = new QGridLayout(page);
  pmtField_ = MakeField(page, "0.0", "calibration.pmt");
  gainField_ = MakeField(page, "1", "calibration.gain");
  lowRes_ = MakeLabel(page, "0.0V", "calibration.lowRes");
  highRes_ = MakeLabel(page, "0.0V", "calibration.highRes");
  refreshField_ = MakeField(page, "200", "calibration.refresh");
  auto* writePmt = MakeButton(page, "Write", "calibration.writePmt");
  auto* writeGain = MakeButton(page, "Write", "calibration.writeGain");
  auto* readLow = MakeButton(page, "Read", "calibration.readLow");
  auto* readHigh = MakeButton(page, "Read", "calibration.readHigh");
  auto* crowbar = MakeButton(page, "Set Crowbar", "calibration.setCrowbar");
  scopeButton_ = MakeButton(page, "Start", "calibration.start");
  lowGain_ = new QRadioButton("Low Gain", page);
  lowGain_->setObjectName("calibration.lowGain");
  highGain_ = new QRadioButton("High Gain", page);
  highGain_->setObjectName("calibration.highGain");
  lowGain_->setChecked(true);
  grid->addWidget(MakeLabel(page, "PMT Voltage"), 0, 0);
  grid->addWidget(pmtField_, 0, 1);
  grid->addWidget(writePmt, 0, 2);
  grid->addWidget(MakeLabel(page, "Photodiode Gain"), 1, 0);
  grid->addWidget(gainField_, 1, 1);
  grid->addWidget(writeGain, 1, 2);
  grid->addWidget(MakeLabel(page, "Low Res"), 2, 0);
  grid->addWidget(lowRes_, 2, 1);
  grid->addWidget(readLow, 2, 2);
  grid->addWidget(MakeLabel(page, "High Res"), 3, 0);
  grid->addWidget(highRes_, 3, 1);
  grid->addWidget(readHigh, 3, 2);
  grid->addWidget(crowbar, 4, 0);
  grid->addWidget(MakeLabel(page, "Refresh Rate (ms)"), 5, 0);
  grid->addWidget(refreshField_, 5, 1);
  grid->addWidget(lowGain_, 6, 0);
  grid->addWidget(highGain_, 6, 1);
  grid->addWidget(scopeButton_, 6, 2);
  scope_ = new Scope(page);
  grid->addWidget(scope_, 7, 0, 1, 3);
  scopeTimer_ = new QTimer(this);
  connect(scopeTimer_, &QTimer::timeout, this, [this] { ScopeTick(); });

  connect(writePmt, &QPushButton::clicked, this, [this] { WritePmt(); });
  connect(writeGain, &QPushButton::clicked, this, [this] { WriteGain(); });
  connect(readLow, &QPushButton::clicked, this, [this] {
    WriteGain();
    WritePmt();
    ReadLevel(0);
  });
  connect(readHigh, &QPushButton::clicked, this, [this] {
    WriteGain();
    WritePmt();
    ReadLevel(1);
  });
  connect(crowbar, &QPushButton::clicked, this, [this] { Guard([this] { Board().SetCrowbar(); }); });
  connect(scopeButton_, &QPushButton::clicked, this, [this] {
    WriteGain();
    WritePmt();
    if (scopeTimer_->isActive()) {
      scopeTimer_->stop();
      scopeButton_->setText("Start");
      scope_->SetTrace({});
      return;
    }
    long ms = 0;
    if (!Number(refreshField_, "Refresh Rate", 10, 60000, ms)) return;
    scopeButton_->setText("Stop");
    scopeTimer_->start(static_cast<int>(ms));
  });
  return page;
}

void DiagSheet::WriteGain() {
  const std::optional<PhotodiodeGain> g = PhotodiodeGainOf(S(gainField_->text()));
  if (!g) {
    Box("Photodiode Gain must be a whole number from 1 to 4096.", "Diagnostics");
    return;
  }
  if (Guard([&] { Board().LoadPhotodiodeDac(g->dac); })) gainField_->setText(QString::number(g->n));
}

void DiagSheet::WritePmt() {
  const PmtSetting s = pmt_.Write(S(pmtField_->text()), [this] {
    return boxes_->Ask(this,
                       "Voltages greater that 0.9V can damage the imaging system!\nAre you sure you want to set "
                       "the voltage",
                       "High Voltage Warning");
  });
  if (Guard([&] { Board().LoadPmtDac(s.dac); })) pmtField_->setText(Q(s.shown));
}

void DiagSheet::ReadLevel(int channel) {
  Guard([&] {
    Board().SelectChannel(channel);
    (channel ? highRes_ : lowRes_)->setText(Q(AdcVoltsText(Board().ReadAdc())));
  });
}

void DiagSheet::OpenCalibration() {
  WriteGain();
  WritePmt();
  // The generic driver has no ADC request: its Read buttons say so when pressed.
  if (!generic_ && port_) {
    ReadLevel(0);
    ReadLevel(1);
  }
  lowGain_->setChecked(true);
}

void DiagSheet::ScopeTick() {
  const bool ok = Guard([this] {
    Board().SelectChannel(highGain_->isChecked() ? 1 : 0);
    std::vector<uint16_t> trace(static_cast<std::size_t>(std::max(1, scope_->width())));
    for (uint16_t& v : trace) v = Board().ReadAdc();
    scope_->SetTrace(std::move(trace));
  });
  if (!ok) {
    scopeTimer_->stop();
    scopeButton_->setText("Start");
    scope_->SetTrace({});
  }
}

// --- Laser Position ---

QWidget* DiagSheet::LaserPositionPage() {
  auto* page = new QWidget;
  laserPage_ = page;
  auto* grid = new QGridLayout(page);
  hor_ = MakeField(page, "32768", "laser.hor");
  ver_ = MakeField(page, "32768", "laser.ver");
  xStep_ = MakeField(page, "250", "laser.xStep");
  yStep_ = MakeField(page, "250", "laser.yStep");
  xShown_ = MakeLabel(page, "", "laser.x");
  yShown_ = MakeLabel(page, "", "laser.y");
  auto* point = MakeButton(page, "Laser Point", "laser.point");
  auto* center = MakeButton(page, "Center Laser", "laser.center");
  auto* left = MakeButton(page, "<--", "laser.left");
  auto* right = MakeButton(page, "-->", "laser.right");
  auto* up = MakeButton(page, "^", "laser.up");
  auto* down = MakeButton(page, "v", "laser.down");
  auto* xSp = MakeButton(page, "X Sp", "laser.xSp");
  auto* ySp = MakeButton(page, "Y Sp", "laser.ySp");
  diagonalButton_ = MakeButton(page, "Start Diagnonal", "laser.diagonal");
  follow_ = new QCheckBox("Follow Mouse", page);
  follow_->setObjectName("laser.follow");
  grid->addWidget(MakeLabel(page, "Hor"), 0, 0);
  grid->addWidget(hor_, 0, 1);
  grid->addWidget(MakeLabel(page, "Ver"), 1, 0);
  grid->addWidget(ver_, 1, 1);
  grid->addWidget(point, 0, 2);
  grid->addWidget(center, 1, 2);
  grid->addWidget(up, 2, 1);
  grid->addWidget(left, 3, 0);
  grid->addWidget(right, 3, 2);
  grid->addWidget(down, 4, 1);
  grid->addWidget(MakeLabel(page, "X"), 5, 0);
  grid->addWidget(xShown_, 5, 1);
  grid->addWidget(MakeLabel(page, "Y"), 6, 0);
  grid->addWidget(yShown_, 6, 1);
  grid->addWidget(xSp, 7, 0);
  grid->addWidget(xStep_, 7, 1);
  grid->addWidget(ySp, 8, 0);
  grid->addWidget(yStep_, 8, 1);
  grid->addWidget(diagonalButton_, 9, 0);
  grid->addWidget(MakeField(page, "1000", "laser.diagonalValue"), 9, 1);
  grid->addWidget(follow_, 10, 0);
  diagonalTimer_ = new QTimer(this);
  connect(diagonalTimer_, &QTimer::timeout, this, [this] { DiagonalTick(); });

  connect(point, &QPushButton::clicked, this, [this] {
    long x = 0, y = 0;
    if (!Number(hor_, "Hor", 0, 65535, x) || !Number(ver_, "Ver", 0, 65535, y)) return;
    Guard([&] { Galvo().MoveTo(static_cast<uint16_t>(x), static_cast<uint16_t>(y)); });
    ShowGalvo();
  });
  connect(center, &QPushButton::clicked, this, [this] {
    Guard([this] { Galvo().Center(); });
    ShowGalvo();
  });
  connect(left, &QPushButton::clicked, this, [this] { StepGalvo(1, 0); });
  connect(right, &QPushButton::clicked, this, [this] { StepGalvo(-1, 0); });
  connect(up, &QPushButton::clicked, this, [this] { StepGalvo(0, 1); });
  connect(down, &QPushButton::clicked, this, [this] { StepGalvo(0, -1); });
  for (auto [button, field, name] : {std::tuple{xSp, xStep_, "X step"}, std::tuple{ySp, yStep_, "Y step"}}) {
    connect(button, &QPushButton::clicked, this, [this, field, name] {
      long step = 0;
      if (Number(field, name, 0, kStepLimit, step)) field->setText(QString::number(DoubledStep(step)));
    });
  }
  connect(diagonalButton_, &QPushButton::clicked, this, [this] {
    if (diagonalTimer_->isActive()) {
      diagonalTimer_->stop();
      Guard([this] { Galvo().Center(); });
      diagonalButton_->setText("Start Diagnonal");
      ShowGalvo();
      return;
    }
    diagonalHigh_ = false;
    diagonalTimer_->start(kDiagonalPeriodMs);
    diagonalButton_->setText("Stop Diagnonal");
  });
  connect(follow_, &QCheckBox::toggled, this, [this](bool on) { FollowMouse(on); });
  return page;
}

void DiagSheet::ShowGalvo() {
  if (!galvo_) return;
  xShown_->setText(QString::asprintf("%d", galvo_->X()));
  yShown_->setText(QString::asprintf("%d", galvo_->Y()));
}

void DiagSheet::StepGalvo(int dx, int dy) {
  long xs = 0, ys = 0;
  if (dx && !Number(xStep_, "X step", 0, kStepLimit, xs)) return;
  if (dy && !Number(yStep_, "Y step", 0, kStepLimit, ys)) return;
  Guard([&] { Galvo().MoveBy(dx * xs, dy * ys); });
  ShowGalvo();
}

void DiagSheet::DiagonalTick() {
  const uint16_t v = diagonalHigh_ ? 65535 : 0;
  diagonalHigh_ = !diagonalHigh_;
  if (!Guard([&] { Galvo().MoveTo(v, v); })) {
    diagonalTimer_->stop();
    diagonalButton_->setText("Start Diagnonal");
  }
}

void DiagSheet::FollowMouse(bool on) {
  if (on) {
    followAt_ = QCursor::pos();
    qApp->installEventFilter(this);
  } else {
    qApp->removeEventFilter(this);
  }
}

bool DiagSheet::eventFilter(QObject* watched, QEvent* event) {
  if (follow_ && follow_->isChecked()) {
    if (event->type() == QEvent::MouseMove) {
      const QPoint now = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
      if (now != followAt_) {
        const long dx = static_cast<long>(followAt_.x() - now.x()) * kFollowScale;
        const long dy = static_cast<long>(followAt_.y() - now.y()) * kFollowScale;
        QCursor::setPos(followAt_);
        Guard([&] { Galvo().MoveBy(dx, dy); });
        ShowGalvo();
      }
      return true;
    }
    if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
      follow_->setChecked(false);
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

// --- Software Upgrade ---

QWidget* DiagSheet::UpgradePage() {
  auto* page = new QWidget;
  auto* grid = new QGridLayout(page);
  password_ = MakeField(page, "", "upgrade.password");
  password_->setEchoMode(QLineEdit::Password);
  upgradePath_ = MakeField(page, "", "upgrade.file");
  auto* browse = MakeButton(page, "...", "upgrade.browse");
  loadUpgrade_ = MakeButton(page, "Load Upgrade", "upgrade.load");
  loadUpgrade_->setEnabled(false);
  upgradeStatus_ = MakeLabel(page, "", "upgrade.status");
  grid->addWidget(MakeLabel(page, "Password"), 0, 0);
  grid->addWidget(password_, 0, 1);
  grid->addWidget(MakeLabel(page, "Filename"), 1, 0);
  grid->addWidget(upgradePath_, 1, 1);
  grid->addWidget(browse, 1, 2);
  grid->addWidget(loadUpgrade_, 2, 0);
  grid->addWidget(upgradeStatus_, 3, 0, 1, 3);
  grid->setRowStretch(4, 1);
  connect(password_, &QLineEdit::textChanged, this, [this] { CheckUpgrade(); });
  connect(upgradePath_, &QLineEdit::textChanged, this, [this] { CheckUpgrade(); });
  connect(browse, &QPushButton::clicked, this, [this] {
    const QString chosen =
        QFileDialog::getOpenFileName(this, "Embedded Control Program", Q(platform::NativePath(kDefaultUpgradeName)),
                                     "Embedded Control Program (*.exe *.EXE);;All Files (*.*)");
    if (!chosen.isEmpty()) upgradePath_->setText(Chosen(chosen));
  });
  connect(loadUpgrade_, &QPushButton::clicked, this, [this] { LoadUpgrade(); });
  return page;
}

void DiagSheet::CheckUpgrade() {
  loadUpgrade_->setEnabled(IsAcceptedUpgradePassword(S(password_->text()), ReadUpgradePasswordHashes()) &&
                           Opens(Chosen(upgradePath_->text())));
}

void DiagSheet::LoadUpgrade() {
  if (progress_ || busy_) return;
  std::shared_ptr<ControllerLink> link;
  if (!Guard([&] {
        Link().Stop();
        link = link_;
      }))
    return;
  QPointer<DiagSheet> self(this);
  MessageSink messages = [self](const std::string& text, const std::string& caption) {
    QMetaObject::invokeMethod(qApp, [self, text, caption] {
      if (self) self->Box(Q(text), Q(caption));
    }, Qt::QueuedConnection);
  };
  progress_ = new SoftwareProgress(link, Chosen(upgradePath_->text()), std::move(messages), this);
  connect(progress_, &QDialog::finished, this, [this] {
    upgradeStatus_->setText(progress_->Succeeded() ? "File loaded successfully." : "File failed to load!");
    progress_->deleteLater();
  });
  progress_->open();
}

// --- status row ---

QWidget* DiagSheet::StatusRow() {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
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
      const QSignalBlocker quiet(laserOn_);
      laserOn_->setChecked(!on);
    }
  });
  layout->addWidget(laserOn_);
  auto* exit = MakeButton(row, "E&xit", "status.exit");
  connect(exit, &QPushButton::clicked, this, &QDialog::accept);
  layout->addWidget(exit);
  statusTimer_ = new QTimer(this);
  connect(statusTimer_, &QTimer::timeout, this, [this] { StatusTick(); });
  statusTimer_->start(kStatusPeriodMs);
  return row;
}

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
