// The Diagnostics sheet on the offscreen platform over the in-process
// simulated head: every page's buttons pressed as an operator presses them,
// then what the head did and what the page shows.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "diag_sheet.h"
#include "kpx/headsim/simulated_head.h"
#include "kpx/hw/port_map.h"
#include "kpx/platform/clock.h"
#include "kpx/servicediag/console.h"
#include "kpx/testsupport/head_rig.h"
#include "kpx/testsupport/scoped_data_root.h"
#include "kpx/testsupport/site_files.h"

using kpx::diagnostics::DiagSheet;

namespace {

// The message boxes, noted instead of shown; questions get `answer`.
class CapturedBoxes : public kpx::diagnostics::MessageBoxes {
 public:
  // Caption and text are joined as "caption: text", so that one string comparison in a test checks
  // both.
  void Show(QWidget*, const QString& text, const QString& caption) override { shown << caption + ": " + text; }
  // The question is noted before the answer goes back, so a test can count questions even when it
  // refuses them.
  bool Ask(QWidget*, const QString& text, const QString& caption) override {
    asked << caption + ": " + text;
    return answer;
  }
  QStringList shown, asked;
  bool answer = true;
};

}  // namespace

// Qt Test runs each private slot below as a test, with init() and cleanup() around it. A test
// calls Make() to build a simulated head and a sheet over it, works the controls through Page,
// Type and Press, and then compares what the widgets show with what the simulator recorded. The
// helpers sit in the plain private section so that they are not run as tests.
class DiagSheetTest : public QObject {
  Q_OBJECT

 private:
  // Builds a fresh head and sheet. The old sheet goes first and the head is detached before its
  // rig is replaced, so that no raw pointer to the old head stays attached. A test can pass an
  // edit to change the scene, for example to pick another driver.
  void Make(const kpx::testsupport::SceneEdit& edit = {}) {
    sheet_.reset();
    kpx::diagnostics::AttachHead(nullptr);
    rig_ = std::make_unique<kpx::testsupport::HeadRig>(edit);
    kpx::diagnostics::AttachHead(rig_->head.get());
    // The notes are cleared before the sheet is built, because its construction can already report
    // an error; clearing them afterwards would lose that box. Assigning in place keeps the address
    // that the sheet is given.
    boxes_ = CapturedBoxes{};
    sheet_ = std::make_unique<DiagSheet>(&boxes_);
    sheet_->show();
  }
  template <typename T = QWidget>
  T* W(const char* name) const {
    T* w = sheet_->findChild<T*>(name);
    // qFatal ends the whole run, so callers can use the returned pointer without a null check.
    if (!w) qFatal("no control %s", name);
    return w;
  }
  // Presses a button and waits until a focus move it started is over.
  bool Press(const char* name) {
    QPushButton* b = W<QPushButton>(name);
    // A control on a tab page that is not in front is not visible, so a test must call Page()
    // first, or Press returns false without clicking.
    if (!b->isEnabled() || !b->isVisible()) return false;
    QTest::mouseClick(b, Qt::LeftButton);
    // The wait runs the event loop for up to 20 seconds and gives false if the sheet is still busy
    // then.
    return QTest::qWaitFor([this] { return !sheet_->Busy(); }, 20000);
  }
  // Empties the field and then sends one key event per character, so the sheet reacts to each
  // intermediate text as it would to an operator's typing.
  void Type(const char* field, const QString& text) {
    QLineEdit* e = W<QLineEdit>(field);
    e->selectAll();
    e->del();
    QTest::keyClicks(e, text);
  }
  // Looks for a line edit, then a label, then a button of that name. Only the last lookup goes
  // through W, so a name that fits none of the three ends the run.
  QString Text(const char* name) const {
    if (auto* e = sheet_->findChild<QLineEdit*>(name)) return e->text();
    if (auto* l = sheet_->findChild<QLabel*>(name)) return l->text();
    return W<QPushButton>(name)->text();
  }
  // QVERIFY returns from this helper only: a missing page marks the test as failed, but the
  // calling test carries on with its next line.
  void Page(const char* caption) { QVERIFY(sheet_->ShowPage(caption)); }
  kpx::headsim::SimulatedHead& Sim() { return *rig_->sim; }
  // Returns a copy of the state at this moment. A test that keeps it must call again to see the
  // effect of later commands.
  kpx::headsim::FirmwareState Firmware() { return Sim().Controller(); }
  uint8_t LastCommand() {
    const auto log = Firmware().commandLog;
    // 0xFF stands for an empty log, as back() on an empty container is undefined.
    return log.empty() ? 0xFF : log.back();
  }
  std::string Root() const { return root_->path(); }

  // Members are destroyed in reverse order, so the sheet goes before the boxes and the rig it
  // uses, and the data root goes last.
  std::optional<kpx::testsupport::ScopedDataRoot> root_;
  std::unique_ptr<kpx::testsupport::HeadRig> rig_;
  CapturedBoxes boxes_;
  std::unique_ptr<DiagSheet> sheet_;

 private slots:
  void init() {
    root_.emplace();
    // Set anew for each test, since one focus test changes the scale and leaves it changed.
    kpx::platform::SetTimeScale(0.05);
  }
  void cleanup() {
    // Qt Test calls cleanup() after a failed test as well, so the next one does not inherit a
    // head. The order is that of use: the sheet, the attached pointer, the rig, then the files'
    // root.
    sheet_.reset();
    kpx::diagnostics::AttachHead(nullptr);
    rig_.reset();
    root_.reset();
  }

