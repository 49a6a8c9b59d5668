// The ServiceDiag window on the offscreen platform over the in-process
// simulated head: buttons pressed as an operator presses them, then what the
// head did and what the window shows.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "console_dialog.h"
#include "kpx/headsim/simulated_head.h"
#include "kpx/hw/port_map.h"
#include "kpx/platform/clock.h"
#include "kpx/testsupport/head_rig.h"
#include "kpx/testsupport/scoped_data_root.h"
#include "kpx/testsupport/site_files.h"

using kpx::servicediag::ConsoleDialog;
using kpx::servicediag::HashUpgradePassword;

// Runs a real dialog against a simulated head: Type and Press act on the widgets, Sim shows what
// reached the head, and Shown what came back into the fields. Qt Test calls init before and
// cleanup after each test slot and each data row, so no test sees another's files or ports. A test
// that needs settings or command files writes them before Make, because the dialog takes its
// opening values from them.
class ConsoleDialogTest : public QObject {
  Q_OBJECT

 private:
  // The dialog is built on the rig's head, so an old dialog goes before its rig is replaced. In
  // the other order its timers and worker could still reach a destroyed head.
  void Make(const kpx::testsupport::SceneEdit& edit = {}) {
    dialog_.reset();
    kpx::hw::HeadOptions options;
    options.analogPhotodetector = false;
    rig_ = std::make_unique<kpx::testsupport::HeadRig>(edit, options);
    dialog_ = std::make_unique<ConsoleDialog>(*rig_->head, kpx::servicediag::ProgramVersion{3, 11, 1, "", "Dec 16 2026", "06:00:00"});
    dialog_->show();
  }
  // Presses a button and waits until its operation is over.
  bool Press(int control) {
    // False means that the button does not exist, is disabled (as buttons are while an operation
    // runs) or that its operation did not end within 10 seconds. Tests therefore wrap each call in
    // QVERIFY.
    QPushButton* b = dialog_->Button(control);
    if (!b || !b->isEnabled()) return false;
    QTest::mouseClick(b, Qt::LeftButton);
    // Busy stays true until the worker thread has been joined, so the head and the fields can be
    // checked right after this. qWaitFor keeps the event loop running, which the dialog's own
    // timers need to notice that the worker is done.
    return QTest::qWaitFor([this] { return !dialog_->Busy(); }, 10000);
  }
  // The field is cleared first because keyClicks types at the cursor and would otherwise add to
  // the old text. The console sees the new text only when the next operation or remote command
  // copies the fields in.
  void Type(const char* field, const QString& text) {
    QLineEdit* e = dialog_->Field(field);
    e->clear();
    QTest::keyClicks(e, text);
  }
  QString Shown(const char* field) const { return dialog_->Field(field)->text(); }
  kpx::headsim::SimulatedHead& Sim() { return *rig_->sim; }

  // Declared in the order they depend on each other, so that destruction, which runs backwards,
  // ends the dialog first, then the head, then the data root.
  std::optional<kpx::testsupport::ScopedDataRoot> root_;
  std::unique_ptr<kpx::testsupport::HeadRig> rig_;
  std::unique_ptr<ConsoleDialog> dialog_;

 private slots:
  void init() {
    root_.emplace();
    std::filesystem::create_directories(root_->path() + "/c/DEZOD/Data");
    kpx::platform::SetTimeScale(0.05);
  }
  // Same order as destruction of the members: dialog, head, data root.
  void cleanup() {
    dialog_.reset();
    rig_.reset();
    root_.reset();
  }

  // KPX4 is a compact type, so both pattern delays open at 250; a type that is not compact would
  // show 450.
  void opensAtTheTopLeftWithTheInitialValues() {
    kpx::testsupport::WriteSystemSettings(root_->path(), "SystemType=KPX4\n");
    Make();
    QCOMPARE(dialog_->pos(), QPoint(0, 0));
    QCOMPARE(dialog_->size(), QSize(1024, 768));
    QCOMPARE(Shown("crossDelay"), QString("250"));
    QCOMPARE(Shown("fovDelay"), QString("250"));
    QCOMPARE(Shown("zoomRatio"), QString("50"));
    QCOMPARE(Shown("slowMotionSpeed"), QString("1500"));
    QCOMPARE(Shown("cadDelay"), QString("75"));
    QCOMPARE(Shown("fillDelay"), QString("1"));
    QCOMPARE(Shown("xStep"), QString("250"));
    QCOMPARE(Shown("focusPosition"), QString("Unknown"));
    QCOMPARE(Shown("scanRatio"), QString("1.0"));
    QCOMPARE(dialog_->Button(1047)->text(), QString("Debug On"));
    // The status tick fills the switch and retro displays.
    QTRY_COMPARE(Shown("focusSwitches"), QString("NEITHER"));
    QCOMPARE(Shown("retro"), QString("NO"));
  }

