/*
 * Checks the photodetector's gain and voltage settings, its exposure judgement and the focus lines
 * on a simulated head. Gains set through Photodetector reach the head as converter loads on the
 * ports; the tests read them back from the recorded writes and from the simulator's own values.
 * The exposure and gain model tests call static functions and need no head.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "kpx/platform/clock.h"
#include "sim_fixture.h"

namespace kpx::hw {
namespace {
using testing::Request;
using testing::SimRig;

class PhotodetectorTest : public ::testing::Test {
 protected:
  PhotodetectorTest() { rig.ports().InitPorts(); }
  Photodetector& pd() { return rig.head->photodetector(); }
  // Searches backwards for the last nonzero write to the select port, skipping the write of 0 that
  // ends a load. The two writes before it are the low and high data bytes: 0x00 and 0xF0 give
  // 0xF000.
  uint16_t LoadedWord() {  // the data word of the last DAC load in the trace
    const auto w = rig.trace->Writes();
    for (std::size_t i = w.size(); i-- > 1;)
      if (w[i].port == kPortAnalogSel && w[i].value != 0)
        return static_cast<uint16_t>(w[i - 2].value | (w[i - 1].value << 8));
    return 0;
  }
  SimRig rig;
};

// asked is the gain requested, set the value after clamping to 1 through 80, and word the data
// word expected on the ports.
struct GainCase {
  double asked;
  double set;
  uint16_t word;
};
class PhotodiodeGainTest : public PhotodetectorTest, public ::testing::WithParamInterface<GainCase> {};

TEST_P(PhotodiodeGainTest, ClampsAndLoadsTheOnesComplement) {
  EXPECT_EQ(pd().SetPhotodiodeGain(GetParam().asked), GetParam().set);
  EXPECT_EQ(LoadedWord(), GetParam().word);
  // The loaded word is a whole number, so the scale is slightly off: 4095 / 51 is about 80.3 where
  // 80 was set. The 2% margin allows for that.
  EXPECT_NEAR(rig.sim->PhotodiodeScale(), GetParam().set, GetParam().set * 0.02);
}

INSTANTIATE_TEST_SUITE_P(Scales, PhotodiodeGainTest,
                         ::testing::Values(GainCase{0.5, 1, 0xF000}, GainCase{200, 80, 0xFFCC},
                                           GainCase{25, 25, 0xFF5C}));

TEST_F(PhotodetectorTest, DacLoadSequence) {
  rig.trace->log.clear();
  pd().SetPhotodiodeGain(1);
  // The order matters: both data bytes come first, then port 19 holds 2 while port 2 is pulsed
  // with 0x20. The select and the data bytes go back to 0 after the pulse has ended.
  EXPECT_EQ(rig.trace->Writes(), (std::vector<Request>{{Request::kWriteByte, 0, 0x00},
                                                       {Request::kWriteByte, 1, 0xF0},
                                                       {Request::kWriteByte, 19, 2},
                                                       {Request::kWriteByte, 2, 0x20},
                                                       {Request::kWriteByte, 2, 0},
                                                       {Request::kWriteByte, 19, 0},
                                                       {Request::kWriteByte, 0, 0},
                                                       {Request::kWriteByte, 1, 0}}));
}

TEST_F(PhotodetectorTest, PmtGainIsClampedToTheVoltageLimits) {
  const PmtSettings& s = pd().Settings();
  pd().SetPmtGain(1e12);
  EXPECT_DOUBLE_EQ(pd().ControlVoltage(), s.maxCntlVoltage);
  // Gain() reports the gain that belongs to the clamped voltage, not the 1e12 that was asked for.
  EXPECT_DOUBLE_EQ(pd().Gain(), Photodetector::PmtGainOfVoltage(s.maxCntlVoltage));
  EXPECT_NEAR(rig.sim->PmtVoltage(), s.maxCntlVoltage, 1.0 / 4095);
  pd().SetPmtGain(1e-3);
  EXPECT_DOUBLE_EQ(pd().ControlVoltage(), s.minCntlVoltage);
  // Zero is a case of its own: it gives 0 volts and is not raised to the minimum as 1e-3 was.
  pd().SetPmtGain(0);
  EXPECT_EQ(pd().ControlVoltage(), 0.0);
  EXPECT_EQ(pd().Gain(), 0.0);
}

TEST(PmtGainModelTest, VoltageAndGainAreInverse) {
  for (double g : {100.0, 1000.0, 1e4, 1e5})
    EXPECT_NEAR(Photodetector::PmtGainOfVoltage(Photodetector::PmtVoltageOfGain(g)), g, g * 1e-12);
  // Worked through for 1e4: (9.210 + 1.313) / 6.9 is 1.525, and 0.1 * exp(1.525) is about 0.46
  // volts.
  EXPECT_NEAR(Photodetector::PmtVoltageOfGain(1e4), 0.1 * std::exp((std::log(1e4) + 1.313) / 6.9), 1e-15);
}

TEST_F(PhotodetectorTest, SwitchingOffAnIdlePmtWritesNothing) {
  rig.trace->log.clear();
  pd().SetPmtEnable(false);
  EXPECT_TRUE(rig.trace->Writes().empty());
}

TEST_F(PhotodetectorTest, EnableAndDisableThePmt) {
  pd().SetPmtEnable(true);
  EXPECT_TRUE(rig.sim->PmtEnabled());
  pd().SetPmtEnable(false);
  EXPECT_FALSE(rig.sim->PmtEnabled());
  // Disabling leaves the control voltage at the minimum setting, not at 0.
  EXPECT_DOUBLE_EQ(pd().ControlVoltage(), pd().Settings().minCntlVoltage);
}

TEST_F(PhotodetectorTest, OverloadTripsTheCrowbarAndTheVoltageLoadResetsIt) {
  // An overload needs light and gain together: the laser on, the tube enabled at high gain and the
  // mirrors aimed at a target. The pause gives the simulated overload time to develop.
  rig.ports().SetPortBit(kPortLaserCtl, kBitLaserEnable, true);
  pd().SetPmtEnable(true);
  pd().SetPmtGain(1e5);
  const auto t = rig.sim->TargetCentreSteps(2).value();
  rig.ports().MoveGalvos(uint16_t(std::lround(t.x)), uint16_t(std::lround(t.y)));
  platform::SleepMs(10);
  EXPECT_GT(rig.ports().ReadPhotodetectorLevel(), kLevelFullScale);  // the overload code
  EXPECT_TRUE(pd().IsCrowbarEngaged());
  // Loading a voltage is what resets the crowbar; the minimum keeps the overload from coming
  // straight back.
  pd().SetPmtControlVoltage(pd().Settings().minCntlVoltage);
  EXPECT_FALSE(pd().IsCrowbarEngaged());
}

TEST_F(PhotodetectorTest, WithoutTheAnalogOptionNothingIsLoaded) {
  SimRig digital({}, HeadOptions{false, false, {}});
  digital.ports().InitPorts();
  // The trip is forced, so the false below shows that the line is not consulted, as the empty log
  // confirms.
  digital.sim->SetFault(headsim::Fault::kCrowbarTrip, true);
  digital.trace->log.clear();
  Photodetector& p = digital.head->photodetector();
  EXPECT_FALSE(p.IsCrowbarEngaged());
  // Returned as asked, where a head with the analog option would clamp it to 80.
  EXPECT_EQ(p.SetPhotodiodeGain(200), 200);
  p.SetPmtGain(1e4);
  p.SetPmtEnable(true);
  EXPECT_TRUE(digital.trace->log.empty());
}

struct ExposureCase {
  const char* name;
  std::vector<uint16_t> samples;
  int code;
  double factor;
};
class EvaluateExposureTest : public ::testing::TestWithParam<ExposureCase> {};

TEST_P(EvaluateExposureTest, JudgesThePeak) {
  // A good exposure's factor brings the peak to 0.8 of the full scale of 16383. A peak of 328
  // gives 13106.4 / 328, about 39.96; dark and saturated samples give 0.
  const Exposure e = Photodetector::EvaluateExposure(GetParam().samples, 0.8);
  EXPECT_EQ(e.code, GetParam().code);
  EXPECT_NEAR(e.factor, GetParam().factor, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Peaks, EvaluateExposureTest,
    ::testing::Values(ExposureCase{"empty", {}, kExposureDark, 0},
                      ExposureCase{"dark", {12, 327, 40}, kExposureDark, 0},
                      ExposureCase{"just_bright", {12, 328, 40}, kExposureGood, 0.8 * 16383 / 328},
                      ExposureCase{"good", {8000, 100, 16382}, kExposureGood, 0.8 * 16383 / 16382},
                      ExposureCase{"saturated_first", {16383, 5, 5}, kExposureSaturated, 0},
                      ExposureCase{"saturated_late", {5, 900, 16383, 20}, kExposureSaturated, 0}),
    [](const auto& info) { return std::string(info.param.name); });

using FocusLinesTest = PhotodetectorTest;

TEST_F(FocusLinesTest, StepTheLensUntilALimit) {
  FocusLines& f = rig.head->focus();
  f.SetFocusDirection(false);
  // The lens starts at 120, so 119 steps leave it one short of the backward limit, where the
  // switch must still read open.
  for (int i = 0; i < 119; ++i) f.StepFocus();
  EXPECT_EQ(rig.sim->FocusPosition(), 1);
  EXPECT_FALSE(f.ReadFocusLimit(false));
  f.StepFocus();
  EXPECT_TRUE(f.ReadFocusLimit(false));
  f.StepFocus();  // the stop holds the lens
  EXPECT_EQ(rig.sim->FocusPosition(), 0);
  f.SetFocusDirection(true);
  f.StepFocus();
  EXPECT_EQ(rig.sim->FocusPosition(), 1);
  EXPECT_FALSE(f.ReadFocusLimit(true));
  EXPECT_TRUE(rig.ports().OutputShadow(kPortFocusCtl) & (1 << kBitFocusEnable));  // idle: disabled
}

TEST_F(FocusLinesTest, StuckLimitSwitchReadsActive) {
  // The faults add up: the backward switch reads open until its own fault is set.
  rig.sim->SetFault(headsim::Fault::kStuckForwardLimit, true);
  EXPECT_TRUE(rig.head->focus().ReadFocusLimit(true));
  EXPECT_FALSE(rig.head->focus().ReadFocusLimit(false));
  rig.sim->SetFault(headsim::Fault::kStuckBackwardLimit, true);
  EXPECT_TRUE(rig.head->focus().ReadFocusLimit(false));
}

}  // namespace
}  // namespace kpx::hw
