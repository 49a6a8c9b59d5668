/*
 * Reads a batch of points by calling the device's own MoveAndRead for each, and builds the message
 * a PortError carries.
 */
#include "kpx/hw/port_device.h"

#include <algorithm>
#include <cstdio>

namespace kpx::hw {
namespace {
constexpr const char* kPortErrorFormat = "Driver: %.*s request failed, system error %u";

std::string PortErrorText(std::string_view request, uint32_t code) {
  char text[128];
  // The precision argument bounds the read, since a string_view need not end in a null; longer
  // text is cut at 127 characters.
  std::snprintf(text, sizeof text, kPortErrorFormat, static_cast<int>(request.size()),
                request.data(), code);
  return text;
}
}  // namespace

uint32_t PortDevice::MoveAndReadBatch(std::span<const GalvoPoint> points, std::span<uint16_t> levels,
                                      std::size_t& done) {
  done = 0;
  const std::size_t n = std::min(points.size(), levels.size());
  // On failure done is the index of the failed point.
  for (; done < n; ++done) {
    const uint32_t rc = MoveAndRead(points[done].x, points[done].y, levels[done]);
    if (rc != 0) return rc;
  }
  return 0;
}

PortError::PortError(std::string_view request, uint32_t code)
    : std::runtime_error(PortErrorText(request, code)), code_(code) {}

}  // namespace kpx::hw
