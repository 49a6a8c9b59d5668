// The console's operations against the in-process simulated head: what the
// head and its firmware saw, what the displays show, the clamps, the delay
// modes, the list loads with their dwell overrides, the CAD-point stepping,
// the focus runs, the DAC walk and the target scan.
#include "kpx/servicediag/console.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kpx/headsim/simulated_head.h"
#include "kpx/hw/port_map.h"
#include "kpx/platform/clock.h"
#include "kpx/testsupport/head_rig.h"
#include "kpx/testsupport/site_files.h"
#include "kpx/testsupport/temp_root.h"

namespace kpx::servicediag {
namespace {

namespace fs = std::filesystem;
using headsim::DrawMode;

// Drives a ServiceConsole through its operations and checks what reaches the simulated head, the
// displays, the messages and the files. A test first writes the files that start-up reads, then
// calls MakeConsole, types text into F(), presses a button by calling its method, and reads the
// outcome from rig_->sim, D(), messages_ or root_. Paths the console knows as c:/DEZOD/... lie
// under root_/c/DEZOD here. Console state such as delay flags and galvo position carries over
// between calls, so the order of presses within a test matters, and a table-driven test either
// builds a new console or repositions for each row.
class ConsoleTest : public testsupport::TempRoot {
 protected:
  // A console over a fresh head of the default scene as edited, started as
  // the dialog starts it.
  void MakeConsole(const testsupport::SceneEdit& edit = {}) {
    hw::HeadOptions options;
    options.analogPhotodetector = false;
    rig_ = std::make_unique<testsupport::HeadRig>(edit, options);
    // The callback collects the texts the console would put before the operator. MakeConsole does
    // not empty messages_, so a test that builds several consoles, or expects one message per
    // step, has to account for the earlier ones.
    console_ = std::make_unique<ServiceConsole>(*rig_->head, [this](const std::string& m) { messages_.push_back(m); });
    console_->Start();
  }
  void SetUp() override {
    // The base class goes first because the folders below are made under root_. They must exist
    // before a test writes a list: an ofstream does not create missing folders and would fail
    // without a word.
    TempRoot::SetUp();
    fs::create_directories(root_ + "/c/DEZOD/Data");
    fs::create_directories(root_ + "/c/DEZOD/Diag");
  }
  void TearDown() override {
    // The console was built on the rig's head, so it is destroyed while that head still exists.
    console_.reset();
    rig_.reset();
    TempRoot::TearDown();
  }

  void SystemType(const std::string& type) { testsupport::WriteSystemSettings(root_, "SystemType=" + type + "\n"); }
  // A display-list pair under c:/DEZOD/Data/NAME: the point lines, no .txt when text is empty.
  void WriteList(const std::string& name, const std::vector<std::string>& points,
                 const std::vector<std::string>& text = {}) {
    // The first line is the point count, so an empty list is a file holding just 0. The streams
    // close as their scopes end, which puts the whole text on disk before the console opens the
    // files.
    std::ofstream dat(root_ + "/c/DEZOD/Data/" + name + ".dat");
    dat << points.size() << "\n";
    for (const auto& p : points) dat << p << "\n";
    if (!text.empty()) {
      std::ofstream txt(root_ + "/c/DEZOD/Data/" + name + ".txt");
      txt << text.size() << "\n";
      for (const auto& p : text) txt << p << "\n";
    }
  }
  // Returns a snapshot by value. Tests that look at several members keep one copy, and a copy
  // taken before a press does not change with it.
  headsim::FirmwareState Firmware() const { return rig_->sim->Controller(); }
  std::vector<int> Dwells() const {
    std::vector<int> d;
    // Binding the loop to a member of the returned temporary keeps the whole snapshot alive until
    // the loop ends.
    for (const auto& r : Firmware().records) d.push_back(r.dwell);
    return d;
  }
  // An empty log reads as 0, so back() is not called on an empty vector.
  uint8_t LastCommand() const { return Firmware().commandLog.empty() ? 0 : Firmware().commandLog.back(); }
  ConsoleFields& F() { return console_->fields(); }
  const ConsoleDisplays& D() const { return console_->displays(); }

