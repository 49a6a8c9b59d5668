// The Diagnostics program's own hardware layer: the shared port driver, the
// controller link, the detector board, the focus drive and the galvo pointer.
// Each is one process-wide object, made by its first Acquire() and released
// with its last user (a shared_ptr); the last release of the port driver
// closes the driver.
//
// The objects sit on the core library's hw::Head, which the program attaches
// once (the device KPX_PORT_DEVICE names): the driver's opening with its
// fall-back to the generic driver, the output shadow bytes behind SetPortBit
// and the galvo move (with the generic driver's port-2 strobe sequence) are
// the core's. What this layer does differently from the
// server's hardware layer:
//
// - Every failed request raises hw::PortError with the system error code,
//   byte and word requests included (the core returns the code or 0); so
//   ReadPortBit and the byte and word reads ask the device themselves.
// - The controller link's Exchange carries a command code and two data words
//   per handshake and reports the controller status with error bits in the
//   high byte (0x0A00: first acknowledge timed out, 0x0C00: second); the
//   server's controller sends one data word per command and keeps the
//   outcome aside. Its acknowledge wait has no pauses and no retries.
// - The focus drive keeps position, travel and mark in software only, in
//   steps of 10 ms high and 10 ms low with the driver enabled for the whole
//   move; the server's focus motor keeps its record in Projector.ini and
//   steps 5 + 5 ms with the driver enabled per step. Positive moves here run
//   away from the home switch, which is the server's forward limit.
// - DACs are loaded with the ones' complement of the value (the detector
//   board's own sequence), and the photodiode gain is any divisor 1 ... 4096.
//
// Threads: everything runs on the window's thread except the upgrade
// transfer (software_transfer.h). Each request is atomic through the head's
// lock; an Exchange holds the head for its whole handshake, so the window's
// status refresh may read port 20 or port 3 between two exchanges but never
// inside one.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kpx/hw/head.h"
#include "kpx/hw/port_device.h"

namespace kpx::diagnostics {

class DisplayList;

// The head the shared objects work on: the program's main (or a test)
// attaches it before the first Acquire and detaches it after the last user
// went away. Not thread-safe: attach on the window's thread.
void AttachHead(hw::Head* head);
hw::Head* AttachedHead();

// Exchange results: the controller status in the low byte, these in the high.
inline constexpr uint16_t kFirstAckTimedOut = 0x0A00;
inline constexpr uint16_t kSecondAckTimedOut = 0x0C00;
inline constexpr uint16_t kErrorBits = 0xFF00;
inline constexpr int kAckTimedOut = 0x800;
inline constexpr int kAckReads = 5000;

class PortDriver {
 public:
  // The one driver object; opens the driver when none is open. Throws
  // hw::PortError with the open's system error when neither device name
  // opens, or kErrorInvalidHandle when no head is attached.
  static std::shared_ptr<PortDriver> Acquire();
  ~PortDriver();
  PortDriver(const PortDriver&) = delete;
  PortDriver& operator=(const PortDriver&) = delete;

  bool Generic() const { return ports_.IsGenericDriver(); }

  void WriteByte(uint32_t port, uint8_t value);
  uint8_t ReadByte(uint32_t port);
  void WriteWord(uint32_t port, uint16_t value);
  uint16_t ReadWord(uint32_t port);
  void MoveGalvos(uint16_t x, uint16_t y);
  // Only without the generic driver: the 16-bit ADC, and a galvo move with
  // an ADC read in one request.
  uint16_t ReadAdc();
  uint16_t MoveAndReadAdc(uint16_t x, uint16_t y);
  void SetPortBit(uint32_t port, int bit, bool on);
  bool ReadPortBit(uint32_t port, int bit);

  hw::Head& head() { return head_; }

 private:
  explicit PortDriver(hw::Head& head);
  hw::Head& head_;
  hw::Ports& ports_;
};

class ControllerLink {
 public:
  static std::shared_ptr<ControllerLink> Acquire();

