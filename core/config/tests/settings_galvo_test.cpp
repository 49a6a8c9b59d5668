// Group 5: galvo dynamics by system type and OverRide, ZON_Delay, and the
// adaptive-delay table.
#include <string>
#include <vector>

#include "settings_fixture.h"

namespace kpx::config {
namespace {

// Checks the galvo group of the settings reader, which fills both the galvo fields and the
// adaptive-delay table. A test writes a KPX_SYS_PARM section, calls ReadSettingsGroup, and
// compares what ends up in settings_. The system type comes from settings_.systemType, so a test
// that needs another type sets it before the read. The same settings_ is read into more than once
// in several tests, which shows that a later read replaces what an earlier one left.
struct ZonCase {
  const char* line;
  int expected;
};

class ZonDelayTest : public SettingsTest, public ::testing::WithParamInterface<ZonCase> {};

TEST_P(ZonDelayTest, ValueBelowTenBecomesOneHundred) {
  WriteSys(GetParam().line);
  ReadSettingsGroup(SettingsGroup::kGalvo, SysIni(), settings_);
  EXPECT_EQ(settings_.galvo.zonDelay, GetParam().expected);
}

// 10 sits on the limit and is kept, while 5 and -3 become 100. The empty line leaves the key out
// and gives 2000, so a missing key is not handled as a value below ten.
INSTANTIATE_TEST_SUITE_P(Settings, ZonDelayTest,
                         ::testing::Values(ZonCase{"ZON_Delay=5\n", 100},
                                           ZonCase{"ZON_Delay=-3\n", 100},
                                           ZonCase{"ZON_Delay=10\n", 10},
                                           ZonCase{"ZON_Delay=2500\n", 2500},
                                           ZonCase{"", 2000}));

TEST_F(SettingsTest, DynamicsFromTheFileOnlyWithOverRide) {
  // The file values lie far from the built-in ones (0.5 against 7.6e-05), so a key that is wrongly
  // used or ignored cannot pass by chance.
  WriteSys("OverRide=0\nTauOn=0.5\nVMaxOn=999\nMaxProjPts=7\n");
  ReadSettingsGroup(SettingsGroup::kGalvo, SysIni(), settings_);
  EXPECT_DOUBLE_EQ(settings_.galvo.tauOn, 7.6e-05);
  EXPECT_DOUBLE_EQ(settings_.galvo.vMaxOn, 65);
  EXPECT_EQ(settings_.galvo.maxProjPts, 20000);

  WriteSys("OverRide=1\nTauOn=0.5\nVMaxOn=999\nMaxProjPts=7\n");
  ReadSettingsGroup(SettingsGroup::kGalvo, SysIni(), settings_);
  EXPECT_DOUBLE_EQ(settings_.galvo.tauOn, 0.5);
  EXPECT_DOUBLE_EQ(settings_.galvo.vMaxOn, 999);
  EXPECT_EQ(settings_.galvo.maxProjPts, 7);
  EXPECT_DOUBLE_EQ(settings_.galvo.tauOff, 7.6e-05);  // not in the file

  // A later read without OverRide goes back to the built-in values.
  WriteSys("TauOn=0.5\n");
  ReadSettingsGroup(SettingsGroup::kGalvo, SysIni(), settings_);
  EXPECT_DOUBLE_EQ(settings_.galvo.tauOn, 7.6e-05);
}

TEST_F(SettingsTest, BuiltInDynamicsFollowTheSystemType) {
  WriteFile(SysIni(), "");
  struct {
    SystemType type;
    double tau, vMaxOn, vMaxOff, accMaxOn, accMaxOnText, accMaxOff;
  } cases[] = {
      {SystemType::KPX2, 3e-05, 170, 300, 200000, 1000000, 1000000},
      {SystemType::KPX4, 3e-05, 100, 200, 150000, 500000, 500000},
      {SystemType::KPX5, 3e-05, 100, 200, 150000, 500000, 500000},
      {SystemType::KPX10, 7.6e-05, 65, 65, 60000, 300000, 60000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(SystemTypeName(c.type));
    // Must come before the read, which picks the built-in values by this field; the empty file
    // names no type.
    settings_.systemType = c.type;
    ReadSettingsGroup(SettingsGroup::kGalvo, SysIni(), settings_);
    EXPECT_DOUBLE_EQ(settings_.galvo.tauText, c.tau);
    EXPECT_DOUBLE_EQ(settings_.galvo.vMaxOn, c.vMaxOn);
    EXPECT_DOUBLE_EQ(settings_.galvo.vMaxOff, c.vMaxOff);
    EXPECT_DOUBLE_EQ(settings_.galvo.accMaxOn, c.accMaxOn);
    EXPECT_DOUBLE_EQ(settings_.galvo.accMaxOnText, c.accMaxOnText);
    EXPECT_DOUBLE_EQ(settings_.galvo.accMaxOff, c.accMaxOff);
  }
}

TEST_F(SettingsTest, DynamicsLinesAreLoggedOnTheFirstReadOnly) {
  WriteSys("");
  ReadSettingsGroup(SettingsGroup::kGalvo, SysIni(), settings_);
  ReadSettingsGroup(SettingsGroup::kGalvo, SysIni(), settings_);
  const std::string log = MainLog();
  // Equal first and last positions mean at most one match, but they are also equal when there is
  // none, so the next check is needed too.
  EXPECT_EQ(log.find("Galvo Taus"), log.rfind("Galvo Taus"));
  EXPECT_NE(log.find("Galvo Taus"), std::string::npos);
}

// The keys count from 1 while the table entries count from 0: DelayKeys(2, 11) gives Delay1=11 and
// Delay2=11, meant for entries 0 and 1.
std::string DelayKeys(int count, int value) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "Delay" + std::to_string(i) + "=" + std::to_string(value) + "\n";
  return text;
}

TEST_F(SettingsTest, FileDelaysOnlyWhenAllThirtyFourArePresent) {
  // Only Delay34 is missing, yet none of the 33 given values is used: entries 0 and 32 hold the
  // built-in 75 and 10, not 11.
  WriteSys(DelayKeys(33, 11));
  ReadSettingsGroup(SettingsGroup::kGalvo, SysIni(), settings_);
  EXPECT_EQ(settings_.delays.entries[0].delay, 75);
  EXPECT_EQ(settings_.delays.entries[32].delay, 10);

  WriteSys(DelayKeys(34, 11) + "DelayMax=99\n");
  ReadSettingsGroup(SettingsGroup::kGalvo, SysIni(), settings_);
  for (const DelayEntry& e : settings_.delays.entries) EXPECT_EQ(e.delay, 11);
  EXPECT_EQ(settings_.delays.delayMax, 30);  // never read from the file
}

TEST_F(SettingsTest, DelaySetFollowsAdapAndSystemType) {
  struct {
    int adap;
    SystemType type;
    std::vector<int> probe;  // delays 1, 18, 19, 25, 26, 30, 34
    int delayMax;
  } cases[] = {
      {0, SystemType::KPX1, {75, 64, 63, 55, 50, 30, 5}, 30},
      {1, SystemType::KPX10, {75, 64, 63, 55, 50, 30, 5}, 30},
      {0, SystemType::KPX2, {30, 30, 30, 30, 30, 30, 5}, 30},
      {2, SystemType::KPX1, {127, 127, 125, 125, 120, 100, 1}, 127},
      {2, SystemType::KPX4, {70, 70, 62, 62, 60, 50, 1}, 65},
      {2, SystemType::KPX5, {70, 70, 62, 62, 60, 50, 1}, 65},
  };
  // Table positions of the probed delays, so delay 1 is entry 0 and delay 34 is entry 33. Keep the
  // order and length in step with probe, as one loop counter indexes both.
  const int index[] = {0, 17, 18, 24, 25, 29, 33};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.adap) + " " + SystemTypeName(c.type));
    WriteSys("Adap=" + std::to_string(c.adap) + "\n");
    settings_.systemType = c.type;
    ReadSettingsGroup(SettingsGroup::kGalvo, SysIni(), settings_);
    EXPECT_EQ(settings_.galvo.adap, c.adap);
    for (size_t i = 0; i < c.probe.size(); ++i)
      EXPECT_EQ(settings_.delays.entries[index[i]].delay, c.probe[i]) << "entry " << index[i];
    EXPECT_EQ(settings_.delays.delayMax, c.delayMax);
  }
}

TEST_F(SettingsTest, DelayAnglesAreFixed) {
  // The entries probed up to 30 follow steps of 5.625, as 31 * 5.625 = 174.375. Entry 31 adds only
  // half a step, 2.8125, to reach 177.1875.
  DelayTable t = DefaultDelayTable(0, SystemType::KPX1);
  EXPECT_DOUBLE_EQ(t.entries[0].angle, 5.625);
  EXPECT_DOUBLE_EQ(t.entries[30].angle, 174.375);
  EXPECT_DOUBLE_EQ(t.entries[31].angle, 177.1875);
  EXPECT_DOUBLE_EQ(t.entries[32].angle, 180.0001);
  EXPECT_DOUBLE_EQ(t.entries[33].angle, 360.0);
}

}  // namespace
}  // namespace kpx::config