  std::unique_ptr<testsupport::HeadRig> rig_;
  std::unique_ptr<ServiceConsole> console_;
  std::vector<std::string> messages_;
};

// --- start-up ---

TEST_F(ConsoleTest, WithoutLaserDetailsTheFieldsStartAtTheBuiltInDefaults) {
  // No laserdetails.dat has been written, so the built-in values stand. The position field has no
  // default, and the focus and switch displays hold placeholders until a focus run or a Tick fills
  // them.
  MakeConsole();
  EXPECT_EQ(F().zoomRatio, "50");
  EXPECT_EQ(F().slowMotionSpeed, "1500");
  EXPECT_EQ(F().cadDelay, "75");
  EXPECT_EQ(F().fillDelay, "1");
  EXPECT_EQ(F().allDelay, "100");
  EXPECT_EQ(F().xStep, "250");
  EXPECT_EQ(F().yStep, "250");
  EXPECT_EQ(F().focusStepCount, "2");
  EXPECT_EQ(F().focusMoveTo, "150");
  EXPECT_EQ(F().scanRatio, "1.0");
  EXPECT_EQ(F().searchRatio, "1.0");
  EXPECT_EQ(F().hor, "");
  EXPECT_EQ(D().focusPosition, "Unknown");
  EXPECT_EQ(D().focusTravel, "Total Travel");
  EXPECT_EQ(D().focusSwitches, "???");
  EXPECT_EQ(D().retro, "???");
  EXPECT_EQ(D().debugCaption, "Debug On");
}

TEST_F(ConsoleTest, LaserDetailsGiveTheDwellsSpeedAndTenTimesTheZoom) {
  struct Case {
    const char* file;
    const char* cad;
    const char* speed;
    const char* zoom;
    const char* fill;
  };
  // The third number is the CAD dwell, the fourth the slow motion speed, the fifth the zoom and
  // the sixth the fill dwell; 4.5 becomes a zoom field of 45. Spaces and line breaks separate
  // numbers alike.
  const Case cases[] = {
      {"1.5 2.5 80 1200 4.5 3\n", "80", "1200", "45", "3"},
      {"1.5\n2.5\n90\n", "90", "1500", "50", "1"},       // missing numbers keep the defaults
      {"1.5 2.5 abc 1200 4.5 3\n", "75", "1500", "50", "1"},  // garbage ends the reading
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // The unnamed stream is destroyed at the end of this statement, so the file is complete before
    // MakeConsole reads it. Opening it truncates what the previous row wrote.
    std::ofstream(root_ + "/c/DEZOD/Data/laserdetails.dat") << c.file;
    MakeConsole();
    EXPECT_EQ(F().cadDelay, c.cad);
    EXPECT_EQ(F().slowMotionSpeed, c.speed);
    EXPECT_EQ(F().zoomRatio, c.zoom);
    EXPECT_EQ(F().fillDelay, c.fill);
  }
}

// KPX2, KPX4 and KPX5 share the 250 delay and the longer patterns. KPX10 and the bare K get the
// same values as KPX1, so a longer name beginning with KPX1 does not select the other group.
TEST_F(ConsoleTest, TheSystemTypePicksThePatternDelaysAndVariants) {
  struct Case {
    const char* type;
    const char* delay;
    std::size_t multiStep, diagLine;
  };
  const Case cases[] = {{"KPX1", "450", 887, 153}, {"KPX2", "250", 1369, 203}, {"KPX4", "250", 1369, 203},
                        {"KPX5", "250", 1369, 203}, {"KPX10", "450", 887, 153}, {"K", "450", 887, 153}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // The type has to be on disk before the console starts, because the cross and field of view
    // delays are already filled in when MakeConsole returns.
    SystemType(c.type);
    MakeConsole();
    EXPECT_EQ(F().crossDelay, c.delay);
    EXPECT_EQ(F().fovDelay, c.delay);
    console_->MultiStep();
    EXPECT_EQ(Firmware().records.size(), c.multiStep);
    // The first header word repeats the number of projection points, here without any text
    // records.
    EXPECT_EQ(Firmware().header, (std::vector<uint16_t>{static_cast<uint16_t>(c.multiStep), 10, 0, 0, 0}));
    console_->DiagLine();
    EXPECT_EQ(Firmware().records.size(), c.diagLine);
  }
}

TEST(ParseIntTest, FollowsAtoi) {
  EXPECT_EQ(ParseInt(""), 0);
  EXPECT_EQ(ParseInt("abc"), 0);
  EXPECT_EQ(ParseInt("  42x"), 42);
  EXPECT_EQ(ParseInt("-17"), -17);
  EXPECT_EQ(ParseInt("+8"), 8);
  // The C standard leaves atoi undefined for a number that does not fit, so the clamp to 2^31 - 1
  // is a rule of ParseInt itself.
  EXPECT_EQ(ParseInt("99999999999999"), 2147483647);
}

// --- controller commands ---

TEST_F(ConsoleTest, ControllerButtonsSendTheirCommandsAndDataWords) {
  // One console runs through the whole sequence, so each block starts from the state the previous
  // one left. ResetEc comes last because it leaves the firmware closed.
  MakeConsole();
  EXPECT_EQ(Firmware().status, hw::kEcStatusPowerUp);
  console_->Initialize();
  EXPECT_EQ(Firmware().status, hw::kEcStatusReady);
  console_->CenterCross();
  EXPECT_EQ(Firmware().mode, DrawMode::kCross);
  // No delay was typed, so 450 is the value the cross field started with. The field of view below
  // gets the typed 300 instead, which shows that the size is taken from the field at the press.
  EXPECT_EQ(Firmware().patternSize, 450);
  F().fovDelay = "300";
  console_->FieldOfView();
  EXPECT_EQ(Firmware().mode, DrawMode::kFieldOfView);
  EXPECT_EQ(Firmware().patternSize, 300);
  // Both iterators below must come from one vector, and every Firmware() call returns a new one,
  // hence the named copy. The length check keeps end() - 4 inside the log.
  const auto log = Firmware().commandLog;
  ASSERT_GE(log.size(), 4u);
  // Each pattern button sends a stop, 4, ahead of its own command: 4 then 3 for the cross, 4 then
  // 2 for the field of view. The remote keywords for these patterns leave the stop out.
  EXPECT_EQ(std::vector<uint8_t>(log.end() - 4, log.end()), (std::vector<uint8_t>{4, 3, 4, 2}));

  console_->Pause();
  EXPECT_FALSE(Firmware().projecting);
  console_->Continue();
  EXPECT_TRUE(Firmware().projecting);

  F().zoomRatio = "64";
  console_->ZoomOn();
  EXPECT_TRUE(Firmware().zoomOn);
  EXPECT_EQ(Firmware().zoomRatio, 64);
  console_->ZoomOff();
  EXPECT_FALSE(Firmware().zoomOn);
  EXPECT_EQ(LastCommand(), 7);

  console_->SlowMotionOn();
  EXPECT_TRUE(Firmware().slowMotion);
  // 1500 is the start-up text of the speed field, sent as a number.
  EXPECT_EQ(Firmware().slowMotionSpeed, 1500);
  console_->SlowMotionOff();
  EXPECT_FALSE(Firmware().slowMotion);

  console_->ResetEc();
  EXPECT_EQ(LastCommand(), hw::kEcClose);
  EXPECT_EQ(Firmware().status, hw::kEcStatusClosed);
}

// The caption names what the next press will do. It starts as "Debug On", but after two presses it
// reads "Debug Output On", so the starting text does not come back.
TEST_F(ConsoleTest, DebugOnAlternatesTheWordSentAndTheCaption) {
  MakeConsole();
  console_->DebugToggle();
  EXPECT_TRUE(Firmware().debugOutput);
  EXPECT_EQ(LastCommand(), 12);
  EXPECT_EQ(D().debugCaption, "Debug Output Off");
  console_->DebugToggle();
  EXPECT_FALSE(Firmware().debugOutput);
  EXPECT_EQ(D().debugCaption, "Debug Output On");
}

TEST_F(ConsoleTest, GetEmbdVerShowsMajorDotMinor) {
  // The version belongs to the scene, so it is edited before the head is built. The two numbers
  // are joined as text: minor 12 stays 12 and is not treated as a decimal fraction. The display is
  // blank until the button asks the firmware.
  MakeConsole([](headsim::Scene& s) {
    s.controller.versionMajor = 7;
    s.controller.versionMinor = 12;
  });
  EXPECT_EQ(D().version, "");
  console_->GetEmbeddedVersion();
  EXPECT_EQ(D().version, "7.12");
}

// Bit two has the value 4, the same number that the port test further down types into the field
// for port 4 to switch the laser on.
TEST_F(ConsoleTest, LaserOnAndOffSwitchPortFourBitTwo) {
  MakeConsole();
  console_->LaserOn();
  EXPECT_TRUE(rig_->sim->LaserEnabled());
  console_->LaserOff();
  EXPECT_FALSE(rig_->sim->LaserEnabled());
}

// --- galvos ---

TEST_F(ConsoleTest, LaserPointAndCenterLaserMoveTheGalvosAndShowThePosition) {
  MakeConsole();
  F().hor = "30000";
  F().vert = "34000";
  console_->LaserPoint();
  EXPECT_EQ(rig_->sim->GalvoDac().x, 30000);
  EXPECT_EQ(rig_->sim->GalvoDac().y, 34000);
  EXPECT_EQ(D().galvoX, "30000");
  EXPECT_EQ(D().galvoY, "34000");
  // 32768 is the middle of the 16-bit range 0 to 65535.
  console_->CenterLaser();
  EXPECT_EQ(rig_->sim->GalvoDac().x, 32768);
  EXPECT_EQ(D().galvoY, "32768");
}

// StepLeft raises x and StepRight lowers it, while StepUp raises y and StepDown lowers it. With
// the default step of 250, 65400 + 250 = 65650 is held at 65535, and 100 - 250 = -150 is held at
// 0, so a step never wraps to the opposite edge.
TEST_F(ConsoleTest, ArrowButtonsStepAndStopAtTheFieldEdges) {
  struct Case {
    const char* name;
    int x, y;
    void (ServiceConsole::*press)();
    int wantX, wantY;
  };
  const Case cases[] = {
      {"<--- near the top", 65400, 1000, &ServiceConsole::StepLeft, 65535, 1000},
      {"<--- inside", 1000, 1000, &ServiceConsole::StepLeft, 1250, 1000},
      {"---> near zero", 100, 1000, &ServiceConsole::StepRight, 0, 1000},
      {"^ near the top", 1000, 65400, &ServiceConsole::StepUp, 1000, 65535},
      {"V near zero", 1000, 100, &ServiceConsole::StepDown, 1000, 0},
      {"V inside", 1000, 1000, &ServiceConsole::StepDown, 1000, 750},
  };
  MakeConsole();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    F().hor = std::to_string(c.x);
    F().vert = std::to_string(c.y);
    // The arrows move relative to the current position, so each row places the beam first;
    // otherwise it would start where the previous row ended.
    console_->LaserPoint();
    (console_.get()->*c.press)();
    EXPECT_EQ(rig_->sim->GalvoDac().x, c.wantX);
    EXPECT_EQ(rig_->sim->GalvoDac().y, c.wantY);
    EXPECT_EQ(D().galvoX, std::to_string(c.wantX));
    EXPECT_EQ(D().galvoY, std::to_string(c.wantY));
  }
}

// Both fields move one table entry per press and return to 2 after the last entry. The galvo step
// starts at 250 and reaches 10000 on the fifth press; the focus step starts at 2 and needs six
// presses for a full round.
TEST_F(ConsoleTest, StepButtonsCycleTheirTables) {
  MakeConsole();
  std::vector<std::string> shown;
  for (int i = 0; i < 6; ++i) {
    console_->NextXStep();
    shown.push_back(F().xStep);
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"500", "1000", "2000", "5000", "10000", "2"}));
  // The X presses above have wrapped round, yet Y still goes from 250 to 500: the two steps keep
  // separate places in the table.
  console_->NextYStep();
  EXPECT_EQ(F().yStep, "500");
  shown.clear();
  for (int i = 0; i < 6; ++i) {
    console_->ChangeSpeed();
    shown.push_back(F().focusStepCount);
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"5", "10", "20", "50", "100", "2"}));
}

