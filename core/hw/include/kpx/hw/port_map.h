// The wiring of the projector head as the PC sees it: the port numbers of the
// two I/O boards, what every bit of them means, the port driver's request
// codes, and the embedded controller's command codes and status values.
//
// This is the one place that names a port or a bit. The port operations in
// core/hw and the simulated head in headsim/ both take their numbers from
// here, so the two can only disagree about behaviour, never about wiring.
#pragma once

#include <cstdint>
#include <string_view>

namespace kpx::hw {

// Port numbers: offsets from the driver's base address. Board 0 uses 0-7,
// board 1 uses 16-23; a word request at port p covers p (low) and p + 1.
enum Port : uint32_t {
  kPortDataLsb = 0,     // data word low byte; galvo read-back; version minor
  kPortDataMsb = 1,     // data word high byte; version major
  kPortGalvoCtl = 2,    // galvo DAC strobes, controller strobe / acknowledge
  kPortFocusCtl = 3,    // focus motor lines, layer handshake, hit bit
  kPortLaserCtl = 4,    // laser enable, lamp; limit switches in
  kPortCommand = 5,     // controller command code out, status in
  kPortBoard0Spare6 = 6,
  kPortBoard0Spare7 = 7,
  kPortBoard1Spare0 = 16,
  kPortBoard1Spare1 = 17,
  kPortAnalogCtl = 18,  // PMT enable
  kPortAnalogSel = 19,  // which analog DAC takes the data word
  kPortMirrorCtl = 20,  // PMT crowbar reset out, crowbar engaged in
  kPortBoard1Spare5 = 21,
  kPortBoard1Spare6 = 22,
  kPortBoard1Spare7 = 23,
};

inline constexpr uint32_t kPortCount = 24;  // port numbers 0-23 have shadows
inline constexpr uint32_t kBoard0First = 0, kBoard0Last = 7;
inline constexpr uint32_t kBoard1First = 16, kBoard1Last = 23;

// Port 2, Galvo CTL.
inline constexpr int kBitLatchY = 0;        // out: latch data word into Y DAC input / read-back Y
inline constexpr int kBitLatchX = 1;        // out: latch data word into X DAC input / read-back X
inline constexpr int kBitEcStrobe = 3;      // out: strobe to the controller
inline constexpr int kBitAnalogLoad = 5;    // out: load the DAC chosen on port 19
inline constexpr int kBitEcAck = 6;         // in: controller acknowledge
inline constexpr int kBitGalvoLoad = 7;     // out: both galvo DACs take their latches
inline constexpr uint8_t kGalvoCtlSelect = 0x20;
inline constexpr uint8_t kGalvoCtlLatchX = 0x22;
inline constexpr uint8_t kGalvoCtlLatchY = 0x21;
inline constexpr uint8_t kGalvoCtlLoad = 0x80;
inline constexpr uint8_t kGalvoCtlReadY = 0x01;
inline constexpr uint8_t kGalvoCtlReadX = 0x02;

// Port 3, Focus CTL.
inline constexpr int kBitLayerReply = 0;    // in: controller asks for / acknowledges a layer
inline constexpr int kBitLayerRequest = 1;  // out: PC's layer handshake line
inline constexpr int kBitHit = 4;           // in: photodetector sees the return beam
inline constexpr int kBitFocusDirection = 5;  // out: 1 forward
inline constexpr int kBitFocusStep = 6;       // out: one pulse per step
inline constexpr int kBitFocusEnable = 7;     // out: cleared while stepping

// Port 4, Laser CTL.
inline constexpr int kBitLimitBackward = 0;  // in
inline constexpr int kBitLimitForward = 1;   // in
inline constexpr int kBitLaserEnable = 2;    // out, read back
inline constexpr int kBitStatusLamp = 3;     // out, read back

// Port 5, Command: low nibble out, status in the high nibble.
inline constexpr uint8_t kCommandMask = 0x0F;
inline constexpr uint8_t kStatusMask = 0xF0;

// Port 18, Analog CTL.
inline constexpr int kBitPmtEnable = 5;
// Port 19, Analog Sel values.
inline constexpr uint8_t kAnalogSelPmtVoltage = 4;
inline constexpr uint8_t kAnalogSelPhotodiodeGain = 2;
// Port 20, Mirror CTL.
inline constexpr int kBitCrowbarReset = 6;    // out: pulse 0x40
inline constexpr int kBitCrowbarEngaged = 7;  // in
inline constexpr uint8_t kCrowbarResetPulse = 0x40;

// Galvo steps: 16-bit DAC codes, field centre 0x8000.
inline constexpr uint16_t kGalvoCentre = 0x8000;

// Photodetector levels: 14-bit; a level above this means overload.
inline constexpr uint16_t kLevelFullScale = 16383;
inline constexpr uint16_t kHitLevel = 1000;  // a level above this is a hit

// Driver device names.
inline constexpr std::string_view kKpxdioDevice = "\\\\.\\kpxdio";
inline constexpr std::string_view kGpdDevDevice = "\\\\.\\GpdDev";

// Device I/O control codes, CTL_CODE(device type, function, 0, access).
struct RequestCodes {
  uint32_t writeByte, readByte, writeWord, readWord, galvoMove, readPhotodetector, moveAndRead;
};
inline constexpr RequestCodes kKpxdioCodes{0xA000A440, 0xA0006400, 0xA000A444, 0xA0006404,
                                           0xA000A800, 0xA0006804, 0xA0002808};
// The generic driver has no composite requests (0 = not offered).
inline constexpr RequestCodes kGpdDevCodes{0x9C40A440, 0x9C406400, 0x9C40A444, 0x9C406404, 0, 0, 0};

// System error codes the driver requests report.
inline constexpr uint32_t kErrorSuccess = 0;
inline constexpr uint32_t kErrorInvalidFunction = 1;
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorGenFailure = 31;
inline constexpr uint32_t kErrorInvalidParameter = 87;

// Embedded controller command codes (low four bits of port 5).
enum EcCommand : uint8_t {
  kEcIdle = 0,
  kEcBeginDownload = 1,
  kEcFieldOfView = 2,
  kEcCross = 3,
  kEcStop = 4,
  kEcResume = 5,
  kEcClose = 6,
  kEcZoom = 7,
  kEcText = 8,
  kEcSlowMotionOn = 9,
  kEcSlowMotionOff = 10,
  kEcAckPowerUp = 11,
  kEcDebug = 12,
  kEcVersion = 14,
  kEcBeginUpgrade = 15,
};

// Controller status values (port 5, high nibble, unshifted).
inline constexpr uint8_t kEcStatusReady = 0x00;
inline constexpr uint8_t kEcStatusDownload = 0x10;
inline constexpr uint8_t kEcStatusUpgradeDone = 0x20;
inline constexpr uint8_t kEcStatusClosed = 0x30;
inline constexpr uint8_t kEcStatusUpgradeChecksum = 0x40;
inline constexpr uint8_t kEcStatusPowerUp = 0x50;

// Display list: header words, then records of four words.
inline constexpr int kDisplayHeaderWords = 5;
inline constexpr int kDisplayRecordWords = 4;

}  // namespace kpx::hw
