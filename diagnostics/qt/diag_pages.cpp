// The pages of the Diagnostics sheet with work of their own: Display List,
// Focus, Calibration, Laser Position and Software Upgrade.
#include "diag_sheet.h"

#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

#include "kpx/diagnostics/display_list.h"
#include "kpx/hw/port_map.h"
#include "widgets.h"

namespace kpx::diagnostics {
namespace {
// Time between two corner moves of the diagonal; each tick goes to the opposite corner, so a full
// round from (0, 0) and back takes two ticks, 60 ms.
constexpr int kDiagonalPeriodMs = 30;
// Galvo units per pixel of mouse travel in follow mode: a mouse moved by 12 pixels shifts the beam
// position by 120.
constexpr int kFollowScale = 10;
constexpr const char* kDefaultListName = "c:\\DEZOD\\ProjectionData\\Proj-2000.dat";
constexpr const char* kDefaultUpgradeName = "d:\\backups\\Embedded\\16.1\\kpxdisp.exe";
}  // namespace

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
  // The three arrays run in step: index 0 is the mode for all points, 1 CAD, 2 fill. SelectMode
  // addresses modeRadio_ by the same indexes, so a change of order has to be made in both places.
  for (int i = 0; i < 3; ++i) {
    modeRadio_[i] = new QRadioButton(page);
    modeRadio_[i]->setObjectName(radioNames[i]);
    // Radio buttons with one parent exclude each other by default, and Qt then refuses to uncheck
    // the checked one. Reset needs all three off, so the exclusion is switched off and SelectMode
    // sets each button itself.
    modeRadio_[i]->setAutoExclusive(false);
    // They show the mode; the buttons choose it.
    modeRadio_[i]->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The mouse attribute does not stop the keyboard: with focus, the space bar could still check
    // a button and the display would no longer agree with mode_.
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
  // Stays disabled until CheckListPath finds that the path opens. The path starts empty, and
  // textChanged runs the check again for typed text and for a setText from the browse button
  // alike.
  downloadFile_->setEnabled(false);
  auto* pattern = MakeButton(page, "Download Test Pattern", "list.downloadPattern");
  grid->addWidget(downloadFile_, 5, 0, 1, 2);
  grid->addWidget(pattern, 6, 0, 1, 2);
  grid->setRowStretch(7, 1);

  connect(setAll, &QPushButton::clicked, this, [this] { SelectMode(DwellMode::kAll); });
  connect(setCad, &QPushButton::clicked, this, [this] { SelectMode(DwellMode::kCad); });
  connect(setFill, &QPushButton::clicked, this, [this] { SelectMode(DwellMode::kFill); });
  // Puts the starting values back and leaves no mode chosen. A download after this checks none of
  // the three fields and passes the value 0 to ApplyDwell together with kNone.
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
    // A cancelled dialog returns an empty string; the path already in the field is then kept.
    if (chosen.isEmpty()) return;
    // A list is a pair of files, and the dialog offers the .txt as well. The field gets the dat
    // name of the pair; Download calls PairOf again on the field's text to obtain both names.
    listPath_->setText(Q(PairOf(S(Chosen(chosen))).dat));
  });
  connect(downloadFile_, &QPushButton::clicked, this, [this] { Download(false); });
  connect(pattern, &QPushButton::clicked, this, [this] { Download(true); });
  return page;
}

// Keeps mode_ and the three indicators in agreement. kNone matches none of the comparisons, so it
// clears them all.
void DiagSheet::SelectMode(DwellMode mode) {
  mode_ = mode;
  modeRadio_[0]->setChecked(mode == DwellMode::kAll);
  modeRadio_[1]->setChecked(mode == DwellMode::kCad);
  modeRadio_[2]->setChecked(mode == DwellMode::kFill);
}

void DiagSheet::CheckListPath() { downloadFile_->setEnabled(Opens(Chosen(listPath_->text()))); }

