// The embedded controller's firmware: a state machine behind the strobe /
// acknowledge handshake. It takes commands (code on port 5, data word on ports
// 0 and 1), receives display lists and upgrade images, answers the version
// query, draws the list or a built-in pattern, and runs the layer handshake.
//
// An upgrade image comes as its length in bytes (two words), the bytes in
// groups of four (a last group the length only starts is sent whole, padded
// with zeros), then the four 8-bit sums of the byte positions; the status is
// 0x10 while the image is taken, then 0x20 (sums right) or 0x40. The
// power-up status 0x50 holds until the strobe of its acknowledge falls.
//
// It sees only line events; the head calls it with its lock held.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kpx/headsim/scene.h"

namespace kpx::headsim {

struct DisplayRecord {
  uint16_t x = 0, y = 0;
  bool laser = false;
  uint8_t dwell = 0;
};

struct DrawnPoint {
  uint16_t x = 0, y = 0;
  bool laser = false;
  uint16_t dwell = 0;
};

enum class DrawMode { kNothing, kList, kCross, kFieldOfView };

// What the controller holds and does, for tests and the drawn record.
struct FirmwareState {
  uint8_t status = 0;
  bool projecting = false;
  DrawMode mode = DrawMode::kNothing;
  uint16_t patternSize = 0;
  uint16_t zoomRatio = 0;
  bool zoomOn = false;
  bool textOn = false;
  bool slowMotion = false;
  uint16_t slowMotionSpeed = 0;
  bool debugOutput = false;
  std::vector<uint16_t> header;           // the five header words of the last list
  std::vector<DisplayRecord> records;     // its records, projection then text
  int listsReceived = 0;
  std::vector<uint8_t> upgradeImage;      // bytes of the last upgrade, pad included
  bool upgradeChecksumOk = false;
  int upgradesReceived = 0;
  int layerHandshakes = 0;
  std::vector<uint8_t> commandLog;        // every command code taken, in order
  std::vector<std::string> debugLines;    // the controller's debug output
};

class Firmware {
 public:
  explicit Firmware(const ControllerTruth& truth);

  void SetSilent(bool on) { silent_ = on; }
  void SetAckNeverDrops(bool on) { ackStuck_ = on; }

  // The strobe line changed; data and command are the ports' outputs now.
  void OnStrobe(bool high, uint16_t data, uint8_t command, uint64_t nowMs);
  bool Ack() const { return ack_; }
  uint8_t Status() const { return state_.status; }
  // While answering the version query the controller drives the data ports.
  bool DrivesData() const { return drivesData_; }
  uint16_t DataOut() const { return dataOut_; }

  void OnLayerLine(bool high);
  bool LayerReply() const { return layerReply_; }
  void RaiseLayerRequest();
  void PollTimer(uint64_t nowMs);

  const FirmwareState& State() const { return state_; }
  // One pass of what the galvos and laser draw now (laser off when stopped).
  std::vector<DrawnPoint> Frame() const;

 private:
  enum class Phase { kCommand, kHeader, kRecords, kEndMarker, kUpgradeSize, kUpgradeWords,
                     kUpgradeChecksum, kUpgradeDone };
  void Rise(uint16_t data, uint8_t command);
  void Fall(uint16_t data);
  void Execute(uint8_t code, uint16_t data);
  void Debug(const char* format, unsigned a, unsigned b);
  void FinishList();
  void UpgradeWord(uint16_t high, uint16_t low);

  ControllerTruth truth_;
  FirmwareState state_;
  Phase phase_ = Phase::kCommand;
  Phase next_ = Phase::kCommand;  // taken when the strobe of a command falls
  bool silent_ = false, ackStuck_ = false;
  bool leavePowerUp_ = false;  // an acknowledge of the power-up is under way
  bool strobe_ = false, ack_ = false;
  bool drivesData_ = false;
  uint16_t dataOut_ = 0;
  bool layerReply_ = false;
  bool pcLayerLine_ = false;
  bool layerAskWaiting_ = false;
  uint64_t lastEdgeMs_ = 0, nextLayerMs_ = 0;
  // transfer in progress
  int headerIndex_ = 0;
  std::size_t recordsLeft_ = 0;
  DisplayRecord pending_;
  uint16_t latched_ = 0;
  uint32_t upgradeSize_ = 0, upgradeWordsLeft_ = 0;
  uint8_t sums_[4] = {0, 0, 0, 0};
};

}  // namespace kpx::headsim
