/*
 * Runs the controller protocol against a simulated head: commands, status, version, display list
 * download, layer handshake and firmware upgrade. The fixture builds a SimRig and zeroes its
 * ports; the tests then act through rig.ec() and rig.ports(). Results are checked on the far side
 * as well, in the simulated firmware's state, its output ports and the log of requests. Injected
 * faults make the controller stay silent or hold its acknowledge, so that the error codes can be
 * told apart.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "kpx/platform/clock.h"
#include "sim_fixture.h"

namespace kpx::hw {
namespace {
using testing::Request;
using testing::SimRig;

class ControllerTest : public ::testing::Test {
 protected:
  // A derived fixture passes edit to change the scene that the rig is built from; by the time its
  // own constructor body runs, the rig already exists.
  explicit ControllerTest(const std::function<void(headsim::Scene&)>& edit = {}) : rig(edit) {
    rig.ports().InitPorts();
  }
  void SetFault(headsim::Fault f) { rig.sim->SetFault(f, true); }
  bool PortsZero() {
    // Relies on the port numbers from kPortDataLsb to kPortCommand being consecutive. It asks the
    // simulator, not the shadows in Ports, so it sees what really reached the head.
    for (uint32_t p = kPortDataLsb; p <= kPortCommand; ++p)
      if (rig.sim->PortOutput(p) != 0) return false;
    return true;
  }
  SimRig rig;
};

TEST_F(ControllerTest, PowerUpStatusUntilAcknowledged) {
  // The power-up status stays until it is acknowledged, and the command log shows that the
  // acknowledge was a single command.
  EXPECT_EQ(rig.ec().ReadEcStatus(), kEcStatusPowerUp);
  EXPECT_EQ(rig.ec().AcknowledgeEcPowerUp(), 0);
  EXPECT_EQ(rig.ec().ExchangeStatus(), 0);
  EXPECT_EQ(rig.ec().ReadEcStatus(), kEcStatusReady);
  EXPECT_EQ(rig.sim->Controller().commandLog, (std::vector<uint8_t>{kEcAckPowerUp}));
  // Acknowledged once, a second call sends nothing.
  EXPECT_EQ(rig.ec().AcknowledgeEcPowerUp(), 0);
  EXPECT_EQ(rig.sim->Controller().commandLog.size(), 1u);
}

TEST_F(ControllerTest, SendEcCommandRunsTheFullHandshake) {
  rig.ec().WriteEcData(450);
  rig.ec().SendEcCommand(kEcCross);
  EXPECT_EQ(rig.ec().ExchangeStatus(), 0);
  const headsim::FirmwareState s = rig.sim->Controller();
  EXPECT_EQ(s.mode, headsim::DrawMode::kCross);
  EXPECT_EQ(s.patternSize, 450);
  EXPECT_TRUE(s.projecting);
  EXPECT_EQ(rig.sim->PortOutput(kPortGalvoCtl), 0);  // strobe withdrawn
}

// Each fault breaks one half of the strobe and acknowledge exchange: status 1 means the
// acknowledge never came, 2 that it never dropped.
struct ExchangeFault {
  const char* name;
  headsim::Fault fault;
  int exchangeStatus;
};
class ExchangeFaultTest : public ControllerTest, public ::testing::WithParamInterface<ExchangeFault> {};

TEST_P(ExchangeFaultTest, ExchangeStatusTellsWhichHalfFailed) {
  SetFault(GetParam().fault);
  // The call returns 0 even though the exchange fails; the failure shows in ExchangeStatus.
  EXPECT_EQ(rig.ec().SendEcCommand(kEcStop), 0);
  EXPECT_EQ(rig.ec().ExchangeStatus(), GetParam().exchangeStatus);
  EXPECT_TRUE(PortsZero());
}

INSTANTIATE_TEST_SUITE_P(Faults, ExchangeFaultTest,
                         ::testing::Values(ExchangeFault{"silent", headsim::Fault::kSilentController, 1},
                                           ExchangeFault{"ack_stuck", headsim::Fault::kAckNeverDrops, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControllerTest, ProbeAndStartupCheck) {
  EXPECT_EQ(rig.ec().ProbeEc(), 0);
  EXPECT_EQ(rig.ec().CheckEcResponding(), 0);
  EXPECT_TRUE(PortsZero());
}

TEST_F(ControllerTest, SilentControllerFailsTheProbeWithinTheScaledLimit) {
  SetFault(headsim::Fault::kSilentController);
  // The time scale is global, so it is put back before the checks and later tests run with the old
  // value.
  const double scale = platform::TimeScale();
  platform::SetTimeScale(0.0002);  // 240 s -> 48 ms
  const int probe = rig.ec().ProbeEc();
  const int check = rig.ec().CheckEcResponding();
  platform::SetTimeScale(scale);
  EXPECT_EQ(probe, 2);
  EXPECT_EQ(check, 2);
}

TEST_F(ControllerTest, EmulationNeedsNoController) {
  // With a silent controller a real exchange would report 1, so the zeros below show that
  // emulation does not depend on an answer.
  SetFault(headsim::Fault::kSilentController);
  rig.ec().SetEmulation(true);
  EXPECT_EQ(rig.ec().CheckEcResponding(), 0);
  rig.ec().SendEcCommand(kEcStop);
  EXPECT_EQ(rig.ec().ExchangeStatus(), 0);
}

TEST_F(ControllerTest, VersionComesFromTheController) {
  const EcVersion v = rig.ec().ReadEcVersion();
  EXPECT_EQ(v.major, 16);
  EXPECT_EQ(v.minor, 1);
  EXPECT_EQ(rig.ec().ExchangeStatus(), 0);
}

TEST_F(ControllerTest, SilentControllerLeavesVersion255) {
  SetFault(headsim::Fault::kSilentController);
  const EcVersion v = rig.ec().ReadEcVersion();
  // 255 in both fields comes from the failed exchange; the status of 1 below is what marks it as
  // no real version.
  EXPECT_EQ(v.major, 255);
  EXPECT_EQ(v.minor, 255);
  EXPECT_EQ(rig.ec().ExchangeStatus(), 1);
}

class ConfiguredVersionTest : public ControllerTest {
 protected:
  ConfiguredVersionTest()
      : ControllerTest([](headsim::Scene& s) {
          // Both values differ from the 16.1 of the default scene, and 204 would turn negative if
          // the byte were taken as signed.
          s.controller.versionMajor = 17;
          s.controller.versionMinor = 204;
        }) {}
};

TEST_F(ConfiguredVersionTest, ReportsTheSceneVersion) {
  const EcVersion v = rig.ec().ReadEcVersion();
  EXPECT_EQ(v.major, 17);
  EXPECT_EQ(v.minor, 204);
}

// Header h0 = 2 projection points, h3 = 1 text point: 5 + 3 x 4 = 17 words are
// sent; words after them in the array are not.
std::vector<uint16_t> ThreePointList() {
  // After the five header words each record is x, y, a laser flag and a dwell. The row after the
  // third record must never be sent.
  return {2, 0, 0, 1, 1,                  // header
          1000, 2000, 1, 1,               // f1 = f2 = 1
          3000, 4000, 1, 63,              // lit, long dwell
          5000, 6000, 0, 75,              // text point, dark
          0xDEAD, 0xBEEF, 1, 1, 7, 7, 7, 7};
}

TEST_F(ControllerTest, DisplayListTransferSendsHeaderRecordsAndEndMarker) {
  rig.ec().AcknowledgeEcPowerUp();
  rig.ec().WriteEcData(0);
  ASSERT_EQ(rig.ec().BeginDisplayListDownload(), 0);
  // Cleared after the begin step, so that the log holds the list transfer alone.
  rig.trace->log.clear();
  ASSERT_EQ(rig.ec().DownloadDisplayList(ThreePointList()), 0);
  EXPECT_EQ(rig.ec().LastDisplayListResult(), 0);
  EXPECT_TRUE(PortsZero());

  const headsim::FirmwareState s = rig.sim->Controller();
  EXPECT_EQ(s.header, (std::vector<uint16_t>{2, 0, 0, 1, 1}));
  ASSERT_EQ(s.records.size(), 3u);
  EXPECT_EQ(s.records[0].x, 1000);
  EXPECT_EQ(s.records[0].y, 2000);
  EXPECT_TRUE(s.records[0].laser);
  EXPECT_EQ(s.records[0].dwell, 1);
  EXPECT_EQ(s.records[1].dwell, 63);
  EXPECT_FALSE(s.records[2].laser);
  EXPECT_EQ(s.records[2].dwell, 75);
  EXPECT_EQ(s.status, kEcStatusReady);
  EXPECT_EQ(s.listsReceived, 1);

  const auto& log = rig.trace->log;
  // The end marker is the value 0x03 on the command port.
  EXPECT_NE(std::find(log.begin(), log.end(), Request{Request::kWriteByte, kPortCommand, 0x03}), log.end());
  // 0xAD is the low byte of 0xDEAD, the first word past the list. No word within the list has that
  // low byte, so one such write to port 0 would mean the transfer ran past its 17 words.
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const Request& r) { return r.kind == Request::kWriteByte && r.port == 0 && r.value == 0xAD; }),
            0);
}

TEST_F(ControllerTest, SilentControllerFailsTheDownload) {
  SetFault(headsim::Fault::kSilentController);
  EXPECT_EQ(rig.ec().BeginDisplayListDownload(), 2);
  // Called although the begin step failed: it reports 2 by itself, and LastDisplayListResult
  // repeats that code.
  EXPECT_EQ(rig.ec().DownloadDisplayList(ThreePointList()), 2);
  EXPECT_EQ(rig.ec().LastDisplayListResult(), 2);
  EXPECT_TRUE(PortsZero());
}

TEST_F(ControllerTest, EndSessionClosesWithStatus30) {
  rig.ec().EndEcSession();
  EXPECT_EQ(rig.ec().ReadEcStatus(), kEcStatusClosed);
  EXPECT_TRUE(PortsZero());
}

TEST_F(ControllerTest, LayerHandshakeAnswersTheControllersRequest) {
  EXPECT_FALSE(rig.ec().ReadLayerReply());
  rig.sim->RaiseLayerRequest();
  EXPECT_TRUE(rig.ec().ReadLayerReply());
  EXPECT_EQ(rig.ec().LayerHandshake(), 0);
  EXPECT_FALSE(rig.ec().ReadLayerReply());
  // The request bit must be withdrawn afterwards, or the next handshake would start with the line
  // already raised.
  EXPECT_FALSE(rig.ports().OutputShadow(kPortFocusCtl) & (1 << kBitLayerRequest));
  EXPECT_EQ(rig.sim->Controller().layerHandshakes, 1);
}

TEST_F(ControllerTest, LayerHandshakeFailsWhenTheReplyStays) {
  // The request is raised before the controller goes silent, so its reply line stays up. The
  // handshake itself returns 1, while ExchangeStatus gives 2 for the half that waits for the line
  // to drop.
  rig.sim->RaiseLayerRequest();
  SetFault(headsim::Fault::kSilentController);
  EXPECT_EQ(rig.ec().LayerHandshake(), 1);
  EXPECT_EQ(rig.ec().ExchangeStatus(), 2);
  EXPECT_EQ(rig.sim->PortOutput(kPortFocusCtl), 0);
}

// The console's upgrade transfer, step by step as the diagnostics console
// performs it, to drive the controller's upgrade reception.
uint8_t SendUpgrade(Controller& ec, Ports& ports, std::vector<uint8_t> image, int checksumError = 0) {
  // Data goes out in words of four bytes, so an even-sized image may need two zero bytes: 6 & 2 is
  // nonzero and 6 becomes 8, while 8 & 2 is 0. The images passed in have even sizes.
  const bool pad = image.size() & 2;
  if (pad) image.resize(image.size() + 2, 0);
  const uint32_t size = static_cast<uint32_t>(image.size());
  // Both strobe edges carry data: the first half of a word is put on the port before the strobe
  // rises, the second before it falls. Each edge waits for the matching acknowledge, and a failed
  // wait ends the upgrade with reply 0.
  auto on = [&] { ports.SetPortBit(kPortGalvoCtl, kBitEcStrobe, true); return ec.WaitEcAck(1) == 0; };
  auto off = [&] { ports.SetPortBit(kPortGalvoCtl, kBitEcStrobe, false); return ec.WaitEcAck(0) == 0; };
  ec.EndEcSession();
  ec.EndEcSession();
  ec.AcknowledgeEcPowerUp();
  ec.SendEcCommand(kEcBeginUpgrade);
  // The 32-bit size goes high half first, on the same two edges as a data word.
  ec.WriteEcData(static_cast<uint16_t>(size >> 16));
  ec.WriteCommandPort(0);
  if (!on()) return 0;
  ec.WriteEcData(static_cast<uint16_t>(size & 0xFFFF));
  if (!off()) return 0;
  uint8_t s[4] = {0, 0, 0, 0};
  for (std::size_t w = 0; w < size / 4; ++w) {
    const uint8_t* b = &image[4 * w];
    ec.WriteEcData(static_cast<uint16_t>(b[0] << 8 | b[1]));
    if (!on()) return 0;
    ec.WriteEcData(static_cast<uint16_t>(b[2] << 8 | b[3]));
    if (!off()) return 0;
    // Four separate byte sums, one per position in the word, each wrapping at 256. For the bytes 1
    // to 8 they are 6, 8, 10 and 12, sent as 0x0608 and 0x0A0C.
    for (int i = 0; i < 4; ++i) s[i] = static_cast<uint8_t>(s[i] + b[i]);
  }
  ec.WriteEcData(static_cast<uint16_t>(s[0] << 8 | s[1]));
  if (!on()) return 0;
  // An error of 1 turns 0x0A0C into 0x0A0D, so the image arrives intact and just the checksum is
  // wrong.
  ec.WriteEcData(static_cast<uint16_t>((s[2] << 8 | s[3]) + checksumError));
  if (!off()) return 0;
  ec.ResetEcPorts();
  if (!on()) return 0;
  // The reply is read while the strobe is still up. The result of the last off() is ignored
  // because the reply is already in hand.
  const uint8_t reply = ports.ReadPortByte(kPortCommand);
  off();
  return reply;
}

TEST_F(ControllerTest, UpgradeWithGoodChecksumsCompletes) {
  EXPECT_EQ(SendUpgrade(rig.ec(), rig.ports(), {1, 2, 3, 4, 5, 6, 7, 8}), kEcStatusUpgradeDone);
  const headsim::FirmwareState s = rig.sim->Controller();
  EXPECT_TRUE(s.upgradeChecksumOk);
  EXPECT_EQ(s.upgradeImage, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(ControllerTest, UpgradeOfSixBytesIsPaddedToTwoWords) {
  EXPECT_EQ(SendUpgrade(rig.ec(), rig.ports(), {9, 8, 7, 6, 5, 4}), kEcStatusUpgradeDone);
  EXPECT_EQ(rig.sim->Controller().upgradeImage, (std::vector<uint8_t>{9, 8, 7, 6, 5, 4, 0, 0}));
}

TEST_F(ControllerTest, UpgradeWithWrongChecksumReports40) {
  EXPECT_EQ(SendUpgrade(rig.ec(), rig.ports(), {1, 2, 3, 4, 5, 6, 7, 8}, 1), kEcStatusUpgradeChecksum);
  EXPECT_FALSE(rig.sim->Controller().upgradeChecksumOk);
}

TEST_F(ControllerTest, BeginDownloadWithStatus20GivesWrongStatusAndZeroedPorts) {
  // A finished upgrade leaves status 0x20 in place, which is how the test brings the controller
  // into a state that refuses a download.
  ASSERT_EQ(SendUpgrade(rig.ec(), rig.ports(), {1, 2, 3, 4}), kEcStatusUpgradeDone);
  EXPECT_EQ(rig.ec().ReadEcStatus(), 0x20);
  EXPECT_EQ(rig.ec().BeginDisplayListDownload(), 4);
  EXPECT_TRUE(PortsZero());
  // Closing restarts the controller's command handling.
  rig.ec().EndEcSession();
  EXPECT_EQ(rig.ec().ReadEcStatus(), kEcStatusClosed);
  EXPECT_EQ(rig.ec().BeginDisplayListDownload(), 0);
}

}  // namespace
}  // namespace kpx::hw
