#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <numbers>
#include <thread>
#include <vector>

#include "kpx/testsupport/head_rig.h"
#include "kpx/headsim/render.h"

namespace kpx::headsim {
namespace {
using testsupport::HeadRig;

class TargetVisibilityTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(TargetVisibilityTest, SeenAtTheTrueCentreNotARadiusAway) {
  HeadRig rig;
  rig.ReadyForTargets();
  const Target& t = rig.sim->GetScene().targets[GetParam()];
  const auto centre = rig.sim->TargetCentreSteps(GetParam());
  ASSERT_TRUE(centre.has_value());
  rig.MoveAndSettle(centre->x, centre->y);
  EXPECT_TRUE(rig.ports().IsTargetHit());
  EXPECT_GT(rig.ports().ReadPhotodetectorLevel(), 4000);

  // Clear of the rim by more than the focused spot's radius, four ways.
  const Vec3 a = Unit(Cross(t.normal, std::abs(t.normal.x) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0}));
  const Vec3 b = Cross(t.normal, a);
  for (Vec3 dir : {a, b, -1.0 * a, -1.0 * b}) {
    const auto off = rig.sim->StepsForPoint(t.centre + (t.diameter / 2 * 1.1) * dir);
    ASSERT_TRUE(off.has_value());
    rig.MoveAndSettle(off->x, off->y);
    EXPECT_FALSE(rig.ports().IsTargetHit());
    EXPECT_EQ(rig.sim->WhatStepsHit(off->x, off->y).kind, SceneHit::kSurface);
  }
}

// Target 7 of the default scene is hollow (below).
INSTANTIATE_TEST_SUITE_P(EverySolidTarget, TargetVisibilityTest, ::testing::Range<std::size_t>(0, 7));

TEST(HeadTest, HollowTargetIsDarkInTheMiddle) {
  HeadRig rig;
  rig.ReadyForTargets();
  const Target& t = rig.sim->GetScene().targets[7];
  ASSERT_GT(t.innerDiameter, 0);
  const auto centre = rig.sim->TargetCentreSteps(7).value();
  rig.MoveAndSettle(centre.x, centre.y);
  EXPECT_FALSE(rig.ports().IsTargetHit());
  const auto ring = rig.sim->StepsForPoint(t.centre + Vec3{(t.diameter + t.innerDiameter) / 4, 0, 0}).value();
  rig.MoveAndSettle(ring.x, ring.y);
  EXPECT_TRUE(rig.ports().IsTargetHit());
}

TEST(HeadTest, NoLaserNoReturn) {
  HeadRig rig;
  rig.head->photodetector().SetPhotodiodeGain(25);
  const auto centre = rig.sim->TargetCentreSteps(0).value();
  rig.MoveAndSettle(centre.x, centre.y);
  EXPECT_LT(rig.ports().ReadPhotodetectorLevel(), 50);
}

TEST(HeadTest, WhatStepsHitIsTheInverseOfStepsForPoint) {
  HeadRig rig;
  const Vec3 p{73.3, 22.2, 0};
  const auto s = rig.sim->StepsForPoint(p).value();
  const SceneHit hit = rig.sim->WhatStepsHit(s.x, s.y);
  EXPECT_EQ(hit.kind, SceneHit::kSurface);
  EXPECT_LT(Norm(hit.point - p), 1e-6);
  EXPECT_NEAR(hit.reflectivity, 0.6, 1e-12);
}

TEST(HeadTest, SurfaceFeaturesChangeTheDiffuseReturn) {
  HeadRig rig;
  const Scene& sc = rig.sim->GetScene();
  auto at = [&](Vec3 p) {
    const auto s = rig.sim->StepsForPoint(p).value();
    return rig.sim->WhatStepsHit(s.x, s.y);
  };
  const SceneHit hole = at(sc.holes[0].centre);
  EXPECT_EQ(hole.kind, SceneHit::kNothing);
  EXPECT_TRUE(hole.inHole);
  EXPECT_NEAR(at(Vec3{50, 40, 0}).reflectivity, sc.lines[0].reflectivity, 1e-12);
  EXPECT_NEAR(at(Vec3{59, 30, 0}).reflectivity, sc.edges[0].reflectivity, 1e-12);
  EXPECT_NEAR(at(Vec3{61, 30, 0}).reflectivity, sc.surfaces[0].reflectivity, 1e-12);
  EXPECT_EQ(at(Vec3{120, 30, 0}).kind, SceneHit::kNothing);  // past the plate's edge
}

TEST(HeadTest, PmtSeesTheSurfaceThePhotodiodeDoesNot) {
  HeadRig rig;
  rig.ports().SetPortBit(hw::kPortLaserCtl, hw::kBitLaserEnable, true);
  rig.head->photodetector().SetPhotodiodeGain(25);
  const auto s = rig.sim->StepsForPoint({40, 20, 0}).value();
  rig.MoveAndSettle(s.x, s.y);
  const uint16_t photodiode = rig.ports().ReadPhotodetectorLevel();
  rig.head->photodetector().SetPmtEnable(true);
  rig.head->photodetector().SetPmtGain(1e4);
  const uint16_t pmt = rig.ports().ReadPhotodetectorLevel();
  EXPECT_LT(photodiode, 100);
  EXPECT_GT(pmt, 1000);
  EXPECT_LT(pmt, hw::kLevelFullScale);
}

TEST(HeadTest, GalvosLagBehindARampByTheLagInSamples) {
  HeadRig rig;
  const double lag = rig.sim->GetScene().galvo.lagSamples;
  ASSERT_GT(lag, 0);
  rig.MoveAndSettle(30000, 32768);
  for (int i = 1; i <= 200; ++i) {
    // A machine held up in the middle of a sweep (load, a sanitizer) is no
    // pause of the driver's: the mirrors must lag on as if it had not been.
    if (i == 200) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    rig.ports().MoveAndReadPhotodetector(static_cast<uint16_t>(30000 + 10 * i), 32768);
  }
  const GalvoSteps actual = rig.sim->GalvoActual();
  EXPECT_NEAR(actual.x, 30000 + 10 * 200 - lag * 10, 1e-6);
  EXPECT_NEAR(actual.y, 32768, 1e-9);
  platform::SleepMs(10);  // a pause lets the mirrors arrive
  rig.ports().MoveAndReadPhotodetector(32000, 32768);
  EXPECT_NEAR(rig.sim->GalvoActual().x, 32000, 1e-9);
}

TEST(HeadTest, LaggingBeamShiftsTheTargetAlongTheScan) {
  // Sweeping across a target forward and backward, the hits lie lag samples
  // later along each sweep: the two passes disagree by twice the lag.
  HeadRig rig;
  rig.ReadyForTargets();
  const double lag = rig.sim->GetScene().galvo.lagSamples;
  const auto c = rig.sim->TargetCentreSteps(1).value();
  const int y = static_cast<int>(std::lround(c.y));
  auto firstHit = [&](int from, int step) {
    rig.MoveAndSettle(from, y);
    for (int i = 0; i < 400; ++i)
      if (rig.ports().MoveAndReadPhotodetector(static_cast<uint16_t>(from + step * i), y) > hw::kHitLevel)
        return from + step * i;
    return -1;
  };
  const int cx = static_cast<int>(std::lround(c.x));
  const int forward = firstHit(cx - 600, 3);
  const int backward = firstHit(cx + 600, -3);
  ASSERT_GT(forward, 0);
  ASSERT_GT(backward, 0);
  const double widthSeen = backward - forward;  // true width minus 2 x lag x step
  rig.MoveAndSettle(cx - 600, y);
  int settledFirst = -1;
  for (int x = cx - 600; x < cx + 600 && settledFirst < 0; x += 3) {
    rig.MoveAndSettle(x, y);
    if (rig.ports().IsTargetHit()) settledFirst = x;
  }
  int settledLast = settledFirst;
  for (int x = settledFirst; x < cx + 600; x += 3) {
    rig.MoveAndSettle(x, y);
    if (!rig.ports().IsTargetHit()) break;
    settledLast = x;
  }
  EXPECT_NEAR((settledLast - settledFirst) - widthSeen, 2 * lag * 3, 7);
}

std::vector<uint16_t> Square(uint16_t lo, uint16_t hi, bool textOn) {
  return {4, 0, 0, 1, uint16_t(textOn),
          lo, lo, 1, 63,  hi, lo, 1, 1,  hi, hi, 1, 1,  lo, hi, 0, 63,  // projection
          40000, 40000, 1, 1};                                       // one text point
}

void Send(hw::Controller& ec, const std::vector<uint16_t>& list) {
  ec.AcknowledgeEcPowerUp();
  ec.WriteEcData(0);
  ec.BeginDisplayListDownload();
  ASSERT_EQ(ec.DownloadDisplayList(list), 0);
}

TEST(HeadTest, ReplaysTheDisplayListItReceived) {
  HeadRig rig;
  Send(rig.head->controller(), Square(30000, 36000, true));
  // The transfer ends by zeroing ports 0-5, the laser enable among them; the
  // controller draws the list lit all the same, switching the laser itself.
  EXPECT_FALSE(rig.sim->LaserEnabled());
  std::vector<DrawnSpot> drawn = rig.sim->DrawnRecord();
  ASSERT_EQ(drawn.size(), 5u);
  const std::vector<std::tuple<int, int, bool, int>> expected{
      {30000, 30000, true, 63}, {36000, 30000, true, 1}, {36000, 36000, true, 1},
      {30000, 36000, false, 63}, {40000, 40000, true, 1}};
  for (std::size_t i = 0; i < drawn.size(); ++i) {
    EXPECT_EQ(std::tuple(int(drawn[i].point.x), int(drawn[i].point.y), drawn[i].point.laser,
                         int(drawn[i].point.dwell)),
              expected[i]);
    EXPECT_TRUE(drawn[i].onTool);
  }
  // Text off drops the text points; stop darkens the rest, resume lights it.
  rig.head->controller().WriteEcData(0);
  rig.head->controller().SendEcCommand(hw::kEcText);
  EXPECT_EQ(rig.sim->DrawnRecord().size(), 4u);
  rig.head->controller().SendEcCommand(hw::kEcStop);
  for (const DrawnSpot& s : rig.sim->DrawnRecord()) EXPECT_FALSE(s.point.laser);
  rig.head->controller().SendEcCommand(hw::kEcResume);
  EXPECT_TRUE(rig.sim->DrawnRecord()[0].point.laser);
}

// The enable line is the PC's switch for the beam it steers itself: it
// neither lights the controller's blanked points nor darkens its lit ones.
TEST(HeadTest, LaserEnableLineLeavesTheControllersDrawingAsItsListSays) {
  HeadRig rig;
  Send(rig.head->controller(), Square(30000, 36000, false));
  const std::vector<bool> asListed{true, true, true, false};
  for (bool enable : {true, false}) {
    rig.ports().SetPortBit(hw::kPortLaserCtl, hw::kBitLaserEnable, enable);
    const std::vector<DrawnSpot> drawn = rig.sim->DrawnRecord();
    ASSERT_EQ(drawn.size(), asListed.size());
    for (std::size_t i = 0; i < drawn.size(); ++i) EXPECT_EQ(drawn[i].point.laser, asListed[i]) << enable << i;
  }
  // A pattern is lit without the enable too.
  rig.head->controller().WriteEcData(250);
  rig.head->controller().SendEcCommand(hw::kEcCross);
  int lit = 0;
  for (const DrawnSpot& s : rig.sim->DrawnRecord()) lit += s.point.laser;
  EXPECT_GT(lit, 0);
}

TEST(HeadTest, PatternsHaveTheirSize) {
  HeadRig rig;
  rig.ports().SetPortBit(hw::kPortLaserCtl, hw::kBitLaserEnable, true);
  auto span = [&](uint8_t code, uint16_t size) {
    rig.head->controller().WriteEcData(size);
    rig.head->controller().SendEcCommand(code);
    int lo = 65535, hi = 0;
    for (const DrawnSpot& s : rig.sim->DrawnRecord()) lo = std::min<int>(lo, s.point.x), hi = std::max<int>(hi, s.point.x);
    return hi - lo;
  };
  const int cross450 = span(hw::kEcCross, 450);
  const int cross250 = span(hw::kEcCross, 250);
  EXPECT_EQ(rig.sim->Controller().mode, DrawMode::kCross);
  EXPECT_NEAR(double(cross450) / cross250, 450.0 / 250.0, 0.01);
  EXPECT_EQ(span(hw::kEcFieldOfView, 250), cross250);
  EXPECT_EQ(rig.sim->Controller().mode, DrawMode::kFieldOfView);
}

TEST(HeadTest, ControllerKeepsZoomTextSlowMotionAndDebug) {
  HeadRig rig;
  hw::Controller& ec = rig.head->controller();
  ec.WriteEcData(300);
  ec.SendEcCommand(hw::kEcZoom);
  ec.WriteEcData(7);
  ec.SendEcCommand(hw::kEcSlowMotionOn);
  ec.WriteEcData(1);
  ec.SendEcCommand(hw::kEcDebug);
  ec.SendEcCommand(hw::kEcStop);
  FirmwareState s = rig.sim->Controller();
  EXPECT_TRUE(s.zoomOn);
  EXPECT_EQ(s.zoomRatio, 300);
  EXPECT_TRUE(s.slowMotion);
  EXPECT_EQ(s.slowMotionSpeed, 7);
  EXPECT_TRUE(s.debugOutput);
  ASSERT_FALSE(s.debugLines.empty());
  EXPECT_EQ(s.debugLines.back(), "EC: command 4 data 0");
  ec.SendEcCommand(hw::kEcSlowMotionOff);
  ec.WriteEcData(0);
  ec.SendEcCommand(hw::kEcZoom);
  s = rig.sim->Controller();
  EXPECT_FALSE(s.slowMotion);
  EXPECT_FALSE(s.zoomOn);
}

// One exchange as the strobe carries it: code and first word at the rise,
// second word at the fall; the status as read while the strobe is up.
uint8_t StrobeExchange(hw::Ports& ports, uint8_t code, uint16_t w1, uint16_t w2) {
  ports.WritePortWord(hw::kPortDataLsb, w1);
  ports.WritePortByte(hw::kPortCommand, code);
  ports.SetPortBit(hw::kPortGalvoCtl, hw::kBitEcStrobe, true);
  ports.WritePortWord(hw::kPortDataLsb, w2);
  const uint8_t status = ports.ReadPortByte(hw::kPortCommand) & hw::kStatusMask;
  ports.SetPortBit(hw::kPortGalvoCtl, hw::kBitEcStrobe, false);
  ports.WritePortByte(hw::kPortCommand, 0);
  return status;
}

TEST(HeadTest, ControllerStatusDuringTheHandshakeAndAnUnalignedUpgrade) {
  HeadRig rig;
  hw::Ports& ports = rig.ports();
  // The power-up status holds until the acknowledge's strobe falls.
  EXPECT_EQ(StrobeExchange(ports, hw::kEcAckPowerUp, 0, 0), hw::kEcStatusPowerUp);
  EXPECT_EQ(ports.ReadPortByte(hw::kPortCommand) & hw::kStatusMask, hw::kEcStatusReady);
  EXPECT_EQ(StrobeExchange(ports, hw::kEcAckPowerUp, 0, 0), hw::kEcStatusReady);
  // An upgrade is taken with status 0x10; six bytes arrive as two groups.
  EXPECT_EQ(StrobeExchange(ports, hw::kEcBeginUpgrade, 0, 0), hw::kEcStatusDownload);
  StrobeExchange(ports, 0, 0, 6);
  StrobeExchange(ports, 0, 0x0102, 0x0304);
  StrobeExchange(ports, 0, 0x0506, 0x0000);
  StrobeExchange(ports, 0, 0x0608, 0x0304);
  const FirmwareState fw = rig.sim->Controller();
  EXPECT_EQ(fw.upgradeImage, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 0, 0}));
  EXPECT_TRUE(fw.upgradeChecksumOk);
  EXPECT_EQ(fw.status, hw::kEcStatusUpgradeDone);
}