  // Each row is named after its caption, so a failure names the button. 1047 has its opening
  // caption here; after a press the text changes to one of the two Debug Output captions.
  void everyButtonIsThereWithItsCaption_data() {
    QTest::addColumn<int>("control");
    QTest::addColumn<QString>("caption");
    const std::pair<int, const char*> buttons[] = {
        {1177, "Get Embd Ver"}, {1044, "Initialize"}, {1014, "Reset EC"}, {1029, "Center Cross"},
        {1043, "Field Of View"}, {1030, "Pause"}, {1031, "Continue"}, {1032, "Zoom On"}, {1033, "Zoom Off"},
        {1034, "Slow Mo On"}, {1035, "Slow Mo Off"}, {1055, "Laser On"}, {1056, "Laser Off"},
        {1047, "Debug On"}, {1102, "Reset"}, {1096, "Set All"}, {1098, "Set CAD Pt."}, {1099, "Set Fill Pt."},
        {1012, "Small Steps"}, {1111, "Multi-Step"}, {1163, "Diag Line"}, {1048, "Default DL"},
        {1049, "Pathname for DL"}, {1080, "Laser Point"}, {1090, "Update Current Laser Position"},
        {1110, "Center Laser"}, {1081, "<---"}, {1082, "--->"}, {1085, "^"}, {1086, "V"}, {1149, "X Sp"},
        {1153, "Y Sp"}, {1015, "Read"}, {1023, "Write"}, {1013, "Zero"}, {1116, "Center Motor"},
        {1117, "Move Left"}, {1118, "Move Right"}, {1119, "Find Position"}, {1121, "Move To"},
        {1123, "Left Edge"}, {1124, "Right Edge"}, {1152, "Change Spd"}, {1129, "GoTo CAD Pt"},
        {1130, "Next CAD Pt"}, {1131, "Prev. CAD Pt"}, {1132, "Next Point"}, {1133, "Previous Pt"},
        {1143, "Check DACs"}, {1150, "Scan"}, {1151, "View Target"}, {1136, "Emb Upg"}, {4, "About"},
        {2, "E X I T"}};
    for (const auto& [control, caption] : buttons) QTest::newRow(caption) << control << QString(caption);
  }
  // Runs once for each row with a fresh dialog. isVisible holds only because Make has shown the
  // window.
  void everyButtonIsThereWithItsCaption() {
    QFETCH(int, control);
    QFETCH(QString, caption);
    Make();
    QPushButton* b = dialog_->Button(control);
    QVERIFY(b != nullptr);
    QCOMPARE(b->text(), caption);
    QVERIFY(b->isVisible());
  }

  // Each typed value has to travel from the field through ParseFields to the controller, so 320
  // and 64 differ from the opening 250 or 450 and 50. The debug caption names what the next press
  // will do: after the first press output is on and the button offers Off.
  void controllerButtonsReachTheFirmware() {
    Make();
    QVERIFY(Press(1177));
    QCOMPARE(Shown("version"), QString("16.1"));
    Type("crossDelay", "320");
    QVERIFY(Press(1029));
    QCOMPARE(Sim().Controller().mode, kpx::headsim::DrawMode::kCross);
    QCOMPARE(Sim().Controller().patternSize, uint16_t(320));
    Type("zoomRatio", "64");
    QVERIFY(Press(1032));
    QVERIFY(Sim().Controller().zoomOn);
    QCOMPARE(Sim().Controller().zoomRatio, uint16_t(64));
    QVERIFY(Press(1033));
    QVERIFY(!Sim().Controller().zoomOn);
    QVERIFY(Press(1047));
    QVERIFY(Sim().Controller().debugOutput);
    QCOMPARE(dialog_->Button(1047)->text(), QString("Debug Output Off"));
    QVERIFY(Press(1047));
    QCOMPARE(dialog_->Button(1047)->text(), QString("Debug Output On"));
    QVERIFY(Press(1055));
    QVERIFY(Sim().LaserEnabled());
    QVERIFY(Press(1056));
    QVERIFY(!Sim().LaserEnabled());
  }

