/*
 * Builds the service console's window and carries every button's work between the widgets and one
 * ServiceConsole. A button click copies the input fields into the console, runs the operation on a
 * worker thread with the buttons disabled, and a short poll timer then joins the thread, shows the
 * results and opens its messages. Widgets are touched on the GUI thread alone; the worker sees the
 * console object and a mutex-guarded message queue. Command files go through the same path, so
 * they and the buttons cannot overlap. An embedded upgrade outlives its worker run, so its own
 * timer shows the progress and gives the buttons back at the end.
 */
#include "console_dialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTime>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "kpx/servicediag/remote_commands.h"

namespace kpx::servicediag {

namespace {

// Both directions go through UTF-8: fromStdString decodes it and toStdString in S encodes it, so
// text outside ASCII, such as a path, survives the round trip.
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QLineEdit* e) { return e->text().toStdString(); }
QString Now() { return QDateTime::currentDateTime().toString("yyyy/MM/dd  hh:mm:ss"); }

QLabel* Label(const QString& text) { return new QLabel(text); }

}  // namespace

ConsoleDialog::ConsoleDialog(hw::Head& head, ProgramVersion version, QWidget* parent)
    : QDialog(parent), version_(std::move(version)) {
  // The console may call this from the worker thread, where no widget may be touched, so it just
  // queues the text under the lock. WorkerPoll empties the queue after an operation ends; a
  // message queued outside a worker run waits there until the next one has finished.
  console_ = std::make_unique<ServiceConsole>(head, [this](const std::string& m) {
    std::lock_guard<std::mutex> lock(messagesMutex_);
    pendingMessages_.push_back(m);
  });
  setWindowTitle("ServiceDiag");

  // Version field and the start / current time (hidden), top left.
  auto* top = new QHBoxLayout;
  top->addWidget(AddField("version", true, 70));
  top->addWidget(AddField("startTime", true, 150));
  top->addWidget(AddField("currentTime", true, 150));
  fields_["startTime"]->hide();
  fields_["currentTime"]->hide();
  top->addStretch();
  // A null operation leaves the button unconnected in AddButton, so these two get their slots
  // below and run directly on the GUI thread instead of through Run.
  top->addWidget(AddButton(4, "About", nullptr));
  top->addWidget(AddButton(2, "E X I T", nullptr));
  connect(buttons_[4], &QPushButton::clicked, this, &ConsoleDialog::About);
  connect(buttons_[2], &QPushButton::clicked, this, [this] { done(0); });

  auto* grid = new QGridLayout;
  // The group builders fill buttons_, fields_ and checks_ as a side effect. They all have to run
  // before FieldsOut, which looks widgets up by name and dereferences the result without a null
  // test.
  grid->addWidget(ControllerGroup(), 0, 0, 2, 1);
  grid->addWidget(PortGroup(), 0, 1);
  grid->addWidget(GalvoGroup(), 1, 1);
  grid->addWidget(ListGroup(), 0, 2, 2, 1);
  grid->addWidget(FocusGroup(), 2, 0);
  grid->addWidget(DacGroup(), 2, 1);
  auto* lastColumn = new QVBoxLayout;
  lastColumn->addWidget(ScanGroup());
  lastColumn->addWidget(UpgradeGroup());
  grid->addLayout(lastColumn, 2, 2);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(grid);

  // Start-up: the console's own steps, then the fields from its state.
  console_->Start();
  // Command files from before this start are never run.
  DeleteLeftoverCommandFiles();
  // One reading serves both fields, so they start out equal; afterwards StatusTick advances
  // currentTime and startTime keeps this value.
  const QString start = Now();
  fields_["startTime"]->setText(start);
  fields_["currentTime"]->setText(start);
  FieldsOut();
  setGeometry(0, 0, 1024, 768);
  move(0, 0);

  // The timers are children of the dialog, so Qt deletes them with it. The status and remote
  // timers run from here on; the other three are started on demand: poll_ by Run, dacTimer_ by the
  // Check DACs button and upgradeTimer_ by WorkerPoll.
  tick_ = new QTimer(this);
  connect(tick_, &QTimer::timeout, this, &ConsoleDialog::StatusTick);
  tick_->start(kStatusTickMs);
  poll_ = new QTimer(this);
  // A finished operation is noticed about 10 ms after it ends at the latest, as long as the event
  // loop is free.
  poll_->setInterval(10);
  connect(poll_, &QTimer::timeout, this, &ConsoleDialog::WorkerPoll);
  dacTimer_ = new QTimer(this);
  connect(dacTimer_, &QTimer::timeout, this, &ConsoleDialog::ShowDacTest);
  remote_ = new QTimer(this);
  connect(remote_, &QTimer::timeout, this, &ConsoleDialog::RemotePoll);
  // Started after the leftover files were deleted above; the other way round, a poll could pick up
  // a command meant for an earlier session.
  remote_->start(kRemotePollMs);
  upgradeTimer_ = new QTimer(this);
  connect(upgradeTimer_, &QTimer::timeout, this, &ConsoleDialog::ShowUpgrade);
}

