// Port driver access: opening the driver (the maker's kpxdio, falling back to
// the generic GpdDev), byte and word transfers, the shadow bytes through which
// single output bits are changed, and the galvo and photodetector operations
// that the scans call at high rate.
//
// One Ports object stands for one open driver handle and its shadow bytes; it
// owns the PortDevice. Several threads share it (the command thread, the
// network lamp, the target display, the exit path on the signal thread), so
// it carries the head's lock:
//
// - Every public operation is atomic with respect to every other thread:
//   one driver request with its shadow or position update, the
//   read-modify-write of a shadow bit (so the laser bit and the lamp bit of
//   port 4 never overwrite each other), the galvo move spelled out as port
//   writes under GpdDev, the DAC read-back, and a MoveAndReadLine batch,
//   which takes the lock once for the whole line.
// - A sequence of operations that must reach the head without another
//   thread's requests in between (a data word and then the command that
//   takes it, a controller handshake, a display-list transfer, a DAC load)
//   is held by a Session for its whole length. Controller and Photodetector
//   take one for each of their own sequences; callers take one around a
//   sequence of their own (Head::Session is the same). Sessions nest: a
//   holder still calls the single operations and the exchanges as before.
//
// Every other thread waits while a Session is held, so hold one for the
// sequence and no longer.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "kpx/hw/port_device.h"
#include "kpx/hw/port_map.h"

namespace kpx::hw {

class Ports {
 public:
  // Holds the head for the lifetime of the object: no other thread's port
  // request reaches the device until it ends. Recursive: a thread holding a
  // Session can take another and call every operation of Ports.
  class Session {
   public:
    explicit Session(Ports& ports) : lock_(ports.mutex_) {}
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

   private:
    std::lock_guard<std::recursive_mutex> lock_;
  };

  // analogPhotodetector: the option that gives the level requests (the server
  // and the testbed); without it only the digital hit bit is used.
  explicit Ports(std::unique_ptr<PortDevice> device, bool analogPhotodetector = true);

  // 0 when a handle was obtained, else the system error of the GpdDev attempt.
  uint32_t OpenPortDriver();
  void ClosePortDriver();
  bool IsOpen() const { return open_.load(std::memory_order_relaxed); }
  bool IsGenericDriver() const { return generic_.load(std::memory_order_relaxed); }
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
  uint8_t OutputShadow(uint32_t port) const;
  uint8_t InputShadow(uint32_t port) const;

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

  bool HasPosition() const;
  // The display commands forget the position, so the next query parks first.
  void ClearPosition();
  GalvoPoint LastPosition() const;
  // The device itself, past the lock: hold a Session while using it.
  PortDevice& Device() { return *device_; }
  // The driver's own words for its last failure (empty when it has none).
  std::string DriverFailure() const;

 private:
  using Lock = std::lock_guard<std::recursive_mutex>;

  void MoveGalvosByPortWrites(uint16_t x, uint16_t y);
  void Record(uint16_t x, uint16_t y);

  mutable std::recursive_mutex mutex_;
  std::unique_ptr<PortDevice> device_;
  const bool analog_;
  // Written under the lock; read without it by IsOpen / IsGenericDriver.
  std::atomic<bool> open_{false};
  std::atomic<bool> generic_{false};
  std::array<uint8_t, kPortCount> output_{};
  std::array<uint8_t, kPortCount> input_{};
  GalvoPoint last_{};
  bool positioned_ = false;
};

}  // namespace kpx::hw
