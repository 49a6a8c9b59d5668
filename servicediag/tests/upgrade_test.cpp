// Emb Upg against the in-process simulated head: what the controller's
// firmware received and how it judged the checksums, the status texts, the
// checks in their order with nothing sent after a failed one, and a
// controller that stops acknowledging in the middle of a transfer.
#include "kpx/servicediag/console.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kpx/headsim/port_devices.h"
#include "kpx/headsim/simulated_head.h"
#include "kpx/hw/port_map.h"
#include "kpx/testsupport/head_rig.h"
#include "kpx/testsupport/site_files.h"
#include "kpx/testsupport/temp_root.h"

namespace kpx::servicediag {
namespace {

namespace fs = std::filesystem;

// The SHA-512 crypt hashes of "abcdefgh" and "xyz", made by another program
// (openssl passwd -6), as a site would store them.
constexpr const char* kAbcdefghHash =
    "$6$kpxsite$DyaJ5RhOjat4i539uJhlsg1V7ZEBvkEmLOCc4MPM36xRNJ..M0DIojYHmpxSyZfjk7xJozwZAOIToygrCvsR.1";
// The two words have hashes with different salts, so a press with either word shows that the whole
// configured list is searched, not just its first entry.
constexpr const char* kXyzHash =
    "$6$saltsalt$rxAHT5WDmPl6D4OMD1QMzqVXjI8HoSH8NSSvJwCwARqjNCIsDDC0PCEB2e98cxJ7j6Mq2941JfSHFlmzyCJZ4.";

// The fixture gives each test a fresh root with the directories, settings, simulated head and
// started console it needs. Messages the console raises are collected in messages_, so a test can
// check both their text and their number.
class UpgradeTest : public testsupport::TempRoot {
 protected:
  void SetUp() override {
    // The base goes first because the lines below build their paths on root_.
    TempRoot::SetUp();
    fs::create_directories(root_ + "/c/DEZOD/Data");
    fs::create_directories(root_ + "/d/backups");
    // The list is joined with a comma and a blank. The tests that press with "xyz" pass only if
    // the blank before the second hash is dropped when the list is read.
    Passwords(std::string(kAbcdefghHash) + ", " + kXyzHash);
    rig_ = std::make_unique<testsupport::HeadRig>(testsupport::SceneEdit{}, Options());
    // The console keeps working on the rig's head, and its callback captures this fixture, so both
    // have to outlive it.
    console_ = std::make_unique<ServiceConsole>(*rig_->head, [this](const std::string& m) { messages_.push_back(m); });
    console_->Start();
  }
  void TearDown() override {
    // The console goes before the rig whose head it was built on. The opposite order would leave
    // it with a destroyed head, possibly with a transfer still running.
    console_.reset();
    rig_.reset();
    TempRoot::TearDown();
  }
  static hw::HeadOptions Options() {
    hw::HeadOptions options;
    options.analogPhotodetector = false;
    return options;
  }
  void Passwords(const std::string& value) {
    testsupport::WriteSystemSettings(root_, "SystemType=KPX3\n[SERVICE_DIAG]\nUpgradePasswords=" + value + "\n");
  }
  // An image under d:/backups; the console gets its Windows spelling.
  std::string Image(const std::string& name, const std::vector<uint8_t>& bytes) {
    // The stream is a temporary that closes at the end of this statement, so the bytes are on disk
    // before the path is returned. Using a name again replaces the earlier file.
    std::ofstream(root_ + "/d/backups/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return "d:/backups/" + name;
  }
  // Presses Emb Upg with these fields and waits for the transfer to end.
  bool Press(const std::string& password, const std::string& path) {
    // Returns what the press itself answered, not how the transfer ended; the outcome is read from
    // Upgrade(). The wait also follows a refused press, so it has to return when nothing was
    // started.
    console_->fields().upgradePassword = password;
    console_->fields().upgradePath = path;
    const bool started = console_->EmbeddedUpgrade();
    console_->WaitForUpgrade();
    return started;
  }
  headsim::FirmwareState Firmware() const { return rig_->sim->Controller(); }
  // Counts the transfers the controller was asked to begin, finished or not, which
  // upgradesReceived would not show. The log is held in one local copy because Firmware() returns
  // by value, and begin and end must come from the same vector.
  int BeginUpgrades() const {
    const auto log = Firmware().commandLog;
    return static_cast<int>(std::count(log.begin(), log.end(), hw::kEcBeginUpgrade));
  }

  std::unique_ptr<testsupport::HeadRig> rig_;
  std::unique_ptr<ServiceConsole> console_;
  std::vector<std::string> messages_;
};

TEST_F(UpgradeTest, EightBytesReachTheControllerWithTheirChecksums) {
  ASSERT_TRUE(Press("abcdefgh", Image("eight.bin", {1, 2, 3, 4, 5, 6, 7, 8})));
  // A copy taken after the transfer has ended, so the checks below all see the same state.
  const headsim::FirmwareState fw = Firmware();
  EXPECT_EQ(fw.upgradesReceived, 1);
  EXPECT_TRUE(fw.upgradeChecksumOk);
  EXPECT_EQ(fw.upgradeImage, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  const UpgradeState s = console_->Upgrade();
  EXPECT_EQ(s.size, 8u);
  EXPECT_FALSE(s.padded);
  // Progress and size of the transfer are counted in 32-bit words: 8 bytes make 2 words, and
  // progress equals words once all are across.
  EXPECT_EQ(s.words, 2u);
  EXPECT_EQ(s.progress, 2u);
  EXPECT_EQ(s.status, 0xFEEDFACEu);
  // ShowUpgrade also refreshes the displayed text, so it has to run before the text is checked.
  EXPECT_FALSE(console_->ShowUpgrade());  // the tick stops itself
  EXPECT_EQ(console_->displays().upgradeStatus, "Upgrade Completed (8 bytes)");
  EXPECT_TRUE(messages_.empty());
  // The session is closed afterwards and the handshake is at rest.
  ASSERT_FALSE(fw.commandLog.empty());
  EXPECT_EQ(fw.commandLog.back(), hw::kEcClose);
  EXPECT_EQ(fw.status, hw::kEcStatusClosed);
  // Only the strobe bit is tested; the port's other bits are not judged here.
  EXPECT_EQ(rig_->sim->PortOutput(hw::kPortGalvoCtl) & (1u << hw::kBitEcStrobe), 0u);
}

TEST_F(UpgradeTest, ImagesOfEveryShapeArriveWhole) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t size, words;
    bool padded;
    std::vector<uint8_t> received;
    const char* text;
  };
  // 4098 bytes leave a remainder of 2 when divided by 4, so two zero bytes are added: 4100 bytes,
  // or 1025 words.
  std::vector<uint8_t> big(4096 + 2);
  // Neighbouring bytes differ (3, 10, 17 and so on, modulo 256), so a lost or swapped byte would
  // show in the received image.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7 + 3);
  std::vector<uint8_t> bigPadded = big;
  bigPadded.push_back(0);
  bigPadded.push_back(0);
  // Size, words and text count the image after padding: six bytes are reported as 8 bytes and 2
  // words. The 400 bytes of 0xFF add up to 102000, more than 16 bits can hold.
  const Case cases[] = {
      {"six bytes are padded to eight", {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6}, 8, 2, true,
       {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0, 0}, "Upgrade Completed (8 bytes)"},
      {"two bytes make one padded word", {0xFF, 0xFE}, 4, 1, true, {0xFF, 0xFE, 0, 0}, "Upgrade Completed (4 bytes)"},
      {"bytes that wrap the sums", std::vector<uint8_t>(400, 0xFF), 400, 100, false, std::vector<uint8_t>(400, 0xFF),
       "Upgrade Completed (400 bytes)"},
      {"a larger padded image", big, 4100, 1025, true, bigPadded, "Upgrade Completed (4100 bytes)"},
      {"an empty image sends only the size and the checksums", {}, 0, 0, false, {}, "Upgrade Completed (0 bytes)"},
  };
  // The cases share one controller whose count keeps growing, so each must raise it by exactly
  // one.
  int received = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Press("xyz", Image("image.bin", c.bytes)));
    const UpgradeState s = console_->Upgrade();
    EXPECT_EQ(s.size, c.size);
    EXPECT_EQ(s.words, c.words);
    EXPECT_EQ(s.padded, c.padded);
    const headsim::FirmwareState fw = Firmware();
    EXPECT_EQ(fw.upgradesReceived, ++received);
    EXPECT_TRUE(fw.upgradeChecksumOk);
    EXPECT_EQ(fw.upgradeImage, c.received);
    console_->ShowUpgrade();
    EXPECT_EQ(console_->displays().upgradeStatus, c.text);
  }
}

