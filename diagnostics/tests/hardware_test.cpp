// The Diagnostics hardware layer over the in-process simulated head: the
// controller link's exchanges and their error bits, the version query, the
// detector board's DAC values as the head decodes them, the software-kept
// focus position, the display-list send, the galvo pointer, and the program
// loader's transfer with what the controller's firmware received.
#include "kpx/diagnostics/hardware.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kpx/diagnostics/display_list.h"
#include "kpx/diagnostics/page_logic.h"
#include "kpx/diagnostics/software_transfer.h"
#include "kpx/headsim/port_devices.h"
#include "kpx/headsim/simulated_head.h"
#include "kpx/hw/port_map.h"
#include "kpx/platform/clock.h"
#include "kpx/servicediag/console.h"
#include "kpx/testsupport/head_rig.h"
#include "kpx/testsupport/scoped_data_root.h"
#include "kpx/testsupport/site_files.h"

namespace kpx::diagnostics {
namespace {

namespace fs = std::filesystem;

// One controller exchange as the head saw it: the code and data word at the
// strobe's rise, the data word at its fall.
struct SeenExchange {
  // The low four bits of the command port at the strobe's rise, so a larger code shows up here
  // already cut.
  uint8_t code;
  uint16_t w1, w2;
  friend bool operator==(const SeenExchange&, const SeenExchange&) = default;
};

// The simulated head's device, noting every strobe edge on the way.
class RecordingDevice : public headsim::SimPortDevice {
 public:
  using SimPortDevice::SimPortDevice;
  // The data word can also arrive as two byte writes, so each half is merged into data_
  // separately.
  uint32_t WriteByte(uint32_t port, uint8_t value) override {
    if (port == hw::kPortDataLsb) data_ = static_cast<uint16_t>((data_ & 0xFF00) | value);
    if (port == hw::kPortDataMsb) data_ = static_cast<uint16_t>((data_ & 0x00FF) | value << 8);
    if (port == hw::kPortCommand) command_ = value;
    if (port == hw::kPortGalvoCtl) {
      // The same port carries other bits too, such as the DAC load. Comparing with the previous
      // strobe level keeps writes that leave the strobe alone out of the record.
      const bool strobe = (value >> hw::kBitEcStrobe) & 1;
      // The second word is not known yet; it stays 0 until the strobe falls.
      if (strobe && !strobe_) seen.push_back({static_cast<uint8_t>(command_ & 0x0F), data_, 0});
      // The record may have been cleared by a test, in which case there is no exchange to
      // complete.
      if (!strobe && strobe_ && !seen.empty()) seen.back().w2 = data_;
      strobe_ = strobe;
    }
    // The write is passed on after it is noted, so the simulated head still acts on it.
    return SimPortDevice::WriteByte(port, value);
  }
  // A word written at the low port covers both halves at once.
  uint32_t WriteWord(uint32_t port, uint16_t value) override {
    if (port == hw::kPortDataLsb) data_ = value;
    return SimPortDevice::WriteWord(port, value);
  }
  // Exchanges in the order they began; tests clear it to look at a later stretch alone.
  std::vector<SeenExchange> seen;

 private:
  uint16_t data_ = 0;
  uint8_t command_ = 0;
  bool strobe_ = false;
};

// Each test runs the real hardware classes over a simulated head. The link held here also keeps
// the port driver open from SetUp to TearDown, so objects acquired in a test share that driver.
class HardwareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Focus moves sleep twice per step, and some tests make long runs of them; scaled time keeps
    // these short.
    platform::SetTimeScale(0.02);
    sim_ = testsupport::SimulatedHeadWith();
    auto device = std::make_unique<RecordingDevice>(sim_);
    // The plain pointer is taken before ownership passes to the head, and stays valid as long as
    // head_ does.
    device_ = device.get();
    head_ = std::make_unique<hw::Head>(std::move(device));
    // Must come before Acquire, which throws when no head is attached.
    AttachHead(head_.get());
    link_ = ControllerLink::Acquire();
  }
  void TearDown() override {
    // The link goes first, because closing the port driver still uses the head's ports.
    link_.reset();
    AttachHead(nullptr);
  }
  // A snapshot by value: a test that sends more has to ask again.
  headsim::FirmwareState Firmware() const { return sim_->Controller(); }

