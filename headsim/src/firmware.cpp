/*
 * Plays the controller's side of a strobed word link as a state machine. OnStrobe turns each
 * change of the strobe into Rise or Fall, which take words according to phase_: a command, a
 * display list (header, records, end marker) or an upgrade image (size, words, checksum). Execute
 * acts on a command at the rising edge, but the phase it asks for through next_ begins only at the
 * falling edge. What arrives is kept in state_, from which Frame builds the points to draw. The
 * layer request lines run beside this with a handshake of their own.
 */
#include "kpx/headsim/firmware.h"

#include <algorithm>
#include <cstdio>

#include "kpx/hw/port_map.h"

namespace kpx::headsim {
namespace {
using namespace kpx::hw;

// A transfer whose strobe stays still this long is abandoned.
constexpr uint64_t kTransferTimeoutMs = 2000;
// Pattern half-size in galvo steps per unit of the size word, and its sampling.
constexpr int kPatternStepsPerUnit = 64;
constexpr int kPatternSpacing = 256;
constexpr const char* kDebugCommandFormat = "EC: command %u data %u";
constexpr const char* kDebugListFormat = "EC: display list %u projection %u text points";
}  // namespace

Firmware::Firmware(const ControllerTruth& truth) : truth_(truth) { state_.status = kEcStatusPowerUp; }

void Firmware::Debug(const char* format, unsigned a, unsigned b) {
  if (!state_.debugOutput) return;
  char line[96];
  std::snprintf(line, sizeof line, format, a, b);
  state_.debugLines.emplace_back(line);
}

// The PC sees its strobe answered by ack_, which goes up after Rise and down after Fall, so a word
// has been taken by the time the acknowledge changes. A repeated level is not an edge and does
// nothing. A silent controller still follows strobe_, so that edge detection is right once it
// answers again.
void Firmware::OnStrobe(bool high, uint16_t data, uint8_t command, uint64_t nowMs) {
  if (high == strobe_) return;
  strobe_ = high;
  if (silent_) return;
  const bool inTransfer = phase_ != Phase::kCommand && phase_ != Phase::kUpgradeDone;
  // Waiting between commands, or for the close after an upgrade, has no time limit. Inside a
  // transfer, an edge 2001 ms after the last one drops the transfer and is itself handled as an
  // edge of a command; one at exactly 2000 ms still continues it.
  if (inTransfer && nowMs - lastEdgeMs_ > kTransferTimeoutMs) {
    phase_ = Phase::kCommand;
    state_.status = kEcStatusReady;
  }
  lastEdgeMs_ = nowMs;
  if (high) {
    Rise(data, command);
    ack_ = true;
  } else {
    Fall(data);
    ack_ = ackStuck_;
  }
}

// Rise takes the first half of what a strobe carries and Fall the second, so one strobe moves two
// data words. A record also uses the command byte: bit 0 is the laser and the upper seven bits the
// dwell, so 0x07 means laser on with dwell 3.
void Firmware::Rise(uint16_t data, uint8_t command) {
  switch (phase_) {
    case Phase::kCommand:
      Execute(command & kCommandMask, data);
      break;
    case Phase::kRecords:
      pending_.x = data;
      pending_.laser = command & 1;
      pending_.dwell = static_cast<uint8_t>(command >> 1);
      break;
    case Phase::kUpgradeDone:
      if ((command & kCommandMask) == kEcClose) {
        state_.commandLog.push_back(kEcClose);
        state_.status = kEcStatusClosed;
        phase_ = Phase::kCommand;
      }
      break;
    default:
      latched_ = data;
      break;
  }
}

void Firmware::Fall(uint16_t data) {
  switch (phase_) {
    case Phase::kCommand:
      drivesData_ = false;
      // The controller leaves its power-up state only once the strobe of the
      // acknowledge is withdrawn: the status read during it is still 0x50.
      if (leavePowerUp_) state_.status = kEcStatusReady;
      leavePowerUp_ = false;
      // Changing phase here rather than in Execute keeps the command's own falling edge from being
      // taken as the first header word or as the upgrade size.
      phase_ = next_;
      next_ = Phase::kCommand;
      break;
    case Phase::kHeader:
      // A header strobe carries a single word, the one latched at the rise; the data at the fall
      // is ignored.
      state_.header[headerIndex_] = latched_;
      if (++headerIndex_ == kDisplayHeaderWords) {
        // Words 0 and 3 count the projection and the text records, so 100 and 20 announce 120. An
        // empty list must skip kRecords, where the countdown would wrap below zero.
        recordsLeft_ = static_cast<std::size_t>(state_.header[0]) + state_.header[3];
        phase_ = recordsLeft_ > 0 ? Phase::kRecords : Phase::kEndMarker;
      }
      break;
    case Phase::kRecords:
      pending_.y = data;
      state_.records.push_back(pending_);
      if (--recordsLeft_ == 0) phase_ = Phase::kEndMarker;
      break;
    case Phase::kEndMarker:
      FinishList();
      break;
    case Phase::kUpgradeSize:
      upgradeSize_ = (static_cast<uint32_t>(latched_) << 16) | data;
      // The length is in bytes; a last group the image only starts is sent
      // whole, its missing bytes as zeros.
      upgradeWordsLeft_ = (upgradeSize_ + 3) / 4;
      state_.upgradeImage.clear();
      std::fill(std::begin(sums_), std::end(sums_), 0);
      phase_ = upgradeWordsLeft_ > 0 ? Phase::kUpgradeWords : Phase::kUpgradeChecksum;
      break;
    case Phase::kUpgradeWords:
      UpgradeWord(latched_, data);
      if (--upgradeWordsLeft_ == 0) phase_ = Phase::kUpgradeChecksum;
      break;
    case Phase::kUpgradeChecksum: {
      // The checksum packs the four byte sums into two words. For an image of 01 02 03 04 05 06 07
      // 08 the sums are 06, 08, 0A and 0C, so the PC must send 0x0608 and then 0x0A0C.
      const uint16_t first = static_cast<uint16_t>((sums_[0] << 8) | sums_[1]);
      const uint16_t second = static_cast<uint16_t>((sums_[2] << 8) | sums_[3]);
      state_.upgradeChecksumOk = latched_ == first && data == second;
      state_.status = state_.upgradeChecksumOk ? kEcStatusUpgradeDone : kEcStatusUpgradeChecksum;
      ++state_.upgradesReceived;
      phase_ = Phase::kUpgradeDone;
      break;
    }
    case Phase::kUpgradeDone:
      break;
  }
}

// Bytes go into the image high byte first. Each of the four positions in a group has its own sum,
// modulo 256.
void Firmware::UpgradeWord(uint16_t high, uint16_t low) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(high >> 8), static_cast<uint8_t>(high & 0xFF),
                            static_cast<uint8_t>(low >> 8), static_cast<uint8_t>(low & 0xFF)};
  for (int i = 0; i < 4; ++i) {
    sums_[i] = static_cast<uint8_t>(sums_[i] + bytes[i]);
    state_.upgradeImage.push_back(bytes[i]);
  }
}