// The simulated controller always sums right; this driver turns its success
// byte into another answer, the way a controller with a different verdict
// would reply.
class ReplyDevice : public headsim::SimPortDevice {
 public:
  ReplyDevice(std::shared_ptr<headsim::SimulatedHead> head, uint8_t reply)
      : SimPortDevice(std::move(head)), reply_(reply) {}
  // The simulated head answers first, and only its success byte on the command port is replaced.
  // Other reads pass unchanged, so the handshake runs normally up to the verdict.
  uint32_t ReadByte(uint32_t port, uint8_t& value) override {
    const uint32_t r = SimPortDevice::ReadByte(port, value);
    if (port == hw::kPortCommand && value == hw::kEcStatusUpgradeDone) value = reply_;
    return r;
  }

 private:
  uint8_t reply_;
};

TEST_F(UpgradeTest, TheControllersReplyDecidesTheOutcome) {
  struct Case {
    uint8_t reply;
    uint32_t status;
    bool tickGoesOn;
    const char* text;
  };
  // 0x20 means completed and 0x40 a checksum error; the other replies tried end as 0xDEADF000. The
  // text prints that status as a signed number: 3735941120 - 4294967296 = -559026176.
  const Case cases[] = {
      {0x20, 0xFEEDFACE, false, "Upgrade Completed (8 bytes)"},
      {0x40, 0xDEADF00D, false, "Upgrade CheckSum Error (8 bytes)"},
      {0x30, 0xDEADF000, true, "Unknown status (-559026176)"},
      {0x00, 0xDEADF000, true, "Unknown status (-559026176)"},
  };
  const std::string image = Image("eight.bin", {1, 2, 3, 4, 5, 6, 7, 8});
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.reply));
    // A second head on the rig's simulated controller, with the altering driver between them. It
    // is declared before the console so that it is destroyed after it.
    hw::Head head(std::make_unique<ReplyDevice>(rig_->sim, c.reply), Options());
    ServiceConsole console(head, [this](const std::string& m) { messages_.push_back(m); });
    console.Start();
    console.fields().upgradePassword = "xyz";
    console.fields().upgradePath = image;
    ASSERT_TRUE(console.EmbeddedUpgrade());
    console.WaitForUpgrade();
    EXPECT_EQ(console.Upgrade().status, c.status);
    EXPECT_EQ(console.ShowUpgrade(), c.tickGoesOn);
    EXPECT_EQ(console.displays().upgradeStatus, c.text);
    if (c.tickGoesOn) {  // shown again at every tick
      EXPECT_TRUE(console.ShowUpgrade());
      EXPECT_EQ(console.displays().upgradeStatus, c.text);
    }
  }
  EXPECT_TRUE(messages_.empty());
}