TEST(HeadTest, LayerRequestTimerFromTheScene) {
  HeadRig rig([](Scene& s) { s.controller.layerRequestIntervalMs = 20; });
  hw::Controller& ec = rig.head->controller();
  EXPECT_FALSE(ec.ReadLayerReply());  // starts the timer
  const uint64_t start = platform::TickCountMs();
  while (!ec.ReadLayerReply() && platform::TickCountMs() - start < 2000) {
  }
  EXPECT_TRUE(ec.ReadLayerReply());
  EXPECT_EQ(ec.LayerHandshake(), 0);
  EXPECT_EQ(rig.sim->Controller().layerHandshakes, 1);
}

TEST(HeadTest, LayerAskWaitsWhileThePcHoldsItsLine) {
  HeadRig rig;
  rig.ports().SetPortBit(hw::kPortFocusCtl, hw::kBitLayerRequest, true);
  rig.sim->RaiseLayerRequest();
  EXPECT_FALSE(rig.head->controller().ReadLayerReply());
  rig.ports().SetPortBit(hw::kPortFocusCtl, hw::kBitLayerRequest, false);
  EXPECT_TRUE(rig.head->controller().ReadLayerReply());
}

TEST(HeadTest, RenderedPictureIsAPng) {
  HeadRig rig;
  Send(rig.head->controller(), Square(30000, 36000, false));
  rig.ports().SetPortBit(hw::kPortLaserCtl, hw::kBitLaserEnable, true);
  const std::vector<uint8_t> png = rig.sim->RenderPng(4);
  ASSERT_GT(png.size(), 100u);
  const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  EXPECT_TRUE(std::equal(signature, signature + 8, png.begin()));
  // 100 x 60 in plate plus 4 in margins at 4 pixels per inch: width, height in the IHDR.
  const uint32_t w = png[16] << 24 | png[17] << 16 | png[18] << 8 | png[19];
  const uint32_t h = png[20] << 24 | png[21] << 16 | png[22] << 8 | png[23];
  EXPECT_EQ(w, 433u);
  EXPECT_EQ(h, 273u);
}