  void opensWithEveryPageAndTheStatusRow() {
    Make();
    const QStringList pages = {"Commands", "Port I/O", "DAC Bit Test", "Display List", "CAD/Fill Point Display",
                               "Focus", "Calibration", "Target Scan", "Laser Position", "Software Upgrade"};
    // The count is compared first; a failure here leaves the test before the loop asks for tabs
    // that do not exist.
    QCOMPARE(sheet_->Tabs()->count(), pages.size());
    for (int i = 0; i < pages.size(); ++i) QCOMPARE(sheet_->Tabs()->tabText(i), pages[i]);
    QCOMPARE(sheet_->windowTitle(), QString("Diagnostics"));
    QVERIFY(sheet_->width() >= 460);
    QCOMPARE(Text("commands.crossDelay"), QString("450"));
    QCOMPARE(Text("commands.fovDelay"), QString("450"));
    QCOMPARE(Text("commands.zoomRatio"), QString("20"));
    QCOMPARE(Text("commands.speed"), QString("1500"));
    QCOMPARE(Text("laser.hor"), QString("32768"));
    QCOMPARE(Text("laser.xStep"), QString("250"));
    QCOMPARE(Text("laser.diagonal"), QString("Start Diagnonal"));
    QCOMPARE(Text("focus.range"), QString("0 to 0"));
    QCOMPARE(Text("calibration.pmt"), QString("0.0"));
    QCOMPARE(Text("calibration.lowRes"), QString("0.0V"));
    QCOMPARE(Text("calibration.refresh"), QString("200"));
    QCOMPARE(Text("list.all"), QString("100"));
    QCOMPARE(Text("status.caption"), QString("PMT Crowbar:"));
    // The state text is filled in by a refresh after the sheet opens, so it is polled, whereas the
    // caption is there at once.
    QTRY_COMPARE(Text("status.state"), QString("Normal"));
    QCOMPARE(W<QLineEdit>("upgrade.password")->echoMode(), QLineEdit::Password);
    QVERIFY(!W<QPushButton>("upgrade.load")->isEnabled());
    QVERIFY(!W<QPushButton>("list.downloadFile")->isEnabled());
    // The galvo pointer is made on first use; the pages without actions do nothing.
    Page("DAC Bit Test");
    // The log is kept from before the presses and compared afterwards, which shows that none of
    // these buttons sends a command to the controller.
    const auto before = Firmware().commandLog;
    QVERIFY(Press("dac.check"));
    QVERIFY(Press("dac.new"));
    Page("CAD/Fill Point Display");
    for (const char* b : {"fill.gotoCad", "fill.nextCad", "fill.prevCad", "fill.nextPoint", "fill.previousPoint"})
      QVERIFY(Press(b));
    QCOMPARE(Firmware().commandLog, before);
    QVERIFY(boxes_.shown.isEmpty());

    // The next line can look for the box only because ShowAbout() returns while it is open; a
    // blocking dialog would hang the test here.
    sheet_->ShowAbout();
    auto* about = sheet_->findChild<QDialog*>("aboutBox");
    QVERIFY(about);
    QCOMPARE(about->windowTitle(), QString("About Diagnostics"));
    QCOMPARE(about->findChild<QLabel*>("about.text")->text(), QString("Diagnostics Version 1.02"));
  }

