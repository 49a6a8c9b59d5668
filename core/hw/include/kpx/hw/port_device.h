// The port driver as the hardware layer sees it: a handle opened by device
// name that performs exactly the seven driver requests (write and read byte,
// write and read word, galvo move, read photodetector, move and read).
//
// Every request returns 0 or a system error code. The simulated head
// (headsim/) is the backend on this machine; it answers either as the maker's
// driver (all seven requests) or as the generic port driver (byte and word
// requests only; the composite requests fail with kErrorInvalidFunction).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kpx::hw {

struct GalvoPoint {
  uint16_t x = 0;
  uint16_t y = 0;
};

class PortDevice {
 public:
  virtual ~PortDevice() = default;

  // Opens the named device ("\\.\kpxdio" or "\\.\GpdDev"), closing a handle
  // that is open; 0 or the system error (kErrorFileNotFound when no such device).
  virtual uint32_t Open(std::string_view deviceName) = 0;
  virtual void Close() = 0;

  virtual uint32_t WriteByte(uint32_t port, uint8_t value) = 0;
  virtual uint32_t ReadByte(uint32_t port, uint8_t& value) = 0;
  virtual uint32_t WriteWord(uint32_t port, uint16_t value) = 0;
  virtual uint32_t ReadWord(uint32_t port, uint16_t& value) = 0;
  virtual uint32_t GalvoMove(uint16_t x, uint16_t y) = 0;
  virtual uint32_t ReadPhotodetector(uint16_t& level) = 0;
  virtual uint32_t MoveAndRead(uint16_t x, uint16_t y, uint16_t& level) = 0;

  // Exactly points.size() move-and-read requests in order, stopping at the
  // first that fails (its code is returned; done counts those that succeeded).
  // A backend behind a socket overrides it to send them in one message; the
  // head sees the same requests either way.
  virtual uint32_t MoveAndReadBatch(std::span<const GalvoPoint> points, std::span<uint16_t> levels,
                                    std::size_t& done);

  // Why the last request failed, in words, when the backend knows more than
  // the code says (a socket that is not there and the system's reason);
  // empty otherwise.
  virtual std::string LastFailure() const { return {}; }
};

// Raised by the composite requests (galvo move, read photodetector, move and
// read) when the driver fails them; carries the 32-bit system error code.
class PortError : public std::runtime_error {
 public:
  PortError(std::string_view request, uint32_t code);
  uint32_t code() const { return code_; }

 private:
  uint32_t code_;
};

}  // namespace kpx::hw