// Text without a number counts as a step of 0, the value ParseInt gives for such text, so x stays
// at 1000 instead of jumping or falling back to the default step.
TEST_F(ConsoleTest, AnEmptyStepFieldMovesNothing) {
  MakeConsole();
  F().hor = "1000";
  F().vert = "2000";
  console_->LaserPoint();
  F().xStep = "";
  console_->StepLeft();
  EXPECT_EQ(rig_->sim->GalvoDac().x, 1000);
  F().xStep = "junk";
  console_->StepRight();
  EXPECT_EQ(rig_->sim->GalvoDac().x, 1000);
}

// --- ports ---

TEST_F(ConsoleTest, WriteSendsTheSixFieldsAndReadShowsTheBytes) {
  MakeConsole();
  // One entry per port, 0 to 5. The 4 for port 4 is the laser bit, which is why the laser check
  // below passes without a LaserOn call.
  F().portWrite = {"17", "", "0", "0", "4", "x"};
  console_->WritePorts();
  EXPECT_EQ(rig_->sim->PortOutput(0), 17);
  EXPECT_TRUE(rig_->sim->LaserEnabled());
  // Port 4 reads back the laser bit beside the limit switches (neither active).
  EXPECT_EQ(D().portRead[4], "0x 4 (4)");
  // Port 0 held 17 until now, so reading 0 afterwards proves that the press cleared it.
  console_->ZeroPorts();
  EXPECT_EQ(rig_->sim->PortOutput(0), 0);
  EXPECT_EQ(rig_->sim->PortOutput(5), 0);
}