TEST_F(UpgradeTest, FailedChecksReportInTheirOrderAndSendNothing) {
  const std::string good = Image("good.bin", {1, 2, 3, 4});
  const std::string odd = Image("odd.bin", {1, 2, 3, 4, 5});
  struct Case {
    const char* name;
    std::string password, path, message;
  };
  // Each row fails at the earliest check that applies: empty path, password, existence of a
  // regular file, then size. A row with two faults fixes the order, as with the wrong password and
  // the missing file. Five bytes are refused as odd, while even sizes such as 2 or 6 are padded
  // instead.
  const Case cases[] = {
      {"empty path, wrong password", "nope", "", "Null File Name"},
      {"empty path, good password", "abcdefgh", "", "Null File Name"},
      {"empty password", "", good, "Invalid Password"},
      {"wrong password", "abcdefgi", good, "Invalid Password"},
      {"password in capitals", "XYZ", good, "Invalid Password"},
      {"password with a blank", "xyz ", good, "Invalid Password"},
      {"the list itself", "abcdefgh, xyz", good, "Invalid Password"},
      {"wrong password before a missing file", "bad", "d:/backups/none.bin", "Invalid Password"},
      {"missing file", "xyz", "d:/backups/none.bin", "File Does Not Exist"},
      {"a directory", "xyz", "d:/backups", "File Does Not Exist"},
      {"odd size", "xyz", odd, "File size of 0X5 not 32 bit aligned"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so the comparison below also proves that a refused press raises
    // exactly one message.
    messages_.clear();
    EXPECT_FALSE(Press(c.password, c.path));
    EXPECT_EQ(messages_, std::vector<std::string>{c.message});
  }
  EXPECT_EQ(BeginUpgrades(), 0);
  EXPECT_EQ(Firmware().upgradesReceived, 0);
  // A refused press leaves the state untouched: the status is still idle and the display keeps its
  // resting text.
  EXPECT_EQ(console_->Upgrade().status, kUpgradeIdle);
  console_->ShowUpgrade();
  EXPECT_EQ(console_->displays().upgradeStatus, "UPGRADE STATUS");
}

TEST_F(UpgradeTest, WithoutConfiguredPasswordsNoneIsAccepted) {
  const std::string good = Image("good.bin", {1, 2, 3, 4});
  // No key, and words stored in the clear (or as old two-letter DES hashes):
  // none of them lets anyone in.
  for (const std::string& settings : {std::string("SystemType=KPX3\n"),
                                     std::string("[SERVICE_DIAG]\nUpgradePasswords=abcdefgh,xyz\n"),
                                     std::string("[SERVICE_DIAG]\nUpgradePasswords=saPm0Bx1dBtz.\n")}) {
    SCOPED_TRACE(settings);
    // The console was started with good hashes in the settings. The refusals below therefore show
    // that a press goes by the settings as they are now, not as they were at the start.
    testsupport::WriteSystemSettings(root_, settings);
    for (const char* password : {"", "abcdefgh", "xyz", "password"}) {
      messages_.clear();
      EXPECT_FALSE(Press(password, good));
      EXPECT_EQ(messages_, std::vector<std::string>{"Invalid Password"});
    }
  }
  EXPECT_EQ(BeginUpgrades(), 0);
}

TEST(UpgradePasswords, AHashMadeHereAcceptsItsWordAndNoOther) {
  const std::string first = HashUpgradePassword("abcdefgh");
  const std::string second = HashUpgradePassword("abcdefgh");
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  ASSERT_EQ(first.rfind("$6$", 0), 0u) << first;
  EXPECT_NE(first, second) << "each hash has a salt of its own";
  // The hash made by the other program is checked along with the new ones, so the check must
  // follow the common crypt format and not just its own output.
  for (const std::string& hash : {first, second, std::string(kAbcdefghHash)}) {
    EXPECT_TRUE(IsUpgradePassword("abcdefgh", {hash}));
    EXPECT_FALSE(IsUpgradePassword("abcdefgi", {hash}));
    EXPECT_FALSE(IsUpgradePassword("", {hash}));
    EXPECT_FALSE(IsUpgradePassword(hash, {hash})) << "the hash is no password";
  }
  // One matching entry anywhere in the list is enough, and an empty list accepts nothing.
  EXPECT_TRUE(IsUpgradePassword("xyz", {first, kXyzHash}));
  EXPECT_FALSE(IsUpgradePassword("xyz", {}));
}

TEST_F(UpgradeTest, AnImageTooLargeForTheByteCountsIsRefused) {
  const std::string path = Image("huge.bin", {});
  // 0x80000000 is 2147483648, one more than a signed 32-bit count can hold. It is also a multiple
  // of four, so the size limit is what refuses it and not the alignment check.
  fs::resize_file(root_ + "/d/backups/huge.bin", 0x80000000ull);  // sparse
  EXPECT_FALSE(Press("xyz", path));
  EXPECT_EQ(messages_, std::vector<std::string>{"File size of 0X80000000 too large to upgrade"});
  EXPECT_EQ(BeginUpgrades(), 0);
}

TEST_F(UpgradeTest, AControllerThatStopsAnsweringLeavesTheStatusInProgressAndThePortsZeroed) {
  // 400000 bytes are 100000 words, long enough to interrupt the transfer on its way.
  std::vector<uint8_t> bytes(400000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  console_->fields().upgradePassword = "abcdefgh";
  console_->fields().upgradePath = Image("long.bin", bytes);
  // The laser is switched on first, so that the zeroed ports checked later show the abort
  // switching it off.
  console_->LaserOn();
  // Pressed directly, because Press would wait for the end and leave no chance to silence the
  // controller.
  ASSERT_TRUE(console_->EmbeddedUpgrade());
  // Silence the controller once some words are across.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The loop also ends when the transfer stops early or the deadline passes, so a failure cannot
  // hang the test. The progress assertion after the wait tells those cases apart.
  while (console_->Upgrade().progress < 100 && console_->UpgradeRunning() &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  rig_->sim->SetFault(headsim::Fault::kSilentController, true);
  // With no acknowledgement coming, this returns only because the transfer gives up by itself.
  console_->WaitForUpgrade();
  EXPECT_FALSE(console_->UpgradeRunning());

  const UpgradeState s = console_->Upgrade();
  ASSERT_GE(s.progress, 100u);
  EXPECT_LT(s.progress, 100000u);
  EXPECT_EQ(s.status, kUpgradeInProgress);
  EXPECT_TRUE(console_->ShowUpgrade());  // no end is reported: the tick goes on
  EXPECT_EQ(console_->displays().upgradeStatus,
            "UPGRADING: " + std::to_string(s.progress * 4) + " of 400000 bytes transferred");
  EXPECT_EQ(Firmware().upgradesReceived, 0);
  // Safe: strobe, command, data and laser enable all zero.
  for (uint32_t port = 0; port < 6; ++port) EXPECT_EQ(rig_->sim->PortOutput(port), 0) << "port " << port;

  // The controller back and past its own time-out for a stalled transfer
  // (two seconds of a still strobe), a new press goes through.
  rig_->sim->SetFault(headsim::Fault::kSilentController, false);
  // A little over the two seconds, so the controller has dropped the stalled transfer before the
  // new one begins.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  messages_.clear();
  ASSERT_TRUE(Press("abcdefgh", Image("short.bin", {9, 8, 7, 6})));
  EXPECT_EQ(console_->Upgrade().status, kUpgradeCompleted);
  EXPECT_EQ(Firmware().upgradeImage, (std::vector<uint8_t>{9, 8, 7, 6}));
}

TEST_F(UpgradeTest, ASecondPressWhileATransferRunsIsIgnored) {
  console_->fields().upgradePassword = "xyz";
  console_->fields().upgradePath = Image("long.bin", std::vector<uint8_t>(20000, 0x5A));
  ASSERT_TRUE(console_->EmbeddedUpgrade());
  // Returns at once without disturbing the first transfer; the counts below show one begin command
  // and one complete image.
  EXPECT_FALSE(console_->EmbeddedUpgrade());
  console_->WaitForUpgrade();
  EXPECT_EQ(BeginUpgrades(), 1);
  EXPECT_EQ(Firmware().upgradesReceived, 1);
  EXPECT_TRUE(Firmware().upgradeChecksumOk);
}

TEST_F(UpgradeTest, TheConsoleGoingAwayMidTransferLeavesThePortsZeroed) {
  console_->fields().upgradePassword = "xyz";
  console_->fields().upgradePath = Image("long.bin", std::vector<uint8_t>(400000, 0x11));
  ASSERT_TRUE(console_->EmbeddedUpgrade());
  // Destroying the console has to stop the transfer and zero the ports before it returns, as they
  // are read straight afterwards. The rig is still alive for that, and the reset in TearDown then
  // finds an empty pointer.
  console_.reset();
  for (uint32_t port = 0; port < 6; ++port) EXPECT_EQ(rig_->sim->PortOutput(port), 0) << "port " << port;
  EXPECT_EQ(Firmware().upgradesReceived, 0);
}

TEST(UpgradeStatusTextTest, EachStatusHasItsText) {
  struct Case {
    uint32_t status, progress, words;
    const char* text;
  };
  // Progress and words are given in words and shown in bytes, four to a word: 250 of 1000 words
  // reads as 1000 of 4000 bytes. The numeric statuses are spelled out, so a changed constant would
  // show here.
  const Case cases[] = {
      {0, 0, 0, "UPGRADE STATUS"},
      {1, 0, 2, "UPGRADING: 0 of 8 bytes transferred"},
      {1, 250, 1000, "UPGRADING: 1000 of 4000 bytes transferred"},
      {0xFEEDFACE, 1000, 1000, "Upgrade Completed (4000 bytes)"},
      {0xDEADF00D, 3, 3, "Upgrade CheckSum Error (12 bytes)"},
      {0xDEADF000, 3, 3, "Unknown status (-559026176)"},
  };
  for (const Case& c : cases) EXPECT_EQ(UpgradeStatusText(c.status, c.progress, c.words), c.text);
}

}  // namespace
}  // namespace kpx::servicediag
