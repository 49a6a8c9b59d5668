/*
 * Drives the head's ports for Diagnostics: raw port access, the controller's strobe handshake, the
 * detector DACs, the focus motor and the galvos. PortDriver sits at the bottom, and the other four
 * objects each hold a share of it, so the ports close when the last holder lets go. AttachHead
 * must come before the first Acquire, which otherwise throws. Failed port calls become PortError
 * exceptions, while a controller that does not acknowledge shows up as error bits in the returned
 * word. The focus position is a software count, which homing sets to zero.
 */
#include "kpx/diagnostics/hardware.h"

#include <algorithm>
#include <mutex>

#include "kpx/diagnostics/display_list.h"
#include "kpx/hw/port_map.h"
#include "kpx/platform/clock.h"

namespace kpx::diagnostics {
namespace {

using hw::PortError;

// Not owned. An existing PortDriver keeps its own reference to the head, so the head must outlive
// it even after a detach.
hw::Head* g_head = nullptr;

// One instance while anybody holds it; the next Acquire after the last
// release makes a new one.
template <typename T, typename Make>
std::shared_ptr<T> Shared(std::weak_ptr<T>& slot, Make make) {
  // The mutex is one per template instantiation, and each Acquire passes its own lambda type. That
  // lets a make function call PortDriver::Acquire while this lock is held without blocking on
  // itself.
  static std::mutex mutex;
  std::lock_guard hold(mutex);
  if (auto alive = slot.lock()) return alive;
  // If make throws, the slot stays empty and the next Acquire tries again.
  std::shared_ptr<T> made = make();
  slot = made;
  return made;
}

void Check(const char* request, uint32_t rc) {
  if (rc != 0) throw PortError(request, rc);
}

// Length of each half of a step pulse, so one focus step takes about 20 ms.
constexpr uint32_t kStepHalfMs = 10;
// Bounds the loops that back off a switch, so one that stays active cannot hold them forever.
constexpr int kHomeLeaveMoves = 60;
// Bounds the search for a switch that does not become active.
constexpr int kHomeSeekMoves = 10000;

}  // namespace

void AttachHead(hw::Head* head) { g_head = head; }
hw::Head* AttachedHead() { return g_head; }

std::string DescribeError(const hw::PortError& e) { return e.what(); }

// --- port driver ---

PortDriver::PortDriver(hw::Head& head) : head_(head), ports_(head.ports()) {}

std::shared_ptr<PortDriver> PortDriver::Acquire() {
  static std::weak_ptr<PortDriver> slot;
  return Shared(slot, [] {
    if (!g_head) throw PortError("open the port driver", hw::kErrorInvalidHandle);
    // kpxdio first, then the generic driver with its flag set.
    Check("open the port driver", g_head->ports().OpenPortDriver());
    return std::shared_ptr<PortDriver>(new PortDriver(*g_head));
  });
}

PortDriver::~PortDriver() { ports_.ClosePortDriver(); }

void PortDriver::WriteByte(uint32_t port, uint8_t value) { Check("write byte", ports_.WritePortByte(port, value)); }

// The session covers both the open check and the read, so they happen under one hold of the ports.
uint8_t PortDriver::ReadByte(uint32_t port) {
  hw::Ports::Session hold(ports_);
  if (!ports_.IsOpen()) throw PortError("read byte", hw::kErrorInvalidHandle);
  uint8_t value = 0;
  Check("read byte", ports_.Device().ReadByte(port, value));
  return value;
}

void PortDriver::WriteWord(uint32_t port, uint16_t value) { Check("write word", ports_.WritePortWord(port, value)); }

uint16_t PortDriver::ReadWord(uint32_t port) {
  hw::Ports::Session hold(ports_);
  if (!ports_.IsOpen()) throw PortError("read word", hw::kErrorInvalidHandle);
  uint16_t value = 0;
  Check("read word", ports_.Device().ReadWord(port, value));
  return value;
}

void PortDriver::MoveGalvos(uint16_t x, uint16_t y) {
  hw::Ports::Session hold(ports_);
  if (!ports_.IsOpen()) throw PortError("galvo move", hw::kErrorInvalidHandle);
  ports_.MoveGalvos(x, y);
}

// With Generic() true there is no ADC reading: the call throws before it touches the ports.
uint16_t PortDriver::ReadAdc() {
  if (Generic()) throw PortError("read ADC", hw::kErrorInvalidFunction);
  return ports_.ReadPhotodetectorLevel();
}

uint16_t PortDriver::MoveAndReadAdc(uint16_t x, uint16_t y) {
  if (Generic()) throw PortError("move and read ADC", hw::kErrorInvalidFunction);
  return ports_.MoveAndReadPhotodetector(x, y);
}

void PortDriver::SetPortBit(uint32_t port, int bit, bool on) {
  if (!ports_.IsOpen()) throw PortError("write byte", hw::kErrorInvalidHandle);
  Check("write byte", ports_.SetPortBit(port, bit, on));
}

// Each call is a fresh read of the port, which WaitAck relies on for its repeated samples.
bool PortDriver::ReadPortBit(uint32_t port, int bit) {
  return (ReadByte(port) >> bit) & 1;
}

// --- controller link ---

std::shared_ptr<ControllerLink> ControllerLink::Acquire() {
  static std::weak_ptr<ControllerLink> slot;
  return Shared(slot, [] { return std::shared_ptr<ControllerLink>(new ControllerLink(PortDriver::Acquire())); });
}

// Returns 0 once three reads in a row show the wanted level, so a single stray reading is not
// taken for an acknowledge. A round whose second or third read disagrees counts toward kAckReads
// like any other. Every 256th round gives up the processor.
int ControllerLink::WaitAck(int level) {
  for (int i = 0; i < kAckReads; ++i) {
    if (i % 256 == 255) platform::SleepMs(0);
    if (port_->ReadPortBit(hw::kPortGalvoCtl, hw::kBitEcAck) != (level != 0)) continue;
    const bool second = port_->ReadPortBit(hw::kPortGalvoCtl, hw::kBitEcAck);
    const bool third = port_->ReadPortBit(hw::kPortGalvoCtl, hw::kBitEcAck);
    if (second == (level != 0) && third == (level != 0)) return 0;
  }
  return kAckTimedOut;
}

uint8_t ControllerLink::Status() { return port_->ReadByte(hw::kPortCommand) & hw::kStatusMask; }

// The first word and the code are on the lines before the strobe rises; the second word replaces
// the first after the acknowledge, before the strobe falls. The result holds the controller's
// status in the low bits and the time-out bits above them. After a first time-out the strobe is
// still dropped, but the second wait is skipped.
uint16_t ControllerLink::Exchange(uint8_t code, uint16_t w1, uint16_t w2) {
  hw::Head::Session hold(port_->head());
  port_->WriteWord(hw::kPortDataLsb, w1);
  port_->WriteByte(hw::kPortCommand, code & hw::kCommandMask);
  port_->SetPortBit(hw::kPortGalvoCtl, hw::kBitEcStrobe, true);
  const bool first = WaitAck(1) == 0;
  port_->WriteWord(hw::kPortDataLsb, w2);
  // Sampled while the strobe is still up, so the result does not show a status change that follows
  // the second word.
  const uint16_t status = Status();
  port_->SetPortBit(hw::kPortGalvoCtl, hw::kBitEcStrobe, false);
  uint16_t result = status;
  if (!first) result |= kFirstAckTimedOut;
  else if (WaitAck(0) != 0) result |= kSecondAckTimedOut;
  // The command and data lines go back to zero, whether or not the controller answered.
  port_->WriteByte(hw::kPortCommand, 0);
  port_->WriteWord(hw::kPortDataLsb, 0);
  return result;
}

// Unlike Exchange, this reads the data word from the controller instead of writing one. It gives 0
// when no acknowledge comes, which VersionText shows as "Unknown".
uint16_t ControllerLink::Version() {
  Stop();
  hw::Head::Session hold(port_->head());
  port_->WriteByte(hw::kPortCommand, hw::kEcVersion);
  port_->SetPortBit(hw::kPortGalvoCtl, hw::kBitEcStrobe, true);
  uint16_t version = 0;
  if (WaitAck(1) == 0) {
    version = port_->ReadWord(hw::kPortDataLsb);
    port_->SetPortBit(hw::kPortGalvoCtl, hw::kBitEcStrobe, false);
    WaitAck(0);
  }
  // The strobe is withdrawn either way: a controller that answers late must
  // not find it still raised by the next exchange.
  port_->SetPortBit(hw::kPortGalvoCtl, hw::kBitEcStrobe, false);
  port_->WriteByte(hw::kPortCommand, 0);
  return version;
}

// The status returned belongs to the closing exchange itself; a caller that needs the state
// afterwards has to poll Status.
uint16_t ControllerLink::Reset() { return Exchange(hw::kEcClose, 0, 0); }

// Does nothing in any other state, so a repeated call sends no second acknowledge.
void ControllerLink::Initialise() {
  if (Status() == hw::kEcStatusPowerUp) Exchange(hw::kEcAckPowerUp, 0, 0);
}

uint16_t ControllerLink::Stop() { return Exchange(hw::kEcStop, 0, 0); }

// Each exchange holds the head for its own handshake only: the window's
// status row reads the crowbar between two points.
uint16_t ControllerLink::SendDisplayList(const DisplayList& list) {
  // Each count is sent as two 16-bit words, low word first: 70000 points would go as 4464 and 1.
  const auto p = static_cast<uint32_t>(list.projection.size());
  const auto t = static_cast<uint32_t>(list.text.size());
  Stop();
  uint16_t r = Exchange(hw::kEcBeginDownload, 0, 0);
  // The header goes out only if the controller reports the download state without a time-out.
  if ((r & 0xFF) == hw::kEcStatusDownload && !(r & kErrorBits)) {
    const uint16_t header[5][2] = {{static_cast<uint16_t>(p & 0xFFFF), static_cast<uint16_t>(p >> 16)},
                                   {10, 0},
                                   {0, 0},
                                   {static_cast<uint16_t>(t & 0xFFFF), static_cast<uint16_t>(t >> 16)},
                                   {0, 0}};
    for (const auto& words : header) {
      r = Exchange(hw::kEcBeginDownload, words[0], words[1]);
      if (r & kErrorBits) break;
    }
  }
  // The points go out whatever became of the header, as the controller
  // takes them; only the four command lines carry laser and dwell.
  for (const std::vector<PointEntry>* points : {&list.projection, &list.text}) {
    for (const PointEntry& e : *points) {
      // Exchange masks the code to the command lines, so laser sits in bit 0 and the low bits of
      // dwell above it: laser 1 with dwell 3 gives 7.
      r = Exchange(static_cast<uint8_t>(e.laser | e.dwell * 2), e.x, e.y);
      if (r & kErrorBits) break;
    }
    if (r & kErrorBits) break;
  }
  // Its result is dropped on purpose of the return value: r still describes the last point sent,
  // or the one that failed.
  Exchange(hw::kEcIdle, 0, 0);
  return r;
}

// The high byte is the major number: 0x1001 reads "16.1". A zero major counts as no version,
// whatever the low byte holds.
std::string VersionText(uint16_t version) {
  const int major = version >> 8, minor = version & 0xFF;
  if (major == 0) return "Unknown";
  return std::to_string(major) + "." + std::to_string(minor);
}

// --- detector board ---

std::shared_ptr<DetectorBoard> DetectorBoard::Acquire() {
  static std::weak_ptr<DetectorBoard> slot;
  return Shared(slot, [] { return std::shared_ptr<DetectorBoard>(new DetectorBoard(PortDriver::Acquire())); });
}

// The data lines carry the complement of the value, so 4095 goes out as 0xF000. Value and select
// must be in place before the load bit pulses. The session covers the whole sequence because
// controller exchanges use the same data port.
void DetectorBoard::LoadDac(uint8_t select, uint16_t value) {
  hw::Head::Session hold(port_->head());
  port_->WriteWord(hw::kPortDataLsb, static_cast<uint16_t>(~value));
  port_->WriteByte(hw::kPortAnalogSel, select);
  port_->SetPortBit(hw::kPortGalvoCtl, hw::kBitAnalogLoad, true);
  port_->SetPortBit(hw::kPortGalvoCtl, hw::kBitAnalogLoad, false);
  port_->WriteByte(hw::kPortAnalogSel, 0);
  port_->WriteWord(hw::kPortDataLsb, 0);
}

void DetectorBoard::SelectChannel(int channel) { port_->SetPortBit(hw::kPortAnalogCtl, 5, channel != 0); }

uint16_t DetectorBoard::ReadAdc() { return port_->ReadAdc(); }

void DetectorBoard::SetCrowbar() {
  port_->SetPortBit(hw::kPortAnalogSel, 7, true);
  port_->SetPortBit(hw::kPortAnalogSel, 7, false);
}

void DetectorBoard::ResetCrowbar() {
  port_->SetPortBit(hw::kPortMirrorCtl, hw::kBitCrowbarReset, true);
  port_->SetPortBit(hw::kPortMirrorCtl, hw::kBitCrowbarReset, false);
}

bool DetectorBoard::CrowbarActive() { return port_->ReadPortBit(hw::kPortMirrorCtl, hw::kBitCrowbarEngaged); }

bool DetectorBoard::OnRetro() { return port_->ReadPortBit(hw::kPortFocusCtl, hw::kBitHit); }

// --- focus drive ---

std::shared_ptr<FocusDrive> FocusDrive::Acquire() {
  static std::weak_ptr<FocusDrive> slot;
  return Shared(slot, [] { return std::shared_ptr<FocusDrive>(new FocusDrive(PortDriver::Acquire())); });
}

// The home switch is the one a negative move runs into.
bool FocusDrive::HomeSwitch() { return port_->ReadPortBit(hw::kPortLaserCtl, hw::kBitLimitForward); }
bool FocusDrive::EndSwitch() { return port_->ReadPortBit(hw::kPortLaserCtl, hw::kBitLimitBackward); }

// The home switch wins if both are active.
std::string FocusDrive::SwitchText() {
  if (HomeSwitch()) return "Home SW Active";
  if (EndSwitch()) return "EOT SW Active";
  return "";
}

// The whole distance is added to position_ up front, even if a switch ends the move early; steps_
// counts the steps really made. Homing is what brings the count back in line with the motor.
void FocusDrive::Move(int n) {
  if (n == 0 || abandoned_) return;
  position_ += n;
  const bool home = n < 0;
  port_->SetPortBit(hw::kPortFocusCtl, hw::kBitFocusDirection, home);
  // The enable line is active low: false switches the driver on, and true after the loop switches
  // it off. The direction is set before that.
  port_->SetPortBit(hw::kPortFocusCtl, hw::kBitFocusEnable, false);
  const int count = home ? -n : n;
  for (int i = 0; i < count && !abandoned_; ++i) {
    // Only the switch ahead is checked, before each step, so a move away from an active switch is
    // not blocked.
    if (home ? HomeSwitch() : EndSwitch()) break;
    port_->SetPortBit(hw::kPortFocusCtl, hw::kBitFocusStep, true);
    platform::SleepMs(kStepHalfMs);
    port_->SetPortBit(hw::kPortFocusCtl, hw::kBitFocusStep, false);
    platform::SleepMs(kStepHalfMs);
    ++steps_;
  }
  port_->SetPortBit(hw::kPortFocusCtl, hw::kBitFocusEnable, true);
  port_->SetPortBit(hw::kPortFocusCtl, hw::kBitFocusDirection, false);
}

// Backs off the switch and a further 10 steps, then approaches one step at a time, so the switch
// is met from the same side wherever the motor started. The count returned therefore includes the
// distance backed off.
int FocusDrive::HomeCounting() {
  for (int i = 0; i < kHomeLeaveMoves && HomeSwitch(); ++i) Move(1);
  Move(10);
  int count = 0;
  for (int i = 0; i < kHomeSeekMoves && !abandoned_ && !HomeSwitch(); ++i) {
    Move(-1);
    ++count;
  }
  // Presses on into the switch, then steps off until it clears; that point becomes position 0.
  Move(-5);
  for (int i = 0; i < kHomeLeaveMoves && HomeSwitch(); ++i) Move(1);
  position_ = 0;
  return count;
}

void FocusDrive::Home() { HomeCounting(); }

// The travel is the software position at the end switch, so it means something only after homing.
// The move back by 10 makes the search start clear of the switch.
void FocusDrive::EndOfTravel() {
  for (int i = 0; i < kHomeLeaveMoves && EndSwitch(); ++i) Move(-5);
  Move(-10);
  for (int i = 0; i < kHomeSeekMoves && !EndSwitch(); ++i) Move(1);
  travel_ = position_;
}

// The home switch is read first because homing moves off it. A drive found at home returns to 0,
// any other to the counted distance.
void FocusDrive::Calibrate() {
  const bool atHome = HomeSwitch();
  const int count = HomeCounting();
  EndOfTravel();
  MoveTo(atHome ? 0 : count);
}

// Calibrates only while no travel is known; an odd travel rounds down.
void FocusDrive::Center() {
  if (travel_ == 0) Calibrate();
  MoveTo(travel_ / 2);
}

// Any negative target means position -5, beyond home, which runs the drive into the home switch:
// from 50 this is Move(-55).
void FocusDrive::MoveTo(int p) { Move(p < 0 ? -5 - position_ : p - position_); }

// The target is held within 0 and the travel. Before calibration the travel is 0, so a step from
// position 50 moves back to 0.
void FocusDrive::StepBy(int a) {
  const int target = std::clamp(position_ + a, 0, std::max(0, travel_));
  Move(target - position_);
}

void FocusDrive::TestHomeSwitch() {
  Home();
  MoveTo(-1);
}

// --- galvo pointer ---

std::shared_ptr<GalvoPointer> GalvoPointer::Acquire() {
  static std::weak_ptr<GalvoPointer> slot;
  return Shared(slot, [] {
    std::shared_ptr<GalvoPointer> g(new GalvoPointer(PortDriver::Acquire()));
    // Centring happens only when the object is made, so x_ and y_ agree with the mirrors from the
    // start; a later Acquire of the live object moves nothing.
    g->Center();
    return g;
  });
}

// The position is stored after the move, so a move that throws leaves the old values.
void GalvoPointer::MoveTo(uint16_t x, uint16_t y) {
  port_->MoveGalvos(x, y);
  x_ = x;
  y_ = y;
}

// The sum is formed as a long and then clamped, so it cannot wrap: 32768 + 40000 = 72768 becomes
// 65535.
void GalvoPointer::MoveBy(long dx, long dy) {
  MoveTo(static_cast<uint16_t>(std::clamp<long>(x_ + dx, 0, 65535)),
         static_cast<uint16_t>(std::clamp<long>(y_ + dy, 0, 65535)));
}

}  // namespace kpx::diagnostics