// --- test patterns ---

TEST_F(ConsoleTest, SmallStepsSendsTwoClustersOfLitPoints) {
  MakeConsole();
  console_->SmallSteps();
  const auto fw = Firmware();
  // The 88 records form two clusters of 44. Records 0 to 43 lie around 32440, which is 328 below
  // the centre 32768, and records 44 to 87 around 33095, which is 327 above it.
  EXPECT_EQ(fw.header, (std::vector<uint16_t>{88, 10, 0, 0, 0}));
  ASSERT_EQ(fw.records.size(), 88u);
  EXPECT_EQ(fw.records[0].x, 32440);
  EXPECT_EQ(fw.records[43].y, 32440);
  EXPECT_EQ(fw.records[44].x, 33095);
  EXPECT_EQ(fw.records[87].y, 33095);
  for (const auto& r : fw.records) {
    EXPECT_TRUE(r.laser);
    EXPECT_EQ(r.dwell, 63);
  }
}

TEST_F(ConsoleTest, DiagLineRunsOutAndBackWithOneCadPointAtTheFarEnd) {
  MakeConsole();
  console_->DiagLine();
  const auto fw = Firmware();
  ASSERT_EQ(fw.records.size(), 153u);
  EXPECT_EQ(fw.records.front().dwell, 63);
  EXPECT_EQ(fw.records.back().dwell, 63);
  EXPECT_EQ(fw.records[1].x, 50203);
  EXPECT_EQ(fw.records[1].y, 14542);
  // Record 76 is the middle of 153, with 76 records on either side, so the way out and the way
  // back are equally long.
  EXPECT_EQ(fw.records[76].x, 15292);
  EXPECT_EQ(fw.records[76].y, 51029);
  int cad = 0, lineDwells = 0;
  for (const auto& r : fw.records) {
    // A true comparison adds 1. The totals account for the whole pattern: 2 end records of 63, 1
    // CAD point of 75 and 150 line points of 1 make 153.
    cad += r.dwell == 75;
    lineDwells += r.dwell == 1;
  }
  EXPECT_EQ(cad, 1);
  EXPECT_EQ(lineDwells, 150);
}

TEST_F(ConsoleTest, MultiStepHasNinetySixSlowPoints) {
  MakeConsole();
  for (const char* type : {"KPX1", "KPX4"}) {
    SCOPED_TRACE(type);
    SystemType(type);
    console_->MultiStep();
    int slow = 0;
    for (int d : Dwells()) slow += d == 5;
    EXPECT_EQ(slow, 96);
  }
}

// Sending a built-in pattern while Set All is on overwrites the dwells the pattern itself holds.
// ResetDelays clears the flag but does not bring the old 63 back, so the second send still shows
// 9.
TEST_F(ConsoleTest, SetAllRetimesABuiltInPatternForGood) {
  MakeConsole();
  F().allDelay = "9";
  console_->SetAll();
  console_->SmallSteps();
  EXPECT_EQ(Dwells(), std::vector<int>(88, 9));
  console_->ResetDelays();
  console_->SmallSteps();
  EXPECT_EQ(Dwells(), std::vector<int>(88, 9));
  // A pattern not sent under Set All keeps its own dwells.
  console_->DiagLine();
  EXPECT_EQ(Dwells().front(), 63);
}

// --- delay modes ---

