// Alignment sections (groups 1-3), the focus motor (4), the job settings (7)
// and the start-up load order.
#include <iterator>
#include <string>
#include <vector>

#include "settings_fixture.h"
#include "kpx/platform/system.h"

namespace kpx::config {
namespace {

// Checks that alignment, focus and job settings survive a trip through the projector file, and how
// start-up recovers when the working alignment cannot be used. Most tests write a section, either
// through WriteSettingsGroup or as raw text, and read it back into a fresh record so that
// leftovers cannot hide a missing value. This sample record feeds those writes and also the
// start-up hook, which supplies it as the replacement alignment. LoadStartupSettings calls that
// hook when the final alignment is incomplete and writes the result back if the hook returns 0.
AlignmentSection SampleSection() {
  AlignmentSection r;
  r.px = 10.5, r.py = -20.25, r.pz = 300;
  r.omega = 0.1, r.phi = -0.2, r.kappa = 3.0;
  r.alpha = 0.01, r.beta = 0.02, r.epsilon = 0.03, r.gamma = 0.04, r.rho = 0.05;
  r.fy = 2.5, r.fz = 1.25;
  r.rms = 0.001, r.ind = 2;
  r.result = 1, r.setting = 2, r.status = 3;
  r.alignVars = "111111";
  r.alignId = "TOOL-7";
  r.dateTime = "2026/12/15-11:02:45";
  return r;
}

// Serves the factory calibration test as well, so result and alignId must stay out of the
// comparison: a group-3 read leaves both at their defaults even when the writer was given other
// values.
void ExpectSameSection(const AlignmentSection& a, const AlignmentSection& b) {
  EXPECT_DOUBLE_EQ(a.px, b.px);
  EXPECT_DOUBLE_EQ(a.py, b.py);
  EXPECT_DOUBLE_EQ(a.kappa, b.kappa);
  EXPECT_DOUBLE_EQ(a.rho, b.rho);
  EXPECT_DOUBLE_EQ(a.fy, b.fy);
  EXPECT_DOUBLE_EQ(a.fz, b.fz);
  EXPECT_DOUBLE_EQ(a.rms, b.rms);
  EXPECT_DOUBLE_EQ(a.ind, b.ind);
  EXPECT_EQ(a.dateTime, b.dateTime);
}

TEST_F(SettingsTest, AlignmentSectionRoundTrips) {
  const AlignmentSection written = SampleSection();
  // The round trip relies on the default uom, which leaves FY unscaled. With uom 0 the 2.5 would
  // be stored as 2.5 / 25.4 = 0.098425196850 and come back different.
  ASSERT_EQ(WriteSettingsGroup(SettingsGroup::kFinalAlignment, ProjectorIni(), written, settings_), 0);
  AlignmentSection read;
  ASSERT_EQ(ReadSettingsGroup(SettingsGroup::kFinalAlignment, ProjectorIni(), read, settings_), 0);
  ExpectSameSection(read, written);
  EXPECT_EQ(read.result, 1);
  EXPECT_EQ(read.setting, 2);
  EXPECT_EQ(read.status, 3);
  EXPECT_EQ(read.alignVars, "111111");
  EXPECT_EQ(read.alignId, "TOOL-7");
  // Reading the final alignment also publishes its id in the settings, apart from the record that
  // was filled.
  EXPECT_EQ(settings_.currentAlignId, "TOOL-7");

  const std::string text = ReadFile(ProjectorIni());
  EXPECT_NE(text.find("[FINAL_ALIGNMENT]\n"), std::string::npos) << text;
  // Numbers are written with twelve decimals, whatever their size.
  EXPECT_NE(text.find("PY=-20.250000000000\n"), std::string::npos) << text;
  EXPECT_NE(text.find("RESULT=1\n"), std::string::npos);
  const std::string host = platform::HostName();
  // The Serial# line carries the host name and follows STATUS directly, which can be checked only
  // when the platform reports a name.
  if (!host.empty()) {
    EXPECT_NE(text.find("STATUS=3\nSerial#=" + host + "\n"), std::string::npos) << text;
  }
}

TEST_F(SettingsTest, MetricLengthsAreStoredInInches) {
  AlignmentSection r = SampleSection();
  // With uom 0 the writer divides both lengths by 25.4: 100 becomes 3.937007874016 and 254 becomes
  // exactly 10.
  r.fy = 100;
  r.fz = 254;
  settings_.uom = 0;
  ASSERT_EQ(WriteSettingsGroup(SettingsGroup::kInitialAlignment, ProjectorIni(), r, settings_), 0);
  const std::string text = ReadFile(ProjectorIni());
  EXPECT_NE(text.find("FY=3.937007874016\n"), std::string::npos) << text;
  EXPECT_NE(text.find("FZ=10.000000000000\n"), std::string::npos) << text;
  EXPECT_NE(text.find("PX=10.500000000000\n"), std::string::npos);  // other lengths unscaled

  AlignmentSection read;
  ReadSettingsGroup(SettingsGroup::kInitialAlignment, ProjectorIni(), read, settings_);
  EXPECT_DOUBLE_EQ(read.fy, 3.937007874016);  // taken as stored
}

TEST_F(SettingsTest, SectionWithOnlyPxIsIncompleteButKeepsWhatItRead) {
  WriteFile(ProjectorIni(), "[FINAL_ALIGNMENT]\nPX=12.5\n");
  // A value other than zero, so that a field left alone can be told from one that was cleared.
  settings_.finalAlignment.py = 7;
  // The four characters of 12.5 and one for each of the 20 missing keys make 24, well under the 50
  // a section needs, hence 10.
  EXPECT_EQ(ReadSettingsGroup(SettingsGroup::kFinalAlignment, ProjectorIni(), settings_), 10);
  EXPECT_DOUBLE_EQ(settings_.finalAlignment.px, 12.5);
  EXPECT_DOUBLE_EQ(settings_.finalAlignment.py, 7);  // missing: left as it was
  // Unlike the numbers, a missing id is not left as it was: it becomes the text NULL, in the
  // record and in currentAlignId, even though the section is incomplete.
  EXPECT_EQ(settings_.finalAlignment.alignId, "NULL");
  EXPECT_EQ(settings_.currentAlignId, "NULL");
  EXPECT_EQ(MainLog().find("Unable To Read"), std::string::npos);  // only group 3 says so
}

TEST_F(SettingsTest, FiftyCharactersMakeASection) {
  // 21 keys; 20 missing ones count one character each, so a Date/Time of
  // 30 characters reaches exactly 50 and one of 29 does not.
  WriteFile(ProjectorIni(), "[INITIAL_ALIGNMENT]\nDate/Time=" + std::string(29, 'd') + "\n");
  EXPECT_EQ(ReadSettingsGroup(SettingsGroup::kInitialAlignment, ProjectorIni(), settings_), 10);
  WriteFile(ProjectorIni(), "[INITIAL_ALIGNMENT]\nDate/Time=" + std::string(30, 'd') + "\n");
  EXPECT_EQ(ReadSettingsGroup(SettingsGroup::kInitialAlignment, ProjectorIni(), settings_), 0);
}

TEST_F(SettingsTest, FactoryCalibrationReadsTheVectorKeysOnlyAndReportsAMissingSection) {
  const std::string file = paths::GetFilePath(paths::kFactoryCalibration);
  AlignmentSection sample = SampleSection();
  ASSERT_EQ(WriteSettingsGroup(SettingsGroup::kFactoryCalibration, file, sample, settings_), 0);
  // Starts from defaults, so the fields that group 3 does not read show up below as 0, empty or
  // NULL.
  Settings fresh;
  EXPECT_EQ(ReadSettingsGroup(SettingsGroup::kFactoryCalibration, file, fresh), 0);
  ExpectSameSection(fresh.factoryCalibration, sample);
  EXPECT_EQ(fresh.factoryCalibration.result, 0);  // not a group-3 key
  EXPECT_EQ(fresh.factoryCalibration.alignId, "");
  // A group-3 read does not touch the current id, in contrast to the final alignment.
  EXPECT_EQ(fresh.currentAlignId, "NULL");

  // Nothing is written at this path. The result is the same 10 as for an incomplete section, but
  // group 3 also logs the file it could not read.
  const std::string missing = "d:/BACKUPS/FactoryCalibration.dat";
  EXPECT_EQ(ReadSettingsGroup(SettingsGroup::kFactoryCalibration, missing, fresh), 10);
  EXPECT_NE(MainLog().find(" - Unable To Read KPX_FACTORY_CALIBRATION from file " + missing +
                           "\n"),
            std::string::npos)
      << MainLog();
}

// The texts a site's file may hold where a number belongs that convert to
// no finite number (a number of a million digits is cut to the value buffer
// and still overflows).
const char* const kNotFiniteTexts[] = {"nan", "-nan", "inf", "-Infinity", "1e999"};
// A double ends near 1.8e308, so 309 nines are already enough to overflow it; the text may lose
// most of its length and still be no finite number.
std::string MillionDigits() { return std::string(1000000, '9'); }

// A section with one value that is not a finite number is no section: its
// record stays as it was, the read reports it as missing (so that start-up
// falls back as it does for a missing one), and the log names the key and
// the file.
TEST_F(SettingsTest, AlignmentSectionWithAValueThatIsNoFiniteNumberIsRefusedWhole) {
  std::vector<std::string> texts(std::begin(kNotFiniteTexts), std::end(kNotFiniteTexts));
  texts.push_back(MillionDigits());
  const char* const keys[] = {"PX", "OMEGA", "EPSILON", "FZ", "RMS"};
  for (size_t i = 0; i < texts.size(); ++i) {
    // Six texts share five keys, so the index wraps: the first five pairs run from PX=nan to
    // RMS=1e999, and the million digits land on PX again.
    const std::string key = keys[i % std::size(keys)];
    // Cut to twelve characters, or a failure would print the million digits.
    SCOPED_TRACE(key + "=" + texts[i].substr(0, 12));
    // Written anew in each round, so that the section holds exactly one bad value and is otherwise
    // complete.
    WriteSettingsGroup(SettingsGroup::kFinalAlignment, ProjectorIni(), SampleSection(), settings_);
    const std::string good = ReadFile(ProjectorIni());
    // Position of the first character of the value. The search starts at the line break before the
    // key, so a longer key ending in the same letters cannot match; the 2 steps over that break
    // and the equals sign.
    const size_t at = good.find("\n" + key + "=") + key.size() + 2;
    WriteFile(ProjectorIni(), good.substr(0, at) + texts[i] + good.substr(good.find('\n', at)));
    AlignmentSection read;
    // Markers that differ from the sample (pz 300, id TOOL-7). They must survive, which shows that
    // the good values beside the bad one are dropped too.
    read.pz = 77;
    read.alignId = "BEFORE";
    Settings settings;
    settings.currentAlignId = "BEFORE";
    EXPECT_EQ(ReadSettingsGroup(SettingsGroup::kFinalAlignment, ProjectorIni(), read, settings), kSectionIncomplete);
    EXPECT_EQ(read.pz, 77.0) << "nothing of the section is taken";
    EXPECT_EQ(read.px, 0.0);
    EXPECT_EQ(read.alignId, "BEFORE");
    EXPECT_EQ(settings.currentAlignId, "BEFORE");
    EXPECT_NE(MainLog().find(key + " in section FINAL_ALIGNMENT of " + ProjectorIni() + " is not a finite number"),
              std::string::npos)
        << MainLog();
  }
}

TEST_F(SettingsTest, AlignmentWriteFailsWhenTheFileCannotBeWritten) {
  // The directory does not exist and the writer does not create it, so each kind of group reports
  // -1.
  EXPECT_EQ(WriteSettingsGroup(SettingsGroup::kFinalAlignment, "c:/NoSuchDir/Projector.ini", settings_), -1);
  EXPECT_EQ(WriteSettingsGroup(SettingsGroup::kFocus, "c:/NoSuchDir/Projector.ini", settings_), -1);
  EXPECT_EQ(WriteSettingsGroup(SettingsGroup::kJob, "c:/NoSuchDir/Projector.ini", settings_), -1);
}

TEST_F(SettingsTest, WritingASectionKeepsTheOtherSections) {
  WriteFile(ProjectorIni(), "[JobDetails]\nZoomRatio=70\n; operator note\n[Other]\nA=1\n");
  settings_.finalAlignment = SampleSection();
  ASSERT_EQ(WriteSettingsGroup(SettingsGroup::kFinalAlignment, ProjectorIni(), settings_), 0);
  ReadSettingsGroup(SettingsGroup::kJob, ProjectorIni(), settings_);
  EXPECT_EQ(settings_.job.zoomRatio, 70);
  const std::string text = ReadFile(ProjectorIni());
  // The note and the next section are matched as one piece, so their order and the absence of
  // anything between them are checked as well.
  EXPECT_NE(text.find("; operator note\n[Other]\nA=1\n"), std::string::npos) << text;
}

TEST_F(SettingsTest, FocusMotorDefaultsAndRoundTrip) {
  WriteFile(ProjectorIni(), "");
  // Starts with values unlike the defaults: position 5 and steps 6 must be replaced by -1 when
  // their keys are missing, while the flag keeps its value.
  settings_.focus = {5, 6, true};
  ReadSettingsGroup(SettingsGroup::kFocus, ProjectorIni(), settings_);
  EXPECT_EQ(settings_.focus.position, -1);
  EXPECT_EQ(settings_.focus.steps, -1);
  EXPECT_TRUE(settings_.focus.valid);  // missing: unchanged

  settings_.focus = {120, 4000, true};
  ASSERT_EQ(WriteSettingsGroup(SettingsGroup::kFocus, ProjectorIni(), settings_), 0);
  Settings fresh;
  ReadSettingsGroup(SettingsGroup::kFocus, ProjectorIni(), fresh);
  EXPECT_EQ(fresh.focus.position, 120);
  EXPECT_EQ(fresh.focus.steps, 4000);
  EXPECT_TRUE(fresh.focus.valid);
  // The position has to be the first key under the section header.
  EXPECT_NE(ReadFile(ProjectorIni()).find("[ProjectorSettings]\nFocusMotorPos=120\n"),
            std::string::npos);
}

// One [JobDetails] body with the values expected from it; zoomOn is the expected state of both
// layerSequencingSwitch and zoomAlways.
struct JobCase {
  const char* body;
  int speed, zoom, uom;
  bool zoomOn;
};

class JobGroupTest : public SettingsTest, public ::testing::WithParamInterface<JobCase> {};

TEST_P(JobGroupTest, DefaultsForMissingOrZero) {
  const JobCase& c = GetParam();
  WriteFile(ProjectorIni(), std::string("[JobDetails]\n") + c.body);
  // Starts from the opposite of the expected state, so the read has to set the switch in both
  // directions.
  settings_.layerSequencingSwitch = !c.zoomOn;
  ReadSettingsGroup(SettingsGroup::kJob, ProjectorIni(), settings_);
  EXPECT_EQ(settings_.job.slowMotionSpeed, c.speed);
  EXPECT_EQ(settings_.job.zoomRatio, c.zoom);
  EXPECT_EQ(settings_.uom, c.uom);
  EXPECT_EQ(settings_.layerSequencingSwitch, c.zoomOn);
  EXPECT_EQ(settings_.job.zoomAlways, c.zoomOn);
}

// Zero counts as missing for the speed and the zoom, which become 1500 and 50, but Uom=0 is kept
// and only a missing Uom gives 1. A zoom of exactly 65535 turns the switch on; 65534 is an
// ordinary ratio. Uom=7 is stored as it is.
INSTANTIATE_TEST_SUITE_P(
    Settings, JobGroupTest,
    ::testing::Values(JobCase{"", 1500, 50, 1, false},
                      JobCase{"SlowMotionSpeed=0\nZoomRatio=0\nUom=0\n", 1500, 50, 0, false},
                      JobCase{"SlowMotionSpeed=900\nZoomRatio=65535\nUom=1\n", 900, 65535, 1, true},
                      JobCase{"ZoomRatio=65534\nUom=7\n", 1500, 65534, 7, false}));

TEST_F(SettingsTest, JobSettingsRoundTrip) {
  settings_.job.slowMotionSpeed = 800;
  // The switch itself is not set here. It comes back true because the reader derives it from a
  // zoom ratio of 65535.
  settings_.job.zoomRatio = 65535;
  // A missing Uom would read as 1, so getting 0 back proves that the key was written.
  settings_.uom = 0;
  ASSERT_EQ(WriteSettingsGroup(SettingsGroup::kJob, ProjectorIni(), settings_), 0);
  Settings fresh;
  ReadSettingsGroup(SettingsGroup::kJob, ProjectorIni(), fresh);
  EXPECT_EQ(fresh.job.slowMotionSpeed, 800);
  EXPECT_TRUE(fresh.layerSequencingSwitch);
  EXPECT_EQ(fresh.uom, 0);
}

// Adds a hook that plays the part of the vector file and counts its calls, so a test can tell a
// rebuilt alignment from a kept one.
class StartupTest : public SettingsTest {
 protected:
  int hookCalls_ = 0;
  // With result 0 the hook fills the record from the sample; with another result it leaves the
  // record alone and just reports it. The lambda holds this, so the hooks must not outlive the
  // test object.
  StartupHooks Hooks(int result) {
    return {[this, result](AlignmentSection& r) {
      ++hookCalls_;
      if (result == 0) r = SampleSection();
      return result;
    }};
  }
};

// The galvo read uses the system type already in the settings. If it ran before the type was read
// from the file, vMaxOn and the first delay would not be the KPX2 values 170 and 30.
TEST_F(StartupTest, SystemTypeIsKnownBeforeTheGalvoDefaults) {
  WriteSys("SystemType=KPX2\nEmulationMode=1\n");
  WriteFile(ProjectorIni(), "[JobDetails]\nUom=0\n");
  LoadStartupSettings(settings_);
  EXPECT_TRUE(settings_.emulationMode);
  EXPECT_EQ(settings_.systemType, SystemType::KPX2);
  EXPECT_DOUBLE_EQ(settings_.galvo.vMaxOn, 170);
  EXPECT_EQ(settings_.delays.entries[0].delay, 30);
  EXPECT_EQ(settings_.uom, 0);
  const std::string log = MainLog();
  const auto at = [&](const char* s) { return log.find(s); };
  // These comparisons form a chain over the first position of each line: output level, factory
  // calibration, system type, galvo, scan. Moving one of the reads in the load order breaks a
  // link.
  EXPECT_LT(at("Output Level"), at("Unable To Read KPX_FACTORY_CALIBRATION"));
  EXPECT_LT(at("Unable To Read"), at("System Type is KPX2"));
  EXPECT_LT(at("System Type is"), at("Galvo Taus"));
  EXPECT_LT(at("Galvo Taus"), at("Scan Step Size"));
}

TEST_F(StartupTest, IncompleteWorkingAlignmentIsRebuiltFromTheVectorFile) {
  // No projector file was written, so the final alignment is incomplete. The call returns 10
  // although the rebuild succeeds: the result tells what was found, not what was repaired.
  EXPECT_EQ(LoadStartupSettings(settings_, Hooks(0)), 10);
  EXPECT_EQ(hookCalls_, 1);
  EXPECT_EQ(settings_.finalAlignment.alignId, "TOOL-7");
  // A separate Settings object shows that the rebuilt section reached the file and not just
  // memory.
  Settings fresh;
  EXPECT_EQ(ReadSettingsGroup(SettingsGroup::kFinalAlignment, ProjectorIni(), fresh), 0);
  EXPECT_DOUBLE_EQ(fresh.finalAlignment.px, 10.5);
}

TEST_F(StartupTest, NothingIsWrittenWhenTheVectorFileCannotBeRead) {
  // The hook fails with -1, but the caller still gets 10, and the file gains no FINAL_ALIGNMENT
  // section.
  EXPECT_EQ(LoadStartupSettings(settings_, Hooks(-1)), 10);
  EXPECT_EQ(hookCalls_, 1);
  EXPECT_EQ(ReadFile(ProjectorIni()).find("FINAL_ALIGNMENT"), std::string::npos);
}

TEST_F(StartupTest, AWorkingAlignmentWithAValueThatIsNoFiniteNumberIsRebuiltFromTheVectorFile) {
  WriteSettingsGroup(SettingsGroup::kFinalAlignment, ProjectorIni(), SampleSection(), settings_);
  const std::string good = ReadFile(ProjectorIni());
  // The 6 is the length of KAPPA and its equals sign, so the splice below replaces the value up to
  // the line end and leaves the other keys intact.
  const size_t at = good.find("KAPPA=") + 6;
  WriteFile(ProjectorIni(), good.substr(0, at) + "nan" + good.substr(good.find('\n', at)));
  EXPECT_EQ(LoadStartupSettings(settings_, Hooks(0)), 10);
  EXPECT_EQ(hookCalls_, 1);
  Settings fresh;
  EXPECT_EQ(ReadSettingsGroup(SettingsGroup::kFinalAlignment, ProjectorIni(), fresh), 0) << "written back whole";
  // The value of the sample section, so the bad text was replaced by the hook's record and not
  // merely removed.
  EXPECT_DOUBLE_EQ(fresh.finalAlignment.kappa, 3.0);
}

TEST_F(StartupTest, CompleteWorkingAlignmentIsKept) {
  WriteSettingsGroup(SettingsGroup::kFinalAlignment, ProjectorIni(), SampleSection(), settings_);
  EXPECT_EQ(LoadStartupSettings(settings_, Hooks(0)), 0);
  // The stored section and the hook's record are the same sample, so only the call count can show
  // that the stored one was kept.
  EXPECT_EQ(hookCalls_, 0);
  EXPECT_EQ(settings_.currentAlignId, "TOOL-7");
}

}  // namespace
}  // namespace kpx::config