// Destroying a std::thread that is still joinable terminates the program, and the worker uses this
// object and its console. The destructor therefore waits for a running operation, however long it
// takes.
ConsoleDialog::~ConsoleDialog() {
  if (worker_.joinable()) worker_.join();
}

// The control number is both the key in buttons_ and part of the object name: 1177 gives
// "button1177". The operation is copied into the click handler, so the caller's lambda need not
// outlive this call. The button has no parent until a layout takes it.
QPushButton* ConsoleDialog::AddButton(int control, const QString& caption, std::function<void(ServiceConsole&)> op) {
  auto* b = new QPushButton(caption);
  b->setObjectName(QString("button%1").arg(control));
  // Push buttons in a QDialog are auto-default, so Enter in a text field would press one of them
  // and could start a hardware operation.
  b->setAutoDefault(false);
  buttons_[control] = b;
  if (op) connect(b, &QPushButton::clicked, this, [this, op] { Run(op); });
  return b;
}

// The name is the key that FieldsIn and FieldsOut use, so renaming a field means changing it there
// too. The width is a minimum, and the field may grow to twice that: 70 allows 70 to 140 pixels.
QLineEdit* ConsoleDialog::AddField(const QString& name, bool readOnly, int width) {
  auto* e = new QLineEdit;
  e->setObjectName(name);
  e->setReadOnly(readOnly);
  e->setMinimumWidth(width);
  e->setMaximumWidth(width * 2);
  fields_[name] = e;
  return e;
}

// The three lookups use find, not operator[], so an unknown key gives null and adds nothing. A
// null entry left in buttons_ would be dereferenced by the loops in Run and EnableButtons.
QPushButton* ConsoleDialog::Button(int control) const {
  auto it = buttons_.find(control);
  return it == buttons_.end() ? nullptr : it->second;
}
QLineEdit* ConsoleDialog::Field(const QString& name) const {
  auto it = fields_.find(name);
  return it == fields_.end() ? nullptr : it->second;
}
QCheckBox* ConsoleDialog::Check(const QString& name) const {
  auto it = checks_.find(name);
  return it == checks_.end() ? nullptr : it->second;
}

// --- groups, laid out as on the console ---

