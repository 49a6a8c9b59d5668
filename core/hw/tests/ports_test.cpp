/*
 * Runs the port layer against a simulated head and checks the values returned, the requests issued
 * and the state the head ends in. Each test builds its own SimRig, editing the scene first where
 * it needs another driver or a fault. Apart from the test of opening, each calls InitPorts before
 * using the ports, and tests that compare traces clear the log after that set-up. Several cases
 * use GpdDev, where a galvo move is spelled out in byte and word writes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "kpx/platform/clock.h"
#include "sim_fixture.h"

namespace kpx::hw {
namespace {
using testing::Request;
using testing::SimRig;

struct OpenCase {
  const char* name;
  headsim::DriverName driver;
  bool doesNotOpen;
  uint32_t result;
  bool open;
  // Has a meaning only together with open: it is also true when no driver could be opened.
  bool generic;
};

class OpenPortDriverTest : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenPortDriverTest, TriesKpxdioThenGpdDev) {
  const OpenCase& c = GetParam();
  SimRig rig([&](headsim::Scene& s) {
    s.driver = c.driver;
    s.faults.driverDoesNotOpen = c.doesNotOpen;
  });
  EXPECT_EQ(rig.ports().OpenPortDriver(), c.result);
  EXPECT_EQ(rig.ports().IsOpen(), c.open);
  EXPECT_EQ(rig.ports().IsGenericDriver(), c.generic);
}

// In the "none" row both attempts fail, and IsGenericDriver still reports true while IsOpen is
// false. The lambda supplies the test name suffixes, which must be unique.
INSTANTIATE_TEST_SUITE_P(
    Drivers, OpenPortDriverTest,
    ::testing::Values(OpenCase{"kpxdio", headsim::DriverName::kKpxdio, false, 0, true, false},
                      OpenCase{"gpddev", headsim::DriverName::kGpdDev, false, 0, true, true},
                      OpenCase{"none", headsim::DriverName::kKpxdio, true, kErrorFileNotFound, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PortsTest, WithoutDriverWritesFailAndReadsGiveZero) {
  SimRig rig([](headsim::Scene& s) { s.faults.driverDoesNotOpen = true; });
  rig.ports().InitPorts();
  // A write hands back the error code, whereas the reads below return the value itself and so show
  // the failure as 0.
  EXPECT_EQ(rig.ports().WritePortByte(kPortLaserCtl, 4), kErrorInvalidHandle);
  EXPECT_EQ(rig.ports().ReadPortByte(kPortCommand), 0);  // the head would say 0x50
  EXPECT_EQ(rig.ports().ReadPortWord(kPortDataLsb), 0);
}

TEST(PortsTest, InitPortsZeroesBothBoardsAndShadows) {
  SimRig rig;
  rig.ports().InitPorts();
  // Raises a bit first, so that the second InitPorts has something to clear in the shadow and on
  // the head; otherwise the last two checks would hold without it.
  rig.ports().SetPortBit(kPortLaserCtl, kBitLaserEnable, true);
  rig.trace->log.clear();
  rig.ports().InitPorts();
  std::vector<uint32_t> zeroed;
  for (const Request& r : rig.trace->Writes()) {
    EXPECT_EQ(r.value, 0u);
    zeroed.push_back(r.port);
  }
  // Ports 0 to 7 come first, then 16 to 23, in ascending order; ports 8 to 15 must not be written.
  EXPECT_EQ(zeroed, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23}));
  EXPECT_EQ(rig.ports().OutputShadow(kPortLaserCtl), 0);
  EXPECT_FALSE(rig.sim->LaserEnabled());
}

TEST(PortsTest, SetPortBitWritesTheWholeShadowByte) {
  SimRig rig;
  rig.ports().InitPorts();
  rig.trace->log.clear();
  rig.ports().SetPortBit(kPortLaserCtl, kBitLaserEnable, true);
  rig.ports().SetPortBit(kPortLaserCtl, kBitStatusLamp, true);
  rig.ports().SetPortBit(kPortLaserCtl, kBitLaserEnable, false);
  // The enable is bit 2 and the lamp bit 3. Switching the enable off sends 0x0C without 0x04, that
  // is 0x08, so the lamp survives because the shadow supplies the other bits.
  EXPECT_EQ(rig.trace->Writes(), (std::vector<Request>{{Request::kWriteByte, 4, 0x04},
                                                       {Request::kWriteByte, 4, 0x0C},
                                                       {Request::kWriteByte, 4, 0x08}}));
  EXPECT_EQ(rig.sim->PortOutput(kPortLaserCtl), 0x08);
}

TEST(PortsTest, ReadPortBitKeepsTheInputShadow) {
  SimRig rig;  // the lens rests at 120 of 400: neither limit; the firmware says 0x50
  rig.ports().InitPorts();
  EXPECT_FALSE(rig.ports().ReadPortBit(kPortLaserCtl, kBitLimitBackward));
  EXPECT_TRUE(rig.ports().ReadPortBit(kPortCommand, 6));
  // 0x50 has bits 4 and 6 set, which is why bit 6 read true above. The shadow keeps the whole
  // byte, not just the bit asked for.
  EXPECT_EQ(rig.ports().InputShadow(kPortCommand), 0x50);
}

TEST(PortsTest, FirstPositionQueryCentresTheGalvos) {
  SimRig rig;
  rig.ports().InitPorts();
  EXPECT_FALSE(rig.ports().HasPosition());
  // InitPorts leaves the position unknown, so this query itself moves both axes to 0x8000. The
  // result packs y into the high 16 bits and x into the low 16.
  EXPECT_EQ(rig.ports().GetGalvoPosition(2), 0x80008000u);
  EXPECT_TRUE(rig.ports().HasPosition());
  EXPECT_EQ(rig.sim->GalvoDac().x, 0x8000);
  EXPECT_EQ(rig.sim->GalvoDac().y, 0x8000);
}

TEST(PortsTest, GpdDevMoveIsNineWritesEndingWithPort2AtZero) {
  SimRig rig(testing::UseGpdDev);
  rig.ports().InitPorts();
  rig.trace->log.clear();
  rig.ports().MoveGalvos(0x1234, 0xBEEF);
  // Each coordinate goes out as a word on port 0 between two writes to port 2: x ends with 0x22, y
  // with 0x21. The whole log is compared, so an extra read would fail the test too.
  const std::vector<Request> expected{
      {Request::kWriteByte, 2, 0x20}, {Request::kWriteWord, 0, 0x1234}, {Request::kWriteByte, 2, 0x22},
      {Request::kWriteByte, 2, 0x20}, {Request::kWriteWord, 0, 0xBEEF}, {Request::kWriteByte, 2, 0x21},
      {Request::kWriteByte, 2, 0x80}, {Request::kWriteByte, 2, 0x00}, {Request::kWriteWord, 0, 0x0000}};
  EXPECT_EQ(rig.trace->log, expected);
  EXPECT_EQ(rig.sim->PortOutput(kPortGalvoCtl), 0);
  EXPECT_EQ(rig.sim->GalvoDac().x, 0x1234);
  EXPECT_EQ(rig.sim->GalvoDac().y, 0xBEEF);
}

class ReadBackTest : public ::testing::TestWithParam<headsim::DriverName> {};

TEST_P(ReadBackTest, HardwareReadBackReturnsTheLoadedDacs) {
  SimRig rig([&](headsim::Scene& s) { s.driver = GetParam(); });
  rig.ports().InitPorts();
  rig.ports().MoveGalvos(1000, 60000);
  // Argument 1 asks the hardware, argument 2 the remembered position; both must agree. The u
  // suffix matters, since 60000 << 16 is 3932160000 and does not fit a signed 32-bit int.
  EXPECT_EQ(rig.ports().GetGalvoPosition(1), 1000u | (60000u << 16));
  EXPECT_EQ(rig.ports().GetGalvoPosition(2), 1000u | (60000u << 16));
  EXPECT_EQ(rig.sim->PortOutput(kPortGalvoCtl), 0);
}

INSTANTIATE_TEST_SUITE_P(BothDrivers, ReadBackTest,
                         ::testing::Values(headsim::DriverName::kKpxdio, headsim::DriverName::kGpdDev));

struct HitCase {
  uint16_t level;
  bool hit;
};
class HitThresholdTest : public ::testing::TestWithParam<HitCase> {};

TEST_P(HitThresholdTest, ALevelAboveOneThousandIsAHit) {
  SimRig rig;
  rig.ports().InitPorts();
  // The tracing device replaces the level in both photodetector requests, so the result does not
  // depend on where the beam falls.
  rig.trace->forcedLevel = GetParam().level;
  EXPECT_EQ(rig.ports().IsTargetHit(), GetParam().hit);
  EXPECT_EQ(rig.ports().MoveAndTestTarget(100, 200), GetParam().hit);
  // The position is recorded whether or not the target was hit.
  EXPECT_EQ(rig.ports().GetGalvoPosition(2), 100u | (200u << 16));
}

// 1000 and 1001 sit on either side of the limit and pin the comparison as strictly greater.
INSTANTIATE_TEST_SUITE_P(Levels, HitThresholdTest,
                         ::testing::Values(HitCase{0, false}, HitCase{1000, false}, HitCase{1001, true},
                                           HitCase{16383, true}));

TEST(PortsTest, FailedCompositeRequestRaisesWithCodeAndKeepsPosition) {
  SimRig rig;
  rig.ports().InitPorts();
  rig.ports().MoveGalvos(10, 20);
  // Closing the driver makes the next requests fail while the position (10, 20) is already
  // remembered.
  rig.ports().ClosePortDriver();
  try {
    rig.ports().MoveGalvos(30, 40);
    FAIL() << "no error raised";
  } catch (const PortError& e) {
    EXPECT_EQ(e.code(), kErrorInvalidHandle);
  }
  EXPECT_THROW(rig.ports().MoveAndReadPhotodetector(30, 40), PortError);
  // A failed move must not be recorded: the answer is still (10, 20), not (30, 40), and it comes
  // without an open driver.
  EXPECT_EQ(rig.ports().GetGalvoPosition(2), 10u | (20u << 16));
}

TEST(PortsTest, GpdDevHasNoLevelRequest) {
  SimRig rig(testing::UseGpdDev);
  rig.ports().InitPorts();
  try {
    // Unlike a failed byte or word read, which gives 0, this request raises an error.
    rig.ports().ReadPhotodetectorLevel();
    FAIL() << "no error raised";
  } catch (const PortError& e) {
    EXPECT_EQ(e.code(), kErrorInvalidFunction);
  }
}

TEST(PortsTest, DigitalHitBitFollowsTheReturnBeam) {
  // GpdDev and the console without the analog option both test port 3 bit 4.
  for (bool analog : {true, false}) {
    SimRig rig(testing::UseGpdDev, HeadOptions{analog, false, {}});
    rig.ports().InitPorts();  // the photodiode gain stays at its power-up value without the option
    rig.ports().SetPortBit(kPortLaserCtl, kBitLaserEnable, true);
    const auto centre = rig.sim->TargetCentreSteps(0).value();
    const uint16_t x = uint16_t(std::lround(centre.x)), y = uint16_t(std::lround(centre.y));
    rig.ports().MoveGalvos(x, y);
    platform::SleepMs(10);  // the galvos settle, as before every scan
    EXPECT_TRUE(rig.ports().MoveAndTestTarget(x, y)) << analog;
    // Here the level is just the hit bit as a number, 1 on the target, so it cannot be held
    // against the analog limit of 1000.
    EXPECT_EQ(rig.ports().MoveAndReadPhotodetector(x, y), 1);
    EXPECT_FALSE(rig.ports().MoveAndTestTarget(0x8000, 0x8000)) << analog;
  }
}

TEST(PortsTest, MoveAndReadLineMatchesSampleBySample) {
  // Without lag a stray scheduling pause cannot settle one head and not the other.
  auto noLag = [](headsim::Scene& s) { s.galvo.lagSamples = 0; };
  // Two separate heads with equal scenes, so that neither way of scanning disturbs the other.
  SimRig a(noLag), b(noLag);
  for (SimRig* r : {&a, &b}) {
    r->ports().InitPorts();
    r->head->photodetector().SetPhotodiodeGain(25);
    r->ports().SetPortBit(kPortLaserCtl, kBitLaserEnable, true);
  }
  const auto centre = a.sim->TargetCentreSteps(1).value();
  std::vector<GalvoPoint> line;
  // 81 points at constant y, from 120 steps left of the target centre to 120 right of it, 3 steps
  // apart.
  for (int i = -40; i <= 40; ++i) line.push_back({uint16_t(centre.x + 3 * i), uint16_t(centre.y)});
  // batch gets one slot per point before the call that fills it; single grows as it is read.
  std::vector<uint16_t> batch(line.size()), single;
  // Both heads start from the first point and settle there, so the first samples are comparable.
  a.ports().MoveGalvos(line[0].x, line[0].y);
  b.ports().MoveGalvos(line[0].x, line[0].y);
  platform::SleepMs(10);
  a.ports().MoveAndReadLine(line, batch);
  for (const GalvoPoint& p : line) single.push_back(b.ports().MoveAndReadPhotodetector(p.x, p.y));
  EXPECT_EQ(batch, single);
  EXPECT_EQ(a.ports().GetGalvoPosition(2), b.ports().GetGalvoPosition(2));
  // Guards against an empty success: two lines that both missed the target would also be equal.
  EXPECT_GT(*std::max_element(batch.begin(), batch.end()), kHitLevel);
}

}  // namespace
}  // namespace kpx::hw