TEST_F(ConsoleTest, DelayButtonsSetTheirFlagsAndCheckMarks) {
  // DelayFlag takes 0 for all, 1 for CAD and 2 for fill. Flags add up until ResetDelays, while the
  // check marks show the latest choice: CAD and fill may be marked together, but neither together
  // with all.
  MakeConsole();
  console_->SetAll();
  EXPECT_TRUE(D().allCheck);
  console_->SetCadPoint();
  EXPECT_FALSE(D().allCheck);
  EXPECT_TRUE(D().cadCheck);
  // The all flag stays on while its check mark is off.
  EXPECT_TRUE(console_->DelayFlag(0));
  console_->SetFillPoint();
  EXPECT_TRUE(D().fillCheck);
  EXPECT_TRUE(D().cadCheck);
  // The marks of CAD and fill go out here although their flags remain on, so the marks alone do
  // not tell which overrides a load will apply.
  console_->SetAll();
  EXPECT_FALSE(D().cadCheck);
  EXPECT_FALSE(D().fillCheck);
  EXPECT_TRUE(console_->DelayFlag(1));
  F().cadDelay = "40";
  console_->ResetDelays();
  EXPECT_FALSE(console_->DelayFlag(0) || console_->DelayFlag(1) || console_->DelayFlag(2));
  EXPECT_FALSE(D().allCheck || D().cadCheck || D().fillCheck);
  // Reset returns the CAD and fill fields to 75 and 1, but the all field goes to 0 and not to the
  // 100 it shows at start-up.
  EXPECT_EQ(F().allDelay, "0");
  EXPECT_EQ(F().cadDelay, "75");
  EXPECT_EQ(F().fillDelay, "1");
}

// --- display-list files ---

const std::vector<std::string> kSixPoints = {"1000,1000,1,  63", "2000,2000,1,   1", "3000,3000,1,  75",
                                             "4000,4000,1,   1", "5000,5000,1,  75", "6000,6000,1,  63"};

// Projection and text travel as one list: the 6 points come first, then the 2 text records, 8 in
// total. Record 7 is therefore the second text line, whose 0 in the third column turns the laser
// off. The fourth header word holds the number of text records.
TEST_F(ConsoleTest, PathnameForDlSendsThePairAndFindsTheCadAndFillDwells) {
  MakeConsole();
  WriteList("job", kSixPoints, {"100,200,1,75", "300,400,0,1"});
  F().listPath = "c:/DEZOD/Data/job";
  console_->LoadListFile();
  EXPECT_TRUE(messages_.empty());
  const auto fw = Firmware();
  EXPECT_EQ(fw.header, (std::vector<uint16_t>{6, 10, 0, 2, 1}));
  ASSERT_EQ(fw.records.size(), 8u);
  EXPECT_EQ(fw.records[2].x, 3000);
  EXPECT_EQ(fw.records[7].x, 300);
  EXPECT_FALSE(fw.records[7].laser);
  EXPECT_EQ(console_->ListCadDwell(), 75);
  EXPECT_EQ(console_->ListFillDwell(), 63);
}

// Overrides pick records by dwell value, not by place. In the projection the 75s take the CAD
// delay and the 63s the fill delay, matching ListCadDwell and ListFillDwell, while the points of 1
// change just under Set All. So fill with 9 turns 63, 1, 75 into 9, 1, 75.
TEST_F(ConsoleTest, DwellOverridesRetimeTheListsCadAndFillPoints) {
  struct Case {
    const char* name;
    void (*modes)(ServiceConsole&);
    std::vector<int> dwells;
  };
  const Case cases[] = {
      // Text records are retimed by the dwell defaults of laserdetails.dat (75 and 1).
      {"none", [](ServiceConsole&) {}, {63, 1, 75, 1, 75, 63, 75, 1}},
      {"fill", [](ServiceConsole& c) { c.SetFillPoint(); }, {9, 1, 75, 1, 75, 9, 75, 9}},
      {"cad", [](ServiceConsole& c) { c.SetCadPoint(); }, {63, 1, 40, 1, 40, 63, 40, 1}},
      {"cad and fill",
       [](ServiceConsole& c) {
         c.SetCadPoint();
         c.SetFillPoint();
       },
       {9, 1, 40, 1, 40, 9, 40, 9}},
      {"all", [](ServiceConsole& c) { c.SetAll(); }, {7, 7, 7, 7, 7, 7, 7, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Delay flags last until a reset, so each row gets a new console; otherwise the flags of the
    // row before would still be on.
    MakeConsole();
    WriteList("job", kSixPoints, {"100,200,1,75", "300,400,0,1"});
    F().listPath = "c:/DEZOD/Data/job";
    // The three delays are typed for every row, so the mode buttons alone decide which of them is
    // used.
    F().allDelay = "7";
    F().cadDelay = "40";
    F().fillDelay = "9";
    c.modes(*console_);
    console_->LoadListFile();
    EXPECT_TRUE(messages_.empty());
    EXPECT_EQ(Dwells(), c.dwells);
  }
}

// Set All contradicts a CAD or fill override, and a list that has points is then not sent at all.
// The message prints the three flags as 1, 1, 0, including the all flag whose check mark is
// already off.
TEST_F(ConsoleTest, SetAllWithSetCadPtRefusesTheLoadUntilReset) {
  MakeConsole();
  WriteList("job", kSixPoints);
  F().listPath = "c:/DEZOD/Data/job";
  console_->SetAll();
  console_->SetCadPoint();
  const int before = Firmware().listsReceived;
  console_->LoadListFile();
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], "ERROR: Set Delay 1  Set Cad Delay 1  Set Fill Delay 0");
  EXPECT_EQ(Firmware().listsReceived, before);
  EXPECT_FALSE(console_->ListLoaded());
  console_->ResetDelays();
  console_->LoadListFile();
  // The count is still 1, so the load after the reset added no message.
  EXPECT_EQ(messages_.size(), 1u);
  EXPECT_EQ(Firmware().listsReceived, before + 1);
}