QGroupBox* ConsoleDialog::ControllerGroup() {
  auto* g = new QGroupBox("Embedded Controller");
  auto* l = new QGridLayout(g);
  // r is the current grid row. The last widget of a row passes r++, which places it in the present
  // row and moves on to the next.
  int r = 0;
  l->addWidget(AddButton(1177, "Get Embd Ver", [](ServiceConsole& c) { c.GetEmbeddedVersion(); }), r, 0);
  l->addWidget(AddButton(1044, "Initialize", [](ServiceConsole& c) { c.Initialize(); }), r, 1);
  l->addWidget(AddButton(1014, "Reset EC", [](ServiceConsole& c) { c.ResetEc(); }), r++, 2);
  l->addWidget(AddButton(1029, "Center Cross", [](ServiceConsole& c) { c.CenterCross(); }), r, 0);
  l->addWidget(Label("Delay"), r, 1);
  l->addWidget(AddField("crossDelay"), r++, 2);
  l->addWidget(AddButton(1043, "Field Of View", [](ServiceConsole& c) { c.FieldOfView(); }), r, 0);
  l->addWidget(Label("Delay"), r, 1);
  l->addWidget(AddField("fovDelay"), r++, 2);
  l->addWidget(AddButton(1030, "Pause", [](ServiceConsole& c) { c.Pause(); }), r, 0);
  l->addWidget(AddButton(1031, "Continue", [](ServiceConsole& c) { c.Continue(); }), r++, 1);
  l->addWidget(AddButton(1032, "Zoom On", [](ServiceConsole& c) { c.ZoomOn(); }), r, 0);
  l->addWidget(AddButton(1033, "Zoom Off", [](ServiceConsole& c) { c.ZoomOff(); }), r, 1);
  // The ratio goes one row below the Zoom buttons without moving r, so the step afterwards is two:
  // buttons in row 4, ratio in row 5, Slow Mo in row 6.
  l->addWidget(Label("Zoom Ratio"), r + 1, 0);
  l->addWidget(AddField("zoomRatio"), r + 1, 1);
  r += 2;
  l->addWidget(AddButton(1034, "Slow Mo On", [](ServiceConsole& c) { c.SlowMotionOn(); }), r, 0);
  l->addWidget(AddButton(1035, "Slow Mo Off", [](ServiceConsole& c) { c.SlowMotionOff(); }), r++, 1);
  l->addWidget(Label("Speed"), r, 0);
  l->addWidget(AddField("slowMotionSpeed"), r++, 1);
  l->addWidget(AddButton(1055, "Laser On", [](ServiceConsole& c) { c.LaserOn(); }), r, 0);
  l->addWidget(AddButton(1056, "Laser Off", [](ServiceConsole& c) { c.LaserOff(); }), r++, 1);
  l->addWidget(Label("ON RETRO?"), r, 0);
  l->addWidget(AddField("retro", true), r++, 1);
  // The caption given here lasts until the first FieldsOut, which replaces it with the console's
  // debugCaption.
  l->addWidget(AddButton(1047, "Debug On", [](ServiceConsole& c) { c.DebugToggle(); }), r++, 0, 1, 2);
  // r is now the empty row after the last widget; giving it all the stretch keeps the rows above
  // packed at the top when the group is taller than they need.
  l->setRowStretch(r, 1);
  return g;
}

QGroupBox* ConsoleDialog::PortGroup() {
  auto* g = new QGroupBox("Ports");
  auto* l = new QGridLayout(g);
  l->addWidget(Label("Write"), 0, 1);
  l->addWidget(Label("Read"), 0, 2);
  // Row 0 holds the headings, so port p sits in row p + 1 and the buttons follow in row 7.
  // FieldsIn and FieldsOut rebuild the same names, portWrite0 to portWrite5 and portRead0 to
  // portRead5, so the count of six must agree in all three places.
  for (int p = 0; p < 6; ++p) {
    l->addWidget(Label(QString("Port %1").arg(p)), p + 1, 0);
    l->addWidget(AddField(QString("portWrite%1").arg(p), false, 50), p + 1, 1);
    l->addWidget(AddField(QString("portRead%1").arg(p), true, 70), p + 1, 2);
  }
  l->addWidget(AddButton(1015, "Read", [](ServiceConsole& c) { c.ReadPorts(); }), 7, 0);
  l->addWidget(AddButton(1023, "Write", [](ServiceConsole& c) { c.WritePorts(); }), 7, 1);
  l->addWidget(AddButton(1013, "Zero", [](ServiceConsole& c) { c.ZeroPorts(); }), 7, 2);
  return g;
}