  // The Commands page is in front when the sheet opens, so this test presses its buttons without
  // calling Page().
  void commandsReachTheController() {
    Make();
    QVERIFY(Press("commands.getVersion"));
    QCOMPARE(Text("commands.version"), QString("16.1"));
    QVERIFY(Press("commands.centerCross"));
    QCOMPARE(Firmware().mode, kpx::headsim::DrawMode::kCross);
    // 450 is the default of the cross delay field; the field of view below uses 300, typed into
    // its own field, which shows that each button reads the right one.
    QCOMPARE(Firmware().patternSize, uint16_t{450});
    Type("commands.fovDelay", "300");
    QVERIFY(Press("commands.fieldOfView"));
    QCOMPARE(Firmware().mode, kpx::headsim::DrawMode::kFieldOfView);
    QCOMPARE(Firmware().patternSize, uint16_t{300});
    QVERIFY(Press("commands.pause"));
    QVERIFY(!Firmware().projecting);
    QVERIFY(Press("commands.continue"));
    QVERIFY(Firmware().projecting);
    QVERIFY(Press("commands.zoomOn"));
    QVERIFY(Firmware().zoomOn);
    QCOMPARE(Firmware().zoomRatio, uint16_t{20});
    QVERIFY(Press("commands.zoomOff"));
    QVERIFY(!Firmware().zoomOn);
    QVERIFY(Press("commands.slowMoOn"));
    QVERIFY(Firmware().slowMotion);
    QCOMPARE(Firmware().slowMotionSpeed, uint16_t{1500});
    QVERIFY(Press("commands.slowMoOff"));
    QVERIFY(!Firmware().slowMotion);
    QVERIFY(Press("commands.debugOn"));
    QVERIFY(Firmware().debugOutput);
    QVERIFY(Press("commands.debugOff"));
    QVERIFY(!Firmware().debugOutput);
    QCOMPARE(LastCommand(), uint8_t{12});
    QVERIFY(Press("commands.initialize"));
    // The two status checks depend on this order: initializing leaves the controller ready, and
    // the reset after it leaves it closed.
    QCOMPARE(Firmware().status, kpx::hw::kEcStatusReady);
    QVERIFY(Press("commands.resetEc"));
    QCOMPARE(Firmware().status, kpx::hw::kEcStatusClosed);
    QVERIFY(boxes_.shown.isEmpty());

    // A field that is not a number: a box, nothing sent.
    const auto log = Firmware().commandLog;
    Type("commands.zoomRatio", "twenty");
    QVERIFY(Press("commands.zoomOn"));
    // 70000 is a number but does not fit in 16 bits. It has to be refused, not cut down to 70000 -
    // 65536 = 4464.
    Type("commands.speed", "70000");
    QVERIFY(Press("commands.slowMoOn"));
    QCOMPARE(Firmware().commandLog, log);
    QCOMPARE(boxes_.shown, (QStringList{"Diagnostics: Zoom Ratio must be a whole number from 0 to 65535.",
                                        "Diagnostics: Speed must be a whole number from 0 to 65535."}));

    // A controller that stopped answering: "Unknown", and the program goes on.
    Sim().SetFault(kpx::headsim::Fault::kSilentController, true);
    QVERIFY(Press("commands.getVersion"));
    QCOMPARE(Text("commands.version"), QString("Unknown"));
    QVERIFY(Press("commands.centerCross"));
    // The strobe bit must be low again after the command that got no answer, so that a failed
    // exchange does not leave the line raised.
    QCOMPARE(Sim().PortOutput(kpx::hw::kPortGalvoCtl) & (1 << kpx::hw::kBitEcStrobe), 0);
  }

  void portIoReadsWritesAndMovesTheGalvos() {
    Make();
    Page("Port I/O");
    Type("portio.port4", "4");  // the laser enable
    Type("portio.port20", "0");
    QVERIFY(Press("portio.write"));
    QVERIFY(Sim().LaserEnabled());
    QCOMPARE(Sim().PortOutput(kpx::hw::kPortLaserCtl), uint8_t{4});
    // Typing 0 first makes sure that the 4 found after the read came from the port and is not the
    // text left over from the write.
    Type("portio.port4", "0");
    QVERIFY(Press("portio.read"));
    QCOMPARE(Text("portio.port4").toInt() & 4, 4);
    // No command has been sent since Make(), so the controller still reports its power-up status.
    QCOMPARE(Text("portio.port5"), QString::number(kpx::hw::kEcStatusPowerUp));
    QVERIFY(Press("portio.zero"));
    QVERIFY(!Sim().LaserEnabled());
    QCOMPARE(Text("portio.port4").toInt() & 4, 0);

    Type("portio.x", "1000");
    Type("portio.y", "60000");
    QVERIFY(Press("portio.setGalvo"));
    QCOMPARE(Sim().GalvoDac().x, uint16_t{1000});
    QCOMPARE(Sim().GalvoDac().y, uint16_t{60000});
    QVERIFY(Press("portio.readAdc"));
    // Only the form is checked, 0x and four lowercase hex digits, because the test does not fix
    // the converter's reading.
    QVERIFY(QRegularExpression("^0x[0-9a-f]{4}$").match(Text("portio.adc")).hasMatch());
    Type("portio.x", "2000");
    // One press both moves the galvos and reads the converter, so the new x and a second reading
    // are expected together.
    QVERIFY(Press("portio.both"));
    QCOMPARE(Sim().GalvoDac().x, uint16_t{2000});
    QVERIFY(QRegularExpression("^0x[0-9a-f]{4}$").match(Text("portio.bothAdc")).hasMatch());
    QVERIFY(boxes_.shown.isEmpty());

    // Out of range: nothing written at all.
    Type("portio.port4", "4");
    Type("portio.port19", "256");
    // Port 4 holds a valid 4, which would switch the laser on. That the laser stays off shows that
    // the fields are checked before the first port is written.
    QVERIFY(Press("portio.write"));
    QVERIFY(!Sim().LaserEnabled());
    QCOMPARE(boxes_.shown, (QStringList{"Diagnostics: Port 19 must be a whole number from 0 to 255."}));
  }

  void genericDriverHasNoBoardOne() {
    Make([](kpx::headsim::Scene& s) { s.driver = kpx::headsim::DriverName::kGpdDev; });
    QVERIFY(!W<QLineEdit>("portio.port18")->isEnabled());
    QVERIFY(!W<QPushButton>("portio.readAdc")->isEnabled());
    QVERIFY(!W<QPushButton>("portio.setGalvo")->isEnabled());
    QVERIFY(W<QLineEdit>("portio.port4")->isEnabled());
    QCOMPARE(Text("status.caption"), QString("On Retro:"));
    // findChild is called directly here, since W would end the run for the control whose absence
    // is expected.
    QVERIFY(!sheet_->findChild<QPushButton*>("status.resetCrowbar"));
    // Either word will do; the wait is for the first refresh to fill the label.
    QTRY_VERIFY(Text("status.state") == "No" || Text("status.state") == "Yes");
    Page("Port I/O");
    // The read must skip the ports of the missing board quietly: no box may appear although their
    // fields are disabled.
    QVERIFY(Press("portio.read"));
    QVERIFY(boxes_.shown.isEmpty());
    // The galvo move is the generic driver's port sequence.
    Page("Laser Position");
    Type("laser.hor", "12345");
    QVERIFY(Press("laser.point"));
    QCOMPARE(Sim().GalvoDac().x, uint16_t{12345});
  }

