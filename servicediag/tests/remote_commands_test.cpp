// The remote command files against the console on the simulated head: every
// keyword with an action, dropped as a file and run by a poll, and the file
// handling around it (backup and temporary names, leftovers, bad files).
#include "kpx/servicediag/remote_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kpx/headsim/simulated_head.h"
#include "kpx/hw/port_map.h"
#include "kpx/platform/fs.h"
#include "kpx/testsupport/head_rig.h"
#include "kpx/testsupport/temp_root.h"

namespace kpx::servicediag {
namespace {

namespace fs = std::filesystem;
using headsim::DrawMode;

// Feeds command files to PollCommandFiles and checks what the console and the simulated head did
// with them. A test drops a file named *.diagcmd into the Diag folder under root_ and polls; the
// first line selects an operation, the following lines fill console fields, and the used file
// lives on as a backup. File handling is tested one case at a time, while kKeywordCases runs the
// keywords through a single parameterised test. No message callback is given here, so texts for
// the operator are read through lastMessage().
class RemoteTest : public testsupport::TempRoot {
 protected:
  void SetUp() override {
    TempRoot::SetUp();
    diag_ = root_ + "/c/DEZOD/Diag/";
    fs::create_directories(diag_);
    fs::create_directories(root_ + "/c/DEZOD/Data");
    hw::HeadOptions options;
    options.analogPhotodetector = false;
    rig_ = std::make_unique<testsupport::HeadRig>(testsupport::SceneEdit{}, options);
    console_ = std::make_unique<ServiceConsole>(*rig_->head);
    console_->Start();
  }
  void TearDown() override {
    // Destroyed ahead of the rig, whose head it was given.
    console_.reset();
    rig_.reset();
    TempRoot::TearDown();
  }
  // Binary mode writes the bytes exactly as given, and the unnamed stream closes at the end of the
  // statement, so the next poll sees a complete file.
  void Drop(const std::string& name, const std::string& text) { std::ofstream(diag_ + name, std::ios::binary) << text; }
  bool Has(const std::string& name) const { return fs::exists(diag_ + name); }
  headsim::FirmwareState Firmware() const { return rig_->sim->Controller(); }
  uint8_t LastCommand() const { return Firmware().commandLog.empty() ? 0 : Firmware().commandLog.back(); }