// Sends either the test pattern or the file pair, with the dwell setting of the current mode
// applied to both kinds. Only the field that belongs to the mode is checked, so a bad entry in
// another field does not block the download. The limit 65535 is the largest value of a 16-bit
// word.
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
    // The button was enabled when the path last changed; the files may have gone since then, or
    // their content may not parse. Nothing has been sent to the controller at this point.
    if (!list) {
      Box(Q("The display list could not be read: " + why), "Display List");
      return;
    }
  }
  list->ApplyDwell(mode_, static_cast<int>(value));
  // The work runs after this function has returned, so the list cannot stay a local variable. Both
  // lambdas share this pair: the first sends the list and stores the result in second, the other
  // reads it afterwards.
  auto sent = std::make_shared<std::pair<DisplayList, uint16_t>>(std::move(*list), 0);
  RunOffWindow(displayListPage_, [this, sent] { sent->second = link_->SendDisplayList(sent->first); },
               [this, sent] {
                 // Only the high byte tells of an error. 0x0A20 gives 0x0A00 here and raises the
                 // box; 0x0020 is a plain controller status and gives 0. Sending ends at the first
                 // failed point, so the result of that point is the one shown.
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
  // One row of the button table: the action takes both numbers whether it uses them or not, so
  // that a single click handler serves every row. The two flags say which field has to hold a
  // valid number before the action may start.
  struct B {
    const char* caption;
    const char* name;
    std::function<void(FocusDrive&, long moveTo, long step)> move;
    bool needsMoveTo, needsStep;
  };
  // Negative steps run toward home, so Step In passes the step size with its sign turned and Step
  // Out passes it as it is: a size of 5 becomes StepBy(-5) or StepBy(5).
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
    // The row is captured by copy, because the table is a local array that is gone by the time of
    // the first click. The two fields are created after this loop, which is fine as the handler
    // looks them up only when clicked.
    connect(button, &QPushButton::clicked, this, [this, b] {
      long p = 0, s = 0;
      // Negative targets are let through because MoveTo gives them a meaning of their own. The
      // step size below has to be 0 or more, since its direction comes from the button.
      if (b.needsMoveTo && !Number(moveTo_, "Move to", -100000, 100000, p)) return;
      if (b.needsStep && !Number(stepSize_, "Step Size", 0, 100000, s)) return;
      // The numbers are read from the fields beforehand and handed over as values, because widgets
      // may be used only on the window's thread and the move runs off it. The labels are brought
      // up to date when the move is over.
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

// Position, travel and mark are kept in software, but SwitchText asks the port and can throw,
// hence the Guard. If it does, the position is already updated while the switch, range and mark
// labels keep their earlier text.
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
  // The two buttons share a parent and so exclude each other. They choose the channel of the scope
  // only; the Read buttons each have a fixed channel.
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
  // Both DACs are loaded from the fields first, so that the reading belongs to the values on the
  // page and not to those written some time before. WritePmt may put its question to the operator;
  // the read waits for the answer.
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
  // One button starts and stops the scope, and the timer itself holds the state. The gain and the
  // PMT voltage are written on either press, before the state is looked at.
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
    // A refused rate returns before the caption changes, so the button still reads Start and the
    // timer stays off.
    if (!Number(refreshField_, "Refresh Rate", 10, 60000, ms)) return;
    scopeButton_->setText("Stop");
    scopeTimer_->start(static_cast<int>(ms));
  });
  return page;
}

// Loads the gain and then shows the divisor really used. An entry of 3 loads 4096 / 3 = 1365; an
// entry of 5000 is held to 4096, loads 1 and changes the field to 4096. If the port request fails,
// the field keeps what was typed.
void DiagSheet::WriteGain() {
  const std::optional<PhotodiodeGain> g = PhotodiodeGainOf(S(gainField_->text()));
  if (!g) {
    Box("Photodiode Gain must be a whole number from 1 to 4096.", "Diagnostics");
    return;
  }
  if (Guard([&] { Board().LoadPhotodiodeDac(g->dac); })) gainField_->setText(QString::number(g->n));
}

// pmt_ remembers the voltage of the call before, so pressing Read or Start again at 1.20 V does
// not repeat the question. A refusal does not skip the write: the setting becomes 0 V, which is
// loaded and shown in the field.
void DiagSheet::WritePmt() {
  const PmtSetting s = pmt_.Write(S(pmtField_->text()), [this] {
    return boxes_->Ask(this,
                       "Voltages greater that 0.9V can damage the imaging system!\nAre you sure you want to set "
                       "the voltage",
                       "High Voltage Warning");
  });
  if (Guard([&] { Board().LoadPmtDac(s.dac); })) pmtField_->setText(Q(s.shown));
}

// The channel has to be selected before the ADC is read: 0 is low gain, 1 high gain. Both requests
// share one Guard, so a failed selection also skips the read and the label keeps its old text. A
// reading of 0x2000 shows as 8192 x 5 / 16384 = 2.5000 V.
void DiagSheet::ReadLevel(int channel) {
  Guard([&] {
    Board().SelectChannel(channel);
    (channel ? highRes_ : lowRes_)->setText(Q(AdcVoltsText(Board().ReadAdc())));
  });
}

// Brings the board into line with the fields before showing any level, so the first readings
// already belong to the gain and voltage on the page.
void DiagSheet::OpenCalibration() {
  WriteGain();
  WritePmt();
  // The generic driver has no ADC request: its Read buttons say so when pressed.
  if (!generic_ && port_) {
    ReadLevel(0);
    ReadLevel(1);
  }
  // The reads above end on the high gain channel. That does not disturb the scope, which selects
  // the channel of the checked button at each tick.
  lowGain_->setChecked(true);
}

void DiagSheet::ScopeTick() {
  const bool ok = Guard([this] {
    // Selected anew at each tick, because a Read button may have switched the channel in between
    // and the operator may change the gain while the scope runs.
    Board().SelectChannel(highGain_->isChecked() ? 1 : 0);
    // One sample for each pixel column of the scope, and at least one when the widget has no width
    // yet. The samples are separate port requests made on the window's thread, so a wider scope
    // makes a longer tick.
    std::vector<uint16_t> trace(static_cast<std::size_t>(std::max(1, scope_->width())));
    for (uint16_t& v : trace) v = Board().ReadAdc();
    scope_->SetTrace(std::move(trace));
  });
  if (!ok) {
    // A port that fails once would fail again at every tick, so the scope stops itself and goes
    // back to the same state as after a press on Stop.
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
    // The check of Ver is skipped when Hor is refused, so one press reports one field at most. The
    // range makes the casts to 16 bits below lossless.
    if (!Number(hor_, "Hor", 0, 65535, x) || !Number(ver_, "Ver", 0, 65535, y)) return;
    Guard([&] { Galvo().MoveTo(static_cast<uint16_t>(x), static_cast<uint16_t>(y)); });
    ShowGalvo();
  });
  connect(center, &QPushButton::clicked, this, [this] {
    Guard([this] { Galvo().Center(); });
    ShowGalvo();
  });
  // Left raises X and right lowers it, up raises Y and down lowers it: with a step of 250, left
  // takes X from 32768 to 33018. eventFilter uses the same signs for the mouse.
  connect(left, &QPushButton::clicked, this, [this] { StepGalvo(1, 0); });
  connect(right, &QPushButton::clicked, this, [this] { StepGalvo(-1, 0); });
  connect(up, &QPushButton::clicked, this, [this] { StepGalvo(0, 1); });
  connect(down, &QPushButton::clicked, this, [this] { StepGalvo(0, -1); });
  // Ties each doubling button to its step field. The handler captures copies of the pointers,
  // which outlive the loop; a press turns 250 into 500, and a refused entry is left as typed.
  for (auto [button, field, name] : {std::tuple{xSp, xStep_, "X step"}, std::tuple{ySp, yStep_, "Y step"}}) {
    connect(button, &QPushButton::clicked, this, [this, field, name] {
      long step = 0;
      if (Number(field, name, 0, kStepLimit, step)) field->setText(QString::number(DoubledStep(step)));
    });
  }
  connect(diagonalButton_, &QPushButton::clicked, this, [this] {
    if (diagonalTimer_->isActive()) {
      // The timer is stopped before the move to the centre, so that no later tick can send the
      // beam back to a corner.
      diagonalTimer_->stop();
      Guard([this] { Galvo().Center(); });
      diagonalButton_->setText("Start Diagnonal");
      ShowGalvo();
      return;
    }
    // Makes each run begin at the (0, 0) corner, whichever corner the last run ended on.
    diagonalHigh_ = false;
    diagonalTimer_->start(kDiagonalPeriodMs);
    diagonalButton_->setText("Stop Diagnonal");
  });
  connect(follow_, &QCheckBox::toggled, this, [this](bool on) { FollowMouse(on); });
  return page;
}