  void displayListSendsTheTestPatternAndFiles() {
    Make();
    Page("Display List");
    QVERIFY(Press("list.setAll"));
    QVERIFY(W<QRadioButton>("list.allMode")->isChecked());
    QVERIFY(!W<QRadioButton>("list.cadMode")->isChecked());
    // The dwell of 3 typed here must replace that of each record in the pattern, which the loop
    // below checks on all 528.
    Type("list.all", "3");
    QVERIFY(Press("list.downloadPattern"));
    auto fw = Firmware();
    QCOMPARE(fw.listsReceived, 1);
    QCOMPARE(fw.header[0], uint16_t{528});
    QCOMPARE(fw.records.size(), std::size_t{528});
    for (const auto& r : fw.records) QCOMPARE(int(r.dwell), 3);

    // A file pair under c:/DEZOD/ProjectionData.
    const std::string dir = Root() + "/c/DEZOD/ProjectionData";
    // Drive letters map to folders under the data root, so c:/DEZOD in the path field is found in
    // Root()/c/DEZOD.
    std::filesystem::create_directories(dir);
    // The first line gives the number of rows that follow. The two rows here come first in the
    // list that is sent, and the single row of the .txt file comes third.
    std::ofstream(dir + "/Proj-2000.dat") << "2\n1000,2000,1,  10\n3000,4000,0,   1\n";
    std::ofstream(dir + "/Proj-2000.txt") << "1\n5000,6000,1,   1\n";
    // The path is one letter short, so no such file exists and the button stays off; the "t" typed
    // next completes it and enables the button.
    Type("list.path", "c:/DEZOD/ProjectionData/Proj-2000.da");
    QVERIFY(!W<QPushButton>("list.downloadFile")->isEnabled());
    QTest::keyClicks(W<QLineEdit>("list.path"), "t");
    QVERIFY(W<QPushButton>("list.downloadFile")->isEnabled());
    QVERIFY(Press("list.setCad"));
    Type("list.cad", "2");
    QVERIFY(Press("list.downloadFile"));
    // The earlier snapshot still holds the test pattern, so the state is fetched again.
    fw = Firmware();
    QCOMPARE(fw.listsReceived, 2);
    QCOMPARE(fw.header, (std::vector<uint16_t>{2, 10, 0, 1, 0}));
    QCOMPARE(fw.records.size(), std::size_t{3});
    QCOMPARE(fw.records[0].x, uint16_t{1000});
    QCOMPARE(int(fw.records[0].dwell), 2);  // the CAD point took the CAD value
    // The second row has 0 in its third column, so it keeps its own dwell of 1 and does not take
    // the CAD value.
    QCOMPARE(int(fw.records[1].dwell), 1);
    QCOMPARE(fw.records[2].y, uint16_t{6000});

    QVERIFY(Press("list.reset"));
    QCOMPARE(Text("list.cad"), QString("75"));
    QVERIFY(!W<QRadioButton>("list.cadMode")->isChecked());

    // A malformed projection file: a box, nothing sent.
    std::ofstream(dir + "/Proj-2000.dat") << "5\n1000,2000,1,  10\n";
    // The file now promises five rows and has one. It still exists, so the button is enabled and
    // the fault shows up only on reading; the count of lists stays at 2.
    QVERIFY(Press("list.downloadFile"));
    QCOMPARE(Firmware().listsReceived, 2);
    QCOMPARE(boxes_.shown.size(), 1);
    QVERIFY(boxes_.shown[0].startsWith("Display List: The display list could not be read: "));
  }