  // With the opening step of 250, left adds to x: 65400 + 250 = 65650, held at 65535. Down takes
  // from y: 100 - 250 = -150, held at 0. The X Sp button then moves on to the next step size, 500.
  void galvoButtonsMoveAndClamp() {
    Make();
    Type("hor", "65400");
    Type("vert", "100");
    QVERIFY(Press(1080));
    QCOMPARE(Shown("galvoX"), QString("65400"));
    QVERIFY(Press(1081));  // <---
    QCOMPARE(Sim().GalvoDac().x, uint16_t(65535));
    QCOMPARE(Shown("galvoX"), QString("65535"));
    QVERIFY(Press(1086));  // V
    QCOMPARE(Sim().GalvoDac().y, uint16_t(0));
    QCOMPARE(Shown("galvoY"), QString("0"));
    QVERIFY(Press(1149));
    QCOMPARE(Shown("xStep"), QString("500"));
    QVERIFY(Press(1110));
    QCOMPARE(Sim().GalvoDac().x, uint16_t(32768));
    QCOMPARE(Shown("galvoY"), QString("32768"));
  }

  // All six ports are written by one press. The 4 in port 4 sets the laser enable bit, and the
  // read back shows it as "0x 4 (4)" because the hex digit is padded to two places with a space.
  void portButtonsWriteAndShowTheBytes() {
    Make();
    Type("portWrite0", "17");
    Type("portWrite4", "4");
    QVERIFY(Press(1023));
    QCOMPARE(Sim().PortOutput(0), uint8_t(17));
    QVERIFY(Sim().LaserEnabled());
    QCOMPARE(Shown("portRead4"), QString("0x 4 (4)"));
    QVERIFY(Press(1013));
    QCOMPARE(Sim().PortOutput(0), uint8_t(0));
  }

  // Small Steps has 44 + 44 = 88 records. The diagonals have 2n + 3: with no compact system type
  // set, n is 75 for the line (153) and 442 for the multi-step (887).
  void patternButtonsDownloadTheirLists() {
    Make();
    QVERIFY(Press(1012));
    QCOMPARE(Sim().Controller().records.size(), std::size_t(88));
    QVERIFY(Press(1163));
    QCOMPARE(Sim().Controller().records.size(), std::size_t(153));
    QVERIFY(Press(1111));
    QCOMPARE(Sim().Controller().records.size(), std::size_t(887));
  }

  // Set CAD Pt. clears the All check box but not the console's all flag, so both modes are in
  // force and the load is refused before anything is downloaded. Reset drops the flags, and the
  // same file then loads with its three records.
  void listLoadConflictShowsTheBoxAndResetClearsIt() {
    Make();
    std::ofstream(root_->path() + "/c/DEZOD/Data/job.dat") << "3\n1000,1000,1,63\n2000,2000,1,75\n3000,3000,1,1\n";
    Type("listPath", "c:/DEZOD/Data/job");
    QVERIFY(Press(1096));
    QVERIFY(dialog_->Check("allCheck")->isChecked());
    QVERIFY(Press(1098));
    QVERIFY(!dialog_->Check("allCheck")->isChecked());
    QVERIFY(dialog_->Check("cadCheck")->isChecked());
    // Counting lists from here shows that the refused load sent nothing, whatever was downloaded
    // earlier.
    const int before = Sim().Controller().listsReceived;
    QVERIFY(Press(1049));
    QCOMPARE(dialog_->LastMessage(), QString("ERROR: Set Delay 1  Set Cad Delay 1  Set Fill Delay 0"));
    QCOMPARE(Sim().Controller().listsReceived, before);
    QVERIFY(Press(1102));
    QVERIFY(!dialog_->Check("cadCheck")->isChecked());
    QCOMPARE(Shown("allDelay"), QString("0"));
    QVERIFY(Press(1049));
    QCOMPARE(Sim().Controller().listsReceived, before + 1);
    QCOMPARE(Sim().Controller().records.size(), std::size_t(3));
  }

