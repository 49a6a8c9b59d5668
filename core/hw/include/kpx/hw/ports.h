// Port driver access: opening the driver (the maker's kpxdio, falling back to
// the generic GpdDev), byte and word transfers, the shadow bytes through which
// single output bits are changed, and the galvo and photodetector operations
// that the scans call at high rate.
//
// One Ports object stands for one open driver handle and its shadow bytes; it
// owns the PortDevice. Like the hardware it is not locked: callers keep to
// their own ports and bits.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "kpx/hw/port_device.h"
#include "kpx/hw/port_map.h"

namespace kpx::hw {

class Ports {
 public:
  // analogPhotodetector: the option that gives the level requests (the server
  // and the testbed); without it only the digital hit bit is used.
  explicit Ports(std::unique_ptr<PortDevice> device, bool analogPhotodetector = true);

  // 0 when a handle was obtained, else the system error of the GpdDev attempt.
  uint32_t OpenPortDriver();
  void ClosePortDriver();
  bool IsOpen() const { return open_; }
  bool IsGenericDriver() const { return generic_; }
  bool HasAnalogPhotodetector() const { return analog_; }

  uint32_t WritePortByte(uint32_t port, uint8_t value);
  uint8_t ReadPortByte(uint32_t port);  // 0 on failure
  uint32_t WritePortWord(uint32_t port, uint16_t value);
  uint16_t ReadPortWord(uint32_t port);  // 0 on failure

  // Opens the driver, then zeroes both shadows and writes 0 to ports 0-7 and
  // 16-23. Returns the OpenPortDriver result.
  uint32_t InitPorts();
  uint32_t SetPortBit(uint32_t port, int bit, bool on);
  bool ReadPortBit(uint32_t port, int bit);
  uint8_t OutputShadow(uint32_t port) const { return port < kPortCount ? output_[port] : 0; }
  uint8_t InputShadow(uint32_t port) const { return port < kPortCount ? input_[port] : 0; }

  // Galvo and photodetector operations. Under kpxdio a failing composite
  // request throws PortError and leaves the last commanded position alone.
  void MoveGalvos(uint16_t x, uint16_t y);
  // Mode 2: the last commanded position (centring the galvos first when none
  // was commanded); any other mode: read back from the DACs. x low, y high.
  uint32_t GetGalvoPosition(int mode);
  uint16_t ReadPhotodetectorLevel();
  uint16_t MoveAndReadPhotodetector(uint16_t x, uint16_t y);
  bool IsTargetHit();
  bool MoveAndTestTarget(uint16_t x, uint16_t y);

  // MoveAndReadPhotodetector for each point in order, in one driver batch
  // (the scans' raster lines); the same requests reach the head.
  void MoveAndReadLine(std::span<const GalvoPoint> points, std::span<uint16_t> levels);

  bool HasPosition() const { return positioned_; }
  // The display commands forget the position, so the next query parks first.
  void ClearPosition() { positioned_ = false; }
  GalvoPoint LastPosition() const { return last_; }
  PortDevice& Device() { return *device_; }

 private:
  void MoveGalvosByPortWrites(uint16_t x, uint16_t y);
  void Record(uint16_t x, uint16_t y);

  std::unique_ptr<PortDevice> device_;
  bool analog_;
  bool open_ = false;
  bool generic_ = false;
  std::array<uint8_t, kPortCount> output_{};
  std::array<uint8_t, kPortCount> input_{};
  GalvoPoint last_{};
  bool positioned_ = false;
};

}  // namespace kpx::hw