  void focusKeepsItsPositionInSoftware() {
    Make();
    Page("Focus");
    const int start = Sim().FocusPosition();
    Type("focus.moveTo", "50");
    QVERIFY(Press("focus.move"));
    QCOMPARE(Text("focus.position"), QString("50"));
    // The software position counts the other way from the simulated lens: going from 0 to 50
    // lowers the simulator's position by 50.
    QCOMPARE(Sim().FocusPosition(), start - 50);
    QVERIFY(Press("focus.stepOut"));  // no calibration yet: back to 0
    QCOMPARE(Text("focus.position"), QString("0"));
    QCOMPARE(Sim().FocusPosition(), start);
    QVERIFY(Press("focus.home"));
    QCOMPARE(Text("focus.position"), QString("0"));
    QCOMPARE(Text("focus.switch"), QString(""));
    // Homing writes the range again with a leading space, unlike the "0 to 0" shown at the start,
    // and the comparison is exact.
    QCOMPARE(Text("focus.range"), QString(" 0 to 0"));
    QVERIFY(Press("focus.testHome"));
    QCOMPARE(Text("focus.switch"), QString("Home SW Active"));
    QVERIFY(Press("focus.calibrate"));
    // The calibrated range ends ten steps short of the full travel. With 1000 steps it would be
    // 990, and the centre 495.
    const int travel = Sim().GetScene().focus.travelSteps - 10;
    QCOMPARE(Text("focus.range"), QString(" 0 to %1").arg(travel));
    QVERIFY(Press("focus.center"));
    QCOMPARE(Text("focus.position"), QString::number(travel / 2));
    QVERIFY(Press("focus.mark"));
    QCOMPARE(Text("focus.markShown"), QString::number(travel / 2));
    QVERIFY(Press("focus.stepIn"));
    // One step in takes off the default step size of 5. The mark is not moved by it, so Restore
    // comes back to the centre.
    QCOMPARE(Text("focus.position"), QString::number(travel / 2 - 5));
    QVERIFY(Press("focus.restore"));
    QCOMPARE(Text("focus.position"), QString::number(travel / 2));
    QVERIFY(Press("focus.endOfTravel"));
    QCOMPARE(Text("focus.switch"), QString("EOT SW Active"));
    // The far end of travel is the simulator's position 0, in keeping with the opposite directions
    // of the two counts.
    QCOMPARE(Sim().FocusPosition(), 0);
    Type("focus.stepSize", "five");
    QVERIFY(Press("focus.stepIn"));
    QCOMPARE(boxes_.shown, (QStringList{"Diagnostics: Step Size must be a whole number from 0 to 100000."}));
  }

  void focusMovesLeaveTheWindowResponsive() {
    Make();
    Page("Focus");
    kpx::platform::SetTimeScale(1.0);  // real 20 ms steps: a Home takes seconds
    // The click is sent directly because Press() would wait for the move to end, and the test has
    // to look at the sheet while it is busy.
    QTest::mouseClick(W<QPushButton>("focus.home"), Qt::LeftButton);
    QVERIFY(sheet_->Busy());
    QVERIFY(!W<QPushButton>("focus.move")->isEnabled());
    // The status row goes on being refreshed while the lens moves.
    Sim().SetFault(kpx::headsim::Fault::kCrowbarTrip, true);
    // QTRY_COMPARE runs the event loop while it polls, so the refresh of the status row gets its
    // turn during the move.
    QTRY_COMPARE(Text("status.state"), QString("Active!"));
    QVERIFY(sheet_->Busy());
    // Shortening the time scale in mid-move lets the rest of the homing finish well within the 20
    // second wait.
    kpx::platform::SetTimeScale(0.01);
    QVERIFY(QTest::qWaitFor([this] { return !sheet_->Busy(); }, 20000));
    QVERIFY(W<QPushButton>("focus.move")->isEnabled());
    QCOMPARE(Text("focus.position"), QString("0"));
  }

  void calibrationLoadsTheDacsAndReadsTheLevels() {
    Make();
    Page("Calibration");  // opening the page writes both and reads both
    QVERIFY(Text("calibration.lowRes").endsWith(" V"));
    QVERIFY(Text("calibration.highRes").endsWith(" V"));
    QCOMPARE(Sim().PhotodiodeScale(), 1.0);  // gain 1: DAC value 4095
    Type("calibration.gain", "3");
    QVERIFY(Press("calibration.writeGain"));
    // Dividing 4095 by the scale gives back the DAC value: gain 3 must write 4095 / 3 = 1365.
    QCOMPARE(4095.0 / Sim().PhotodiodeScale(), 1365.0);
    // Numbers outside 1 to 4096 are pulled to the nearer limit without a box: 0 becomes 1, and
    // 5000 becomes 4096. Text that is no number gets a box, as the end of this test shows.
    Type("calibration.gain", "0");
    QVERIFY(Press("calibration.writeGain"));
    QCOMPARE(Text("calibration.gain"), QString("1"));
    Type("calibration.gain", "5000");
    QVERIFY(Press("calibration.writeGain"));
    QCOMPARE(Text("calibration.gain"), QString("4096"));
    // 4095 / 4096 is just under 1, yet the DAC value has to come out as 1 and not as 0.
    QCOMPARE(4095.0 / Sim().PhotodiodeScale(), 1.0);

    Type("calibration.pmt", "0.95");
    QVERIFY(Press("calibration.writePmt"));
    QCOMPARE(boxes_.asked.size(), 1);
    QCOMPARE(boxes_.asked[0], QString("High Voltage Warning: Voltages greater that 0.9V can damage the imaging "
                                      "system!\nAre you sure you want to set the voltage"));
    QCOMPARE(Text("calibration.pmt"), QString("0.95"));
    // Writing the same high voltage again asks nothing, so the count stays at 1.
    QVERIFY(Press("calibration.writePmt"));
    QCOMPARE(boxes_.asked.size(), 1);
    Type("calibration.pmt", "1.5");
    QVERIFY(Press("calibration.writePmt"));
    QCOMPARE(Text("calibration.pmt"), QString("1.00"));
    // The field is held at 1.00, for which the simulator must see 3890 of 4095, about 0.95 of full
    // scale.
    QCOMPARE(qRound(Sim().PmtVoltage() * 4095), 3890);
    // Going back to 0 arms the warning again. The total of 2 further down also shows that the step
    // from 0.95 to 1.00 raised no question.
    Type("calibration.pmt", "0");
    QVERIFY(Press("calibration.writePmt"));
    boxes_.answer = false;
    Type("calibration.pmt", "0.99");
    QVERIFY(Press("calibration.writePmt"));
    QCOMPARE(boxes_.asked.size(), 2);
    // After a refusal the field returns to the value in force, 0.00, and the tube's voltage stays
    // at 0.
    QCOMPARE(Text("calibration.pmt"), QString("0.00"));
    QCOMPARE(Sim().PmtVoltage(), 0.0);

    QVERIFY(Press("calibration.readHigh"));
    // Bit 0x20 of this port tells the two reads apart: the high one sets it and the low one clears
    // it.
    QCOMPARE(Sim().PortOutput(kpx::hw::kPortAnalogCtl) & 0x20, 0x20);
    QVERIFY(Press("calibration.readLow"));
    QCOMPARE(Sim().PortOutput(kpx::hw::kPortAnalogCtl) & 0x20, 0);

    Type("calibration.refresh", "20");
    QVERIFY(Press("calibration.start"));
    QCOMPARE(Text("calibration.start"), QString("Stop"));
    auto* scope = W<kpx::diagnostics::Scope>("calibration.scope");
    // The first sweep comes some time after the start, so the trace is polled until it holds
    // readings.
    QTRY_VERIFY(!scope->Trace().empty());
    // The trace has to be as long as the scope is wide, because the scope draws one reading per
    // pixel column.
    QCOMPARE(int(scope->Trace().size()), scope->width());
    QVERIFY(Press("calibration.start"));
    QCOMPARE(Text("calibration.start"), QString("Start"));
    // Stopping also empties the trace, which leaves the scope a plain white field.
    QVERIFY(scope->Trace().empty());

    QVERIFY(Press("calibration.setCrowbar"));
    QCOMPARE(Sim().PortOutput(kpx::hw::kPortAnalogSel), uint8_t{0});
    Type("calibration.gain", "many");
    QVERIFY(Press("calibration.writeGain"));
    QCOMPARE(boxes_.shown, (QStringList{"Diagnostics: Photodiode Gain must be a whole number from 1 to 4096."}));
  }