// The same conflict of flags gives the same warning, but with no points to retime the load goes on
// and the head receives the list.
TEST_F(ConsoleTest, AnEmptyProjectionUnderBothFlagsWarnsAndStillSends) {
  MakeConsole();
  WriteList("empty", {});
  F().listPath = "c:/DEZOD/Data/empty";
  console_->SetAll();
  console_->SetFillPoint();
  const int before = Firmware().listsReceived;
  console_->LoadListFile();
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], "ERROR: Set Delay 1  Set Cad Delay 0  Set Fill Delay 1");
  EXPECT_EQ(Firmware().listsReceived, before + 1);
}

TEST_F(ConsoleTest, AMissingOrOversizedListSendsNothing) {
  MakeConsole();
  const int before = Firmware().listsReceived;
  // An empty path, a missing name and paths outside the DEZOD folders end in the same message, and
  // nothing reaches the head.
  for (const char* path : {"", "c:/DEZOD/Data/nothing", "../../../etc/passwd", "/etc/hostname"}) {
    SCOPED_TRACE(path);
    messages_.clear();
    F().listPath = path;
    console_->LoadListFile();
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0],
              "File not found, please try again.\nHint: Use forward slash (/) in pathnames.\nUse no file "
              "extensions, .dat assumed for projection and\n.txt assumed for text");
  }
  // The count line alone decides: 20001 is over the limit of 20000, although just one point
  // follows it.
  std::ofstream(root_ + "/c/DEZOD/Data/big.dat") << "20001\n1,1,1,1\n";
  F().listPath = "c:/DEZOD/Data/big";
  messages_.clear();
  console_->LoadListFile();
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], "Display list too long: 20001 records, the console holds 20000");
  EXPECT_EQ(Firmware().listsReceived, before);
}

// The header carries the number of points read, 2, and not the 4 that the file announces. The good
// line after the garbage is not picked up.
TEST_F(ConsoleTest, AMalformedLineEndsTheListsPoints) {
  MakeConsole();
  std::ofstream(root_ + "/c/DEZOD/Data/bad.dat") << "4\n1000,1000,1,63\n2000,2000,1,75\ngarbage\n4000,4000,1,1\n";
  F().listPath = "c:/DEZOD/Data/bad";
  console_->LoadListFile();
  EXPECT_EQ(Firmware().header, (std::vector<uint16_t>{2, 10, 0, 0, 0}));
  EXPECT_EQ(Firmware().records.size(), 2u);
}

TEST_F(ConsoleTest, DefaultDlLoadsTheProjectionData) {
  MakeConsole();
  WriteList("projectiondata", kSixPoints);
  console_->DefaultList();
  // The path says DATA while the folder was created as Data, so on a case-sensitive file system
  // the lookup has to find the file regardless of case.
  EXPECT_EQ(F().listPath, "c:/DEZOD/DATA/projectiondata");
  EXPECT_EQ(Firmware().records.size(), 6u);
}

// --- CAD points ---

TEST_F(ConsoleTest, CadButtonsNeedAListAndAGotoFirst) {
  MakeConsole();
  // Without a list both buttons give the same message. Once a list is loaded, stepping still needs
  // a GOTO, which sets the point to step from.
  console_->GotoCadPoint();
  console_->NextCadPoint();
  WriteList("job", kSixPoints);
  F().listPath = "c:/DEZOD/Data/job";
  console_->LoadListFile();
  console_->NextCadPoint();
  console_->PreviousPoint();
  EXPECT_EQ(messages_, (std::vector<std::string>{"No Current Projection List", "No Current Projection List",
                                                 "Must \"GOTO CAD POINT\" First",
                                                 "Must \"GOTO CAD POINT\" First"}));
}

TEST_F(ConsoleTest, GotoCadPtSteersToTheCadRecordAndTheButtonsWalkTheList) {
  MakeConsole();
  WriteList("job", kSixPoints);
  F().listPath = "c:/DEZOD/Data/job";
  console_->LoadListFile();
  // CAD points: dwell none of 1 (fill default and fill delay): records 0, 2, 4, 5.
  F().cadIndex = "4";
  console_->GotoCadPoint();
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], "Projection has 4 CAD Points");
  EXPECT_EQ(console_->CadPoints(), (std::vector<int>{0, 2, 4, 5}));

  // Index 1 stands for the second entry of 0, 2, 4, 5, which is record 2 with x 3000. The last
  // command sent is a stop, so the firmware is not projecting while the console holds the beam
  // there.
  F().cadIndex = "1";
  console_->GotoCadPoint();
  EXPECT_EQ(rig_->sim->GalvoDac().x, 3000);
  EXPECT_TRUE(rig_->sim->LaserEnabled());
  EXPECT_EQ(LastCommand(), hw::kEcStop);

  // These two step through records, not CAD points: from record 2 to 3, then back over 2 to 1,
  // whose dwell of 1 makes it no CAD point.
  console_->NextPoint();
  EXPECT_EQ(rig_->sim->GalvoDac().x, 4000);
  console_->PreviousPoint();
  console_->PreviousPoint();
  EXPECT_EQ(rig_->sim->GalvoDac().x, 2000);

  // The step counts from the CAD index, still 1, and not from record 1 where the beam stands. It
  // goes to index 2, record 4 and x 5000; counting from the record would have given 3000.
  console_->NextCadPoint();
  EXPECT_EQ(rig_->sim->GalvoDac().x, 5000);
  EXPECT_EQ(F().cadIndex, "2");
  console_->NextCadPoint();
  console_->NextCadPoint();  // past the last: back to the first
  EXPECT_EQ(F().cadIndex, "0");
  EXPECT_EQ(rig_->sim->GalvoDac().x, 1000);
  console_->PrevCadPoint();
  EXPECT_EQ(F().cadIndex, "3");
  EXPECT_EQ(rig_->sim->GalvoDac().x, 6000);
}