  uint16_t Exchange(uint8_t code, uint16_t w1, uint16_t w2);
  int WaitAck(int level);  // 0 or kAckTimedOut
  // Major in the high byte, minor in the low; 0 when the controller did not answer.
  uint16_t Version();
  uint8_t Status();  // port 5 & 0xF0
  uint16_t Reset();       // Exchange (6, 0, 0)
  void Initialise();      // Exchange (11, 0, 0) when the status reads 0x50
  uint16_t Stop();        // Exchange (4, 0, 0)
  // The header (while the controller accepts it), every point up to the
  // first error, then Exchange (0, 0, 0). Returns the result of the last
  // point exchange (or of the header's when there are no points).
  uint16_t SendDisplayList(const DisplayList& list);

  PortDriver& port() { return *port_; }

 private:
  explicit ControllerLink(std::shared_ptr<PortDriver> port) : port_(std::move(port)) {}
  std::shared_ptr<PortDriver> port_;
};

// "Get Embed Ver": "major.minor" in decimal, or "Unknown" when the major byte is 0.
std::string VersionText(uint16_t version);

class DetectorBoard {
 public:
  static std::shared_ptr<DetectorBoard> Acquire();

  // Ones' complement to the data ports, the select on port 19, a pulse of
  // port 2 bit 5, then port 19 and the data ports back to 0.
  void LoadDac(uint8_t select, uint16_t value);
  void LoadPmtDac(uint16_t value) { LoadDac(4, value); }
  void LoadPhotodiodeDac(uint16_t value) { LoadDac(2, value); }
  // Port 18 bit 5: 0 low gain, 1 high gain.
  void SelectChannel(int channel);
  uint16_t ReadAdc();
  void SetCrowbar();     // pulse port 19 bit 7
  void ResetCrowbar();   // pulse port 20 bit 6
  bool CrowbarActive();  // port 20 bit 7
  bool OnRetro();        // port 3 bit 4 (the generic driver's status)

 private:
  explicit DetectorBoard(std::shared_ptr<PortDriver> port) : port_(std::move(port)) {}
  std::shared_ptr<PortDriver> port_;
};

class FocusDrive {
 public:
  static std::shared_ptr<FocusDrive> Acquire();

  int Position() const { return position_; }
  int Travel() const { return travel_; }
  int Mark() const { return mark_; }

  // n steps (toward home when negative); each step checks the switch ahead
  // first and the move ends at an active one. The position counts the whole
  // n even then.
  void Move(int n);
  void Home();
  void EndOfTravel();
  void Calibrate();
  void Center();             // Calibrate when the travel is 0, then travel / 2
  void MoveTo(int p);        // a negative p moves to -5 - position
  void StepBy(int a);        // limited to 0 ... travel
  void TestHomeSwitch();     // Home, then move to -1
  void MarkPosition() { mark_ = position_; }
  void RestorePosition() { StepBy(mark_ - position_); }

  bool HomeSwitch();  // port 4 bit 1
  bool EndSwitch();   // port 4 bit 0
  // "Home SW Active", "EOT SW Active" or empty.
  std::string SwitchText();
  // Steps taken (all moves) since the object was made, for the window's progress.
  long StepsTaken() const { return steps_.load(); }
  // Ends a move under way at its next step, and every later one: for a
  // window that closes while a long Home runs. The position is then unknown.
  void Abandon() { abandoned_ = true; }

 private:
  explicit FocusDrive(std::shared_ptr<PortDriver> port) : port_(std::move(port)) {}
  // The Home sequence; returns the number of Move (-1) steps it took.
  int HomeCounting();
  std::shared_ptr<PortDriver> port_;
  int position_ = 0, travel_ = 0, mark_ = 0;
  std::atomic<long> steps_{0};
  std::atomic<bool> abandoned_{false};
};

class GalvoPointer {
 public:
  // Made with the galvos moved to the centre.
  static std::shared_ptr<GalvoPointer> Acquire();

  void MoveTo(uint16_t x, uint16_t y);
  void Center() { MoveTo(0x8000, 0x8000); }
  // Adds dx, dy to the last position, each held to 0 ... 65535.
  void MoveBy(long dx, long dy);
  uint16_t X() const { return x_; }
  uint16_t Y() const { return y_; }

 private:
  explicit GalvoPointer(std::shared_ptr<PortDriver> port) : port_(std::move(port)) {}
  std::shared_ptr<PortDriver> port_;
  uint16_t x_ = 0x8000, y_ = 0x8000;
};

// A hardware error as the window shows it.
std::string DescribeError(const hw::PortError& e);

}  // namespace kpx::diagnostics