void Firmware::FinishList() {
  phase_ = Phase::kCommand;
  state_.status = kEcStatusReady;
  state_.mode = DrawMode::kList;
  state_.projecting = true;
  state_.textOn = state_.header[4] != 0;
  ++state_.listsReceived;
  Debug(kDebugListFormat, state_.header[0], state_.header[3]);
}

void Firmware::Execute(uint8_t code, uint16_t data) {
  state_.commandLog.push_back(code);
  Debug(kDebugCommandFormat, code, data);
  switch (code) {
    case kEcBeginDownload:
      state_.status = kEcStatusDownload;
      // The header gets its full size now because Fall writes it by index. The old records go at
      // once, so a list abandoned halfway does not bring the previous one back.
      state_.header.assign(kDisplayHeaderWords, 0);
      state_.records.clear();
      headerIndex_ = 0;
      next_ = Phase::kHeader;
      break;
    case kEcFieldOfView:
    case kEcCross:
      state_.mode = code == kEcCross ? DrawMode::kCross : DrawMode::kFieldOfView;
      state_.patternSize = data;
      state_.projecting = true;
      break;
    case kEcStop: state_.projecting = false; break;
    case kEcResume: state_.projecting = true; break;
    case kEcClose: state_.status = kEcStatusClosed; break;
    case kEcZoom:
      state_.zoomRatio = data;
      state_.zoomOn = data != 0;
      break;
    case kEcText: state_.textOn = data != 0; break;
    case kEcSlowMotionOn:
      state_.slowMotion = true;
      state_.slowMotionSpeed = data;
      break;
    case kEcSlowMotionOff: state_.slowMotion = false; break;
    case kEcAckPowerUp:
      // Only marks the change, since Fall sets the ready status. In other states the acknowledge
      // takes effect at once.
      if (state_.status == kEcStatusPowerUp) leavePowerUp_ = true;
      else state_.status = kEcStatusReady;
      break;
    case kEcDebug: state_.debugOutput = data != 0; break;
    case kEcVersion:
      drivesData_ = true;
      dataOut_ = static_cast<uint16_t>((truth_.versionMajor << 8) | truth_.versionMinor);
      break;
    case kEcBeginUpgrade:
      state_.status = kEcStatusDownload;  // ready to take the image
      next_ = Phase::kUpgradeSize;
      break;
    default: break;  // idle and unknown codes do nothing
  }
}