// Unlike the CAD buttons, which wrap, these hold at the ends. CAD index 3 is record 5, the last
// one, so three more presses leave x at 6000.
TEST_F(ConsoleTest, NextPointAndPreviousPtStopAtTheEndsOfTheList) {
  MakeConsole();
  WriteList("job", kSixPoints);
  F().listPath = "c:/DEZOD/Data/job";
  console_->LoadListFile();
  F().cadIndex = "3";
  console_->GotoCadPoint();
  for (int i = 0; i < 3; ++i) console_->NextPoint();
  EXPECT_EQ(rig_->sim->GalvoDac().x, 6000);
  F().cadIndex = "0";
  console_->GotoCadPoint();
  console_->PreviousPoint();
  EXPECT_EQ(rig_->sim->GalvoDac().x, 1000);
}

// --- focus ---

TEST_F(ConsoleTest, FocusRunsCountTheTravelBetweenTheLimitSwitches) {
  MakeConsole();  // travel 400, the lens at 120 from the right edge
  // The run finds the position by counting steps from a limit switch and then puts the lens back,
  // so display and lens both read 120.
  console_->FindPosition();
  EXPECT_EQ(D().focusPosition, "120");
  EXPECT_EQ(rig_->sim->FocusPosition(), 120);
  console_->CenterMotor();
  // Half of the measured travel: 400 / 2 = 200.
  EXPECT_EQ(D().focusPosition, "200");
  EXPECT_EQ(D().focusTravel, "400");
  EXPECT_EQ(rig_->sim->FocusPosition(), 200);
  F().focusMoveTo = "150";
  console_->MoveTo();
  EXPECT_EQ(rig_->sim->FocusPosition(), 150);
  EXPECT_EQ(D().focusPosition, "150");
}

// Left counts up towards the travel length and right counts down to 0. From 398 a move of 5 ends
// after 2 steps at 400, where the left switch closes. That switch does not hold back a move to the
// right, so 400 - 5 = 395.
TEST_F(ConsoleTest, MoveLeftAndRightStepAndStopAtALimitUnlessOverRide) {
  MakeConsole([](headsim::Scene& s) { s.focus.position = 398; });
  F().focusStepCount = "5";
  console_->MoveLeft();
  EXPECT_EQ(rig_->sim->FocusPosition(), 400);
  EXPECT_EQ(D().focusPosition, "Unknown");
  console_->MoveRight();
  EXPECT_EQ(rig_->sim->FocusPosition(), 395);
  // The switch display changes at a Tick, not during the move, so each check below is preceded by
  // one.
  console_->Tick();
  EXPECT_EQ(D().focusSwitches, "NEITHER");
  console_->LeftEdge();
  EXPECT_EQ(rig_->sim->FocusPosition(), 400);
  console_->Tick();
  EXPECT_EQ(D().focusSwitches, "LEFT EDGE");
  console_->RightEdge();
  console_->Tick();
  EXPECT_EQ(D().focusSwitches, "RIGHT EDGE");
  EXPECT_EQ(rig_->sim->FocusPosition(), 0);
}

TEST_F(ConsoleTest, OverRideStepsPastAnActiveLimit) {
  // A switch stuck closed: without OverRide no step is taken.
  MakeConsole([](headsim::Scene& s) { s.faults.stuckLimit = headsim::StuckLimit::kForward; });
  F().focusStepCount = "5";
  console_->MoveLeft();
  EXPECT_EQ(rig_->sim->FocusPosition(), 120);
  F().overRide = true;
  console_->MoveLeft();
  EXPECT_EQ(rig_->sim->FocusPosition(), 125);
}

// The left switch is 4000 steps away, beyond the cap, so the search gives up at 1000 + 801 = 1801.
// The cap keeps a dead switch from running the motor without end.
TEST_F(ConsoleTest, EdgeSearchWithASwitchThatNeverClosesStopsAfter801Steps) {
  MakeConsole([](headsim::Scene& s) {
    s.focus.travelSteps = 5000;
    s.focus.position = 1000;
  });
  console_->LeftEdge();
  EXPECT_EQ(rig_->sim->FocusPosition(), 1801);
}

TEST_F(ConsoleTest, BothSwitchesActiveShowAnError) {
  MakeConsole([](headsim::Scene& s) { s.faults.stuckLimit = headsim::StuckLimit::kBoth; });
  console_->Tick();
  EXPECT_EQ(D().focusSwitches, "ERROR: BOTH");
  EXPECT_EQ(D().retro, "NO");
}

// --- DAC bit test ---