QGroupBox* ConsoleDialog::GalvoGroup() {
  auto* g = new QGroupBox("Galvo Position");
  auto* l = new QGridLayout(g);
  l->addWidget(Label("Hor"), 0, 0);
  l->addWidget(AddField("hor"), 0, 1);
  l->addWidget(Label("Vert"), 0, 2);
  l->addWidget(AddField("vert"), 0, 3);
  l->addWidget(AddButton(1080, "Laser Point", [](ServiceConsole& c) { c.LaserPoint(); }), 1, 0, 1, 2);
  l->addWidget(AddButton(1110, "Center Laser", [](ServiceConsole& c) { c.CenterLaser(); }), 1, 2, 1, 2);
  l->addWidget(AddButton(1090, "Update Current Laser Position", [](ServiceConsole& c) { c.UpdatePosition(); }), 2, 0,
               1, 4);
  l->addWidget(Label("X"), 3, 0);
  l->addWidget(AddField("galvoX", true), 3, 1);
  l->addWidget(Label("Y"), 3, 2);
  l->addWidget(AddField("galvoY", true), 3, 3);
  l->addWidget(AddButton(1081, "<---", [](ServiceConsole& c) { c.StepLeft(); }), 4, 0);
  l->addWidget(AddButton(1082, "--->", [](ServiceConsole& c) { c.StepRight(); }), 4, 1);
  l->addWidget(AddField("xStep"), 4, 2);
  l->addWidget(AddButton(1149, "X Sp", [](ServiceConsole& c) { c.NextXStep(); }), 4, 3);
  l->addWidget(AddButton(1085, "^", [](ServiceConsole& c) { c.StepUp(); }), 5, 0);
  l->addWidget(AddButton(1086, "V", [](ServiceConsole& c) { c.StepDown(); }), 5, 1);
  l->addWidget(AddField("yStep"), 5, 2);
  l->addWidget(AddButton(1153, "Y Sp", [](ServiceConsole& c) { c.NextYStep(); }), 5, 3);
  return g;
}

QGroupBox* ConsoleDialog::ListGroup() {
  auto* g = new QGroupBox("Display Lists");
  auto* l = new QGridLayout(g);
  int r = 0;
  l->addWidget(AddButton(1012, "Small Steps", [](ServiceConsole& c) { c.SmallSteps(); }), r, 0);
  l->addWidget(AddButton(1111, "Multi-Step", [](ServiceConsole& c) { c.MultiStep(); }), r, 1);
  l->addWidget(AddButton(1163, "Diag Line", [](ServiceConsole& c) { c.DiagLine(); }), r++, 2);
  // These boxes are indicators: they are disabled, FieldsOut sets them from the console's
  // displays, and FieldsIn does not read them.
  auto check = [&](const QString& name) {
    auto* c = new QCheckBox;
    c->setObjectName(name);
    c->setEnabled(false);
    checks_[name] = c;
    return c;
  };
  l->addWidget(AddButton(1096, "Set All", [](ServiceConsole& c) { c.SetAll(); }), r, 0);
  l->addWidget(AddField("allDelay"), r, 1);
  l->addWidget(check("allCheck"), r++, 2);
  l->addWidget(AddButton(1098, "Set CAD Pt.", [](ServiceConsole& c) { c.SetCadPoint(); }), r, 0);
  l->addWidget(AddField("cadDelay"), r, 1);
  l->addWidget(check("cadCheck"), r++, 2);
  l->addWidget(AddButton(1099, "Set Fill Pt.", [](ServiceConsole& c) { c.SetFillPoint(); }), r, 0);
  l->addWidget(AddField("fillDelay"), r, 1);
  l->addWidget(check("fillCheck"), r++, 2);
  l->addWidget(AddButton(1102, "Reset", [](ServiceConsole& c) { c.ResetDelays(); }), r++, 0);
  l->addWidget(AddButton(1048, "Default DL", [](ServiceConsole& c) { c.DefaultList(); }), r, 0);
  l->addWidget(AddButton(1049, "Pathname for DL", [](ServiceConsole& c) { c.LoadListFile(); }), r++, 1, 1, 2);
  QLineEdit* path = AddField("listPath", false, 170);
  l->addWidget(path, r++, 0, 1, 3);
  l->addWidget(AddButton(1129, "GoTo CAD Pt", [](ServiceConsole& c) { c.GotoCadPoint(); }), r, 0);
  l->addWidget(AddField("cadIndex"), r++, 1);
  l->addWidget(AddButton(1130, "Next CAD Pt", [](ServiceConsole& c) { c.NextCadPoint(); }), r, 0);
  l->addWidget(AddButton(1131, "Prev. CAD Pt", [](ServiceConsole& c) { c.PrevCadPoint(); }), r++, 1);
  l->addWidget(AddButton(1132, "Next Point", [](ServiceConsole& c) { c.NextPoint(); }), r, 0);
  l->addWidget(AddButton(1133, "Previous Pt", [](ServiceConsole& c) { c.PreviousPoint(); }), r++, 1);
  l->setRowStretch(r, 1);
  return g;
}