  // The dwells 63, 1, 75, 1 make records 0 and 2 the CAD points, so only the indexes 0 and 1 exist
  // and 2 brings the count message. Index 1 steers to x 3000, the next CAD point wraps to index 0
  // at x 1000, and Next Point goes on to record 1 at x 2000.
  void cadPointButtonsSteerAndComplain() {
    Make();
    QVERIFY(Press(1130));
    QCOMPARE(dialog_->LastMessage(), QString("No Current Projection List"));
    std::ofstream(root_->path() + "/c/DEZOD/Data/job.dat")
        << "4\n1000,1000,1,63\n2000,2000,1,1\n3000,3000,1,75\n4000,4000,1,1\n";
    Type("listPath", "c:/DEZOD/Data/job");
    QVERIFY(Press(1049));
    // A fresh load leaves the CAD point list empty, so this press must ask for a GoTo first
    // although a list is loaded.
    QVERIFY(Press(1130));
    QCOMPARE(dialog_->LastMessage(), QString("Must \"GOTO CAD POINT\" First"));
    Type("cadIndex", "2");
    QVERIFY(Press(1129));
    QCOMPARE(dialog_->LastMessage(), QString("Projection has 2 CAD Points"));
    Type("cadIndex", "1");
    QVERIFY(Press(1129));
    QCOMPARE(Sim().GalvoDac().x, uint16_t(3000));
    QVERIFY(Press(1130));
    QCOMPARE(Shown("cadIndex"), QString("0"));
    QCOMPARE(Sim().GalvoDac().x, uint16_t(1000));
    QVERIFY(Press(1132));
    QCOMPARE(Sim().GalvoDac().x, uint16_t(2000));
  }

  // The load stops when the .dat file cannot be opened, before it looks for a .txt file.
  void missingListFileShowsTheHint() {
    Make();
    Type("listPath", "c:/nothing/here");
    QVERIFY(Press(1049));
    QCOMPARE(dialog_->LastMessage(),
             QString("File not found, please try again.\nHint: Use forward slash (/) in pathnames.\nUse no file "
                     "extensions, .dat assumed for projection and\n.txt assumed for text"));
  }

  // Positions count steps from the right edge. The head starts at 120, Center Motor measures a
  // travel of 400 and stops at 200, and seven steps left give 207. A plain move does not measure,
  // so the field then shows Unknown.
  void focusButtonsRunTheMotor() {
    Make();
    QVERIFY(Press(1119));
    QCOMPARE(Shown("focusPosition"), QString("120"));
    QVERIFY(Press(1116));
    QCOMPARE(Shown("focusPosition"), QString("200"));
    QCOMPARE(Shown("focusTravel"), QString("400"));
    QCOMPARE(Sim().FocusPosition(), 200);
    Type("focusStepCount", "7");
    QVERIFY(Press(1117));
    QCOMPARE(Sim().FocusPosition(), 207);
    QCOMPARE(Shown("focusPosition"), QString("Unknown"));
    QVERIFY(Press(1124));
    QCOMPARE(Sim().FocusPosition(), 0);
    // The switch display is filled by the status tick as well as by operations, so the check waits
    // for it instead of reading it once.
    QTRY_COMPARE(Shown("focusSwitches"), QString("RIGHT EDGE"));
    QVERIFY(Press(1152));
    QCOMPARE(Shown("focusStepCount"), QString("5"));
  }

  // The press is over as soon as the walk has been started on its own thread, so the result needs
  // a long wait of its own. The two -1 values are what a passed test shows in place of a position.
  void checkDacsShowsPassed() {
    Make();
    dialog_->Check("newDacs")->setChecked(true);
    QVERIFY(Press(1143));
    QTRY_COMPARE_WITH_TIMEOUT(Shown("dacStatus"), QString("PASSED"), 20000);
    QCOMPARE(Shown("dacX"), QString("-1"));
    QCOMPARE(Shown("dacY"), QString("-1"));
  }

  // The view has four heading lines and one line for each of the 52 picture rows, which makes 56.
  // No scan has run, so the test checks only the frame.
  void viewTargetAndAboutOpenTheirWindows() {
    Make();
    QVERIFY(Press(1151));
    const QStringList view = dialog_->LastTargetView();
    QCOMPARE(view.size(), 56);
    QCOMPARE(view[0], QString(161, '*'));
    QVERIFY(Press(4));
    QCOMPARE(dialog_->LastMessage(),
             QString("Diagnostics & Testing Software\nVersion 3.11.1 \nBuilt on Dec 16 2026 06:00:00"));
  }