  testsupport::ScopedDataRoot root_;
  std::shared_ptr<headsim::SimulatedHead> sim_;
  RecordingDevice* device_ = nullptr;
  std::unique_ptr<hw::Head> head_;
  std::shared_ptr<ControllerLink> link_;
};

// Checks that two users share one drive, and that the drive and then the port driver go away with
// their last holders.
TEST_F(HardwareTest, SharedObjectsLiveWhileUsedAndTheLastReleaseClosesTheDriver) {
  auto a = FocusDrive::Acquire();
  auto b = FocusDrive::Acquire();
  EXPECT_EQ(a.get(), b.get());
  EXPECT_TRUE(head_->ports().IsOpen());
  // Gives the old drive a position other than 0, so a surviving instance would be noticed below.
  a->Move(3);
  a.reset();
  b.reset();
  EXPECT_EQ(FocusDrive::Acquire()->Position(), 0);  // a new drive: the old one went with its last user
  // The fixture's link is by now the last holder of the port driver.
  link_.reset();
  EXPECT_FALSE(head_->ports().IsOpen());
}

// Follows one exchange from the caller's arguments to the recorded edges, the firmware's state and
// the lines left at rest.
TEST_F(HardwareTest, ExchangeCarriesCodeAndTwoWordsAndReportsTheStatus) {
  // No acknowledge of power-up has been sent, so the controller still reports that state.
  EXPECT_EQ(link_->Exchange(hw::kEcCross, 450, 7), hw::kEcStatusPowerUp);
  ASSERT_FALSE(device_->seen.empty());
  // Both words differ and are not zero, so a swapped or missing word would show.
  EXPECT_EQ(device_->seen.back(), (SeenExchange{3, 450, 7}));
  EXPECT_EQ(Firmware().patternSize, 450);
  EXPECT_EQ(sim_->PortOutput(hw::kPortDataLsb) | sim_->PortOutput(hw::kPortDataMsb), 0);
  EXPECT_EQ(sim_->PortOutput(hw::kPortCommand), 0);
}

// Covers the two waits of the handshake in turn: an acknowledge that does not come, and one that
// does not go away.
TEST_F(HardwareTest, AcknowledgeTimeOutsSetTheirErrorBits) {
  sim_->SetFault(headsim::Fault::kSilentController, true);
  // The first wait fails, so the result carries the first time-out's bits above the status.
  EXPECT_EQ(link_->Exchange(hw::kEcResume, 0, 0), 0x0A00 | hw::kEcStatusPowerUp);
  // The strobe must be down even though nobody answered.
  EXPECT_EQ(sim_->PortOutput(hw::kPortGalvoCtl) & (1 << hw::kBitEcStrobe), 0);
  sim_->SetFault(headsim::Fault::kSilentController, false);
  sim_->SetFault(headsim::Fault::kAckNeverDrops, true);
  // Here the first wait succeeds and the second fails, which gives the other pair of bits.
  EXPECT_EQ(link_->Exchange(hw::kEcResume, 0, 0), 0x0C00 | hw::kEcStatusPowerUp);
}

// Covers an answered query and a silent controller, whose version 0 turns into "Unknown".
TEST_F(HardwareTest, VersionIsMajorDotMinorOrUnknownWithoutAnAnswer) {
  const uint16_t version = link_->Version();
  // 16 in the high byte and 1 in the low byte, 0x1001 in all.
  EXPECT_EQ(version, 16 << 8 | 1);
  EXPECT_EQ(VersionText(version), "16.1");
  sim_->SetFault(headsim::Fault::kSilentController, true);
  EXPECT_EQ(link_->Version(), 0);
  EXPECT_EQ(VersionText(0), "Unknown");
  // A low byte without a major number is not taken as a version.
  EXPECT_EQ(VersionText(0x00FF), "Unknown");
}

// The power-up acknowledge may go out once only, and a reset leaves the simulated controller
// closed, not at power-up.
TEST_F(HardwareTest, InitialiseOnlyAtPowerUpAndResetCloses) {
  link_->Initialise();
  EXPECT_EQ(Firmware().status, hw::kEcStatusReady);
  link_->Initialise();
  // One entry after two calls: the second found the controller ready and sent nothing.
  EXPECT_EQ(Firmware().commandLog, (std::vector<uint8_t>{hw::kEcAckPowerUp}));
  link_->Reset();
  EXPECT_EQ(Firmware().status, hw::kEcStatusClosed);
}

