// The focus motor on the simulated head's stepper: calibration, moves that
// meet a limit, and the start-up checks with their log lines.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "kpx/hw/focus_motor.h"
#include "kpx/log/log.h"
#include "kpx/paths/path_table.h"
#include "kpx/platform/fs.h"
#include "sim_fixture.h"

namespace kpx::hw {
namespace {

using testing::SimRig;

// Holds a simulated head, a motor and the settings they share. The motor writes its results into
// settings_, where the tests read them. motor_ is declared after rig_ and so is destroyed first,
// while the focus lines it was given still exist.
class FocusMotorTest : public ::testing::Test {
 protected:
  // Called once per case, also inside loops, so each case gets a new head and motor. It leaves
  // settings_ alone; a test that needs a certain record sets it after this call.
  void Build(int travel, int position, headsim::StuckLimit stuck = headsim::StuckLimit::kNone) {
    rig_ = std::make_unique<SimRig>([&](headsim::Scene& s) {
      s.focus.travelSteps = travel;
      s.focus.position = position;
      s.faults.stuckLimit = stuck;
    });
    rig_->ports().InitPorts();
    motor_ = std::make_unique<FocusMotor>(rig_->head->focus(), settings_);
    // Without this a record or log line from an earlier case could satisfy the checks of the next
    // one.
    platform::RemoveFile(paths::GetFilePath(paths::kProjectorIni));
    platform::RemoveFile(paths::GetFilePath(paths::kMainLog));
  }
  // Changes the record in memory; it reaches the file through SaveFocusRecord or a calibration.
  void Record(int position, int steps, bool valid) { settings_.focus = {position, steps, valid}; }
  // The true place of the simulated lens, as against settings_.focus.position, which is what the
  // motor believes.
  int Lens() const { return rig_->sim->FocusPosition(); }
  static std::string MainLog() {
    std::ifstream in(platform::NativePath(paths::GetFilePath(paths::kMainLog)));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  config::FocusMotorSettings OnFile() {
    // Read into fresh settings, so the values can come from the file and not from settings_.
    config::Settings read;
    config::ReadSettingsGroup(config::SettingsGroup::kFocus, paths::GetFilePath(paths::kProjectorIni), read);
    return read.focus;
  }

  config::Settings settings_;
  std::unique_ptr<SimRig> rig_;
  std::unique_ptr<FocusMotor> motor_;
};

TEST_F(FocusMotorTest, CalibrationMeasuresBothEndsAndReturnsToTheStart) {
  Build(400, 120);
  // The lens starts 120 steps from the backward end of a 400-step travel. Memory, lens and file
  // must agree on that afterwards.
  EXPECT_EQ(motor_->CalibrateFocus(), 0);
  EXPECT_EQ(settings_.focus.position, 120);
  EXPECT_EQ(settings_.focus.steps, 400);
  EXPECT_TRUE(settings_.focus.valid);
  EXPECT_EQ(Lens(), 120);
  const config::FocusMotorSettings file = OnFile();
  EXPECT_EQ(file.position, 120);
  EXPECT_EQ(file.steps, 400);
  EXPECT_TRUE(file.valid);
}

TEST_F(FocusMotorTest, CalibrationFailsWhenALimitNeverCloses) {
  Build(1500, 100);  // the forward limit lies beyond the step limit
  // 7 and 8 are markers: finding them unchanged shows that a failed calibration does not touch the
  // record. Build removed the file, so its absence shows that nothing was saved either.
  Record(7, 8, false);
  EXPECT_EQ(motor_->CalibrateFocus(), -1);
  EXPECT_EQ(settings_.focus.position, 7);
  EXPECT_EQ(settings_.focus.steps, 8);
  EXPECT_FALSE(std::ifstream(platform::NativePath(paths::GetFilePath(paths::kProjectorIni))));
}

// n is a signed step count, and stopped is the expected return value: whether a limit cut the move
// short.
struct MoveCase {
  int start, n;
  bool stopped;
  int position, lens;
};

TEST_F(FocusMotorTest, MovesStopAtTheLimits) {
  const MoveCase cases[] = {
      {120, -500, true, 0, 0},
      {120, 500, true, 400, 400},
      {120, 30, false, 150, 150},
      {120, -20, false, 100, 100},
      {120, 0, false, 120, 120},
  };
  for (const MoveCase& c : cases) {
    // The lens and the record start at the same place, so after the move both must show the same
    // position: 120 + 500 stops at 400, 120 - 500 at 0.
    Build(400, c.start);
    Record(c.start, 400, true);
    EXPECT_EQ(motor_->MoveFocus(c.n), c.stopped) << c.n;
    EXPECT_EQ(settings_.focus.position, c.position) << c.n;
    EXPECT_EQ(Lens(), c.lens) << c.n;
  }
}

TEST_F(FocusMotorTest, AnUnmeasuredPositionStaysUnmeasuredThroughMoves) {
  Build(400, 120);
  // -1 stands for a position not yet measured. Counting steps from it would give 9 after this
  // move, which looks like a real position, so it has to stay -1.
  Record(-1, -1, false);
  EXPECT_FALSE(motor_->MoveFocus(10));
  EXPECT_EQ(settings_.focus.position, -1);
}

TEST_F(FocusMotorTest, EnsureCalibratedTrustsAValidRecordOnFile) {
  Build(400, 120);
  // 50 is wrong on purpose, as the lens is at 120: getting 50 back proves that the file was used,
  // and 120 would mean a new calibration.
  Record(50, 400, true);
  motor_->SaveFocusRecord();
  Record(-1, -1, false);
  EXPECT_EQ(motor_->EnsureFocusCalibrated(), 0);
  EXPECT_EQ(settings_.focus.position, 50);  // read back, not measured

  // With the file gone the same call has to measure, and finds the lens at 120.
  platform::RemoveFile(paths::GetFilePath(paths::kProjectorIni));
  EXPECT_EQ(motor_->EnsureFocusCalibrated(), 0);
  EXPECT_EQ(settings_.focus.position, 120);
}

TEST_F(FocusMotorTest, RecordValidity) {
  // A record needs its flag set, at least one step of travel and a position from 0 to steps, both
  // ends included.
  EXPECT_TRUE(IsFocusRecordValid({0, 1, true}));
  EXPECT_TRUE(IsFocusRecordValid({400, 400, true}));
  EXPECT_FALSE(IsFocusRecordValid({120, 400, false}));
  EXPECT_FALSE(IsFocusRecordValid({-1, 400, true}));
  EXPECT_FALSE(IsFocusRecordValid({0, 0, true}));
  EXPECT_FALSE(IsFocusRecordValid({401, 400, true}));
}

// Pairs the true state of the head (lens, stuck) with the record the motor starts from, then lists
// the log lines that must and must not appear and the record left at the end.
struct StartupCase {
  const char* name;
  int lens;
  headsim::StuckLimit stuck;
  config::FocusMotorSettings record;
  std::vector<const char*> lines;  // in this order
  std::vector<const char*> absent;
  int position, steps;
};

TEST_F(FocusMotorTest, StartupChecks) {
  using headsim::StuckLimit;
  // An active limit that the record does not explain, or an invalid record such as position 500 of
  // 400 steps, leads to a calibration that finds the true lens position. With both limits active
  // neither can be believed, so no calibration is logged and the record stays.
  const StartupCase cases[] = {
      {"consistent", 120, StuckLimit::kNone, {120, 400, true}, {}, {kFocusRecalibrating}, 120, 400},
      {"unmeasured", 120, StuckLimit::kNone, {-1, -1, false}, {kFocusRecalibrating}, {}, 120, 400},
      {"forward unexpected", 400, StuckLimit::kNone, {100, 400, true},
       {kFocusForwardUnexpected, kFocusRecalibrating}, {}, 400, 400},
      {"backward unexpected", 0, StuckLimit::kNone, {50, 400, true},
       {kFocusBackwardUnexpected, kFocusRecalibrating}, {}, 0, 400},
      {"both active", 120, StuckLimit::kBoth, {120, 400, true},
       {kFocusBothLimits, kFocusBothLimitsMore},
       {kFocusForwardUnexpected, kFocusBackwardUnexpected, kFocusRecalibrating}, 120, 400},
      {"travel shorter than position", 120, StuckLimit::kNone, {500, 400, true},
       {kFocusRecalibrating}, {}, 120, 400},
  };
  for (const StartupCase& c : cases) {
    Build(400, c.lens, c.stuck);
    settings_.focus = c.record;
    motor_->CheckFocusAtStartup();
    const std::string log = MainLog();
    size_t at = 0;
    for (const char* line : c.lines) {
      // Each search starts at the previous match, which checks the order of the lines. After a
      // miss at is npos, and the remaining lines fail too.
      at = log.find(line, at);
      EXPECT_NE(at, std::string::npos) << c.name << ": " << line << "\n" << log;
    }
    for (const char* line : c.absent) EXPECT_EQ(log.find(line), std::string::npos) << c.name;
    EXPECT_EQ(settings_.focus.position, c.position) << c.name;
    EXPECT_EQ(settings_.focus.steps, c.steps) << c.name;
  }
}

TEST_F(FocusMotorTest, StartupCheckLeavesHeadsWithoutMotorAndEmulationAlone) {
  for (bool emulation : {false, true}) {
    Build(400, 120);
    // Each pass tests one reason alone: first a KPX2 head without emulation, then a KPX1 head with
    // it.
    settings_.systemType = emulation ? config::SystemType::KPX1 : config::SystemType::KPX2;
    settings_.emulationMode = emulation;
    Record(-1, -1, false);
    const size_t before = rig_->trace->log.size();
    motor_->CheckFocusAtStartup();
    EXPECT_EQ(settings_.focus.position, -1);
    EXPECT_EQ(rig_->trace->log.size(), before) << "the lines are not even read";
  }
}

TEST_F(FocusMotorTest, FailedStartupCalibrationIsLogged) {
  // As in the calibration test above, the forward limit is out of reach, so the calibration
  // started by the missing record fails.
  Build(1500, 100);
  Record(-1, -1, false);
  motor_->CheckFocusAtStartup();
  const std::string log = MainLog();
  // The two parts are joined before the search, so they must stand next to each other in the log.
  EXPECT_NE(log.find(std::string(kFocusCalibrationFailed) + kFocusCalibrationFailedMore),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace kpx::hw