// The controller asks for a layer by raising its reply line; the PC answers
// by raising its request line, which withdraws the ask. A new ask waits until
// the PC has dropped its line again.
void Firmware::OnLayerLine(bool high) {
  pcLayerLine_ = high;
  if (silent_) return;
  if (high && layerReply_) {
    layerReply_ = false;
    ++state_.layerHandshakes;
  } else if (!high && layerAskWaiting_) {
    layerAskWaiting_ = false;
    layerReply_ = true;
  }
}

// With the PC's line still up, a new rise could not be seen as an answer, so the ask is held until
// OnLayerLine sees the line drop. Several asks made meanwhile merge into one.
void Firmware::RaiseLayerRequest() {
  if (pcLayerLine_) layerAskWaiting_ = true;
  else layerReply_ = true;
}

// An interval of 0 turns the timer off. The first call only arms it, because nextLayerMs_ of 0
// means not armed; with an interval of 5000, a first poll at 1000 leads to an ask at the first
// poll from 6000 on.
void Firmware::PollTimer(uint64_t nowMs) {
  if (truth_.layerRequestIntervalMs == 0) return;
  if (nextLayerMs_ == 0) {
    nextLayerMs_ = nowMs + truth_.layerRequestIntervalMs;
  } else if (nowMs >= nextLayerMs_) {
    RaiseLayerRequest();
    nextLayerMs_ = nowMs + truth_.layerRequestIntervalMs;
  }
}

namespace {
// A straight stroke; the first point is reached with the laser blanked.
void AddLine(std::vector<DrawnPoint>& out, int x0, int y0, int x1, int y1, bool laser) {
  // A stroke of 1000 steps gets 3 segments and so 4 points. The minimum of 1 keeps a stroke of no
  // length from dividing by zero.
  const int n = std::max(1, std::max(std::abs(x1 - x0), std::abs(y1 - y0)) / kPatternSpacing);
  for (int i = 0; i <= n; ++i)
    out.push_back({static_cast<uint16_t>(x0 + (x1 - x0) * i / n), static_cast<uint16_t>(y0 + (y1 - y0) * i / n),
                   laser && i > 0, 1});
}
}  // namespace

// Stopping the projection blanks the laser but still returns the points, so the path stays the
// same. In list mode the projection records come first and the text records after them, which is
// why leaving the text out just shortens the count.
std::vector<DrawnPoint> Firmware::Frame() const {
  std::vector<DrawnPoint> out;
  const bool on = state_.projecting;
  if (state_.mode == DrawMode::kList) {
    const std::size_t projection = std::min<std::size_t>(state_.header[0], state_.records.size());
    const std::size_t count = state_.textOn ? state_.records.size() : projection;
    for (std::size_t i = 0; i < count; ++i) {
      const DisplayRecord& r = state_.records[i];
      out.push_back({r.x, r.y, on && r.laser, r.dwell});
    }
  } else if (state_.mode != DrawMode::kNothing) {
    const int c = kGalvoCentre;
    // Size 10 reaches 640 steps from the centre; from size 512 on the limit holds the pattern at
    // 32767.
    const int h = std::min(32767, state_.patternSize * kPatternStepsPerUnit);
    if (state_.mode == DrawMode::kCross) {
      AddLine(out, c - h, c, c + h, c, on);
      AddLine(out, c, c - h, c, c + h, on);
    } else {
      AddLine(out, c - h, c - h, c + h, c - h, on);
      AddLine(out, c + h, c - h, c + h, c + h, on);
      AddLine(out, c + h, c + h, c - h, c + h, on);
      AddLine(out, c - h, c + h, c - h, c - h, on);
    }
  }
  return out;
}

}  // namespace kpx::headsim