  std::string diag_;
  std::unique_ptr<testsupport::HeadRig> rig_;
  std::unique_ptr<ServiceConsole> console_;
};

// DELAYSET also matches a line that starts with it, such as "DELAYSET 5", so DELAYSETCAD fits two
// entries. As the last match wins, the shorter word must stand before the longer one in the table;
// the other way round DELAYSETCAD would run as DELAYSET. Matching respects case, and no match
// gives an empty string.
TEST(KeywordLookUp, TheLastMatchInTableOrderWins) {
  EXPECT_EQ(LookUpKeyword("DELAYSETCAD"), "DELAYSETCAD");
  EXPECT_EQ(LookUpKeyword("DELAYSET 5"), "DELAYSET");
  EXPECT_EQ(LookUpKeyword("AUTOFOCUSCENTER"), "AUTOFOCUSCENTER");
  EXPECT_EQ(LookUpKeyword("FOCUSMOVETOLEFTEDGE"), "FOCUSMOVETO");
  EXPECT_EQ(LookUpKeyword("zoomon"), "");
  EXPECT_EQ(LookUpKeyword(""), "");
  // A new keyword changes this count, so the number has to be raised with the table.
  EXPECT_EQ(kRemoteKeywords.size(), 65u);
}

TEST_F(RemoteTest, ZoomOnTakesItsRatioFromLineTwoAndLeavesTheBackupAndTheEmptyTemporary) {
  Drop("x.diagcmd", "ZOOMON\n30\n");
  // The result is the number of files used up in this poll, not the number of operations that had
  // an effect.
  EXPECT_EQ(PollCommandFiles(*console_), 1);
  EXPECT_EQ(console_->fields().zoomRatio, "30");
  EXPECT_TRUE(Firmware().zoomOn);
  EXPECT_EQ(Firmware().zoomRatio, 30);
  EXPECT_FALSE(Has("x.diagcmd"));
  // The backup adds .bak to the full name and keeps the text unchanged, so the command can still
  // be read after it ran.
  EXPECT_EQ(ReadFile(diag_ + "x.diagcmd.bak"), "ZOOMON\n30\n");
  EXPECT_TRUE(Has("x.diagtmp"));
  EXPECT_EQ(fs::file_size(diag_ + "x.diagtmp"), 0u);
  EXPECT_FALSE(Has("x.diagrsp"));
}

// The whole first line belongs to the keyword. ZOOMON still matches, but the 30 beside it is not
// read and the zoom runs with the field's 50.
TEST_F(RemoteTest, AnArgumentOnLineOneIsConsumedWithIt) {
  Drop("x.diagcmd", "ZOOMON 30\n");
  PollCommandFiles(*console_);
  EXPECT_EQ(Firmware().zoomRatio, 50);
  EXPECT_EQ(console_->fields().zoomRatio, "50");
}

TEST_F(RemoteTest, AnUnknownOrLowerCaseKeywordIsConsumedWithoutAction) {
  const auto before = Firmware().commandLog.size();
  // Lower case, an unknown word, an empty file and binary bytes all count as used, so they get a
  // backup and are not tried again at the next poll. The last text resolves to FOCUSMOVETO, and it
  // too adds nothing to the controller's command log.
  for (const char* text : {"zoomon\n30\n", "NOSUCHTHING\n", "", "\x01\x02\xff\n12\n", "FOCUSMOVETOLEFTEDGE\n"}) {
    SCOPED_TRACE(text);
    Drop("y.diagcmd", text);
    EXPECT_EQ(PollCommandFiles(*console_), 1);
    EXPECT_TRUE(Has("y.diagcmd.bak"));
    EXPECT_FALSE(Has("y.diagcmd"));
  }
  EXPECT_EQ(Firmware().commandLog.size(), before);
}

TEST_F(RemoteTest, TwoFilesRunInOnePollAndABackupIsReplaced) {
  Drop("a.diagcmd", "LASERON\n");
  Drop("b.diagcmd", "DRIVELASER\n1000 2000\n");
  // An older backup under the same name must not block the new one; the check below finds the new
  // text in it.
  Drop("b.diagcmd.bak", "old");
  EXPECT_EQ(PollCommandFiles(*console_), 2);
  EXPECT_TRUE(rig_->sim->LaserEnabled());
  EXPECT_EQ(rig_->sim->GalvoDac().x, 1000);
  EXPECT_EQ(rig_->sim->GalvoDac().y, 2000);
  EXPECT_EQ(ReadFile(diag_ + "b.diagcmd.bak"), "DRIVELASER\n1000 2000\n");
  // The backups end in .bak, so a second poll finds no command file and runs nothing twice.
  EXPECT_EQ(PollCommandFiles(*console_), 0);
}

// The backup of a command stays, while olddiag.bak goes, so the ending .bak alone does not decide.
// Without this clean-up, a.diagcmd would still lie there for the next poll, which would switch the
// laser on.
TEST_F(RemoteTest, StartUpDeletesLeftoversButNotAnOldBackup) {
  for (const char* name : {"a.diagcmd", "a.diagrsp", "a.diagtmp", "olddiag.bak", "x.diagcmd.bak", "keep.txt"})
    Drop(name, "LASERON\n");
  DeleteLeftoverCommandFiles();
  EXPECT_FALSE(Has("a.diagcmd"));
  EXPECT_FALSE(Has("a.diagrsp"));
  EXPECT_FALSE(Has("a.diagtmp"));
  EXPECT_FALSE(Has("olddiag.bak"));
  EXPECT_TRUE(Has("x.diagcmd.bak"));
  EXPECT_TRUE(Has("keep.txt"));
}

TEST_F(RemoteTest, ChangeLaserXSpeedSetsTheEntryAndXSpGoesOnFromIt) {
  Drop("s.diagcmd", "CHANGELASERXSPEED\n3\n");
  PollCommandFiles(*console_);
  // The argument is an index counted from 0, not the step itself: entry 3 is 20. The field and the
  // place in the table move together, so NextXStep goes on to entry 4, which is 50.
  EXPECT_EQ(console_->fields().xStep, "20");
  console_->NextXStep();
  EXPECT_EQ(console_->fields().xStep, "50");
  // Outside the table nothing changes.
  Drop("s.diagcmd", "CHANGELASERXSPEED\n12\n");
  PollCommandFiles(*console_);
  EXPECT_EQ(console_->fields().xStep, "50");
}

// A missing or unreadable argument does not cancel the command: the zoom is sent with the 50
// already in the field, and not with 0.
TEST_F(RemoteTest, GarbageOrMissingArgumentsKeepTheFieldsValue) {
  for (const char* text : {"ZOOMON\nabc\n", "ZOOMON\n", "ZOOMON\n\n\n"}) {
    SCOPED_TRACE(text);
    Drop("z.diagcmd", text);
    PollCommandFiles(*console_);
    EXPECT_EQ(console_->fields().zoomRatio, "50");
    EXPECT_EQ(Firmware().zoomRatio, 50);
  }
}

TEST_F(RemoteTest, AHugeFileIsReadOnlyAsFarAsItsArguments) {
  std::string text = "DRIVELASER\n300 400\n";
  // 8 << 20 is 8388608 bytes without a line break. Both arguments stand before it, so the poll has
  // what it needs without taking in the rest.
  text += std::string(8 << 20, 'x');
  Drop("h.diagcmd", text);
  PollCommandFiles(*console_);
  EXPECT_EQ(rig_->sim->GalvoDac().x, 300);
  EXPECT_EQ(rig_->sim->GalvoDac().y, 400);
}

TEST_F(RemoteTest, ASymbolicLinkIsNoCommandFile) {
  // The link points to a valid LASERON command, so the laser staying off shows that the link was
  // not followed.
  Drop("target.txt", "LASERON\n");
  fs::create_symlink(diag_ + "target.txt", diag_ + "l.diagcmd");
  EXPECT_EQ(PollCommandFiles(*console_), 0);
  EXPECT_FALSE(rig_->sim->LaserEnabled());
}

// Every keyword with an action: the file, then what the head and the console show.
struct KeywordCase {
  // Also becomes the suffix of the test name, so it must be unique in the table and hold just
  // letters, digits or underscores, as GoogleTest demands.
  const char* name;
  const char* file;
  // Brings the console into a state the keyword can visibly change; nullptr when the starting
  // state will do.
  std::function<void(ServiceConsole&)> before;
  // Runs after the poll, with the fixture, the console and the simulated head.
  std::function<void(RemoteTest&, ServiceConsole&, const headsim::SimulatedHead&)> check;
};

class KeywordTest : public RemoteTest, public ::testing::WithParamInterface<KeywordCase> {};

TEST_P(KeywordTest, RunsItsOperation) {
  const KeywordCase& c = GetParam();
  // Calling an empty std::function throws, so rows without a preparation are skipped here.
  if (c.before) c.before(*console_);
  Drop("k.diagcmd", c.file);
  // Fatal on failure, because the row's check would mean nothing if the file had not been used.
  ASSERT_EQ(PollCommandFiles(*console_), 1);
  EXPECT_TRUE(Has("k.diagcmd.bak"));
  c.check(*this, *console_, *rig_->sim);
}

std::vector<uint8_t> Log(const headsim::SimulatedHead& s) { return s.Controller().commandLog; }
// Gives 0 for an empty log, as LastCommand does in the fixture.
uint8_t Last(const headsim::SimulatedHead& s) { return Log(s).empty() ? 0 : Log(s).back(); }

// Rows that switch something off first switch it on in their preparation, so that the check cannot
// pass on the starting state. The four arrow rows start from the centre, 32768, with the default
// step of 250, giving 32518 or 33018.
const KeywordCase kKeywordCases[] = {
    {"CENTERCROSS", "CENTERCROSS\n321\n", nullptr,
     [](RemoteTest&, ServiceConsole& c, const headsim::SimulatedHead& s) {
       EXPECT_EQ(c.fields().crossDelay, "321");
       EXPECT_EQ(s.Controller().mode, DrawMode::kCross);
       EXPECT_EQ(s.Controller().patternSize, 321);
       // No stop goes first: the log holds 3 alone.
       EXPECT_EQ(Log(s), (std::vector<uint8_t>{3}));
     }},
    {"FIELDOFVIEW", "FIELDOFVIEW\n222\n", nullptr,
     [](RemoteTest&, ServiceConsole& c, const headsim::SimulatedHead& s) {
       EXPECT_EQ(c.fields().fovDelay, "222");
       EXPECT_EQ(s.Controller().mode, DrawMode::kFieldOfView);
       // The button for this pattern sends 4 before its 2; the keyword sends the 2 alone.
       EXPECT_EQ(Log(s), (std::vector<uint8_t>{2}));
     }},
    {"DEBUGOUTPUT", "DEBUGOUTPUT\n1\n", nullptr,
     [](RemoteTest&, ServiceConsole& c, const headsim::SimulatedHead& s) {
       EXPECT_TRUE(s.Controller().debugOutput);
       // The keyword sends the given word and records it in DebugState, but the caption keeps its
       // starting text, whereas DebugToggle would change it.
       EXPECT_EQ(c.displays().debugCaption, "Debug On");
       EXPECT_EQ(c.DebugState(), 1);
     }},
    {"DELAYSET", "DELAYSET\n12\n", nullptr,
     [](RemoteTest&, ServiceConsole& c, const headsim::SimulatedHead&) {
       EXPECT_EQ(c.fields().allDelay, "12");
       EXPECT_TRUE(c.DelayFlag(0));
       EXPECT_TRUE(c.displays().allCheck);
     }},
    {"DELAYSETCAD", "DELAYSETCAD\n44\n", nullptr,
     [](RemoteTest&, ServiceConsole& c, const headsim::SimulatedHead&) {
       EXPECT_EQ(c.fields().cadDelay, "44");
       EXPECT_TRUE(c.DelayFlag(1));
       // The all flag staying off shows that the file ran as DELAYSETCAD and was not taken for the
       // shorter DELAYSET.
       EXPECT_FALSE(c.DelayFlag(0));
       EXPECT_TRUE(c.displays().cadCheck);
     }},
    {"DELAYSETFILL", "DELAYSETFILL\n3\n", nullptr,
     [](RemoteTest&, ServiceConsole& c, const headsim::SimulatedHead&) {
       EXPECT_EQ(c.fields().fillDelay, "3");
       EXPECT_TRUE(c.DelayFlag(2));
       EXPECT_TRUE(c.displays().fillCheck);
     }},
    {"RESETDELAYS", "RESETDELAYS\n", [](ServiceConsole& c) { c.SetAll(); },
     [](RemoteTest&, ServiceConsole& c, const headsim::SimulatedHead&) {
       // The preparation turned this flag on, so a clear flag here is the work of the keyword.
       EXPECT_FALSE(c.DelayFlag(0));
       EXPECT_EQ(c.fields().allDelay, "0");
     }},
    {"INITIALIZE", "INITIALIZE\n", nullptr,
     [](RemoteTest&, ServiceConsole&, const headsim::SimulatedHead& s) {
       EXPECT_EQ(s.Controller().status, hw::kEcStatusReady);
       // The acknowledgement of the power-up is the last command, and the status has moved on to
       // ready.
       EXPECT_EQ(Last(s), hw::kEcAckPowerUp);
     }},
    {"DIAGLINE", "DIAGLINE\n", nullptr,
     [](RemoteTest&, ServiceConsole&, const headsim::SimulatedHead& s) {
       EXPECT_EQ(s.Controller().records.size(), 153u);
     }},
    {"DIAGONAL", "DIAGONAL\n", nullptr,
     [](RemoteTest&, ServiceConsole&, const headsim::SimulatedHead& s) {
       // 887 records is the size of the MultiStep pattern, so DIAGONAL is not another name for
       // DIAGLINE, which sends 153.
       EXPECT_EQ(s.Controller().records.size(), 887u);
     }},
    {"WRITEDISPLIST", "WRITEDISPLIST\n", nullptr,
     [](RemoteTest&, ServiceConsole&, const headsim::SimulatedHead& s) {
       // The same 88 records that SmallSteps sends.
       EXPECT_EQ(s.Controller().records.size(), 88u);
     }},
    {"CHANGEFOCUSSPEED", "CHANGEFOCUSSPEED\n4\n", nullptr,
     [](RemoteTest&, ServiceConsole& c, const headsim::SimulatedHead&) {
       // Entry 4 of the focus table, counted from 0: 2, 5, 10, 20, 50. The next press goes on to
       // 100, so the place in the table moved along with the text.
       EXPECT_EQ(c.fields().focusStepCount, "50");
       c.ChangeSpeed();
       EXPECT_EQ(c.fields().focusStepCount, "100");
     }},
    {"CHECKFOCUSSWITCH", "CHECKFOCUSSWITCH\n", nullptr,
     [](RemoteTest&, ServiceConsole& c, const headsim::SimulatedHead&) {
       // The row calls no Tick, so the keyword itself has to refresh the switch display. The lens
       // stands between the limits, hence neither.
       EXPECT_EQ(c.displays().focusSwitches, "NEITHER");
     }},
    {"CENTERLASER", "CENTERLASER\n", nullptr,
     [](RemoteTest&, ServiceConsole& c, const headsim::SimulatedHead& s) {
       EXPECT_EQ(s.GalvoDac().x, 32768);
       EXPECT_EQ(c.displays().galvoX, "32768");
     }},
    {"CHANGELASERYSPEED", "CHANGELASERYSPEED\n11\n", nullptr,
     [](RemoteTest&, ServiceConsole& c, const headsim::SimulatedHead&) { EXPECT_EQ(c.fields().yStep, "10000"); }},
    {"DRIVELASER", "DRIVELASER\n1234\n4321\n", nullptr,
     [](RemoteTest&, ServiceConsole& c, const headsim::SimulatedHead& s) {
       // The two values stand on separate lines here, while other tests put them on one line; both
       // forms are read as x then y.
       EXPECT_EQ(s.GalvoDac().x, 1234);
       EXPECT_EQ(s.GalvoDac().y, 4321);
       // The values are also entered in the console's fields, as if the operator had typed them.
       EXPECT_EQ(c.fields().hor, "1234");
       EXPECT_EQ(c.displays().galvoY, "4321");
     }},
    {"DOWN", "DOWN\n", [](ServiceConsole& c) { c.CenterLaser(); },
     [](RemoteTest&, ServiceConsole&, const headsim::SimulatedHead& s) { EXPECT_EQ(s.GalvoDac().y, 32518); }},
    {"UP", "UP\n", [](ServiceConsole& c) { c.CenterLaser(); },
     [](RemoteTest&, ServiceConsole&, const headsim::SimulatedHead& s) { EXPECT_EQ(s.GalvoDac().y, 33018); }},
    {"LEFT", "LEFT\n", [](ServiceConsole& c) { c.CenterLaser(); },
     [](RemoteTest&, ServiceConsole&, const headsim::SimulatedHead& s) { EXPECT_EQ(s.GalvoDac().x, 33018); }},
    {"RIGHT", "RIGHT\n", [](ServiceConsole& c) { c.CenterLaser(); },
     [](RemoteTest&, ServiceConsole&, const headsim::SimulatedHead& s) { EXPECT_EQ(s.GalvoDac().x, 32518); }},
    {"CONTINUE", "CONTINUE\n", nullptr,
     [](RemoteTest&, ServiceConsole&, const headsim::SimulatedHead& s) {
       EXPECT_TRUE(s.Controller().projecting);
       EXPECT_EQ(Last(s), hw::kEcResume);
     }},
    {"PAUSE", "PAUSE\n", [](ServiceConsole& c) { c.Continue(); },
     [](RemoteTest&, ServiceConsole&, const headsim::SimulatedHead& s) { EXPECT_FALSE(s.Controller().projecting); }},
    {"LASERON", "LASERON\n", nullptr,
     [](RemoteTest&, ServiceConsole&, const headsim::SimulatedHead& s) { EXPECT_TRUE(s.LaserEnabled()); }},
    {"LASEROFF", "LASEROFF\n", [](ServiceConsole& c) { c.LaserOn(); },
     [](RemoteTest&, ServiceConsole&, const headsim::SimulatedHead& s) { EXPECT_FALSE(s.LaserEnabled()); }},
    {"RESETEC", "RESETEC\n", nullptr,
     [](RemoteTest&, ServiceConsole&, const headsim::SimulatedHead& s) { EXPECT_EQ(Last(s), hw::kEcClose); }},
    {"SLOWMOTIONON", "SLOWMOTIONON\n700\n", nullptr,
     [](RemoteTest&, ServiceConsole& c, const headsim::SimulatedHead& s) {
       EXPECT_TRUE(s.Controller().slowMotion);
       EXPECT_EQ(s.Controller().slowMotionSpeed, 700);
       EXPECT_EQ(c.fields().slowMotionSpeed, "700");
     }},
    {"SLOWMOTIONOFF", "SLOWMOTIONOFF\n", [](ServiceConsole& c) { c.SlowMotionOn(); },
     [](RemoteTest&, ServiceConsole&, const headsim::SimulatedHead& s) { EXPECT_FALSE(s.Controller().slowMotion); }},
    {"TEXTON", "TEXTON\n", nullptr,
     [](RemoteTest&, ServiceConsole&, const headsim::SimulatedHead& s) { EXPECT_TRUE(s.Controller().textOn); }},
    {"TEXTOFF", "TEXTOFF\n", [](ServiceConsole& c) { c.Text(true); },
     [](RemoteTest&, ServiceConsole&, const headsim::SimulatedHead& s) {
       EXPECT_FALSE(s.Controller().textOn);
       // Switching the text off goes through kEcText as well, so the command alone does not tell
       // the state; textOn does.
       EXPECT_EQ(Last(s), hw::kEcText);
     }},
    {"USEDEFAULTPATHNAME", "USEDEFAULTPATHNAME\n", nullptr,
     [](RemoteTest& t, ServiceConsole& c, const headsim::SimulatedHead&) {
       EXPECT_EQ(c.fields().listPath, "c:/DEZOD/DATA/projectiondata");
       // No projectiondata list exists in this fixture, so the load fails. The path is filled in
       // all the same, and the first 15 characters identify the message.
       EXPECT_EQ(c.lastMessage().substr(0, 15), "File not found,");
       (void)t;
     }},
    {"USEPATHNAMEFORDISPLAYLIST", "USEPATHNAMEFORDISPLAYLIST\nc:/DEZOD/Data/job\n",
     [](ServiceConsole&) {
       // The preparation gets just the console and no fixture, so NativePath turns the console's
       // path into the real one under the temporary root.
       std::ofstream(platform::NativePath("c:/DEZOD/Data/job.dat")) << "2\n100,200,1,63\n300,400,1,75\n";
     },
     [](RemoteTest&, ServiceConsole& c, const headsim::SimulatedHead& s) {
       EXPECT_EQ(c.fields().listPath, "c:/DEZOD/Data/job");
       EXPECT_EQ(s.Controller().records.size(), 2u);
       EXPECT_EQ(s.Controller().records[1].x, 300);
     }},
    {"ZEROREGS", "ZEROREGS\n",
     [](ServiceConsole& c) {
       // Port 0 is given 9 first, so the 0 checked afterwards shows that the keyword cleared it.
       c.fields().portWrite = {"9", "", "", "", "", ""};
       c.WritePorts();
     },
     [](RemoteTest&, ServiceConsole& c, const headsim::SimulatedHead& s) {
       EXPECT_EQ(s.PortOutput(0), 0);
       EXPECT_FALSE(c.displays().portRead[0].empty());
     }},
    {"ZOOMOFF", "ZOOMOFF\n", [](ServiceConsole& c) { c.ZoomOn(); },
     [](RemoteTest&, ServiceConsole&, const headsim::SimulatedHead& s) { EXPECT_FALSE(s.Controller().zoomOn); }},
    {"ZOOMON", "ZOOMON\n64\n", nullptr,
     [](RemoteTest&, ServiceConsole&, const headsim::SimulatedHead& s) {
       EXPECT_TRUE(s.Controller().zoomOn);
       EXPECT_EQ(s.Controller().zoomRatio, 64);
     }},
};

// Names each test after its keyword in place of a running number, so a failure points straight to
// its row.
INSTANTIATE_TEST_SUITE_P(Keywords, KeywordTest, ::testing::ValuesIn(kKeywordCases),
                         [](const ::testing::TestParamInfo<KeywordCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kpx::servicediag