  // The second of the two listed hashes is the one used, which also covers the splitting at the
  // comma. "xyZ" must fail because case counts. The 6 byte image is not a multiple of 4, so two
  // zero bytes follow it and the status speaks of 8 bytes.
  void embUpgSendsTheImageAndShowsTheOutcome() {
    kpx::testsupport::WriteSystemSettings(root_->path(),
                                          "SystemType=KPX3\n[SERVICE_DIAG]\nUpgradePasswords=" +
                                          HashUpgradePassword("abcdefgh") + "," +
                                          HashUpgradePassword("xyz") + "\n");
    std::filesystem::create_directories(root_->path() + "/d/backups");
    std::ofstream(root_->path() + "/d/backups/image.bin", std::ios::binary).write("\x01\x02\x03\x04\x05\x06", 6);
    Make();
    QCOMPARE(dialog_->Field("upgradeStatus")->text(), QString("UPGRADE STATUS"));
    QCOMPARE(dialog_->Field("upgradePassword")->echoMode(), QLineEdit::Password);
    QVERIFY(dialog_->Button(1136)->isEnabled());

    Type("upgradePassword", "xyZ");
    Type("upgradePath", "d:/backups/image.bin");
    QVERIFY(Press(1136));
    QCOMPARE(dialog_->LastMessage(), QString("Invalid Password"));
    QCOMPARE(Sim().Controller().upgradesReceived, 0);

    Type("upgradePassword", "xyz");
    // Press returns once the checks have passed and the transfer thread is running. The path typed
    // before the refused attempt is still in its field.
    QVERIFY(Press(1136));
    QTRY_COMPARE_WITH_TIMEOUT(Shown("upgradeStatus"), QString("Upgrade Completed (8 bytes)"), 10000);
    const kpx::headsim::FirmwareState fw = Sim().Controller();
    QCOMPARE(fw.upgradesReceived, 1);
    QVERIFY(fw.upgradeChecksumOk);
    QCOMPARE(fw.upgradeImage, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 0, 0}));
    // The buttons come back once the transfer is over.
    QTRY_VERIFY(dialog_->Button(1136)->isEnabled());
    QVERIFY(dialog_->Button(1029)->isEnabled());
  }

  // A command file that has been run is renamed to .bak, which is the sign the test waits for. The
  // fields can follow a little later, so the first comparison waits as well.
  void remoteCommandFilesRunAsTheirButtonsAndShowInTheFields() {
    Make();
    const std::string diag = root_->path() + "/c/DEZOD/Diag/";
    std::filesystem::create_directories(diag);
    std::ofstream(diag + "x.diagcmd") << "ZOOMON\n30\n";
    std::ofstream(diag + "y.diagcmd") << "DRIVELASER\n1500 2500\n";
    QTRY_VERIFY(std::filesystem::exists(diag + "x.diagcmd.bak") && std::filesystem::exists(diag + "y.diagcmd.bak"));
    QTRY_COMPARE(Shown("zoomRatio"), QString("30"));
    QVERIFY(Sim().Controller().zoomOn);
    QCOMPARE(Sim().Controller().zoomRatio, uint16_t(30));
    QCOMPARE(Shown("galvoX"), QString("1500"));
    QCOMPARE(Sim().GalvoDac().y, uint16_t(2500));
    // A field typed into before the file comes is what a missing argument leaves.
    Type("zoomRatio", "44");
    std::ofstream(diag + "z.diagcmd") << "ZOOMON\n";
    QTRY_VERIFY(std::filesystem::exists(diag + "z.diagcmd.bak"));
    QTRY_COMPARE(Sim().Controller().zoomRatio, uint16_t(44));
  }

  // LASERON would be visible on the head if the old file were run. 300 ms covers three rounds of
  // the 100 ms remote poll.
  void leftoverCommandFilesAreDeletedAtStartUp() {
    const std::string diag = root_->path() + "/c/DEZOD/Diag/";
    std::filesystem::create_directories(diag);
    std::ofstream(diag + "old.diagcmd") << "LASERON\n";
    Make();
    QVERIFY(!std::filesystem::exists(diag + "old.diagcmd"));
    QTest::qWait(300);
    QVERIFY(!Sim().LaserEnabled());
  }

  // Field 5 belongs to the command port. E X I T hides the window and leaves the 6 standing;
  // closing the window goes through the port reset, which leaves 0.
  void closeBoxResetsThePortsButExitDoesNot() {
    Make();
    Type("portWrite5", "6");
    QVERIFY(Press(1023));
    QCOMPARE(Sim().PortOutput(kpx::hw::kPortCommand), uint8_t(6));
    QVERIFY(Press(2));
    QVERIFY(!dialog_->isVisible());
    QCOMPARE(Sim().PortOutput(kpx::hw::kPortCommand), uint8_t(6));
    // The window is opened again so that close acts on a visible dialog, as the close box would.
    dialog_->show();
    dialog_->close();
    QCOMPARE(Sim().PortOutput(kpx::hw::kPortCommand), uint8_t(0));
  }
};

QTEST_MAIN(ConsoleDialogTest)
#include "console_dialog_test.moc"