  void targetScanOnlyAsksToPositionTheLaser() {
    Make();
    Page("Target Scan");
    // The log is compared at the end to show that the button just puts up its message and sends
    // the controller nothing.
    const auto log = Firmware().commandLog;
    QVERIFY(Press("target.scan"));
    QCOMPARE(boxes_.shown, (QStringList{"Position Laser: Use the mouse to position the laser.  Click the left "
                                        "button when the laser in near the target."}));
    QCOMPARE(Firmware().commandLog, log);
  }

  void laserPositionMovesTheGalvos() {
    Make();
    // The galvos are first moved off centre behind the sheet's back. Without this, the centre
    // value found next would not prove that opening the page moved them.
    rig_->ports().MoveGalvos(100, 200);
    Page("Laser Position");  // the galvo pointer starts at the centre
    QCOMPARE(Sim().GalvoDac().x, uint16_t{0x8000});
    QCOMPARE(Text("laser.x"), QString("32768"));
    QCOMPARE(Text("laser.y"), QString("32768"));
    Type("laser.hor", "1000");
    Type("laser.ver", "2000");
    QVERIFY(Press("laser.point"));
    QCOMPARE(Sim().GalvoDac().x, uint16_t{1000});
    QCOMPARE(Text("laser.x"), QString("1000"));
    QCOMPARE(Text("laser.y"), QString("2000"));
    QVERIFY(Press("laser.left"));
    // Left adds the step and Right takes it off: 1000 + 250 = 1250, then two presses of Right give
    // 750. Up and Down do the same to y, with Up adding.
    QCOMPARE(Text("laser.x"), QString("1250"));
    QVERIFY(Press("laser.right"));
    QVERIFY(Press("laser.right"));
    QCOMPARE(Text("laser.x"), QString("750"));
    QVERIFY(Press("laser.up"));
    QCOMPARE(Text("laser.y"), QString("2250"));
    QVERIFY(Press("laser.down"));
    QCOMPARE(Sim().GalvoDac().y, uint16_t{2000});
    QVERIFY(Press("laser.xSp"));
    QVERIFY(Press("laser.xSp"));
    // Two presses take the x step from 250 to 1000, and the y step must stay as it was.
    QCOMPARE(Text("laser.xStep"), QString("1000"));
    QCOMPARE(Text("laser.yStep"), QString("250"));
    QVERIFY(Press("laser.right"));  // 750 - 1000 is held at 0
    QCOMPARE(Text("laser.x"), QString("0"));
    QVERIFY(Press("laser.center"));
    QCOMPARE(Sim().GalvoDac().x, uint16_t{0x8000});

    QVERIFY(Press("laser.diagonal"));
    QCOMPARE(Text("laser.diagonal"), QString("Stop Diagnonal"));
    // The two waits catch the sweep at both ends of the range, first at 65535 and then at 0, so it
    // has to turn back or start over by itself.
    QTRY_COMPARE(Sim().GalvoDac().x, uint16_t{65535});
    QTRY_COMPARE(Sim().GalvoDac().x, uint16_t{0});
    QVERIFY(Press("laser.diagonal"));
    QCOMPARE(Text("laser.diagonal"), QString("Start Diagnonal"));
    // Stopping the sweep puts both axes back to the centre wherever it had got to.
    QCOMPARE(Sim().GalvoDac().x, uint16_t{0x8000});
    QCOMPARE(Sim().GalvoDac().y, uint16_t{0x8000});
    Type("laser.hor", "70000");
    QVERIFY(Press("laser.point"));
    QCOMPARE(boxes_.shown, (QStringList{"Diagnostics: Hor must be a whole number from 0 to 65535."}));
  }