// Sends the built-in list end to end and compares what the firmware stored with what was sent.
TEST_F(HardwareTest, TestPatternReachesTheController) {
  DisplayList list = DisplayList::TestPattern();
  ASSERT_EQ(list.projection.size(), 528u);
  EXPECT_TRUE(list.text.empty());
  // A dwell of 3 fits on the command lines beside the laser bit, so it can be compared unchanged
  // below.
  list.ApplyDwell(DwellMode::kAll, 3);
  link_->SendDisplayList(list);
  const headsim::FirmwareState fw = Firmware();
  EXPECT_EQ(fw.listsReceived, 1);
  // The first word of each of the five header pairs: the projection count, then 10, and a text
  // count of 0 in fourth place.
  EXPECT_EQ(fw.header, (std::vector<uint16_t>{528, 10, 0, 0, 0}));
  ASSERT_EQ(fw.records.size(), 528u);
  // The first two points and the last one reveal a shifted list or a lost end.
  for (std::size_t i : {0u, 1u, 527u}) {
    EXPECT_EQ(fw.records[i].x, list.projection[i].x);
    EXPECT_EQ(fw.records[i].y, list.projection[i].y);
    EXPECT_EQ(fw.records[i].laser, list.projection[i].laser);
    EXPECT_EQ(fw.records[i].dwell, 3);
  }
  // Stop, begin, the five header words, the points, the closing idle.
  EXPECT_EQ(device_->seen.size(), 2u + 5u + 528u + 1u);
  // Index 3 is the second header pair, after stop, begin and the projection count.
  EXPECT_EQ(device_->seen[3], (SeenExchange{1, 10, 0}));
  // The closing idle, with both words zero.
  EXPECT_EQ(device_->seen.back(), (SeenExchange{0, 0, 0}));
}

// A time-out at the begin command skips the header, yet the first point is still tried.
TEST_F(HardwareTest, SilentControllerGetsNoHeaderAndThePointsStopAtTheFirstError) {
  sim_->SetFault(headsim::Fault::kSilentController, true);
  DisplayList list;
  // Two points, so that sending on after the first error would add an exchange.
  list.projection = {{100, 200, 1, 9}, {300, 400, 1, 9}};
  // The value is the failed point's result, not that of the closing idle.
  EXPECT_EQ(link_->SendDisplayList(list) & 0xFF00, 0x0A00);
  ASSERT_EQ(device_->seen.size(), 4u);  // stop, begin, the first point, idle
  // 1 | 18 is 19, and four lines keep 3 of it.
  EXPECT_EQ(device_->seen[2], (SeenExchange{static_cast<uint8_t>((1 | 9 * 2) & 0x0F), 100, 200}));
  EXPECT_EQ(device_->seen[3], (SeenExchange{0, 0, 0}));
}

// Carries values from the text field through the DAC code to the voltage or scale the simulated
// head works out.
TEST_F(HardwareTest, DetectorBoardDacValuesAsTheHeadDecodesThem) {
  auto board = DetectorBoard::Acquire();
  struct Case {
    const char* field;
    unsigned n;
    uint16_t dac;
  };
  // The cases cover the clamp at both ends (0 becomes 1, 5000 becomes 4096), whole-number division
  // (4096 / 3 = 1365) and blanks around the number.
  for (const Case& c : {Case{"0", 1, 4095}, Case{"1", 1, 4095}, Case{"3", 3, 1365}, Case{"5000", 4096, 1},
                        Case{" 2 ", 2, 2048}}) {
    SCOPED_TRACE(c.field);
    const std::optional<PhotodiodeGain> g = PhotodiodeGainOf(c.field);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->n, c.n);
    EXPECT_EQ(g->dac, c.dac);
    board->LoadPhotodiodeDac(g->dac);
    // The head's scale is turned back into a code, which also proves that the complement on the
    // data lines is undone correctly.
    EXPECT_NEAR(4095.0 / sim_->PhotodiodeScale(), c.dac, 1e-6);
  }
  // "1.5" is refused because the integer parse stops at the point.
  for (const char* bad : {"", "abc", "-3", "1.5"}) EXPECT_FALSE(PhotodiodeGainOf(bad)) << bad;
  // No DAC is left selected after a load.
  EXPECT_EQ(sim_->PortOutput(hw::kPortAnalogSel), 0);

  PmtVoltageWriter writer;
  int asked = 0;
  // Agrees each time and counts how often it was asked.
  auto yes = [&asked] { ++asked; return true; };
  PmtSetting s = writer.Write("0.95", yes);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(s.shown, "0.95");
  s = writer.Write("0.95", yes);
  EXPECT_EQ(asked, 1);  // already above 0.9: not asked again
  EXPECT_FALSE(s.asked);
  // 1.5 is first held to 1.0 volt; its code of 4095 is then cut to the limit of 3890, while the
  // text still shows 1.00.
  s = writer.Write("1.5", yes);
  EXPECT_EQ(s.volts, 1.0);
  EXPECT_EQ(s.shown, "1.00");
  EXPECT_EQ(s.dac, 3890);
  board->LoadPmtDac(s.dac);
  EXPECT_NEAR(sim_->PmtVoltage() * 4095, 3890, 1e-6);
  // Text that is no number counts as 0, which also brings the remembered voltage below the
  // threshold.
  EXPECT_EQ(writer.Write("nonsense", yes).shown, "0.00");
  EXPECT_EQ(writer.Write("-2", yes).dac, 0);
  // Asked again because the voltage had dropped to 0 in between; the refusal then gives 0 instead
  // of 0.95.
  s = writer.Write("0.95", [&asked] { ++asked; return false; });
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(s.volts, 0.0);
  EXPECT_EQ(s.dac, 0);
}