QGroupBox* ConsoleDialog::FocusGroup() {
  auto* g = new QGroupBox("Focus Motor");
  auto* l = new QGridLayout(g);
  l->addWidget(AddButton(1116, "Center Motor", [](ServiceConsole& c) { c.CenterMotor(); }), 0, 0);
  l->addWidget(AddButton(1119, "Find Position", [](ServiceConsole& c) { c.FindPosition(); }), 0, 1);
  l->addWidget(AddButton(1152, "Change Spd", [](ServiceConsole& c) { c.ChangeSpeed(); }), 0, 2);
  l->addWidget(AddButton(1117, "Move Left", [](ServiceConsole& c) { c.MoveLeft(); }), 1, 0);
  l->addWidget(AddButton(1118, "Move Right", [](ServiceConsole& c) { c.MoveRight(); }), 1, 1);
  l->addWidget(AddField("focusStepCount"), 1, 2);
  l->addWidget(AddButton(1121, "Move To", [](ServiceConsole& c) { c.MoveTo(); }), 2, 0);
  l->addWidget(AddField("focusMoveTo"), 2, 1);
  // Unlike the check boxes of the display lists, this one is an input. FieldsIn reads it and
  // FieldsOut leaves it alone, so the operator's tick stays until it is changed by hand; newDacs
  // works the same way.
  auto* over = new QCheckBox("OverRide");
  over->setObjectName("overRide");
  checks_["overRide"] = over;
  l->addWidget(over, 2, 2);
  l->addWidget(AddButton(1123, "Left Edge", [](ServiceConsole& c) { c.LeftEdge(); }), 3, 0);
  l->addWidget(AddButton(1124, "Right Edge", [](ServiceConsole& c) { c.RightEdge(); }), 3, 1);
  l->addWidget(AddField("focusSwitches", true, 80), 3, 2);
  l->addWidget(Label("Position"), 4, 0);
  l->addWidget(AddField("focusPosition", true), 4, 1);
  l->addWidget(AddField("focusTravel", true, 80), 4, 2);
  return g;
}

QGroupBox* ConsoleDialog::DacGroup() {
  auto* g = new QGroupBox("DAC Test");
  auto* l = new QGridLayout(g);
  l->addWidget(AddButton(1143, "Check DACs", [](ServiceConsole& c) { c.CheckDacs(); }), 0, 0);
  auto* newDacs = new QCheckBox("New DACs");
  newDacs->setObjectName("newDacs");
  checks_["newDacs"] = newDacs;
  l->addWidget(newDacs, 0, 1);
  l->addWidget(AddField("dacStatus", true, 70), 1, 0);
  l->addWidget(AddField("dacX", true), 1, 1);
  l->addWidget(AddField("dacY", true), 1, 2);
  // A second slot on the same button, called after the one from AddButton that starts the
  // operation. dacTimer_ does not exist yet while the groups are being built; the lambda reads the
  // member at click time, when the constructor has long set it.
  connect(buttons_[1143], &QPushButton::clicked, this, [this] { dacTimer_->start(kDacDisplayMs); });
  return g;
}

QGroupBox* ConsoleDialog::ScanGroup() {
  auto* g = new QGroupBox("Target Scan");
  auto* l = new QGridLayout(g);
  l->addWidget(Label("Scan Ratio"), 0, 0);
  l->addWidget(AddField("scanRatio"), 0, 1);
  l->addWidget(Label("Search Ratio"), 1, 0);
  l->addWidget(AddField("searchRatio"), 1, 1);
  l->addWidget(AddButton(1150, "Scan", [](ServiceConsole& c) { c.Scan(); }), 2, 0);
  // Passed without an operation because ViewTarget creates widgets, which must happen on the GUI
  // thread and not on the worker.
  l->addWidget(AddButton(1151, "View Target", nullptr), 2, 1);
  connect(buttons_[1151], &QPushButton::clicked, this, &ConsoleDialog::ViewTarget);
  return g;
}

