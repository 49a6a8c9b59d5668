// KpxSys.ini groups: defaults, the rules of each key, the log lines, and
// files that are empty, broken or unreadable.
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "settings_fixture.h"

namespace kpx::config {
namespace {

using namespace std::string_literals;

// Checks how the KpxSys.ini groups turn text into settings: defaults, per-key limits, log lines,
// and files that are broken or absent. This helper reads the groups in a fixed order and requires
// 0 from each, even for a bad file; ExpectDefaults then compares the result. Tables of cases cover
// the system type and scan rules, and the later tests cover orientation, command logging and
// writing back. The output level and detail live in the process-wide log settings, which the
// fixture resets around each test.
void ReadSysGroups(Settings& s) {
  for (int group : {11, 8, 10, 5, 9, 6}) EXPECT_EQ(ReadSettingsGroup(SettingsGroup(group), SettingsTest::SysIni(), s), 0);
}

// The galvo and delay numbers are those of KPX1, so they hold only while the system type also
// falls back to it. The output level is not part of the Settings argument and is taken from the
// process-wide log settings.
void ExpectDefaults(const Settings& s) {
  EXPECT_EQ(s.systemType, SystemType::KPX1);
  EXPECT_FALSE(s.emulationMode);
  EXPECT_EQ(s.scan.scanStepSize, 3);
  EXPECT_EQ(s.scan.searchBox, 1600);
  EXPECT_EQ(s.scan.minTargetSize, 7);
  EXPECT_EQ(s.scan.maxTargetSize, 700);
  EXPECT_EQ(s.scan.featureScanSizeX, 495);
  EXPECT_EQ(s.scan.scanResolution, 81);
  EXPECT_DOUBLE_EQ(s.galvo.tauOn, 7.6e-05);
  EXPECT_DOUBLE_EQ(s.galvo.vMaxOnText, 65);
  EXPECT_DOUBLE_EQ(s.galvo.accMaxOnText, 300000);
  EXPECT_EQ(s.galvo.zonDelay, 2000);
  EXPECT_EQ(s.galvo.connectText, 1);
  EXPECT_EQ(s.delays.entries[0].delay, 75);
  EXPECT_EQ(s.delays.entries[9].delay, 74);
  EXPECT_EQ(s.delays.entries[33].delay, 5);
  EXPECT_EQ(s.delays.delayMax, 30);
  EXPECT_EQ(s.orientation.initialDelay, 5);
  EXPECT_DOUBLE_EQ(s.orientation.extTol, 0.25);
  EXPECT_EQ(s.commandLog.logging, 0);
  EXPECT_EQ(log::Settings().outputLevel, 0);
}

TEST_F(SettingsTest, EmptyFileGivesEveryDefaultAndTheDefaultSystemTypeLine) {
  WriteFile(SysIni(), "");
  ReadSysGroups(settings_);
  ExpectDefaults(settings_);
  const std::string log = MainLog();
  // The Default prefix marks a missing key; a type given in the file is logged without it.
  EXPECT_NE(log.find(" - Default: System Type is KPX1\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" - Scan Step Size is 3\n"), std::string::npos);
  EXPECT_NE(log.find(" - Search Box is 1600\n"), std::string::npos);
  EXPECT_NE(log.find(" - TargetTrunc is 1\n"), std::string::npos);
  EXPECT_NE(log.find(" - Output Level is 0\n"), std::string::npos);
  // Taus are printed with six decimals, so 7.6e-05 shows as 0.000076.
  EXPECT_NE(log.find(" - Galvo Taus are On 0.000076 Text 0.000076 Off 0.000076\n"),
            std::string::npos);
  EXPECT_NE(log.find(" - Galvo VMaxs are On 65 Text 65 Off 65\n"), std::string::npos);
  EXPECT_NE(log.find(" - Galvo Accels are On 60000 Text 300000 Off 60000\n"), std::string::npos);
  // With their keys missing, the orientation and tolerance defaults are set without a log line,
  // unlike the scan values above.
  EXPECT_EQ(log.find("Initial Alignment"), std::string::npos);
  EXPECT_EQ(log.find("Extended Tolerance"), std::string::npos);
}

// Whatever is wrong with the file, the reader gives the defaults.
struct BadFile {
  const char* name;
  std::string content;
  bool isDirectory;
};

class BadSysFileTest : public SettingsTest, public ::testing::WithParamInterface<BadFile> {};

TEST_P(BadSysFileTest, GivesTheDefaults) {
  const BadFile& bad = GetParam();
  // A directory at the file's own path gives something that exists but cannot be read as a file.
  // The marker text skips the write, so there is nothing at the path at all.
  if (bad.isDirectory) platform::CreateDirectories(SysIni());
  else if (bad.content != "<missing>") WriteFile(SysIni(), bad.content);
  ReadSysGroups(settings_);
  ExpectDefaults(settings_);
}

// The garbage case never closes its section header, and OtherSection holds well-formed keys under
// the wrong name, so 9 and KPX2 must not be picked up. The NUL case needs the s suffix: without it
// the string would end at the first NUL and the rest would go untested. The last argument names
// each case after its table entry; gtest wants those names unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Settings, BadSysFileTest,
    ::testing::Values(
        BadFile{"Missing", "<missing>", false},
        BadFile{"Unreadable", "", true},
        BadFile{"Garbage", "\x01\x02garbage\n=\n[\n]]]\n==x==\n[KPX_SYS_PARM\nScanStepSize\n", false},
        BadFile{"LongLines", "[KPX_SYS_PARM]\n" + std::string(100000, 'x') + "\n" +
                                 std::string(100000, '[') + "\n" + "SearchBox" +
                                 std::string(100000, ' ') + "\n",
                false},
        BadFile{"NulBytes", "[KPX_SYS_PARM]\nScanStep\0Size=9\n\0\0\0SearchBox\0=5\n[KPX\0]\nSystemType=KPX2\n"s, false},
        BadFile{"OtherSection", "[OTHER]\nScanStepSize=9\nSystemType=KPX2\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsTest, LongValueIsCutToTheBufferAndStillConverted) {
  // The digits go far past the int range, so the result is the largest int. MinTargetSize follows
  // to show that the rest of the overlong line is not taken for the next one.
  WriteSys("SearchBox=1200" + std::string(100000, '7') + "\nMinTargetSize=9\n");
  ReadSettingsGroup(SettingsGroup::kScan, SysIni(), settings_);
  EXPECT_EQ(settings_.scan.searchBox, 2147483647);  // atoi-like, clamped to int
  EXPECT_EQ(settings_.scan.minTargetSize, 9);
}

// The text is the value after SystemType=, and line is the expected log text without its leading
// dash.
struct SystemTypeCase {
  const char* text;  // nullptr: key missing
  SystemType type;
  const char* line;
};

class SystemTypeTest : public SettingsTest,
                       public ::testing::WithParamInterface<SystemTypeCase> {};

TEST_P(SystemTypeTest, MatchesExactlyAndLogsTheResult) {
  const SystemTypeCase& c = GetParam();
  WriteSys(c.text ? std::string("SystemType=") + c.text + "\n" : "");
  // Starts from a type that differs from the fallback, so a KPX1 result must come from the read
  // and is not a leftover.
  settings_.systemType = SystemType::KPX5;
  ReadSettingsGroup(SettingsGroup::kSystemType, SysIni(), settings_);
  EXPECT_EQ(settings_.systemType, c.type);
  EXPECT_NE(MainLog().find(std::string(" - ") + c.line + "\n"), std::string::npos) << MainLog();
}

// An unknown name, a different letter case and trailing text all give KPX1, and the log shows no
// Default prefix, because the key was present. Only the missing key is logged as the default.
INSTANTIATE_TEST_SUITE_P(
    Settings, SystemTypeTest,
    ::testing::Values(SystemTypeCase{"KPX1", SystemType::KPX1, "System Type is KPX1"},
                      SystemTypeCase{"KPX2", SystemType::KPX2, "System Type is KPX2"},
                      SystemTypeCase{"KPX4", SystemType::KPX4, "System Type is KPX4"},
                      SystemTypeCase{"KPX5", SystemType::KPX5, "System Type is KPX5"},
                      SystemTypeCase{"KPX10", SystemType::KPX10, "System Type is KPX10"},
                      SystemTypeCase{"KPX3", SystemType::KPX1, "System Type is KPX1"},
                      SystemTypeCase{"kpx2", SystemType::KPX1, "System Type is KPX1"},
                      SystemTypeCase{"KPX2x", SystemType::KPX1, "System Type is KPX1"},
                      SystemTypeCase{nullptr, SystemType::KPX1,
                                     "Default: System Type is KPX1"}));

struct ScanCase {
  const char* line;
  // A pointer to member, so one test body can check a different field in each case.
  int ScanSettings::*field;
  int expected;
};

class ScanRuleTest : public SettingsTest, public ::testing::WithParamInterface<ScanCase> {};

TEST_P(ScanRuleTest, KeepsTheDefaultUnlessTheRuleAllows) {
  WriteSys(std::string(GetParam().line) + "\n");
  ReadSettingsGroup(SettingsGroup::kScan, SysIni(), settings_);
  // The call and the field access bind tighter than the pointer-to-member operator, so the case's
  // field is fetched first and then applied to the scan settings.
  EXPECT_EQ(settings_.scan.*GetParam().field, GetParam().expected);
}

// The step size and the feature sizes need a value above zero: 0, negatives and abc keep 3 or 495.
// SearchBox and Trunc accept 0. For " 12abc" the conversion skips the blank and stops at the
// letter, giving 12.
INSTANTIATE_TEST_SUITE_P(
    Settings, ScanRuleTest,
    ::testing::Values(ScanCase{"ScanStepSize=0", &ScanSettings::scanStepSize, 3},
                      ScanCase{"ScanStepSize=-4", &ScanSettings::scanStepSize, 3},
                      ScanCase{"ScanStepSize=5", &ScanSettings::scanStepSize, 5},
                      ScanCase{"ScanStepSize=abc", &ScanSettings::scanStepSize, 3},
                      ScanCase{"FeatureScanSize_x=0", &ScanSettings::featureScanSizeX, 495},
                      ScanCase{"FeatureScanSize_x=200", &ScanSettings::featureScanSizeX, 200},
                      ScanCase{"FeatureScanSize_y=-1", &ScanSettings::featureScanSizeY, 495},
                      ScanCase{"SearchBox=0", &ScanSettings::searchBox, 0},
                      ScanCase{"SearchBox= 12abc", &ScanSettings::searchBox, 12},
                      ScanCase{"Trunc=0", &ScanSettings::trunc, 0}));

TEST_F(SettingsTest, ScanFlagsAreTrueOnlyForOneAndTheInitialScaleIsCopied) {
  EXPECT_FALSE(settings_.scan.fastTargetScan);  // the raster scan unless asked
  WriteSys("FillInTargets=2\nHiResSearch=1\nFixedScanResolution=1\nPMT_InitialPDScale=4.5\nFastTargetScan=1\n");
  // Neither the default 81 nor a value from the file, so finding 33 after the read shows that the
  // fixed flag kept it.
  settings_.scan.scanResolution = 33;
  ReadSettingsGroup(SettingsGroup::kScan, SysIni(), settings_);
  EXPECT_FALSE(settings_.scan.fillInTargets);
  EXPECT_TRUE(settings_.scan.hiResSearch);
  EXPECT_TRUE(settings_.scan.fastTargetScan);
  EXPECT_EQ(settings_.scan.scanResolution, 33);  // fixed: left alone
  // The scale was given only as PMT_InitialPDScale; the read also makes it the current scale.
  EXPECT_DOUBLE_EQ(settings_.scan.currentPdScale, 4.5);

  // With the flag off, the 33 left by the first read is replaced by 81, and a fast scan flag of 2
  // clears the one that was on.
  WriteSys("FixedScanResolution=0\nFastTargetScan=2\n");
  ReadSettingsGroup(SettingsGroup::kScan, SysIni(), settings_);
  EXPECT_EQ(settings_.scan.scanResolution, 81);
  EXPECT_FALSE(settings_.scan.fastTargetScan);
}

TEST_F(SettingsTest, OrientationIsStoredInRadiansAndLogged) {
  // The file holds degrees: 90 becomes pi/2, logged as 1.570796, and -180 becomes -pi, logged as
  // -3.141593.
  WriteSys("Omega=90\nPhi=0\nKappa=-180\nExtTol=0.5\nInitialDelay=20\n");
  ReadSettingsGroup(SettingsGroup::kOrientation, SysIni(), settings_);
  EXPECT_DOUBLE_EQ(settings_.orientation.omega, std::numbers::pi / 2);
  EXPECT_DOUBLE_EQ(settings_.orientation.kappa, -std::numbers::pi);
  EXPECT_DOUBLE_EQ(settings_.orientation.extTol, 0.5);
  EXPECT_EQ(settings_.orientation.initialDelay, 20);
  const std::string log = MainLog();
  // The message begins with its own line break, so the dash ends one line and the text starts on
  // the next.
  EXPECT_NE(log.find(" - \nInitial Alignment using Omega 1.570796 Phi 0.000000 Kappa -3.141593\n"),
            std::string::npos) << log;
  EXPECT_NE(log.find(" - Extended Tolerance is 0.5\n"), std::string::npos) << log;

  // Zero means missing; the orientation returns to zero.
  WriteSys("ExtTol=0\nInitialDelay=0\n");
  ReadSettingsGroup(SettingsGroup::kOrientation, SysIni(), settings_);
  EXPECT_DOUBLE_EQ(settings_.orientation.omega, 0);
  EXPECT_DOUBLE_EQ(settings_.orientation.extTol, 0.25);
  EXPECT_EQ(settings_.orientation.initialDelay, 5);
}

// A value that is not a finite number is no value: the key's default, and
// a log line that names the key and the file.
TEST_F(SettingsTest, ValuesThatAreNoFiniteNumberTakeTheKeysDefault) {
  const std::string million(1000000, '9');
  // Three spellings of a non-finite number and one overflow, with a good InitialDelay at the end
  // to show that reading goes on.
  WriteSys("Omega=nan\nPhi=inf\nKappa=" + million + "\nExtTol=-inf\nInitialDelay=20\n");
  ReadSettingsGroup(SettingsGroup::kOrientation, SysIni(), settings_);
  EXPECT_EQ(settings_.orientation.omega, 0.0);
  EXPECT_EQ(settings_.orientation.phi, 0.0);
  EXPECT_EQ(settings_.orientation.kappa, 0.0);
  EXPECT_EQ(settings_.orientation.extTol, 0.25);
  EXPECT_EQ(settings_.orientation.initialDelay, 20) << "the other keys are read";
  const std::string log = MainLog();
  for (const char* key : {"Omega", "Phi", "Kappa", "ExtTol"})
    EXPECT_NE(log.find(std::string(key) + " in section KPX_SYS_PARM of " + SysIni() + " is not a finite number"),
              std::string::npos)
        << key << "\n" << log;
  // All three angles were refused, so the orientation is handled as missing and its line is not
  // logged.
  EXPECT_EQ(log.find("Initial Alignment using"), std::string::npos) << log;

  // The refusal is per key here, in contrast to an alignment section, which is dropped whole:
  // TauOn falls back to 7.6e-05 while VMaxOn=80 is taken from the same file.
  WriteSys("OverRide=1\nTauOn=nan\nVMaxOn=80\nPMT_HighGain=inf\n");
  ReadSysGroups(settings_);
  EXPECT_DOUBLE_EQ(settings_.galvo.tauOn, 7.6e-05);
  EXPECT_DOUBLE_EQ(settings_.galvo.vMaxOn, 80);
  EXPECT_TRUE(std::isfinite(settings_.scan.pmtHighGain));
}

TEST_F(SettingsTest, EmulationFlagIsTrueOnlyForOne) {
  // The true case comes first, so the next read has to clear the flag. The x converts to no number
  // and counts as not one.
  for (auto [text, expected] : {std::pair{"1", true}, {"2", false}, {"0", false}, {"x", false}}) {
    WriteSys(std::string("EmulationMode=") + text + "\n");
    ReadSettingsGroup(SettingsGroup::kEmulation, SysIni(), settings_);
    EXPECT_EQ(settings_.emulationMode, expected) << text;
  }
}

TEST_F(SettingsTest, LogGroupSetsTheProcessWideLevelAndDetail) {
  // These two values go to the log settings of the whole process, not into settings_, and would
  // reach other tests if the fixture did not reset them.
  WriteSys("OutputLevel=3\nOutputDetail=4\n");
  ReadSettingsGroup(SettingsGroup::kCommandLog, SysIni(), settings_);
  EXPECT_EQ(log::Settings().outputLevel, 3);
  EXPECT_EQ(log::Settings().outputDetail, 4);
  EXPECT_NE(MainLog().find(" - Output Detail is 4\n"), std::string::npos);
  // Logging is missing from the file, so no command log channel is opened.
  EXPECT_FALSE(settings_.commandLog.fileEnabled);
}

TEST_F(SettingsTest, CommandLoggingOpensItsFilesAndReportsAtLevelTwo) {
  // OutputLevel sits in the same group as the logging keys and already applies when the command
  // logging line is logged, so that line passes at level 2. The pipe path is left out on purpose
  // to exercise its fallback.
  WriteSys("OutputLevel=2\nLogging=1\nLogAll=3\nLoggingTime=1\nLoggingPathFile=c:/DEZOD/Data/cmd.log\n");
  ReadSettingsGroup(SettingsGroup::kCommandLog, SysIni(), settings_);
  const CommandLogSettings& c = settings_.commandLog;
  EXPECT_EQ(c.logAll, 3);
  EXPECT_TRUE(c.timeStamped);
  EXPECT_TRUE(c.fileEnabled);
  EXPECT_EQ(c.filePath, "c:/DEZOD/Data/cmd.log");
  // The read itself creates the file; no command has been logged yet.
  EXPECT_TRUE(platform::IsRegularFile(c.filePath));
  EXPECT_TRUE(c.pipeEnabled);  // the fallback entry 29
  EXPECT_EQ(c.pipePath, paths::GetFilePath(paths::kCommandLogPipe));
  EXPECT_NE(MainLog().find(" - Command Logging is turned ON, LogAll is 3\n"), std::string::npos);
}

TEST_F(SettingsTest, CommandLoggingLineIsDroppedAtLevelZero) {
  // With no OutputLevel the level is 0, which drops the report line but does not stop the channel
  // from opening. The missing path falls back to the path table.
  WriteSys("Logging=1\nLogAll=3\n");
  ReadSettingsGroup(SettingsGroup::kCommandLog, SysIni(), settings_);
  EXPECT_TRUE(settings_.commandLog.fileEnabled);
  EXPECT_EQ(settings_.commandLog.filePath, paths::GetFilePath(paths::kCommandLogFile));
  EXPECT_EQ(MainLog().find("Command Logging"), std::string::npos);
}

TEST_F(SettingsTest, CommandLogChannelThatCannotBeOpenedStaysOff) {
  // Two ways to end up without a channel: a file in a directory that does not exist, and a pipe
  // key with nothing after the equals sign.
  WriteSys("Logging=1\nLoggingPathFile=c:/NoSuchDir/cmd.log\nLoggingPathPipe=\n");
  ReadSettingsGroup(SettingsGroup::kCommandLog, SysIni(), settings_);
  EXPECT_FALSE(settings_.commandLog.fileEnabled);
  // The path is cleared along with the flag, so a refused path is not left behind in the settings.
  EXPECT_TRUE(settings_.commandLog.filePath.empty());
  EXPECT_FALSE(settings_.commandLog.pipeEnabled);  // present but empty: no fallback
}

TEST_F(SettingsTest, LogEmptyDeletesTheChannelFiles) {
  // An old file must be there first, or its absence after the read would prove nothing about the
  // deletion.
  WriteFile("c:/DEZOD/Data/cmd.log", "old records\n");
  WriteSys("Logging=1\nLogEmpty=1\nLoggingPathFile=c:/DEZOD/Data/cmd.log\n");
  ReadSettingsGroup(SettingsGroup::kCommandLog, SysIni(), settings_);
  // The channel stays enabled even though its file is gone, so this flag does not promise that the
  // file exists at the moment.
  EXPECT_TRUE(settings_.commandLog.fileEnabled);
  EXPECT_FALSE(platform::IsRegularFile("c:/DEZOD/Data/cmd.log"));
  EXPECT_FALSE(platform::IsRegularFile(paths::GetFilePath(paths::kCommandLogPipe)));
}

TEST_F(SettingsTest, LogAllIsReadOnlyWithLogging) {
  // Logging=0 makes the read skip the other keys: LogAll stays 0, the time stamp stays off and no
  // file is created.
  WriteSys("Logging=0\nLogAll=3\nLoggingTime=1\n");
  ReadSettingsGroup(SettingsGroup::kCommandLog, SysIni(), settings_);
  EXPECT_EQ(settings_.commandLog.logAll, 0);
  EXPECT_FALSE(settings_.commandLog.timeStamped);
  EXPECT_FALSE(platform::IsRegularFile(paths::GetFilePath(paths::kCommandLogFile)));
}

TEST_F(SettingsTest, ScanStepSizeIsWrittenBackToKpxSys) {
  WriteSys("ScanStepSize=3\nSearchBox=900\n");
  // Memory holds 12 and the file 3, so reading 12 back shows that the write reached the file. The
  // function takes no path and finds KpxSys.ini itself.
  settings_.scan.scanStepSize = 12;
  EXPECT_EQ(WriteScanStepSize(settings_), 0);
  Settings fresh;
  ReadSettingsGroup(SettingsGroup::kScan, SysIni(), fresh);
  EXPECT_EQ(fresh.scan.scanStepSize, 12);
  // Writing one key must leave its neighbours in the section as they were.
  EXPECT_EQ(fresh.scan.searchBox, 900);
}

TEST_F(SettingsTest, UnknownGroupsAreRefused) {
  // 0 and 12 lie just outside the numbers used for groups and give -1, not the 10 of an incomplete
  // section.
  EXPECT_EQ(ReadSettingsGroup(SettingsGroup(0), SysIni(), settings_), -1);
  EXPECT_EQ(ReadSettingsGroup(SettingsGroup(12), SysIni(), settings_), -1);
  // Groups 5, 6 and 8 to 11 can be read but not written through this call; the scan step size has
  // its own function for that.
  for (int group : {5, 6, 8, 9, 10, 11, 12})
    EXPECT_EQ(WriteSettingsGroup(SettingsGroup(group), SysIni(), settings_), -1) << group;
  AlignmentSection record;
  // The overload that takes a record serves alignment sections, so it refuses the focus group,
  // which the other overload reads.
  EXPECT_EQ(ReadSettingsGroup(SettingsGroup::kFocus, SysIni(), record, settings_), -1);
}

}  // namespace
}  // namespace kpx::config
