// The scan-box cursor: the outline's records for known boxes, the box kept
// inside the field when it is set up, moved and resized, the controller
// receiving each outline, the cursor commands' bad bodies, and the pointing
// interface's configuration text.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kpx/headsim/firmware.h"
#include "state_rig.h"

namespace kpx::server {
namespace {

using testing::StateRig;

struct Rec {
  int x, y, dwell;
  bool operator==(const Rec&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Rec& r) {
  return os << "(" << r.x << ", " << r.y << ", dwell " << r.dwell << ")";
}

// The records of an outline's words; every record must have the laser on.
std::vector<Rec> Records(const std::vector<uint16_t>& words) {
  std::vector<Rec> out;
  for (size_t at = 5; at + 3 < words.size(); at += 4) {
    EXPECT_EQ(words[at + 2], 1) << "laser of record " << out.size();
    out.push_back({words[at], words[at + 1], words[at + 3]});
  }
  return out;
}

std::vector<Rec> Records(const headsim::FirmwareState& f) {
  std::vector<Rec> out;
  for (const headsim::DisplayRecord& r : f.records) {
    EXPECT_TRUE(r.laser);
    out.push_back({r.x, r.y, r.dwell});
  }
  return out;
}

ScanBox BoxWithCorners(int xmin, int xmax, int ymin, int ymax) {
  ScanBox box;
  box.xmin = xmin, box.xmax = xmax, box.ymin = ymin, box.ymax = ymax;
  box.BuildScanBoxOutline();
  return box;
}

// ---- The outline -------------------------------------------------------------

TEST(ScanBoxOutline, RampsEachSideCounterClockwiseFromTheLowCorner) {
  // Spans of 100 steps: k = 2, so each side is 5 records.
  const ScanBox box = BoxWithCorners(1000, 1100, 2000, 2100);
  const std::vector<Rec> expected{
      {1000, 2000, 30}, {1020, 2000, 1}, {1080, 2000, 1}, {1100, 2000, 1}, {1100, 2000, 1},  // along x, up
      {1100, 2000, 30}, {1100, 2020, 1}, {1100, 2080, 1}, {1100, 2100, 1}, {1100, 2100, 1},  // along y, up
      {1100, 2100, 30}, {1080, 2100, 1}, {1020, 2100, 1}, {1000, 2100, 1}, {1000, 2100, 1},  // along x, down
      {1000, 2100, 30}, {1000, 2080, 1}, {1000, 2020, 1}, {1000, 2000, 1}, {1000, 2000, 1},  // along y, down
      {1000, 2000, 1},                                                                       // closing
  };
  const std::vector<uint16_t>& words = box.Outline();
  ASSERT_EQ(words.size(), 5u + 4u * expected.size());
  EXPECT_EQ(std::vector<uint16_t>(words.begin(), words.begin() + 5), (std::vector<uint16_t>{21, 0, 0, 0, 0}));
  EXPECT_EQ(Records(words), expected);
  EXPECT_FALSE(box.stale);
}

TEST(ScanBoxOutline, SidesOfDifferentLengthRampDifferently) {
  // x span 500: k = 5 (steps 0, 20, 60, 120, 200 from each corner); y span
  // 1: k = 0, one record at the end corner.
  const ScanBox box = BoxWithCorners(3000, 3500, 700, 701);
  const std::vector<Rec> expected{
      {3000, 700, 30}, {3020, 700, 1}, {3060, 700, 1}, {3120, 700, 1}, {3200, 700, 1},
      {3300, 700, 1},  {3380, 700, 1}, {3440, 700, 1}, {3480, 700, 1}, {3500, 700, 1}, {3500, 700, 1},
      {3500, 701, 1},
      {3500, 701, 30}, {3480, 701, 1}, {3440, 701, 1}, {3380, 701, 1}, {3300, 701, 1},
      {3200, 701, 1},  {3120, 701, 1}, {3060, 701, 1}, {3020, 701, 1}, {3000, 701, 1}, {3000, 701, 1},
      {3000, 700, 1},
      {3000, 700, 1},
  };
  EXPECT_EQ(Records(box.Outline()), expected);
  EXPECT_EQ(box.RecordCount(), 25);
}

TEST(ScanBoxOutline, TheWholeFieldTakes461RecordsInsideTheField) {
  const ScanBox box = BoxWithCorners(1, 65535, 1, 65535);
  const std::vector<Rec> records = Records(box.Outline());
  ASSERT_EQ(box.RecordCount(), 461);
  ASSERT_EQ(records.size(), 461u);
  // Along each side the ramp never turns back.
  for (size_t i = 1; i < 115; ++i) EXPECT_GE(records[i].x, records[i - 1].x) << i;
  EXPECT_EQ(records[114], (Rec{65535, 1, 1}));
  EXPECT_EQ(records.back(), (Rec{1, 1, 1}));
}

// ---- Through the commands on a simulated head ----------------------------------

class ScanBoxTest : public StateRig {
 protected:
  void SetUp() override {
    StateRig::SetUp();
    MakeHead();
  }