void DiagSheet::ShowGalvo() {
  // Callers come here after a guarded Galvo() call that may have failed, so there may be no
  // pointer object yet; the labels then stay as they are.
  if (!galvo_) return;
  xShown_->setText(QString::asprintf("%d", galvo_->X()));
  yShown_->setText(QString::asprintf("%d", galvo_->Y()));
}

// dx and dy are directions of -1, 0 or 1. Only the field of the axis being moved is checked, so an
// unreadable Y step does not block the left and right buttons. MoveBy holds the result in range: a
// step of 65536 from 32768 ends at 65535.
void DiagSheet::StepGalvo(int dx, int dy) {
  long xs = 0, ys = 0;
  if (dx && !Number(xStep_, "X step", 0, kStepLimit, xs)) return;
  if (dy && !Number(yStep_, "Y step", 0, kStepLimit, ys)) return;
  Guard([&] { Galvo().MoveBy(dx * xs, dy * ys); });
  ShowGalvo();
}

// Moves between the corners (0, 0) and (65535, 65535), both axes at once. On a failure the run
// ends where it is, without the move to the centre that the button makes.
void DiagSheet::DiagonalTick() {
  const uint16_t v = diagonalHigh_ ? 65535 : 0;
  diagonalHigh_ = !diagonalHigh_;
  if (!Guard([&] { Galvo().MoveTo(v, v); })) {
    diagonalTimer_->stop();
    diagonalButton_->setText("Start Diagnonal");
  }
}