  void statusRowLaserAndCrowbar() {
    Make();
    QVERIFY(Press("status.laserOn"));
    QVERIFY(W<QPushButton>("status.laserOn")->isChecked());
    QVERIFY(Sim().LaserEnabled());
    // The button is a toggle, so a second press switches the laser off again.
    QVERIFY(Press("status.laserOn"));
    QVERIFY(!Sim().LaserEnabled());
    Sim().SetFault(kpx::headsim::Fault::kCrowbarTrip, true);
    QTRY_COMPARE(Text("status.state"), QString("Active!"));
    // The cause of the trip is removed before the reset is pressed, and the status row is then
    // given time to follow.
    Sim().SetFault(kpx::headsim::Fault::kCrowbarTrip, false);
    QVERIFY(Press("status.resetCrowbar"));
    QTRY_COMPARE(Text("status.state"), QString("Normal"));
  }

  void softwareUpgradeLoadsTheProgram() {
    // The settings are written before Make(), so that they are in place when the sheet is built.
    // The password is stored as its hash.
    kpx::testsupport::WriteSystemSettings(
        Root(), "SystemType=KPX3\n[DIAGNOSTICS]\nUpgradePassword=" + kpx::servicediag::HashUpgradePassword("kpx") + "\n");
    std::filesystem::create_directories(Root() + "/d/backups");
    // 3001 is not a multiple of 4, so the image has to be padded to 3004 bytes before sending.
    std::vector<uint8_t> image(3001);
    // The bytes go 7, 38, 69 and so on, and repeat only after 256, so a lost or misplaced byte
    // shows up in the comparison.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 31 + 7);
    std::ofstream(Root() + "/d/backups/kpxdisp.exe", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    Make();
    Page("Software Upgrade");
    Type("upgrade.file", "d:/backups/kpxdisp.exe");
    Type("upgrade.password", "kpy");
    QVERIFY(!W<QPushButton>("upgrade.load")->isEnabled());
    // The accepted text differs from the stored password in letter case alone, so case must not
    // matter.
    Type("upgrade.password", "Kpx");
    QVERIFY(W<QPushButton>("upgrade.load")->isEnabled());
    Type("upgrade.file", "d:/backups/none.exe");
    QVERIFY(!W<QPushButton>("upgrade.load")->isEnabled());
    Type("upgrade.file", "d:/backups/kpxdisp.exe");
    QVERIFY(Press("upgrade.load"));

    // Press() has returned while the transfer window is open, so the transfer does not count as
    // busy and the test can go on looking at the window.
    kpx::diagnostics::SoftwareProgress* progress = sheet_->Progress();
    QVERIFY(progress);
    QCOMPARE(progress->windowTitle(), QString("Loading Embedded Software"));
    QCOMPARE(progress->findChild<QLabel*>("progress.file")->text(),
             QString("Sending d:/backups/kpxdisp.exe to the embedded processor."));
    QTRY_VERIFY_WITH_TIMEOUT(progress->Ended(), 20000);
    // The wording differs from the "Transferred" text set by the constructor, so this also shows
    // that a later tick has rewritten the label.
    QCOMPARE(progress->findChild<QLabel*>("progress.bytes")->text(), QString("Sent 3004 of 3004 bytes."));
    QCOMPARE(progress->findChild<QLabel*>("progress.percent")->text(), QString("100% Complete"));
    QVERIFY(!progress->findChild<QPushButton*>("progress.cancel")->isVisible());
    QTest::mouseClick(progress->findChild<QPushButton*>("progress.done"), Qt::LeftButton);
    QCOMPARE(Text("upgrade.status"), QString("File loaded successfully."));
    const auto fw = Firmware();
    QCOMPARE(fw.upgradesReceived, 1);
    QVERIFY(fw.upgradeChecksumOk);
    // The expected image is filled up with zeros to the length that was sent.
    image.resize(3004, 0);
    QCOMPARE(fw.upgradeImage, image);
    QVERIFY(boxes_.shown.isEmpty());

    // Again: the controller is no longer at power-up and does not come back.
    QTRY_VERIFY(!sheet_->Progress());
    QVERIFY(Press("upgrade.load"));
    QTRY_VERIFY_WITH_TIMEOUT(sheet_->Progress()->Ended(), 20000);
    // The box is polled for, since the message may reach the sheet a little after the window has
    // seen the end.
    QTRY_COMPARE(boxes_.shown, (QStringList{"EC Reset Error: Unable to reset the embedded processor"}));
    QTest::mouseClick(sheet_->Progress()->findChild<QPushButton*>("progress.done"), Qt::LeftButton);
    QCOMPARE(Text("upgrade.status"), QString("File failed to load!"));
    QCOMPARE(Firmware().upgradesReceived, 1);
  }

  void cancelledUpgradeCountsAsFailed() {
    kpx::testsupport::WriteSystemSettings(
        Root(), "[DIAGNOSTICS]\nUpgradePassword=" + kpx::servicediag::HashUpgradePassword("kpx") + "\n");
    std::filesystem::create_directories(Root() + "/d/backups");
    // Two million bytes keep the transfer running long enough for Cancel to be clicked before it
    // is done.
    std::ofstream(Root() + "/d/backups/big.exe", std::ios::binary) << std::string(2000000, '\x5a');
    Make();
    Page("Software Upgrade");
    Type("upgrade.file", "d:/backups/big.exe");
    Type("upgrade.password", "KPX");
    QVERIFY(Press("upgrade.load"));
    kpx::diagnostics::SoftwareProgress* progress = sheet_->Progress();
    QVERIFY(progress);
    // These are the constructor's texts. They last until the first tick, 100 ms after the start,
    // so they are read straight away.
    QCOMPARE(progress->findChild<QLabel*>("progress.bytes")->text(),
             QString("Transferred 0 bytes out of unknown bytes."));
    QCOMPARE(progress->findChild<QLabel*>("progress.percent")->text(), QString("0% Completed"));
    QVERIFY(!progress->findChild<QPushButton*>("progress.done")->isVisible());
    QTest::mouseClick(progress->findChild<QPushButton*>("progress.cancel"), Qt::LeftButton);
    QCOMPARE(Text("upgrade.status"), QString("File failed to load!"));
    QTRY_VERIFY(!sheet_->Progress());
    QCOMPARE(Firmware().upgradesReceived, 0);
  }

  void driverThatDoesNotOpenIsReportedAndTheProgramGoesOn() {
    Make([](kpx::headsim::Scene& s) { s.faults.driverDoesNotOpen = true; });
    // Building the sheet must report the failed opening once, not once for each thing it tries on
    // the ports.
    QCOMPARE(boxes_.shown.size(), 1);
    QVERIFY(boxes_.shown[0].startsWith("Hardware Error: Driver: open the port driver request failed, system error "));
    QVERIFY(Press("commands.getVersion"));
    QCOMPARE(boxes_.shown.size(), 2);
    Page("Calibration");
    QVERIFY(Press("calibration.readLow"));
    // The exact count is left open, because opening the page reaches for the ports as well as the
    // button does.
    QVERIFY(boxes_.shown.size() > 2);
    QVERIFY(sheet_->isVisible());
    QCOMPARE(Text("status.state"), QString(""));
  }

  void silentControllerDuringADisplayListIsReported() {
    Make();
    Sim().SetFault(kpx::headsim::Fault::kSilentController, true);
    Page("Display List");
    QVERIFY(Press("list.downloadPattern"));
    QCOMPARE(boxes_.shown,
             (QStringList{"Display List: The controller did not take the display list (result 0x0a50)."}));
    // As with a single command, a list that breaks off must leave the strobe bit low.
    QCOMPARE(Sim().PortOutput(kpx::hw::kPortGalvoCtl) & (1 << kpx::hw::kBitEcStrobe), 0);
  }

  void followMouseMovesTheGalvosByTheCursor() {
    Make();
    Page("Laser Position");
    QVERIFY(Press("laser.center"));
    auto* follow = W<QCheckBox>("laser.follow");
    QCursor::setPos(sheet_->mapToGlobal(QPoint(200, 200)));
    follow->setChecked(true);
    // The position is read back and not assumed to be the one just set, so that the offset below
    // is exact even if the platform placed the cursor elsewhere.
    const QPoint at = QCursor::pos();
    QMouseEvent move(QEvent::MouseMove, QPointF(0, 0), QPointF(0, 0), QPointF(at + QPoint(-3, 5)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    // The event is sent straight to the sheet and handled before the call returns, so the galvos
    // can be checked at once.
    QApplication::sendEvent(sheet_.get(), &move);
    // Each pixel counts for 10 steps, with both axes reversed: -3 pixels across gives +30, and 5
    // pixels down gives -50.
    QCOMPARE(Sim().GalvoDac().x, uint16_t{0x8000 + 30});
    QCOMPARE(Sim().GalvoDac().y, uint16_t{0x8000 - 50});
    QCOMPARE(Text("laser.x"), QString::number(0x8000 + 30));
    QMouseEvent click(QEvent::MouseButtonPress, QPointF(0, 0), QPointF(0, 0), QPointF(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(sheet_.get(), &click);
    QVERIFY(!follow->isChecked());
    // The same move is sent once more; if following were still on, the galvos would have been
    // driven again.
    QApplication::sendEvent(sheet_.get(), &move);
    QCOMPARE(Sim().GalvoDac().x, uint16_t{0x8000 + 30});  // following has ended
  }

  void closingReleasesTheDriver() {
    Make();
    QVERIFY(rig_->head->ports().IsOpen());
    QVERIFY(Press("status.exit"));
    QCOMPARE(sheet_->result(), int(QDialog::Accepted));
    // The driver is checked after the sheet is destroyed, not right after Exit. The rig has to
    // outlive the sheet for its ports to be asked.
    sheet_.reset();
    QVERIFY(!rig_->head->ports().IsOpen());
  }
};

// Supplies main() with a QApplication, which the widgets need. The .moc include after it is
// required because the class with Q_OBJECT is defined in a .cpp file.
QTEST_MAIN(DiagSheetTest)
#include "diag_sheet_test.moc"
