/*
 * Talks to the embedded controller through the port bytes: a command or data word is put out, the
 * strobe raised, the acknowledge bit polled until it follows, then the strobe is lowered and the
 * acknowledge awaited again. Exchanges hold a Session because galvo moves and DAC loads use the
 * same data and strobe ports. SendEcCommand and ReadEcVersion report failure through
 * exchangeStatus_, while the download routines return a code. BeginDisplayListDownload has to come
 * before DownloadDisplayList, which sends only the words.
 */
#include "kpx/hw/controller.h"

#include "kpx/log/log.h"
#include "kpx/platform/clock.h"

namespace kpx::hw {
namespace {
using platform::SleepMs;

constexpr int kAckReads = 10000;
constexpr int kAckReadsQuick = 10;
constexpr int kLayerReads = 10000;
constexpr int kProbeImmediateTries = 10;
constexpr uint64_t kProbeLimitMs = 240000;
constexpr const char* kNoImmediateResponse =
    "Driver: No Immediate Response: Reiniting Ports (This may take up to 4 minutes).\n";

enum AckResult { kAckOk = 0, kAckTimeout = 2 };
}  // namespace

void Controller::WriteEcCommand(uint8_t code) { ports_.WritePortByte(kPortCommand, code & kCommandMask); }

// Unmasked, unlike WriteEcCommand, because display-list records use all eight bits of the port.
void Controller::WriteCommandPort(uint8_t value) { ports_.WritePortByte(kPortCommand, value); }

uint8_t Controller::ReadEcStatus() { return ports_.ReadPortByte(kPortCommand) & kStatusMask; }

void Controller::WriteEcData(uint16_t word) {
  Ports::Session hold(ports_);  // both bytes together: galvo moves and DAC loads use these ports too
  ports_.WritePortByte(kPortDataLsb, static_cast<uint8_t>(word & 0xFF));
  ports_.WritePortByte(kPortDataMsb, static_cast<uint8_t>(word >> 8));
}

void Controller::ResetEcPorts() {
  Ports::Session hold(ports_);
  // Ports 0 to 5 are cleared whole, so the laser enable, the lamp and the focus lines go low
  // together with the strobe and the command.
  for (uint32_t port = kPortDataLsb; port <= kPortCommand; ++port) ports_.WritePortByte(port, 0);
}

void Controller::Strobe(bool on) { ports_.SetPortBit(kPortGalvoCtl, kBitEcStrobe, on); }

// Polls until the acknowledge bit equals level, at most reads times. With pause each miss sleeps 1
// ms, so 10000 reads take ten seconds or more at normal time scale; with reset a timeout also
// zeroes the ports, which drops the strobe.
int Controller::WaitAck(int level, int reads, bool pause, bool reset) {
  Ports::Session hold(ports_);
  for (int i = 0; i < reads; ++i) {
    if (static_cast<int>(ports_.ReadPortBit(kPortGalvoCtl, kBitEcAck)) == level) return kAckOk;
    if (pause) SleepMs(1);
  }
  if (reset) ResetEcPorts();
  return kAckTimeout;
}

int Controller::WaitEcAck(int level) { return WaitAck(level, kAckReads, false, true); }

int Controller::WaitEcAckQuick(int level) { return WaitAck(level, kAckReadsQuick, false, false); }

int Controller::WaitEcAckSlow(int level) {
  if (emulation_) return kAckOk;
  return WaitAck(level, kAckReads, true, true);
}

// Returns 0 even on failure; the outcome is in exchangeStatus_: 0 done, 1 the acknowledge never
// rose, 2 it never fell. A data word for the command must be on ports 0 and 1 beforehand, as this
// only clears it afterwards.
int Controller::SendEcCommand(uint8_t code) {
  Ports::Session hold(ports_);
  exchangeStatus_ = 0;
  WriteEcCommand(code);
  SleepMs(10);
  Strobe(true);
  SleepMs(10);
  if (WaitEcAckSlow(1) != kAckOk) {
    exchangeStatus_ = 1;
    SleepMs(10);
    ResetEcPorts();
    return 0;
  }
  SleepMs(10);
  WriteEcCommand(kEcIdle);
  SleepMs(10);
  WriteEcData(0);
  SleepMs(10);
  Strobe(false);
  SleepMs(10);
  if (WaitEcAck(0) != kAckOk) exchangeStatus_ = 2;  // WaitEcAck has reset the ports
  return 0;
}

int Controller::ProbeEc() {
  Ports::Session hold(ports_);
  WriteEcCommand(kEcStop);
  SleepMs(10);
  Strobe(true);
  SleepMs(10);
  const int r = WaitEcAckQuick(1);
  SleepMs(10);
  ResetEcPorts();
  // After a miss the driver is reopened with all ports zeroed and a pending power-up status is
  // acknowledged, so the next probe starts afresh. The miss itself is still returned.
  if (r != kAckOk) {
    ports_.InitPorts();
    AcknowledgeEcPowerUp();
    SleepMs(100);
  }
  return r;
}

int Controller::CheckEcResponding() {
  if (emulation_) return 0;
  exchangeStatus_ = 0;
  const uint64_t start = platform::TickCountMs();
  WaitEcAckQuick(1);
  for (int i = 0; i < kProbeImmediateTries; ++i) {
    if (ProbeEc() == kAckOk) {
      SleepMs(1000);
      ResetEcPorts();
      return 0;
    }
  }
  // The four-minute limit is a wait like the pauses, so the time scale
  // shortens it in tests as well.
  const uint64_t limit = static_cast<uint64_t>(kProbeLimitMs * platform::TimeScale());
  log::Log(0, true, "%s", kNoImmediateResponse);
  int r = kAckTimeout;
  // One more probe runs even if the quick ones used up the limit, which counts from start. No
  // Session is taken around the loop, so each probe locks for itself.
  do {
    r = ProbeEc();
  } while (r != kAckOk && platform::TickCountMs() - start <= limit);
  SleepMs(1000);
  ResetEcPorts();
  return r;
}

int Controller::AcknowledgeEcPowerUp() {
  Ports::Session hold(ports_);
  if (ReadEcStatus() == kEcStatusPowerUp) {
    SendEcCommand(kEcAckPowerUp);
    WriteEcData(0);
  }
  return 0;
}

// Returns 2 when the acknowledge does not follow the strobe, 4 when it rises but the status is not
// the download one.
int Controller::BeginDisplayListDownload() {
  Ports::Session hold(ports_);
  WriteEcCommand(kEcBeginDownload);
  Strobe(true);
  if (WaitEcAck(1) != kAckOk) return 2;
  if (ReadEcStatus() != kEcStatusDownload) {
    ResetEcPorts();
    return 4;
  }
  Strobe(false);
  if (WaitEcAck(0) != kAckOk) return 2;
  return 0;
}

bool Controller::Handshake(bool on) {
  Strobe(on);
  const int result = WaitEcAck(on ? 1 : 0);
  displayListResult_ = result;
  return result == kAckOk;
}

int Controller::DownloadDisplayList(std::span<const uint16_t> words) {
  Ports::Session hold(ports_);
  auto fail = [&](bool secondHalf) {
    ResetEcPorts();
    if (secondHalf) WriteCommandPort(0);
    return 2;
  };
  if (words.size() < kDisplayHeaderWords) return fail(false);
  for (int i = 0; i < kDisplayHeaderWords; ++i) {
    WriteEcData(words[i]);
    if (!Handshake(true) || !Handshake(false)) return fail(false);
  }
  // Header words 0 and 3 hold the projection and text counts: 3 and 2 give 5 records, a list of 5
  // + 5 * 4 = 25 words.
  const std::size_t records = static_cast<std::size_t>(words[0]) + words[3];
  for (std::size_t r = 0; r < records; ++r) {
    const std::size_t at = kDisplayHeaderWords + r * kDisplayRecordWords;
    if (at + kDisplayRecordWords > words.size()) break;  // a short array ends the records
    // The first word of a record goes out with the rising strobe, the second with the falling one;
    // the other two share the command port. Values 1 and 3 there give 1 | 6 = 7, and only seven
    // bits of the last word fit.
    WriteEcData(words[at]);
    WriteCommandPort(static_cast<uint8_t>((words[at + 2] & 0xFF) | ((words[at + 3] & 0xFF) << 1)));
    if (!Handshake(true)) return fail(false);
    WriteEcData(words[at + 1]);
    if (!Handshake(false)) return fail(true);
  }
  // A closing all-zero exchange follows the records, and is sent for a list without records too.
  WriteEcData(0);
  WriteCommandPort(0);
  if (!Handshake(true)) return fail(false);
  WriteEcData(0);
  if (!Handshake(false)) return fail(true);
  WriteEcCommand(kEcIdle);
  ResetEcPorts();
  return 0;
}

void Controller::EndEcSession() {
  Ports::Session hold(ports_);
  WriteEcCommand(kEcClose);
  Strobe(true);
  if (WaitEcAck(1) == kAckOk && ReadEcStatus() == kEcStatusClosed) Strobe(false);
  ResetEcPorts();
}

EcVersion Controller::ReadEcVersion() {
  Ports::Session hold(ports_);
  EcVersion version;
  // Cleared first so that a failed read leaves no earlier version behind.
  version_ = version;
  exchangeStatus_ = 0;
  SendEcCommand(kEcStop);
  SleepMs(10);
  WriteEcCommand(kEcVersion);
  SleepMs(10);
  Strobe(true);
  SleepMs(10);
  if (WaitEcAckSlow(1) != kAckOk) {
    exchangeStatus_ = 1;
    SleepMs(10);
    ResetEcPorts();
    return version;
  }
  // Both bytes are read while the strobe is still up, before the idle command and the falling
  // strobe end the exchange.
  version.major = ports_.ReadPortByte(kPortDataMsb);
  version.minor = ports_.ReadPortByte(kPortDataLsb);
  version_ = version;
  SleepMs(10);
  WriteEcCommand(kEcIdle);
  SleepMs(10);
  WriteEcData(0);
  SleepMs(10);
  Strobe(false);
  SleepMs(10);
  if (WaitEcAck(0) != kAckOk) exchangeStatus_ = 2;
  return version;
}

// The reply line answers by going low. If it stays high for all the reads, the ports are reset,
// exchangeStatus_ becomes 2 and the result is 1.
int Controller::LayerHandshake() {
  Ports::Session hold(ports_);
  ports_.SetPortBit(kPortFocusCtl, kBitLayerRequest, true);
  SleepMs(20);
  for (int i = 0; i < kLayerReads; ++i) {
    if (!ports_.ReadPortBit(kPortFocusCtl, kBitLayerReply)) {
      ports_.SetPortBit(kPortFocusCtl, kBitLayerRequest, false);
      SleepMs(20);
      return 0;
    }
  }
  exchangeStatus_ = 2;
  ResetEcPorts();
  ports_.SetPortBit(kPortFocusCtl, kBitLayerRequest, false);
  return 1;
}

bool Controller::ReadLayerReply() { return ports_.ReadPortBit(kPortFocusCtl, kBitLayerReply); }

}  // namespace kpx::hw