  ScanBox& Box() { return state_.scanBox; }
  // The controller past its power-up, as start-up leaves it.
  void AcknowledgePowerUp() { state_.controller().AcknowledgeEcPowerUp(); }

  // The commands the controller took since `from` entries of its log.
  std::vector<uint8_t> CodesSince(size_t from) const {
    const std::vector<uint8_t> log = Firmware().commandLog;
    return std::vector<uint8_t>(log.begin() + static_cast<long>(std::min(from, log.size())), log.end());
  }

  // The controller holds exactly the box's outline and draws it.
  void ExpectControllerHoldsTheOutline() {
    const headsim::FirmwareState f = Firmware();
    const std::vector<uint16_t>& words = Box().Outline();
    ASSERT_GT(words.size(), 5u);
    EXPECT_EQ(f.header, std::vector<uint16_t>(words.begin(), words.begin() + 5));
    EXPECT_EQ(Records(f), Records(words));
    EXPECT_TRUE(f.projecting);
    EXPECT_EQ(f.mode, headsim::DrawMode::kList);
  }

  // The outline a box with these corners must have.
  static std::vector<Rec> OutlineOf(int xmin, int xmax, int ymin, int ymax) {
    return Records(BoxWithCorners(xmin, xmax, ymin, ymax).Outline());
  }
};

// The controller's command codes (a ready controller needs no power-up
// acknowledge, so none shows).
constexpr uint8_t kStop = 4, kBeginDownload = 1, kAckPowerUp = 11;

TEST_F(ScanBoxTest, AFreshControllerIsAcknowledgedBeforeItStopsForTheOutline) {
  const size_t before = Firmware().commandLog.size();
  ASSERT_EQ(Run("FEATURE_SCAN_CURSOR_MOVE_REL", {"0 0"}).body, "");
  EXPECT_EQ(CodesSince(before), (std::vector<uint8_t>{kAckPowerUp, kStop, kBeginDownload, kBeginDownload}));
  ExpectControllerHoldsTheOutline();
}

struct SetupCase {
  int centre, expectCentre, expectMin, expectMax;
};

// The first cursor command sets the box up around its centre, pushed inside
// the field, and has the controller stop and take the outline.
TEST_F(ScanBoxTest, TheFirstCursorCommandSetsTheBoxUpInsideTheField) {
  AcknowledgePowerUp();
  const SetupCase cases[] = {
      {100, 248, 1, 495},           // the centre gives way at the low edge
      {65500, 65288, 65041, 65535},  // and at the high edge
      {30000, 30000, 29753, 30247},
      {248, 248, 1, 495},
  };
  for (const SetupCase& c : cases) {
    SCOPED_TRACE(c.centre);
    Box().CentreScanBox(c.centre, 40000);
    ASSERT_TRUE(Box().stale);
    const size_t before = Firmware().commandLog.size();
    const int lists = Firmware().listsReceived;
    const CommandRecord r = Run("FEATURE_SCAN_CURSOR_MOVE_REL", {"0 0"});
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(Box().centreX, c.expectCentre);
    EXPECT_EQ(Box().xmin, c.expectMin);
    EXPECT_EQ(Box().xmax, c.expectMax);
    EXPECT_EQ(Box().centreY, 40000);
    EXPECT_EQ(Box().ymin, 40000 - 247);
    EXPECT_EQ(Box().ymax, 40000 + 247);
    EXPECT_FALSE(Box().stale);
    EXPECT_EQ(Records(Box().Outline()), OutlineOf(c.expectMin, c.expectMax, 40000 - 247, 40000 + 247));
    // Set up (stop, outline), then moved by nothing (outline again).
    EXPECT_EQ(CodesSince(before), (std::vector<uint8_t>{kStop, kBeginDownload, kBeginDownload}));
    EXPECT_EQ(Firmware().listsReceived, lists + 2);
    ExpectControllerHoldsTheOutline();
  }
}

struct MoveCase {
  const char* body;
  int xmin, ymin;  // after the move; the box stays 495 x 495
};

// From a box at x 3000 ... 3494, y 40000 ... 40494: moves are clamped so
// that the box stops one step inside the low edge or at the high edge.
TEST_F(ScanBoxTest, MovesShiftTheOutlineAndStopAtTheFieldsEdge) {
  AcknowledgePowerUp();
  const MoveCase cases[] = {
      {"-5000 0", 1, 40000},          // xmin 3000 moved by -2999
      {"0 -40000", 3000, 1},          // exactly to 0 is past the edge too
      {"0 -39999", 3000, 1},
      {"100 -250", 3100, 39750},
      {"70000 30000", 65041, 65041},  // xmax and ymax stop at 65535
      {"-2147483648 2147483647", 1, 65041},
      {"12 34 trailing words", 3012, 40034},
  };
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(c.body);
    Box().CentreScanBox(3247, 40247);
    ASSERT_EQ(Run("FEATURE_SCAN_CURSOR_MOVE_REL", {"0 0"}).body, "");
    ASSERT_EQ(Box().xmin, 3000);
    ASSERT_EQ(Box().ymin, 40000);
    const size_t before = Firmware().commandLog.size();
    EXPECT_EQ(Run("FEATURE_SCAN_CURSOR_MOVE_REL", {c.body}).body, "");
    EXPECT_EQ(Box().xmin, c.xmin);
    EXPECT_EQ(Box().xmax, c.xmin + 494);
    EXPECT_EQ(Box().centreX, c.xmin + 247);
    EXPECT_EQ(Box().ymin, c.ymin);
    EXPECT_EQ(Box().ymax, c.ymin + 494);
    EXPECT_EQ(Box().centreY, c.ymin + 247);
    EXPECT_EQ(Records(Box().Outline()), OutlineOf(c.xmin, c.xmin + 494, c.ymin, c.ymin + 494));
    // A move only sends the outline again; the controller is not stopped.
    EXPECT_EQ(CodesSince(before), (std::vector<uint8_t>{kBeginDownload}));
    ExpectControllerHoldsTheOutline();
  }
}

struct ResizeCase {
  int centreX, centreY;
  const char* body;
  int xmin, xmax, ymin, ymax, centreXAfter, centreYAfter, width, height;
};

TEST_F(ScanBoxTest, ResizesNarrowInXHeightenInYAndStayInsideTheField) {
  AcknowledgePowerUp();
  const ResizeCase cases[] = {
      // a narrows x on both sides, b heightens y on both sides
      {30000, 30000, "10 10", 29763, 30238, 29743, 30258, 30000, 30000, 475, 515},
      // shrunk to nothing: one step wide at the centre
      {30000, 30000, "300 -300", 30000, 30001, 30000, 30001, 30000, 30000, 1, 1},
      // grown past the high edge: pushed back in, the centre follows
      {65288, 30000, "-100 0", 64840, 65535, 29753, 30248, 65187, 30000, 695, 495},
      // grown past the low edge
      {248, 248, "-100 100", 1, 695, 1, 695, 348, 348, 694, 694},
      // grown past both edges: the whole field
      {30000, 30000, "-200000 200000", 1, 65535, 1, 65535, 32768, 32768, 65534, 65534},
  };
  for (const ResizeCase& c : cases) {
    SCOPED_TRACE(c.body);
    Box().width = Box().height = 0;  // back to the configured 495 x 495
    Box().CentreScanBox(c.centreX, c.centreY);
    const size_t before = Firmware().commandLog.size();
    EXPECT_EQ(Run("FEATURE_SCAN_CHANGE_SIZE_REL", {c.body}).body, "");
    EXPECT_EQ(Box().xmin, c.xmin);
    EXPECT_EQ(Box().xmax, c.xmax);
    EXPECT_EQ(Box().ymin, c.ymin);
    EXPECT_EQ(Box().ymax, c.ymax);
    EXPECT_EQ(Box().centreX, c.centreXAfter);
    EXPECT_EQ(Box().centreY, c.centreYAfter);
    EXPECT_EQ(Box().width, c.width);
    EXPECT_EQ(Box().height, c.height);
    EXPECT_EQ(Records(Box().Outline()), OutlineOf(c.xmin, c.xmax, c.ymin, c.ymax));
    // Set up (stop, outline), then the resized outline.
    EXPECT_EQ(CodesSince(before), (std::vector<uint8_t>{kStop, kBeginDownload, kBeginDownload}));
    ExpectControllerHoldsTheOutline();
  }
  EXPECT_EQ(state_.settings.scan.featureScanSizeX, 495) << "resizing never touches the settings";
  EXPECT_EQ(state_.settings.scan.featureScanSizeY, 495);
}

TEST_F(ScanBoxTest, ResizesBuildOnTheLastSizeAndRecentringSetsTheBoxUpAgain) {
  AcknowledgePowerUp();
  Box().CentreScanBox(30000, 30000);
  ASSERT_EQ(Run("FEATURE_SCAN_CHANGE_SIZE_REL", {"10 10"}).body, "");
  ASSERT_EQ(Box().width, 475);
  ASSERT_EQ(Box().height, 515);
  // 475 wide: hw 237; 515 high: hh 257.
  ASSERT_EQ(Run("FEATURE_SCAN_CHANGE_SIZE_REL", {"5 -5"}).body, "");
  EXPECT_EQ(Box().xmin, 30000 - 237 + 5);
  EXPECT_EQ(Box().xmax, 30000 - 237 + 475 - 5);
  EXPECT_EQ(Box().ymin, 30000 - 257 + 5);
  EXPECT_EQ(Box().ymax, 30000 - 257 + 515 - 5);
  EXPECT_EQ(Box().width, 465);
  EXPECT_EQ(Box().height, 505);

  // Centred elsewhere (as the target positioning does): the next cursor
  // command sets the box up there with its current size.
  Box().CentreScanBox(50000, 20000);
  const size_t before = Firmware().commandLog.size();
  ASSERT_EQ(Run("FEATURE_SCAN_CURSOR_MOVE_REL", {"0 0"}).body, "");
  EXPECT_EQ(Box().xmin, 50000 - 232);
  EXPECT_EQ(Box().xmax, 50000 - 232 + 464);
  EXPECT_EQ(Box().ymin, 20000 - 252);
  EXPECT_EQ(Box().ymax, 20000 - 252 + 504);
  EXPECT_EQ(CodesSince(before), (std::vector<uint8_t>{kStop, kBeginDownload, kBeginDownload}));
  ExpectControllerHoldsTheOutline();
}

TEST_F(ScanBoxTest, CursorBodiesWithoutTwoWholeNumbersDoNothing) {
  const std::vector<std::string> bodies[] = {{}, {"5"}, {"a b"}, {"5 x"}, {"x 5"}, {""}, {"1.5e3"}};
  const std::vector<uint8_t> codes = Firmware().commandLog;
  for (const char* command : {"FEATURE_SCAN_CURSOR_MOVE_REL", "FEATURE_SCAN_CHANGE_SIZE_REL"}) {
    for (const std::vector<std::string>& body : bodies) {
      SCOPED_TRACE(std::string(command) + " " + (body.empty() ? "(none)" : body[0]));
      const CommandRecord r = Run(command, body);
      EXPECT_EQ(r.resultCode, 0);
      EXPECT_EQ(r.body, "");
      EXPECT_TRUE(Box().stale) << "nothing set up";
      EXPECT_TRUE(Box().Outline().empty());
      EXPECT_EQ(Box().centreX, 0x8000);
      EXPECT_EQ(Box().width, 0);
      EXPECT_EQ(Firmware().commandLog, codes) << "the controller heard nothing";
    }
    EXPECT_NE(MainLog().find(std::string(command) + ": the body does not start with two whole numbers"),
              std::string::npos)
        << MainLog();
  }
}

// ---- The pointing interface's configuration ------------------------------------

struct MouseInfoCase {
  const char* what;
  bool present;
  std::string content, answer;
};

TEST_F(ScanBoxTest, MouseMoveInfoAnswersTheFilesFirst254BytesUpToAZero) {
  std::string thousand;
  for (int i = 0; i < 1000; ++i) thousand += static_cast<char>('a' + i % 26);
  const MouseInfoCase cases[] = {
      {"missing", false, "", ""},
      {"empty", true, "", ""},
      {"short", true, "Speed=4\r\nAccel=2\n", "Speed=4\r\nAccel=2\n"},
      {"1000 bytes", true, thousand, thousand.substr(0, 254)},
      {"a zero byte", true, std::string("Speed=4\0Accel=2\n", 16), "Speed=4"},
  };
  for (const MouseInfoCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(Path("LaserMouseMoveInfo.ini"));
    if (c.present) WriteFile("LaserMouseMoveInfo.ini", c.content);
    const CommandRecord r = Run("GET_MOUSE_MOVE_INFO");
    EXPECT_EQ(r.resultCode, 0);
    EXPECT_EQ(r.body, c.answer);
  }
  EXPECT_EQ(thousand.substr(0, 254).size(), 254u);
}

}  // namespace
}  // namespace kpx::server