// A picture's size in its IHDR: width, height.
std::pair<uint32_t, uint32_t> PngSize(const std::vector<uint8_t>& png) {
  if (png.size() < 24) return {0, 0};
  return {uint32_t(png[16]) << 24 | png[17] << 16 | png[18] << 8 | png[19],
          uint32_t(png[20]) << 24 | png[21] << 16 | png[22] << 8 | png[23]};
}

// An upright panel (the plate stood up along x and z) and an overhead one are
// drawn face on, the size of the plate on the floor, not as the strip seen
// from above.
TEST(HeadTest, AnUprightOrOverheadPanelIsDrawnFaceOn) {
  const auto floor = PngSize(RenderDrawingPng(DefaultScene(), {}, 4));
  Scene upright = DefaultScene();
  for (Surface& s : upright.surfaces) s.edgeV = {0, 0, s.edgeV.y};
  for (Target& t : upright.targets) t.centre = {t.centre.x, -t.centre.z, t.centre.y};
  upright.holes.clear(), upright.lines.clear(), upright.edges.clear(), upright.patches.clear();
  EXPECT_EQ(PngSize(RenderDrawingPng(upright, {}, 4)), floor);
  Scene overhead = DefaultScene();
  for (Surface& s : overhead.surfaces) s.corner.z = -150;
  for (Target& t : overhead.targets) t.centre.z = -150 - t.centre.z;
  EXPECT_EQ(PngSize(RenderDrawingPng(overhead, {}, 4)), floor);
  // A curved tool made of strips (a low vault) is seen along its mean
  // facing, from above, not along one strip's tilt.
  Scene vault = DefaultScene();
  vault.surfaces = {vault.surfaces[0], vault.surfaces[0]};
  vault.surfaces[0].edgeV = {0, 30, 5};
  vault.surfaces[1].corner = {0, 30, 5};
  vault.surfaces[1].edgeV = {0, 30, -5};
  EXPECT_EQ(PngSize(RenderDrawingPng(vault, {}, 4)), floor);
}