TEST_F(ConsoleTest, CheckDacsWalksTheFieldEdgesAndPasses) {
  for (bool newDacs : {true, false}) {
    SCOPED_TRACE(newDacs);
    MakeConsole();
    F().newDacs = newDacs;
    console_->CheckDacs();
    // CheckDacs can return before the walk is done, and the display is not filled until
    // ShowDacTest copies the result, so the order is start, wait, show.
    console_->WaitForDacTest();
    console_->ShowDacTest();
    EXPECT_EQ(D().dacStatus, "PASSED");
    EXPECT_EQ(D().dacX, "-1");
    EXPECT_EQ(D().dacY, "-1");
    // The walk ends at the bottom left corner with the laser on.
    EXPECT_EQ(rig_->sim->GalvoDac().x, 0);
    EXPECT_EQ(rig_->sim->GalvoDac().y, 0);
    EXPECT_TRUE(rig_->sim->LaserEnabled());
  }
}

TEST_F(ConsoleTest, TheDacDisplayShowsTestingWhileTheWalkRuns) {
  MakeConsole();
  console_->CheckDacs();
  console_->ShowDacTest();
  // A copy is needed because the later ShowDacTest changes the display. The walk may already have
  // finished at the first look, so either text is accepted.
  const std::string shown = D().dacStatus;
  console_->WaitForDacTest();
  EXPECT_TRUE(shown == "TESTING:" || shown == "PASSED") << shown;
  console_->ShowDacTest();
  EXPECT_EQ(D().dacStatus, "PASSED");
}

// --- target scan ---

TEST_F(ConsoleTest, ScanAtATargetWritesTheInfoAndPictureFiles) {
  // The head paced as a real one: the console measures the galvo lag in
  // samples from how long they take, as it does on the shop floor.
  MakeConsole();
  const auto centre = rig_->sim->TargetCentreSteps(0);
  ASSERT_TRUE(centre);
  // Starting 40 steps off in x and 30 in y makes the scan find the centre itself; reporting the
  // start position would miss the tolerance of 4 steps below.
  F().hor = std::to_string(std::lround(centre->x) + 40);
  F().vert = std::to_string(std::lround(centre->y) - 30);
  console_->LaserPoint();
  console_->Scan();
  ASSERT_NE(console_->ScanText().substr(0, 5), "False") << console_->ScanText();
  const std::string info = ReadFile(root_ + "/c/DEZOD/Diag/TargetScanInfo.dat");
  // rfind with position 0 can match just at the start of the text, so this tests for a prefix.
  EXPECT_EQ(info.rfind("Target Scan Info.  Units of Measure - Galvo Steps\n\nScan Step:   ", 0), 0u) << info;
  int cx = 0, cy = 0;
  const auto at = info.find("Target X Center:   ");
  ASSERT_NE(at, std::string::npos);
  // sscanf returns how many numbers it filled, so 2 means that both lines are there, in this
  // order.
  ASSERT_EQ(std::sscanf(info.c_str() + at, "Target X Center:   %d\nTarget Y Center:   %d", &cx, &cy), 2);
  EXPECT_NEAR(cx, centre->x, 4);
  EXPECT_NEAR(cy, centre->y, 4);

  const std::string picture = ReadFile(root_ + "/c/DEZOD/Diag/TargetPicture.dat");
  std::vector<std::string> lines;
  std::size_t start = 0;
  // A line counts when its newline is found, so text after the last newline would not add an
  // entry.
  for (std::size_t nl; (nl = picture.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(picture.substr(start, nl - start));
  // Five heading lines come before the 52 rows of the picture. A row of 104 characters is 2 x 52,
  // which fits two characters per sample, as in the "3 " looked for below.
  ASSERT_EQ(lines.size(), 5u + 52u);
  EXPECT_EQ(lines[5].size(), 104u);
  EXPECT_NE(picture.find("3 "), std::string::npos);

  const auto view = console_->TargetView();
  ASSERT_EQ(view.size(), 4u + 52u);
  EXPECT_EQ(view[0], std::string(161, '*'));
  EXPECT_EQ(view[4].substr(0, 4), " 0  ");
  EXPECT_EQ(view[4].back(), '*');
}

TEST_F(ConsoleTest, AScanThatFindsNothingWritesNoFiles) {
  MakeConsole([](headsim::Scene& s) { s.detector.samplePeriodUs = 0; });
  F().hor = "2000";
  F().vert = "2000";
  console_->LaserPoint();
  console_->Scan();
  EXPECT_EQ(console_->ScanText().substr(0, 5), "False");
  // SetUp created the Diag folder, so a missing file means that the scan did not write one, not
  // that it had nowhere to put it.
  EXPECT_FALSE(fs::exists(root_ + "/c/DEZOD/Diag/TargetScanInfo.dat"));
  EXPECT_FALSE(fs::exists(root_ + "/c/DEZOD/Diag/TargetPicture.dat"));
}

TEST_F(ConsoleTest, ClosingThroughTheSystemMenuResetsThePorts) {
  MakeConsole();
  F().portWrite = {"", "", "", "", "", "6"};
  console_->WritePorts();
  // The sixth field goes to the command port. Checking for 6 first makes sure that the 0
  // afterwards comes from the closing.
  ASSERT_EQ(rig_->sim->PortOutput(hw::kPortCommand), 6);
  console_->CloseFromSystemMenu();
  EXPECT_EQ(rig_->sim->PortOutput(hw::kPortCommand), 0);
}

}  // namespace
}  // namespace kpx::servicediag