// The Passwd and Path buttons beside the fields only label them, as on the console.
QGroupBox* ConsoleDialog::UpgradeGroup() {
  auto* g = new QGroupBox("PC104 Upgrade (KPX Personnel Only)");
  auto* l = new QGridLayout(g);
  const char* captions[] = {"Passwd", "Path"};
  for (int row = 0; row < 2; ++row) {
    auto* label = new QPushButton(captions[row]);
    label->setAutoDefault(false);
    label->setFocusPolicy(Qt::NoFocus);
    l->addWidget(label, row, 0);
  }
  QLineEdit* password = AddField("upgradePassword", false, 100);
  // Masks the display alone; text() still returns what was typed, and FieldsIn hands that to the
  // console.
  password->setEchoMode(QLineEdit::Password);
  l->addWidget(password, 0, 1);
  l->addWidget(AddField("upgradePath", false, 160), 1, 1);
  l->addWidget(AddButton(1136, "Emb Upg", nullptr), 2, 0);
  // StartUpgrade rather than a plain operation, because the progress timer has to be stopped first
  // and the result of starting has to reach WorkerPoll.
  connect(buttons_[1136], &QPushButton::clicked, this, &ConsoleDialog::StartUpgrade);
  l->addWidget(AddField("upgradeStatus", true, 160), 2, 1);
  return g;
}

// --- fields ---

void ConsoleDialog::FieldsIn() {
  // Copies the widgets' state into the console, so that an operation on the worker finds its input
  // there and needs no widget. It must not run beside an operation, which uses the same fields.
  // The text is passed on unparsed, and an empty field arrives as an empty string.
  ConsoleFields& f = console_->fields();
  f.crossDelay = S(fields_["crossDelay"]);
  f.fovDelay = S(fields_["fovDelay"]);
  f.zoomRatio = S(fields_["zoomRatio"]);
  f.slowMotionSpeed = S(fields_["slowMotionSpeed"]);
  f.allDelay = S(fields_["allDelay"]);
  f.cadDelay = S(fields_["cadDelay"]);
  f.fillDelay = S(fields_["fillDelay"]);
  f.xStep = S(fields_["xStep"]);
  f.yStep = S(fields_["yStep"]);
  f.hor = S(fields_["hor"]);
  f.vert = S(fields_["vert"]);
  f.focusStepCount = S(fields_["focusStepCount"]);
  f.focusMoveTo = S(fields_["focusMoveTo"]);
  f.cadIndex = S(fields_["cadIndex"]);
  f.listPath = S(fields_["listPath"]);
  f.scanRatio = S(fields_["scanRatio"]);
  f.searchRatio = S(fields_["searchRatio"]);
  for (int p = 0; p < 6; ++p) f.portWrite[static_cast<std::size_t>(p)] = S(fields_[QString("portWrite%1").arg(p)]);
  f.overRide = checks_["overRide"]->isChecked();
  f.newDacs = checks_["newDacs"]->isChecked();
  f.upgradePassword = S(fields_["upgradePassword"]);
  f.upgradePath = S(fields_["upgradePath"]);
}

void ConsoleDialog::FieldsOut() {
  // The inputs are written back too, since an operation may have changed them. The upgrade
  // password and path are not among them and keep what was typed.
  const ConsoleFields& f = console_->fields();
  auto set = [this](const char* name, const std::string& text) {
    QLineEdit* e = fields_[name];
    // An unconditional setText would move the cursor and drop the selection on every status tick,
    // even with the same text, and so disturb someone typing.
    if (e->text() != Q(text)) e->setText(Q(text));
  };
  set("crossDelay", f.crossDelay);
  set("fovDelay", f.fovDelay);
  set("zoomRatio", f.zoomRatio);
  set("slowMotionSpeed", f.slowMotionSpeed);
  set("allDelay", f.allDelay);
  set("cadDelay", f.cadDelay);
  set("fillDelay", f.fillDelay);
  set("xStep", f.xStep);
  set("yStep", f.yStep);
  set("hor", f.hor);
  set("vert", f.vert);
  set("focusStepCount", f.focusStepCount);
  set("focusMoveTo", f.focusMoveTo);
  set("cadIndex", f.cadIndex);
  set("listPath", f.listPath);
  set("scanRatio", f.scanRatio);
  set("searchRatio", f.searchRatio);
  // From here on the values go one way, from console to window; FieldsIn has no counterpart for
  // them.
  const ConsoleDisplays& d = console_->displays();
  set("version", d.version);
  set("galvoX", d.galvoX);
  set("galvoY", d.galvoY);
  for (int p = 0; p < 6; ++p)
    fields_[QString("portRead%1").arg(p)]->setText(Q(d.portRead[static_cast<std::size_t>(p)]));
  set("focusPosition", d.focusPosition);
  set("focusTravel", d.focusTravel);
  set("focusSwitches", d.focusSwitches);
  set("retro", d.retro);
  set("dacStatus", d.dacStatus);
  set("dacX", d.dacX);
  set("dacY", d.dacY);
  set("upgradeStatus", d.upgradeStatus);
  buttons_[1047]->setText(Q(d.debugCaption));
  checks_["allCheck"]->setChecked(d.allCheck);
  checks_["cadCheck"]->setChecked(d.cadCheck);
  checks_["fillCheck"]->setChecked(d.fillCheck);
}

