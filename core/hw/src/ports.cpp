/*
 * Turns port access, galvo moves and photodetector reads into requests on one PortDevice.
 * OpenPortDriver tries two device names, and generic_ records which was tried last: it decides
 * whether a move is a single device request or a series of plain port writes. Shadows of the port
 * bytes and the last galvo position are kept beside it. Methods call one another with mutex_ held,
 * so the lock must allow nesting within one thread.
 */
#include "kpx/hw/ports.h"

#include <utility>

namespace kpx::hw {

Ports::Ports(std::unique_ptr<PortDevice> device, bool analogPhotodetector)
    : device_(std::move(device)), analog_(analogPhotodetector) {}

uint32_t Ports::OpenPortDriver() {
  Lock hold(mutex_);
  // Closing first means a repeated open does not leave the previous device open.
  ClosePortDriver();
  uint32_t rc = device_->Open(kKpxdioDevice);
  if (rc == 0) {
    open_ = true;
    generic_ = false;
    return 0;
  }
  generic_ = true;  // set even when the fall-back fails too
  // The caller sees the fall-back's error code; the first one is dropped.
  rc = device_->Open(kGpdDevDevice);
  open_ = rc == 0;
  return rc;
}

void Ports::ClosePortDriver() {
  Lock hold(mutex_);
  if (open_) device_->Close();
  open_ = false;
}

uint32_t Ports::WritePortByte(uint32_t port, uint8_t value) {
  Lock hold(mutex_);
  if (!open_) return kErrorInvalidHandle;
  return device_->WriteByte(port, value);
}

uint8_t Ports::ReadPortByte(uint32_t port) {
  Lock hold(mutex_);
  uint8_t value = 0;
  // A closed driver and a failed read both give 0, which a caller cannot tell from a port that
  // reads 0.
  if (!open_ || device_->ReadByte(port, value) != 0) return 0;
  return value;
}

uint32_t Ports::WritePortWord(uint32_t port, uint16_t value) {
  Lock hold(mutex_);
  if (!open_) return kErrorInvalidHandle;
  return device_->WriteWord(port, value);
}

uint16_t Ports::ReadPortWord(uint32_t port) {
  Lock hold(mutex_);
  uint16_t value = 0;
  if (!open_ || device_->ReadWord(port, value) != 0) return 0;
  return value;
}

uint32_t Ports::InitPorts() {
  Lock hold(mutex_);
  // The loops run even when the open fails, so the shadows are cleared either way; the result
  // returned is that of the open.
  const uint32_t rc = OpenPortDriver();
  for (uint32_t first : {kBoard0First, kBoard1First}) {
    for (uint32_t port = first; port < first + 8; ++port) {
      output_[port] = 0;
      input_[port] = 0;
      WritePortByte(port, 0);
    }
  }
  return rc;
}

uint32_t Ports::SetPortBit(uint32_t port, int bit, bool on) {
  if (port >= kPortCount) return kErrorInvalidParameter;
  Lock hold(mutex_);
  const uint8_t mask = static_cast<uint8_t>(1u << bit);
  // The other bits come from the shadow, not from the port: 0x05 with bit 1 switched on goes out
  // as 0x07. WritePortByte does not update the shadow, so a byte written directly is replaced at
  // the next SetPortBit on that port.
  output_[port] = on ? (output_[port] | mask) : (output_[port] & ~mask);
  return WritePortByte(port, output_[port]);
}

bool Ports::ReadPortBit(uint32_t port, int bit) {
  Lock hold(mutex_);
  const uint8_t value = ReadPortByte(port);
  // The range check guards the array alone; a port outside it is still read.
  if (port < kPortCount) input_[port] = value;
  return (value >> bit) & 1u;
}

uint8_t Ports::OutputShadow(uint32_t port) const {
  if (port >= kPortCount) return 0;
  Lock hold(mutex_);
  return output_[port];
}

uint8_t Ports::InputShadow(uint32_t port) const {
  if (port >= kPortCount) return 0;
  Lock hold(mutex_);
  return input_[port];
}

bool Ports::HasPosition() const {
  Lock hold(mutex_);
  return positioned_;
}

void Ports::ClearPosition() {
  Lock hold(mutex_);
  positioned_ = false;
}

GalvoPoint Ports::LastPosition() const {
  Lock hold(mutex_);
  return last_;
}

// Called with the lock held.
void Ports::Record(uint16_t x, uint16_t y) {
  last_ = {x, y};
  positioned_ = true;
}

// Called with the lock held, so the nine writes reach the head together.
void Ports::MoveGalvosByPortWrites(uint16_t x, uint16_t y) {
  // Both coordinates pass through the same data word, so x must be latched before y overwrites it.
  // The load follows both latches, and the control and data ports end at 0.
  WritePortByte(kPortGalvoCtl, kGalvoCtlSelect);
  WritePortWord(kPortDataLsb, x);
  WritePortByte(kPortGalvoCtl, kGalvoCtlLatchX);
  WritePortByte(kPortGalvoCtl, kGalvoCtlSelect);
  WritePortWord(kPortDataLsb, y);
  WritePortByte(kPortGalvoCtl, kGalvoCtlLatchY);
  WritePortByte(kPortGalvoCtl, kGalvoCtlLoad);
  WritePortByte(kPortGalvoCtl, 0);
  WritePortWord(kPortDataLsb, 0);
}

void Ports::MoveGalvos(uint16_t x, uint16_t y) {
  Lock hold(mutex_);
  if (generic_) {
    MoveGalvosByPortWrites(x, y);
  } else {
    // If this request fails the throw skips Record, and the last known position stays as it was.
    const uint32_t rc = open_ ? device_->GalvoMove(x, y) : kErrorInvalidHandle;
    if (rc != 0) throw PortError("galvo move", rc);
  }
  Record(x, y);
}

uint32_t Ports::GetGalvoPosition(int mode) {
  Lock hold(mutex_);
  // Mode 2 answers from the recorded position and first centres the galvos if none is recorded.
  // Other modes read both words back through the ports. In either case x is the low half: x 0x1234
  // and y 0x5678 give 0x56781234.
  if (mode == 2) {
    if (!positioned_) MoveGalvos(kGalvoCentre, kGalvoCentre);
    return last_.x | (static_cast<uint32_t>(last_.y) << 16);
  }
  WritePortWord(kPortDataLsb, 0);
  WritePortByte(kPortGalvoCtl, kGalvoCtlReadY);
  const uint16_t y = ReadPortWord(kPortDataLsb);
  WritePortWord(kPortDataLsb, 0);
  WritePortByte(kPortGalvoCtl, kGalvoCtlReadX);
  const uint16_t x = ReadPortWord(kPortDataLsb);
  WritePortByte(kPortGalvoCtl, 0);
  return x | (static_cast<uint32_t>(y) << 16);
}

uint16_t Ports::ReadPhotodetectorLevel() {
  Lock hold(mutex_);
  uint16_t level = 0;
  const uint32_t rc = open_ ? device_->ReadPhotodetector(level) : kErrorInvalidHandle;
  if (rc != 0) throw PortError("read photodetector", rc);
  return level;
}

uint16_t Ports::MoveAndReadPhotodetector(uint16_t x, uint16_t y) {
  Lock hold(mutex_);
  if (generic_) {
    MoveGalvos(x, y);
    // The generic device gives just the hit bit, so the level is 1 or 0 here and must not be
    // compared with kHitLevel. IsTargetHit and MoveAndTestTarget test generic_ first for that
    // reason.
    return ReadPortBit(kPortFocusCtl, kBitHit) ? 1 : 0;
  }
  uint16_t level = 0;
  const uint32_t rc = open_ ? device_->MoveAndRead(x, y, level) : kErrorInvalidHandle;
  if (rc != 0) throw PortError("move and read", rc);
  Record(x, y);
  return level;
}

bool Ports::IsTargetHit() {
  Lock hold(mutex_);
  if (analog_ && !generic_) return ReadPhotodetectorLevel() > kHitLevel;
  return ReadPortBit(kPortFocusCtl, kBitHit);
}

bool Ports::MoveAndTestTarget(uint16_t x, uint16_t y) {
  Lock hold(mutex_);
  if (analog_ && !generic_) return MoveAndReadPhotodetector(x, y) > kHitLevel;
  MoveGalvos(x, y);
  return ReadPortBit(kPortFocusCtl, kBitHit);
}

void Ports::MoveAndReadLine(std::span<const GalvoPoint> points, std::span<uint16_t> levels) {
  Lock hold(mutex_);
  if (generic_) {
    for (std::size_t i = 0; i < points.size() && i < levels.size(); ++i)
      levels[i] = MoveAndReadPhotodetector(points[i].x, points[i].y);
    return;
  }
  std::size_t done = 0;
  const uint32_t rc = open_ ? device_->MoveAndReadBatch(points, levels, done) : kErrorInvalidHandle;
  // Recorded before the throw, because the mirrors have moved even if a later point failed: a
  // failure at index 3 leaves done at 3 and records points[2].
  if (done > 0) Record(points[done - 1].x, points[done - 1].y);
  if (rc != 0) throw PortError("move and read", rc);
}

std::string Ports::DriverFailure() const {
  const Lock lock(mutex_);
  return device_->LastFailure();
}

}  // namespace kpx::hw
