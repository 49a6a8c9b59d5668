// The system and parameter commands: versions, heartbeat, exits, the sibling
// programs, the factory calibration restore, the performance dump and the
// job settings.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "kpx/hw/port_map.h"
#include "kpx/paths/path_table.h"
#include "kpx/platform/ini.h"
#include "kpx/server/startup.h"
#include "state_rig.h"

namespace kpx::server {
namespace {

using testing::StateRig;

// Runs each command through the dispatcher against a simulated head in a fresh root, then checks
// the answer together with what the command left behind: files under the root, main log lines, the
// display value and the head's own state. SetUp fixes the version, build and start time, so text
// answers compare exactly. Sibling programs are shell stubs placed where the path table points,
// and a test learns of their start through a marker file. Tests that refuse something plant a live
// file first and compare it afterwards.
class SystemCommandsTest : public StateRig {
 protected:
  void SetUp() override {
    StateRig::SetUp();
    MakeHead();
    state_.version.buildDate = "Dec 15 2026";
    state_.version.buildTime = "10:11:12";
    // The heartbeat prints these as 2026 12 15 9 8 7: the third value, 2, and the last, 6, do not
    // appear in that line.
    state_.startTime = {2026, 12, 2, 15, 9, 8, 7, 6};
    // Both texts are built here by hand, after the fields they are made from, so the version text
    // must be rebuilt if a test changes those fields.
    state_.versionText = VersionText(state_.version, state_.startTime);
    state_.embeddedVersionText = EmbeddedVersionText(false, {16, 1});
  }
  std::string Native(uint16_t entry) const {
    return platform::NativePath(paths::GetFilePath(entry));
  }
  // A stub program at a path-table entry that records its arguments.
  std::string InstallStub(uint16_t entry) const {
    const std::string program = Native(entry);
    const std::string marker = root_ + "/stub-" + std::to_string(entry) + ".txt";
    std::filesystem::create_directories(std::filesystem::path(program).parent_path());
    // The stub writes to a .part file and renames it, so whoever waits for the marker to exist
    // never reads half a line. The temporary stream closes at the end of this statement, before
    // the script can be run.
    std::ofstream(program) << "#!/bin/sh\necho \"$@\" > " << marker << ".part\nmv " << marker
                           << ".part " << marker << "\n";
    ::chmod(program.c_str(), 0755);
    return marker;
  }
  // Polls at most 500 times with a 200 ms sleep, nominally 100 s. Running out does not fail by
  // itself: the path is read anyway and the caller's comparison decides.
  static std::string AwaitText(const std::string& path) {
    for (int i = 0; i < 500 && !std::filesystem::exists(path); ++i) platform::SleepMs(200);
    return ReadFile(path);
  }
  void WriteVersionFile() const { WriteFile(kVersionFileName, "3.11.1-FR\n"); }
};

TEST_F(SystemCommandsTest, VersionAndType) {
  // The rig's product version is 3, 11, 1, 0 and the fourth part is not shown. This answer ends in
  // CR LF, the type answer below in LF alone.
  EXPECT_EQ(Run("GET_LASER_VERSION").body, "3.11.1\r\n");
  state_.settings.systemType = config::SystemType::KPX10;
  EXPECT_EQ(Run("GET_LASER_TYPE").body, "10\n");
}

TEST_F(SystemCommandsTest, HeartbeatCountsFromOne) {
  // The controller is asked for its version first, because the heartbeat's third line, 16.1, shows
  // the result of that query.
  state_.controller().ReadEcVersion();
  const CommandRecord first = Run("SYSTEM_LMN_HEARTBEAT");
  const std::string head = "1\n3.11.1 \n16.1\nDec 15 2026 10:11:12\n2026 12 15 9 8 7\n";
  EXPECT_EQ(first.body.substr(0, head.size()), head) << first.body;
  // Only the two ends of the body are compared; what stands between them is left open. The size
  // check comes first because the subtraction below is unsigned and would wrap on a short body.
  const std::string tail = state_.versionText + state_.embeddedVersionText;
  ASSERT_GE(first.body.size(), tail.size());
  EXPECT_EQ(first.body.substr(first.body.size() - tail.size()), tail);
  EXPECT_EQ(Run("SYSTEM_LMN_HEARTBEAT").body.substr(0, 2), "2\n");
}

TEST_F(SystemCommandsTest, HeartbeatShowsAnUnansweredVersionQueryAs255) {
  sim_->SetFault(headsim::Fault::kSilentController, true);
  platform::SetTimeScale(0.0005);
  state_.controller().ReadEcVersion();
  // Offset 9 is the line break that ends the second line: "1" and its break take 0 and 1, "3.11.1
  // " takes 2 to 8.
  EXPECT_EQ(Run("SYSTEM_LMN_HEARTBEAT").body.find("\n255.255\n"), 9u);
}

TEST_F(SystemCommandsTest, LmnExitStopsParksAndSetsTheExitFlag) {
  Run("PRIM_CROSS_ON");
  // Moves the galvo away from the centre, so that 32768, the middle of the 16-bit range, can only
  // come from the exit parking it.
  Run("GALVO_MOVE_ABS", {"5 5"});
  const CommandRecord r = Run("SYSTEM_LMN_EXIT");
  EXPECT_EQ(r.resultCode, 0);
  EXPECT_EQ(r.body, "");
  EXPECT_TRUE(context_.exitFlag);
  EXPECT_EQ(sim_->GalvoDac().x, 32768);
  EXPECT_FALSE(Firmware().projecting);
  EXPECT_EQ(state_.display.current, kDisplayIdle);
  EXPECT_NE(MainLog().find("LumenarLaserExit\nLumenarLaser Exiting on : "), std::string::npos);
  EXPECT_NE(MainLog().find(state_.versionText + state_.embeddedVersionText), std::string::npos);
}

TEST_F(SystemCommandsTest, OperatorExitClearsTheControllersListAndKeepsRunning) {
  Run("PRIM_LASER_ON");
  Run("PRIM_CROSS_ON");
  // Counted after the cross is on, so the difference of one below belongs to the exit alone. That
  // list is an empty one: its five header words are all zero.
  const int lists = Firmware().listsReceived;
  Run("SYSTEM_OPERATOR_EXIT");
  EXPECT_EQ(Firmware().listsReceived, lists + 1);
  EXPECT_EQ(Firmware().header, std::vector<uint16_t>(5, 0));
  EXPECT_FALSE(sim_->LaserEnabled());
  EXPECT_FALSE(Firmware().projecting);
  EXPECT_EQ(state_.display.current, kDisplayIdle);
  EXPECT_FALSE(context_.exitFlag);
}

TEST_F(SystemCommandsTest, ShutdownAndRebootStartTheirSiblingAfterRemovingTheVersionFile) {
  const struct {
    const char* command;
    uint16_t entry;
    int display;
  } cases[] = {{"SYSTEM_SHUTDOWN", paths::kPowerOffExe, kDisplayIdle},
               {"SYSTEM_REBOOT", paths::kRestarterExe, kDisplayStarting}};
  for (const auto& c : cases) {
    WriteVersionFile();
    // The stub must be in place before the command runs, since the command starts whatever lies at
    // that path.
    const std::string marker = InstallStub(c.entry);
    EXPECT_EQ(Run(c.command).resultCode, 0);
    EXPECT_FALSE(Exists(kVersionFileName)) << c.command;
    EXPECT_EQ(state_.display.current, c.display);
    // The shell's argument list leaves out the program name, so this shows that the sibling gets
    // its own path-table path, not the native one, as its argument.
    EXPECT_EQ(AwaitText(marker), paths::GetFilePath(c.entry) + "\n") << c.command;
  }
}

// No stub is installed here, so there is nothing to start, and the client still gets 0.
TEST_F(SystemCommandsTest, AMissingSiblingIsNotReported) {
  EXPECT_EQ(Run("SYSTEM_SHUTDOWN").resultCode, 0);
}

TEST_F(SystemCommandsTest, ResetFactoryCalibrationWithoutBackupAnswers11) {
  WriteFile("FactoryCalibration.dat", "keep\n");
  EXPECT_EQ(Run("SYSTEM_RESET_FACT_CALIB").resultCode, 11);
  EXPECT_EQ(ReadFile(Path("FactoryCalibration.dat")), "keep\n");
}

TEST_F(SystemCommandsTest, ResetFactoryCalibrationCopiesTheBackup) {
  const std::string backup = paths::GetFilePath(paths::kFactoryCalibrationBackup);
  platform::CreateDirectories("d:/BACKUPS/");
  config::AlignmentSection record;
  record.px = 12.5;
  record.fz = 3.25;
  ASSERT_EQ(config::WriteSettingsGroup(config::SettingsGroup::kFactoryCalibration, backup, record, state_.settings), config::kSettingsOk);
  EXPECT_EQ(Run("SYSTEM_RESET_FACT_CALIB").resultCode, 0);
  config::AlignmentSection copy;
  EXPECT_EQ(config::ReadSettingsGroup(config::SettingsGroup::kFactoryCalibration, paths::GetFilePath(paths::kFactoryCalibration), copy,
                                      state_.settings),
            config::kSettingsOk);
  EXPECT_DOUBLE_EQ(copy.px, 12.5);
  EXPECT_DOUBLE_EQ(copy.fz, 3.25);

  // A directory in the file's place makes the write fail whatever rights the test runs with. The
  // backup is still good, so the answer is 10 for the live file and not 11 for the backup.
  std::filesystem::remove(Path("FactoryCalibration.dat"));
  std::filesystem::create_directory(Path("FactoryCalibration.dat"));  // cannot be written
  EXPECT_EQ(Run("SYSTEM_RESET_FACT_CALIB").resultCode, 10);
}

// A backup that does not hold every value of the calibration as a finite
// number is no calibration: answered as a backup that cannot be read, the
// live file left as it was, the reason in the log.
TEST_F(SystemCommandsTest, ResetFactoryCalibrationRefusesABackupThatIsNotWhole) {
  platform::CreateDirectories("d:/BACKUPS/");
  const std::string backup = paths::GetFilePath(paths::kFactoryCalibrationBackup);
  config::AlignmentSection record;
  record.px = 12.5, record.pz = 150, record.epsilon = 0.001, record.rho = 0.0004, record.fy = 0.012, record.fz = -0.009;
  record.dateTime = "2026/01/02-03:04:05";
  ASSERT_EQ(config::WriteSettingsGroup(config::SettingsGroup::kFactoryCalibration, backup, record, state_.settings),
            config::kSettingsOk);
  const std::string whole = ReadFile(platform::NativePath(backup));
  const auto replaced = [&whole](const std::string& key, const std::string& text) {
    // The search includes the line break before the key, so a longer key with the same ending does
    // not match. For EPSILON the value starts 7 + 2 characters on, past the break, the name and
    // the equals sign. The key must be present in the text.
    const size_t at = whole.find("\n" + key + "=") + key.size() + 2;
    return whole.substr(0, at) + text + whole.substr(whole.find('\n', at));
  };
  struct Case {
    const char* what;
    std::string text;
    const char* reason;
  };
  // The cut keeps the line break before RHO, so the line ahead of it stays whole and the loss of
  // RHO is what gets reported.
  const Case cases[] = {
      {"EPSILON nan", replaced("EPSILON", "nan"), "EPSILON in section KPX_FACTORY_CALIBRATION"},
      {"FY inf", replaced("FY", "inf"), "FY in section KPX_FACTORY_CALIBRATION"},
      {"cut off before RHO", whole.substr(0, whole.find("\nRHO=") + 1), "RHO is missing"},
  };
  // The live file is deliberately not in the form the writer gives it: one key and a remark. Even
  // a rewrite with the same values would change its bytes and be noticed.
  WriteFile("FactoryCalibration.dat", "[KPX_FACTORY_CALIBRATION]\nPX=1\n; the live one\n");
  const std::string live = ReadFile(Path("FactoryCalibration.dat"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(platform::NativePath(backup), std::ios::trunc) << c.text;
    EXPECT_EQ(Run("SYSTEM_RESET_FACT_CALIB").resultCode, 11);
    EXPECT_EQ(ReadFile(Path("FactoryCalibration.dat")), live);
    // The log grows from case to case, but the three reasons differ, so an earlier entry cannot
    // satisfy a later case.
    EXPECT_NE(MainLog().find(c.reason), std::string::npos) << MainLog();
  }
}

TEST_F(SystemCommandsTest, PerformanceDumpGoesToTheDebugDirectory) {
  // Reset before the first command, so the dump's row for GET_LASER_TYPE comes from the one run
  // below.
  context_.perf.PerfReset(kPerfRows, kCommandCount);
  Run("GET_LASER_TYPE");
  EXPECT_EQ(Run("SYSTEM_DUMP_PERF_DATA").resultCode, 0);
  const std::string dump = ReadFile(Native(paths::kPerfMon));
  EXPECT_NE(dump.find("\n101   1   GET_LASER_TYPE   "), std::string::npos) << dump;

  // An argument replaces only the file name; the dump still lands in the debug directory.
  EXPECT_EQ(Run("SYSTEM_DUMP_PERF_DATA", {"mine.dat"}).resultCode, 0);
  EXPECT_TRUE(std::filesystem::exists(Native(paths::kDebugDir) + "mine.dat"));
}

TEST_F(SystemCommandsTest, PerformanceDumpRefusesAPathOutsideTheDebugDirectory) {
  for (const char* name : {"../escape.dat", "c:/escape.dat", "/tmp/escape.dat", ".."}) {
    const CommandRecord r = Run("SYSTEM_DUMP_PERF_DATA", {name});
    EXPECT_EQ(r.resultCode, -1) << name;
    // A reverse search from position 0 can match only at the start, so this is a prefix test; the
    // text after False is left open.
    EXPECT_EQ(r.body.rfind("False\n", 0), 0u);
  }
  // These are the places the first two names would reach: one level above the debug directory, and
  // the mapped drive c under the root.
  EXPECT_FALSE(std::filesystem::exists(Native(paths::kDataDir) + "escape.dat"));
  EXPECT_FALSE(std::filesystem::exists(root_ + "/c/escape.dat"));
}

// The default "&" comes back for a missing key, so a value that was never written cannot pass for
// an empty one.
std::string JobKey(const char* key) {
  return platform::ReadProfileString("JobDetails", key, "&",
                                    paths::GetFilePath(paths::kProjectorIni));
}

TEST_F(SystemCommandsTest, SetParamsSwitchesLayerSequencingWithZoomRatio65535) {
  // The line gives slow motion speed, zoom ratio and unit of measure. The ratio 65535 doubles as a
  // switch: it turns layer sequencing on and sets the zoom flag, yet is stored in the ini like any
  // other ratio.
  EXPECT_EQ(Run("PARM_SET_PARAMS", {"1500 65535 1"}).resultCode, 0);
  EXPECT_TRUE(state_.settings.layerSequencingSwitch);
  EXPECT_TRUE(state_.zoomFlag);
  EXPECT_EQ(JobKey("ZoomRatio"), "65535");

  Run("PARM_SET_PARAMS", {"1400 50 0"});
  EXPECT_FALSE(state_.settings.layerSequencingSwitch);
  EXPECT_TRUE(state_.zoomFlag);  // the zoom flag is left as it was
  EXPECT_EQ(state_.settings.job.slowMotionSpeed, 1400);
  EXPECT_EQ(state_.settings.uom, 0);
  EXPECT_EQ(JobKey("ZoomRatio"), "50");

  // Only the speed is given, so the ratio 50 and the unit 0 checked below are those of the call
  // before.
  Run("PARM_SET_PARAMS", {"900"});  // missing values keep their settings
  EXPECT_EQ(state_.settings.job.slowMotionSpeed, 900);
  EXPECT_EQ(state_.settings.job.zoomRatio, 50);
  EXPECT_EQ(state_.settings.uom, 0);
}

}  // namespace
}  // namespace kpx::server