// --- running the operations ---

void ConsoleDialog::Run(std::function<void(ServiceConsole&)> op) {
  // Refuses a second operation instead of queueing it. The upgrade is tested separately because
  // its transfer goes on after the worker that started it has ended.
  if (Busy() || console_->UpgradeRunning()) return;
  FieldsIn();
  // E X I T (2) and About (4) stay usable during an operation, as neither goes through Run.
  for (auto& [control, button] : buttons_)
    if (control != 2 && control != 4) button->setEnabled(false);
  // Cleared before the thread starts. Cleared afterwards, it could wipe out the true of a very
  // quick operation, and WorkerPoll would then wait forever with the buttons off.
  workerDone_ = false;
  // The operation is captured by value because the parameter is gone once Run returns. worker_
  // must already have been joined here, since assigning to a joinable std::thread terminates the
  // program.
  worker_ = std::thread([this, op] {
    op(*console_);
    workerDone_ = true;
  });
  poll_->start();
}

void ConsoleDialog::WorkerPoll() {
  if (!workerDone_) return;
  // The operation is already over, so this returns almost at once. It also makes everything the
  // worker wrote to the console visible to this thread before FieldsOut reads it, and leaves
  // worker_ free for the next Run.
  worker_.join();
  poll_->stop();
  // A started upgrade keeps the buttons off until its transfer is over: no
  // other exchange may reach the controller while it takes the image.
  // A small image may be across before this poll: the display starts anyway.
  if (upgradeStarted_.exchange(false)) upgradeTimer_->start(kUpgradeDisplayMs);
  // With an upgrade still running the buttons stay off, and ShowUpgrade enables them later.
  if (!console_->UpgradeRunning()) EnableButtons();
  FieldsOut();
  std::vector<std::string> messages;
  {
    // The swap keeps the lock short: the message boxes below are made after it is released, so a
    // thread posting a message never waits for them.
    std::lock_guard<std::mutex> lock(messagesMutex_);
    messages.swap(pendingMessages_);
  }
  for (const std::string& m : messages) ShowMessage(Q(m));
}

void ConsoleDialog::EnableButtons() {
  for (auto& [control, button] : buttons_) button->setEnabled(true);
}

// The display of an earlier upgrade stops first: the checks rewrite the
// upgrade state it reads.
void ConsoleDialog::StartUpgrade() {
  // Run makes the same test, but it would come too late here: stopping the timer during a transfer
  // would freeze the progress line and leave nobody to enable the buttons afterwards.
  if (Busy() || console_->UpgradeRunning()) return;
  upgradeTimer_->stop();
  // EmbeddedUpgrade runs on the worker and its result says whether a transfer was started.
  // WorkerPoll takes the flag and clears it in one step, so each start launches the display once.
  Run([this](ServiceConsole& c) { upgradeStarted_ = c.EmbeddedUpgrade(); });
}

// The transfer's own thread sets the progress; this tick only shows it. A
// transfer that ended without an answer keeps its last line on show.
void ConsoleDialog::ShowUpgrade() {
  // The console refreshes its upgradeStatus in this call, so the field must be set after it. The
  // return value says whether further ticks are wanted.
  const bool keepTicking = console_->ShowUpgrade();
  fields_["upgradeStatus"]->setText(Q(console_->displays().upgradeStatus));
  if (!keepTicking) upgradeTimer_->stop();
  // Button 1136 still being disabled is the sign that the buttons are held back from the upgrade.
  // The Busy test keeps this tick from enabling them in the middle of another operation.
  if (!console_->UpgradeRunning() && !Busy() && !buttons_[1136]->isEnabled()) EnableButtons();
}