// Follows the crowbar from a trip to its reset.
TEST_F(HardwareTest, CrowbarSetAndReset) {
  auto board = DetectorBoard::Acquire();
  EXPECT_FALSE(board->CrowbarActive());
  sim_->SetFault(headsim::Fault::kCrowbarTrip, true);
  EXPECT_TRUE(board->CrowbarActive());
  // The cause is taken away before the reset, so what is checked afterwards is the reset and not a
  // new trip.
  sim_->SetFault(headsim::Fault::kCrowbarTrip, false);
  board->ResetCrowbar();
  EXPECT_FALSE(board->CrowbarActive());
  // The reset bit was pulsed and must not stay raised.
  EXPECT_EQ(sim_->PortOutput(hw::kPortMirrorCtl), 0);
}

// Compares the software count with the simulated motor, whose own position runs the opposite way.
TEST_F(HardwareTest, FocusPositionIsKeptInSoftware) {
  auto focus = FocusDrive::Acquire();
  const int start = sim_->FocusPosition();
  focus->MoveTo(50);
  EXPECT_EQ(focus->Position(), 50);
  EXPECT_EQ(sim_->FocusPosition(), start - 50);  // away from home is the head's backward
  // Before any calibration the travel is 0: Step Out comes back to 0.
  focus->StepBy(5);
  // With a travel of 0 the target 55 is clamped to 0, so the drive goes back 50 steps.
  EXPECT_EQ(focus->Position(), 0);
  EXPECT_EQ(sim_->FocusPosition(), start);
  // The target -5 is clamped to 0 as well, which is no move at all.
  focus->StepBy(-5);
  EXPECT_EQ(focus->Position(), 0);
  EXPECT_EQ(sim_->FocusPosition(), start);
  // The lines at rest: driver disabled, direction low, no step.
  EXPECT_EQ(sim_->PortOutput(hw::kPortFocusCtl) & 0xE0, 0x80);
}

// Walks through homing, the switch test, calibration and the marked position, in that order
// because each starts where the one before left off.
TEST_F(HardwareTest, HomeCalibrateAndTheSwitchesAhead) {
  auto focus = FocusDrive::Acquire();
  const int travel = sim_->GetScene().focus.travelSteps;
  focus->Home();
  EXPECT_EQ(focus->Position(), 0);
  // The simulated home switch lies at the full travel, so one step clear of it is travel - 1.
  EXPECT_EQ(sim_->FocusPosition(), travel - 1);  // one step off the home switch
  EXPECT_EQ(focus->SwitchText(), "");
  focus->TestHomeSwitch();
  // The switch stops the motor after one step, yet the count takes the full five.
  EXPECT_EQ(focus->Position(), -5);  // the whole move is counted
  EXPECT_EQ(focus->SwitchText(), "Home SW Active");

  focus->Calibrate();
  // Home leaves the switch one step away (position 0), End of Travel runs
  // 10 into the home switch (counted, one step taken) and on to the end switch.
  EXPECT_EQ(focus->Travel(), -10 + travel);
  // The travel is known by now, so this only moves and does not calibrate again.
  focus->Center();
  EXPECT_EQ(focus->Position(), focus->Travel() / 2);
  focus->MarkPosition();
  // Seven steps stay within the travel, so the clamp does not interfere with the way back.
  focus->StepBy(-7);
  focus->RestorePosition();
  EXPECT_EQ(focus->Position(), focus->Mark());
}