// Reached through the check box's toggled signal, also when eventFilter clears the box. The filter
// sits on the application, so that mouse moves over any of its widgets are seen, and the position
// at switch-on becomes the anchor the moves are measured from.
void DiagSheet::FollowMouse(bool on) {
  if (on) {
    followAt_ = QCursor::pos();
    qApp->installEventFilter(this);
  } else {
    qApp->removeEventFilter(this);
  }
}

bool DiagSheet::eventFilter(QObject* watched, QEvent* event) {
  // follow_ is null until the laser page has been built, so it is tested before its state is
  // asked.
  if (follow_ && follow_->isChecked()) {
    if (event->type() == QEvent::MouseMove) {
      const QPoint now = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
      // Putting the pointer back on the anchor produces a move event of its own. It reports the
      // anchor position and is dropped here, so it causes no port request.
      if (now != followAt_) {
        // Anchor minus pointer gives the directions of the arrow buttons: 12 pixels to the right
        // make dx = -120, and 3 pixels up make dy = 30, since screen Y grows downward.
        const long dx = static_cast<long>(followAt_.x() - now.x()) * kFollowScale;
        const long dy = static_cast<long>(followAt_.y() - now.y()) * kFollowScale;
        // With the pointer back at the anchor each event measures a fresh distance, and a long
        // movement is not cut short by the edge of the screen.
        QCursor::setPos(followAt_);
        Guard([&] { Galvo().MoveBy(dx, dy); });
        ShowGalvo();
      }
      return true;
    }
    if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
      // Clearing the box emits toggled, which calls FollowMouse(false) and removes this filter.
      // The click is swallowed, so it does not also press whatever lies under the pointer.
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

// Runs at each change of either field and reads the list of hashes again each time, so an entry
// added to the settings counts from the next keystroke. The file is tried only once the password
// is accepted.
void DiagSheet::CheckUpgrade() {
  loadUpgrade_->setEnabled(IsAcceptedUpgradePassword(S(password_->text()), ReadUpgradePasswordHashes()) &&
                           Opens(Chosen(upgradePath_->text())));
}

void DiagSheet::LoadUpgrade() {
  // Stop is an exchange on the same controller link as the transfer, so it must not be sent while
  // a transfer window is still there or other work is under way.
  if (progress_ || busy_) return;
  // The stop is an exchange like any other and runs off the window's
  // thread; the transfer's own window follows it.
  RunOffWindow(loadUpgrade_->parentWidget(), [this] { link_->Stop(); }, [this] { OpenTransfer(); });
}

void DiagSheet::OpenTransfer() {
  // Checked again because this runs later than LoadUpgrade, after the Stop exchange has ended.
  if (progress_) return;
  const std::shared_ptr<ControllerLink> link = link_;
  // Messages are raised on the transfer's thread and may arrive when the sheet is already gone.
  // The QPointer turns null with the sheet, where a captured this would dangle.
  QPointer<DiagSheet> self(this);
  MessageSink messages = [self](const std::string& text, const std::string& caption) {
    // Queued to the application object, so the box opens on the window's thread. The pointer is
    // tested inside the queued call, at the moment of use, and not when the message is sent.
    QMetaObject::invokeMethod(qApp, [self, text, caption] {
      if (self) self->Box(Q(text), Q(caption));
    }, Qt::QueuedConnection);
  };
  progress_ = new SoftwareProgress(link, Chosen(upgradePath_->text()), std::move(messages), this);
  connect(progress_, &QDialog::finished, this, [this] {
    upgradeStatus_->setText(progress_->Succeeded() ? "File loaded successfully." : "File failed to load!");
    // The dialog is still emitting its finished signal here, so it is deleted from the event loop
    // later and not at once.
    progress_->deleteLater();
  });
  // open() shows the dialog and returns immediately, so the outcome reaches the page only through
  // the finished handler, which is connected before this call.
  progress_->open();
}

}  // namespace kpx::diagnostics