void ConsoleDialog::ShowMessage(const QString& text) {
  lastMessage_ = text;
  // The box is not deleted when the operator closes it, so the pointer stays usable until the next
  // message replaces it here. deleteLater puts the deletion off until control is back in the event
  // loop.
  if (messageBox_) messageBox_->deleteLater();
  messageBox_ = new QMessageBox(QMessageBox::NoIcon, "ServiceDiag", text, QMessageBox::Ok, this);
  messageBox_->setObjectName("messageBox");
  // open() returns at once, unlike exec(), so WorkerPoll is not held inside a nested event loop
  // until the operator answers.
  messageBox_->open();
}

void ConsoleDialog::StatusTick() {
  // The tick is skipped, not postponed, while an operation owns the console's fields; the clock
  // then catches up at the next free tick.
  if (Busy()) return;
  // Reading first matters: without it, FieldsOut below would put the console's older values over
  // text typed since the last tick.
  FieldsIn();
  console_->Tick();
  fields_["currentTime"]->setText(Now());
  FieldsOut();
}

// A remote command runs as its button does, on the worker and never beside
// a button's operation; a poll that finds nothing leaves the window alone.
void ConsoleDialog::RemotePoll() {
  // The directory is read last, so nothing is looked up while the console is occupied. Files
  // arriving meanwhile stay where they are until a later poll finds it free.
  if (Busy() || console_->UpgradeRunning() || PendingCommandFiles().empty()) return;
  // The listing above merely decides whether to start; PollCommandFiles works from the files
  // present when the worker gets to it.
  Run([](ServiceConsole& c) { PollCommandFiles(c); });
}

void ConsoleDialog::ShowDacTest() {
  console_->ShowDacTest();
  // While a worker is running the fields are left alone; WorkerPoll refreshes them when it ends.
  if (!Busy()) FieldsOut();
}

void ConsoleDialog::ViewTarget() {
  // Emptied first, so the list holds this view's lines alone, in the console's order, and an empty
  // target view gives an empty list.
  lastTargetView_.clear();
  for (const std::string& line : console_->TargetView()) lastTargetView_ << Q(line);
  // Without a frame there is no close box, so the DONE button below is the visible way out.
  // WA_DeleteOnClose then frees the dialog together with its list and button.
  auto* view = new QDialog(this, Qt::Dialog | Qt::FramelessWindowHint);
  view->setObjectName("targetView");
  view->setAttribute(Qt::WA_DeleteOnClose);
  auto* list = new QListWidget;
  // A fixed-pitch font gives every character the same width, so text aligned by character position
  // lines up from row to row.
  list->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  list->addItems(lastTargetView_);
  auto* doneButton = new QPushButton("DONE");
  connect(doneButton, &QPushButton::clicked, view, &QDialog::accept);
  auto* l = new QVBoxLayout(view);
  l->addWidget(list);
  l->addWidget(doneButton);
  view->resize(1000, 700);
  view->open();
}

void ConsoleDialog::About() {
  // Each single arg() fills the lowest marker left, so 2, 5 and 1 give "Version 2.5.1". The last
  // call fills %4 to %6 in one pass, so a percent sign inside the suffix or the build texts is not
  // taken for a marker.
  auto* box = new QMessageBox(QMessageBox::Information, "About ServiceDiag",
                              QString("Diagnostics & Testing Software\nVersion %1.%2.%3 %4\nBuilt on %5 %6")
                                  .arg(version_.major)
                                  .arg(version_.minor)
                                  .arg(version_.patch)
                                  .arg(version_.suffix, version_.buildDate, version_.buildTime),
                              QMessageBox::Ok, this);
  box->setObjectName("aboutBox");
  box->setAttribute(Qt::WA_DeleteOnClose);
  // Recorded as ShowMessage does, although this box is kept apart from messageBox_ and a later
  // message does not remove it.
  lastMessage_ = box->text();
  box->open();
}

// The close box resets the controller's ports; E X I T and Escape do not.
void ConsoleDialog::closeEvent(QCloseEvent* event) {
  if (worker_.joinable()) worker_.join();
  // Done before the base class handles the event, while the dialog is still open.
  console_->CloseFromSystemMenu();
  QDialog::closeEvent(event);
}

}  // namespace kpx::servicediag