// Checks the centring on first use and the clamp at the edges of the field.
TEST_F(HardwareTest, GalvoPointerStartsCentredAndStaysInTheField) {
  // Moves the mirrors off centre first; otherwise the check after Acquire would prove nothing.
  head_->ports().MoveGalvos(100, 100);
  auto galvo = GalvoPointer::Acquire();
  EXPECT_EQ(sim_->GalvoDac().x, 0x8000);
  // From 32768 this aims at 72768 and -7232, beyond both ends, so the result is 65535 and 0.
  galvo->MoveBy(40000, -40000);
  EXPECT_EQ(galvo->X(), 65535);
  EXPECT_EQ(galvo->Y(), 0);
  EXPECT_EQ(sim_->GalvoDac().x, 65535);
  EXPECT_EQ(sim_->GalvoDac().y, 0);
  // 250 doubles to 500 and then to 1000.
  EXPECT_EQ(DoubledStep(DoubledStep(250)), 1000);
}

// Adds image files under the test's data root and a transfer that is run to its end.
class TransferTest : public HardwareTest {
 protected:
  // The file is written below the root's d folder but named as "d:/backups/...", so the transfer
  // also has to resolve that name.
  std::string Image(const std::string& name, const std::vector<uint8_t>& bytes) {
    fs::create_directories(root_.path() + "/d/backups");
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the name is returned.
    std::ofstream(root_.path() + "/d/backups/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return "d:/backups/" + name;
  }
  // The sink runs on the worker thread and fills messages_ without a lock. That works because t is
  // destroyed, and its thread joined, before Run returns and a test reads them.
  TransferProgress Run(const std::string& path) {
    SoftwareTransfer t(link_, path, [this](const std::string& text, const std::string& caption) {
      messages_.push_back(caption + ": " + text);
    });
    t.Start();
    while (!t.Progress().finished) platform::SleepMs(1);
    return t.Progress();
  }
  std::vector<std::string> messages_;
};

// Pins the whole exchange sequence for an image that does not fill its last group.
TEST_F(TransferTest, SixByteFileSendsLengthTwoGroupsAndTheSums) {
  const TransferProgress p = Run(Image("six.exe", {1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(p.success);
  EXPECT_EQ(p.lastResult, 0x20);
  // Two groups of four, so more than the file's six bytes.
  EXPECT_EQ(p.sent, 8);
  EXPECT_EQ(p.length, 6);
  EXPECT_TRUE(messages_.empty());
  // Begins with the power-up acknowledge and the begin command. After the sums come the request
  // for the verdict and the reset; Initialise adds nothing, as the simulated controller is then
  // closed and not at power-up.
  const std::vector<SeenExchange> expected = {
      {11, 0, 0},           {15, 0, 0},
      {0, 0, 6},            // the length words
      {0, 0x0102, 0x0304},  {0, 0x0506, 0x0000},
      {0, 0x0608, 0x0304},  // the sums: 1+5, 2+6, 3+0, 4+0
      {0, 0, 0},            {6, 0, 0}};
  EXPECT_EQ(device_->seen, expected);
  const headsim::FirmwareState fw = Firmware();
  EXPECT_EQ(fw.upgradesReceived, 1);
  EXPECT_TRUE(fw.upgradeChecksumOk);
  // The firmware keeps the two zeros that filled the last group.
  EXPECT_EQ(fw.upgradeImage, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 0, 0}));
  EXPECT_EQ(SoftwareTransfer::BytesText(p), "Sent 8 of 8 bytes.");
  EXPECT_EQ(SoftwareTransfer::PercentText(p), "100% Complete");
}

// Repeats the transfer at a size with thousands of groups, and checks the progress texts at a
// midpoint.
TEST_F(TransferTest, LargerImageArrivesWholeAndCountsProgress) {
  // 10001 is 2500 groups and one byte, so the last group holds three zeros and the total is 10004.
  std::vector<uint8_t> bytes(10001);
  // Neighbouring bytes differ, so swapped or shifted bytes would be noticed.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13 + 5);
  const TransferProgress p = Run(Image("big.exe", bytes));
  EXPECT_TRUE(p.success);
  EXPECT_EQ(p.sent, 10004);
  std::vector<uint8_t> padded = bytes;
  padded.resize(10004, 0);
  EXPECT_EQ(Firmware().upgradeImage, padded);
  EXPECT_TRUE(Firmware().upgradeChecksumOk);
  // Made by hand, since a running transfer cannot be caught at an exact count. 500000 / 10001 is
  // 49.99, which is cut to 49.
  TransferProgress half;
  half.sent = 5000;
  half.length = 10001;
  EXPECT_EQ(SoftwareTransfer::BytesText(half), "Sent 5000 of 10004 bytes.");
  EXPECT_EQ(SoftwareTransfer::PercentText(half), "49% Complete");
  // A length of 0 must not lead to a division.
  EXPECT_EQ(SoftwareTransfer::PercentText(TransferProgress{}), "0% Complete");
}

// For each bad file the controller must see no exchange at all; for a failed reset, the reset
// alone.
TEST_F(TransferTest, FailuresReportAndSendNothingFurther) {
  TransferProgress p = Run("d:/backups/missing.exe");
  EXPECT_FALSE(p.success);
  // 2 is ENOENT, the error number of the failed open.
  EXPECT_EQ(messages_, (std::vector<std::string>{"File Open Error: File could not be opened: 2\n"}));
  EXPECT_TRUE(device_->seen.empty());

  // A folder opens for reading too, but holds no program.
  messages_.clear();
  fs::create_directories(root_.path() + "/d/backups/folder.exe");
  EXPECT_FALSE(OpensAsProgramImage("d:/backups/folder.exe"));
  p = Run("d:/backups/folder.exe");
  EXPECT_FALSE(p.success);
  // 21 is EISDIR, which the transfer sets itself because the open succeeded.
  EXPECT_EQ(messages_, (std::vector<std::string>{"File Open Error: File could not be opened: 21\n"}));
  EXPECT_TRUE(device_->seen.empty());

  messages_.clear();
  p = Run(Image("empty.exe", {}));
  EXPECT_FALSE(p.success);
  EXPECT_EQ(messages_, (std::vector<std::string>{"File Open Error: File could not be read: the file is empty\n"}));
  EXPECT_TRUE(device_->seen.empty());

  // A controller already past power-up is reset; the head's controller
  // does not come back to power-up from a reset, so the transfer stops.
  messages_.clear();
  link_->Initialise();
  // Drops the exchange Initialise made, so the record below holds the transfer's own.
  device_->seen.clear();
  p = Run(Image("four.exe", {1, 2, 3, 4}));
  EXPECT_FALSE(p.success);
  EXPECT_EQ(messages_, (std::vector<std::string>{"EC Reset Error: Unable to reset the embedded processor"}));
  // The close command alone: the status polling that follows reads a port and raises no strobe.
  EXPECT_EQ(device_->seen, (std::vector<SeenExchange>{{6, 0, 0}}));
  EXPECT_EQ(Firmware().upgradesReceived, 0);
}

// A time-out is reported through the result's error bits and not through the message sink.
TEST_F(TransferTest, SilentControllerFailsWithoutAMessageAndLeavesThePortsAtRest) {
  sim_->SetFault(headsim::Fault::kSilentController, true);
  const TransferProgress p = Run(Image("four.exe", {1, 2, 3, 4}));
  EXPECT_FALSE(p.success);
  // The bits of the first acknowledge's time-out, from the power-up acknowledge that opens the
  // sequence.
  EXPECT_EQ(p.lastResult & 0xFF00, 0x0A00);
  EXPECT_EQ(p.sent, 0);
  EXPECT_EQ(sim_->PortOutput(hw::kPortCommand), 0);
  EXPECT_EQ(sim_->PortOutput(hw::kPortDataLsb) | sim_->PortOutput(hw::kPortDataMsb), 0);
}

// Cancels once the first bytes are through, so the loop over the groups is what notices it.
TEST_F(TransferTest, CancelEndsTheTransferAsFailed) {
  // 100000 groups, enough that the cancel arrives long before the end.
  std::vector<uint8_t> bytes(400000, 7);
  // The sink is empty; the transfer checks for that before it calls.
  SoftwareTransfer t(link_, Image("huge.exe", bytes), {});
  t.Start();
  while (t.Progress().sent == 0 && !t.Progress().finished) platform::SleepMs(1);
  EXPECT_TRUE(t.Cancel(5000));  // the window waits 500 ms; a loaded machine may need longer
  const TransferProgress p = t.Progress();
  EXPECT_TRUE(p.finished);
  EXPECT_FALSE(p.success);
  // Fewer bytes than the image shows that the loop stopped early and did not merely report failure
  // at the end.
  EXPECT_LT(p.sent, 400000);
}

// The stored hash is that of the lower-case word, and three spellings lead to it.
TEST(UpgradePasswords, OneWordInThreeSpellings) {
  const std::vector<std::string> hashes = {servicediag::HashUpgradePassword("kpx")};
  ASSERT_FALSE(hashes[0].empty());
  for (const char* typed : {"kpx", "Kpx", "KPX"}) EXPECT_TRUE(IsAcceptedUpgradePassword(typed, hashes)) << typed;
  // "kPx" would match once lowered but is mixed case, and "kpx " shows that blanks are not
  // trimmed.
  for (const char* typed : {"kPx", "kPX", "kpy", "", "kpx "}) EXPECT_FALSE(IsAcceptedUpgradePassword(typed, hashes)) << typed;
  EXPECT_FALSE(IsAcceptedUpgradePassword("kpx", {}));
  EXPECT_FALSE(IsAcceptedUpgradePassword("kpx", {"kpx"}));  // a word in the clear accepts nothing
}

// Without a settings file there are no hashes; with one, the list is split at the comma and its
// blanks are dropped.
TEST(UpgradePasswords, ReadFromTheSystemSettings) {
  testsupport::ScopedDataRoot root;
  EXPECT_TRUE(ReadUpgradePasswordHashes().empty());
  testsupport::WriteSystemSettings(root.path(), "SystemType=KPX3\n[DIAGNOSTICS]\nUpgradePassword= $6$a$b , $6$c$d\n");
  EXPECT_EQ(ReadUpgradePasswordHashes(), (std::vector<std::string>{"$6$a$b", "$6$c$d"}));
}

// Covers the file names, the parser's tolerance and errors, and the split between fill and CAD
// points.
TEST(DisplayListFiles, PairsParsingAndDwellModes) {
  EXPECT_EQ(PairOf("c:/x/Proj-2000.dat").txt, "c:/x/Proj-2000.txt");
  // The derived name gets a lower-case extension, while the chosen one keeps its capitals.
  EXPECT_EQ(PairOf("c:/x/Proj-2000.TXT").dat, "c:/x/Proj-2000.dat");
  EXPECT_EQ(PairOf("c:/x/Proj-2000.TXT").txt, "c:/x/Proj-2000.TXT");

  // Blanks around a field are accepted, and the line after the two counted points is ignored.
  const auto points = DisplayList::Parse("2\n32768,40000,1,  63\n1, 2,0,1\nextra\n");
  ASSERT_TRUE(points);
  EXPECT_EQ(*points, (std::vector<PointEntry>{{32768, 40000, 1, 63}, {1, 2, 0, 1}}));
  std::string why;
  EXPECT_FALSE(DisplayList::Parse("3\n1,2,1,1\n", &why));
  // Names the points found before the text ran out.
  EXPECT_EQ(why, "the count says 3 points, the file has 1");
  EXPECT_FALSE(DisplayList::Parse("x\n", &why));
  EXPECT_FALSE(DisplayList::Parse("1\n1,2,1\n", &why));
  // 70000 is beyond the 16-bit limit of 65535.
  EXPECT_FALSE(DisplayList::Parse("1\n70000,2,1,1\n", &why));

  DisplayList list;
  // 5 and 6 lie on either side of the threshold, so a comparison off by one would change the
  // results below.
  list.projection = {{0, 0, 1, 1}, {0, 0, 1, 5}, {0, 0, 1, 6}, {0, 0, 1, 75}};
  DisplayList cad = list, fill = list;
  cad.ApplyDwell(DwellMode::kCad, 40);
  fill.ApplyDwell(DwellMode::kFill, 2);
  auto dwells = [](const DisplayList& l) {
    std::vector<int> d;
    for (const PointEntry& e : l.projection) d.push_back(e.dwell);
    return d;
  };
  // The two lowest dwells are fill points and stay as they were.
  EXPECT_EQ(dwells(cad), (std::vector<int>{1, 5, 40, 40}));
  EXPECT_EQ(dwells(fill), (std::vector<int>{2, 2, 6, 75}));
}

}  // namespace
}  // namespace kpx::diagnostics