TEST(HeadTest, DriverThatDoesNotOpen) {
  HeadRig rig([](Scene& s) { s.faults.driverDoesNotOpen = true; });
  EXPECT_FALSE(rig.ports().IsOpen());
  rig.sim->SetFault(Fault::kDriverDoesNotOpen, false);
  EXPECT_EQ(rig.ports().OpenPortDriver(), 0u);
}

}  // namespace
}  // namespace kpx::headsim

namespace kpx::headsim {
namespace {

// Contrast of a sweep across the painted line, as auto focus measures it.
int LineContrast(testsupport::HeadRig& rig) {
  const Scene& sc = rig.sim->GetScene();
  const Vec3 mid = 0.5 * (sc.lines[0].from + sc.lines[0].to);
  const auto a = rig.sim->StepsForPoint(mid + Vec3{0, -0.3, 0}).value();
  const auto b = rig.sim->StepsForPoint(mid + Vec3{0, 0.3, 0}).value();
  rig.MoveAndSettle(a.x, a.y);
  int lo = 65535, hi = 0;
  for (int i = 0; i <= 200; ++i) {
    const double t = i / 200.0;
    const int level = rig.ports().MoveAndReadPhotodetector(static_cast<uint16_t>(std::lround(a.x + t * (b.x - a.x))),
                                                           static_cast<uint16_t>(std::lround(a.y + t * (b.y - a.y))));
    if (i > 10) lo = std::min(lo, level), hi = std::max(hi, level);
  }
  return hi - lo;
}

TEST(FocusOpticsTest, DefocusLowersTheContrastOfAnEdge) {
  testsupport::HeadRig rig;  // the lens starts at its best position
  rig.ports().SetPortBit(hw::kPortLaserCtl, hw::kBitLaserEnable, true);
  rig.head->photodetector().SetPmtEnable(true);
  rig.head->photodetector().SetPmtGain(1e4);
  const int sharp = LineContrast(rig);
  rig.head->focus().SetFocusDirection(true);
  for (int i = 0; i < 150; ++i) rig.head->focus().StepFocus();
  EXPECT_EQ(rig.sim->FocusPosition(), 270);
  const int blurred = LineContrast(rig);
  EXPECT_GT(sharp, 2000);
  EXPECT_LT(blurred, sharp * 0.6);
}

// The scribe mark is thinner than the spot even in focus, so every step of
// the lens towards best focus shows as more contrast across it, the last
// step as much as the first: there is no stretch of lens travel where the
// blur cannot be seen, on either side.
TEST(FocusOpticsTest, ContrastOfTheScribeMarkPeaksSharplyAtBestFocus) {
  constexpr int kSpan = 45;  // lens steps either side of best
  testsupport::HeadRig rig([](Scene& s) {
    s.detector.noiseLevels = 0;  // levels that differ by a step of the lens must not be noise
    s.detector.noiseFraction = 0;
    s.focus.position = s.focus.bestPosition - kSpan;
  });
  const Scene& sc = rig.sim->GetScene();
  ASSERT_GE(sc.lines.size(), 2u);
  const PaintedLine& scribe = sc.lines[1];
  ASSERT_LT(scribe.width, sc.focus.spotDiameter);
  const auto mid = rig.sim->StepsForPoint(0.5 * (scribe.from + scribe.to)).value();
  rig.ports().SetPortBit(hw::kPortLaserCtl, hw::kBitLaserEnable, true);
  rig.head->photodetector().SetPmtEnable(true);
  rig.head->photodetector().SetPmtGain(2.2e4);  // the bare plate near 12000 levels
  rig.head->focus().SetFocusDirection(true);
  // Along galvo x through the mark's middle, as the automatic focus looks.
  auto contrast = [&] {
    const int x0 = static_cast<int>(std::lround(mid.x)) - 100, y = static_cast<int>(std::lround(mid.y));
    rig.MoveAndSettle(x0, y);
    int lo = 65535, hi = 0;
    for (int i = 0; i < 200; ++i) {
      const int level = rig.ports().MoveAndReadPhotodetector(static_cast<uint16_t>(x0 + i), static_cast<uint16_t>(y));
      lo = std::min(lo, level), hi = std::max(hi, level);
    }
    return hi - lo;
  };
  std::vector<int> seen;
  for (int k = -kSpan; k <= kSpan; ++k) {
    ASSERT_EQ(rig.sim->FocusPosition(), sc.focus.bestPosition + k);
    seen.push_back(contrast());
    rig.head->focus().StepFocus();
  }
  ASSERT_LT(seen[kSpan], 16383) << "saturated";
  for (int k = 1; k <= kSpan; ++k) {
    EXPECT_LT(seen[kSpan + k], seen[kSpan + k - 1]) << "lens " << k << " steps above best";
    EXPECT_LT(seen[kSpan - k], seen[kSpan - k + 1]) << "lens " << k << " steps below best";
  }
}

}  // namespace
}  // namespace kpx::headsim
