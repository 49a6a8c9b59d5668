/*
 * Reaches a simulated head over a Unix domain stream socket and offers it as port, galvo,
 * photodetector, fault and record calls. A public call packs its arguments into a payload;
 * RequestLocked then sends one frame, waits for one reply and splits the result code from the
 * data. ExchangeLocked connects on demand and drops the connection after a transport error, so the
 * next call reconnects. One mutex covers the descriptor, the reused send_ and recv_ buffers and
 * the failure text.
 */
#include "kpx/headsim/socket_client.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "kpx/headsim/socket_protocol.h"
#include "kpx/platform/clock.h"

namespace kpx::headsim {
namespace {
using namespace kpx::hw;

// send may take only part of the buffer, so the loop goes on from where it stopped: of 10 bytes, a
// call that takes 6 leaves 4. MSG_NOSIGNAL turns a vanished peer into an error return instead of a
// SIGPIPE that could end the process.
bool SendAll(int fd, const uint8_t* data, std::size_t n) {
  while (n > 0) {
    const ssize_t k = ::send(fd, data, n, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    data += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

bool RecvAll(int fd, uint8_t* data, std::size_t n) {
  while (n > 0) {
    const ssize_t k = ::recv(fd, data, n, 0);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    data += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}
}  // namespace

// Takes no lock, so no other thread may still be inside a call.
SocketPortDevice::~SocketPortDevice() { Disconnect(); }

bool SocketPortDevice::Connect() {
  if (fd_ >= 0) return true;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The strict bound keeps one byte of the zeroed sun_path as the terminator, because copy adds
  // none.
  if (path_.size() >= sizeof addr.sun_path) {
    failure_ = "cannot reach kpx-headsim at " + path_ + ": the socket path is too long";
    return false;
  }
  path_.copy(addr.sun_path, path_.size());
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    failure_ = "cannot reach kpx-headsim at " + path_ + ": " + std::strerror(errno);
    Disconnect();
    return false;
  }
  failure_.clear();
  return true;
}

std::string SocketPortDevice::LastFailure() const {
  std::lock_guard hold(mutex_);
  return failure_;
}

void SocketPortDevice::Disconnect() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool SocketPortDevice::Exchange(uint8_t op, const std::vector<uint8_t>& payload, uint8_t& status,
                                std::vector<uint8_t>& reply) {
  std::lock_guard hold(mutex_);
  return ExchangeLocked(op, payload, status, reply);
}

bool SocketPortDevice::ExchangeLocked(uint8_t op, const std::vector<uint8_t>& payload, uint8_t& status,
                                      std::vector<uint8_t>& reply) {
  if (!Connect()) return false;
  send_.clear();
  // The head lets its mirrors settle on the pauses its driver declares.
  const auto paused = static_cast<uint16_t>(std::min(platform::TakePausedMs(), wire::kMaxDeclaredPauseMs));
  wire::PutHeader(send_, op, 0, static_cast<uint32_t>(payload.size()), paused);
  send_.insert(send_.end(), payload.begin(), payload.end());
  uint8_t head[wire::kHeaderSize];
  // After a failed send or a short read the stream position is unknown, so the connection is
  // dropped rather than reused. The server builds a new device for the next one, so an earlier
  // Open no longer holds.
  if (!SendAll(fd_, send_.data(), send_.size()) || !RecvAll(fd_, head, sizeof head)) {
    Disconnect();
    return false;
  }
  const wire::Header h = wire::ParseHeader(head);
  // Checked before the resize, so a corrupt length cannot ask for a huge buffer. The 8 spare bytes
  // match the result code and the count that precede the levels in a batch reply.
  if (h.length > wire::kMaxPayload + 8) {
    Disconnect();
    return false;
  }
  reply.resize(h.length);
  if (h.length > 0 && !RecvAll(fd_, reply.data(), h.length)) {
    Disconnect();
    return false;
  }
  status = h.status;
  return true;
}

uint32_t SocketPortDevice::Request(uint8_t op, const std::vector<uint8_t>& payload, std::vector<uint8_t>& out) {
  std::lock_guard hold(mutex_);
  return RequestLocked(op, payload, out);
}

// Needs mutex_ held. A transport error, a status other than kOk or a reply too short for a code
// comes back as kErrorGenFailure; otherwise the device's own code is returned and out gets the
// rest. A 5-byte reply of four zeros and 42 gives code 0 and out = {42}.
uint32_t SocketPortDevice::RequestLocked(uint8_t op, const std::vector<uint8_t>& payload,
                                         std::vector<uint8_t>& out) {
  uint8_t status = 0;
  if (!ExchangeLocked(op, payload, status, recv_) || status != wire::kOk || recv_.size() < 4)
    return kErrorGenFailure;
  const uint32_t code = wire::GetU32(recv_.data());
  out.assign(recv_.begin() + 4, recv_.end());
  return code;
}

uint32_t SocketPortDevice::Open(std::string_view deviceName) {
  std::lock_guard hold(mutex_);
  Disconnect();  // a fresh handle: the server's per-connection state starts closed
  std::vector<uint8_t> payload(deviceName.begin(), deviceName.end()), out;
  return RequestLocked(wire::kOpen, payload, out);
}

void SocketPortDevice::Close() {
  std::lock_guard hold(mutex_);
  std::vector<uint8_t> out;
  // Without the fd_ test, RequestLocked would open a connection just to close it.
  if (fd_ >= 0) RequestLocked(wire::kClose, {}, out);
  Disconnect();
}

uint32_t SocketPortDevice::WriteByte(uint32_t port, uint8_t value) {
  std::vector<uint8_t> p, out;
  wire::PutU32(p, port);
  p.push_back(value);
  return Request(wire::kWriteByte, p, out);
}

uint32_t SocketPortDevice::ReadByte(uint32_t port, uint8_t& value) {
  std::vector<uint8_t> p, out;
  wire::PutU32(p, port);
  const uint32_t rc = Request(wire::kReadByte, p, out);
  if (rc == 0 && out.size() == 1) value = out[0];
  return rc;
}

uint32_t SocketPortDevice::WriteWord(uint32_t port, uint16_t value) {
  std::vector<uint8_t> p, out;
  wire::PutU32(p, port);
  wire::PutU16(p, value);
  return Request(wire::kWriteWord, p, out);
}

uint32_t SocketPortDevice::ReadWord(uint32_t port, uint16_t& value) {
  std::vector<uint8_t> p, out;
  wire::PutU32(p, port);
  const uint32_t rc = Request(wire::kReadWord, p, out);
  if (rc == 0 && out.size() == 2) value = wire::GetU16(out.data());
  return rc;
}

uint32_t SocketPortDevice::GalvoMove(uint16_t x, uint16_t y) {
  std::vector<uint8_t> p, out;
  wire::PutU16(p, x);
  wire::PutU16(p, y);
  return Request(wire::kGalvoMove, p, out);
}

uint32_t SocketPortDevice::ReadPhotodetector(uint16_t& level) {
  // The server insists on a 4-byte payload for this op but reads nothing from it.
  std::vector<uint8_t> p(4, 0), out;
  const uint32_t rc = Request(wire::kReadPhotodetector, p, out);
  if (rc == 0 && out.size() == 2) level = wire::GetU16(out.data());
  return rc;
}

uint32_t SocketPortDevice::MoveAndRead(uint16_t x, uint16_t y, uint16_t& level) {
  std::vector<uint8_t> p, out;
  wire::PutU16(p, x);
  wire::PutU16(p, y);
  const uint32_t rc = Request(wire::kMoveAndRead, p, out);
  if (rc == 0 && out.size() == 2) level = wire::GetU16(out.data());
  return rc;
}

// Sends the points in frames of at most kMaxBatch and fills levels in the same order. With 120
// points and room for 100 levels only 100 are sent; if either span is empty, it returns success
// without a request.
uint32_t SocketPortDevice::MoveAndReadBatch(std::span<const GalvoPoint> points, std::span<uint16_t> levels,
                                            std::size_t& done) {
  done = 0;
  std::size_t total = std::min(points.size(), levels.size());
  std::vector<uint8_t> p, out;
  std::lock_guard hold(mutex_);  // one batch, however many frames it takes
  while (done < total) {
    const std::size_t n = std::min<std::size_t>(total - done, wire::kMaxBatch);
    p.clear();
    wire::PutU32(p, static_cast<uint32_t>(n));
    for (std::size_t i = 0; i < n; ++i) {
      wire::PutU16(p, points[done + i].x);
      wire::PutU16(p, points[done + i].y);
    }
    const uint32_t rc = RequestLocked(wire::kMoveAndReadBatch, p, out);
    if (out.size() < 4) return rc != 0 ? rc : kErrorGenFailure;
    // The count is capped by the bytes that arrived: an out of 14 bytes holds (14 - 4) / 2 = 5
    // levels, even if the reply claims 8.
    const std::size_t got = std::min<std::size_t>(wire::GetU32(out.data()), (out.size() - 4) / 2);
    for (std::size_t i = 0; i < got && i < n; ++i) levels[done + i] = wire::GetU16(out.data() + 4 + 2 * i);
    done += std::min(got, n);
    if (rc != 0) return rc;
  }
  return kErrorSuccess;
}

bool SocketPortDevice::RaiseLayerRequest() {
  std::vector<uint8_t> out;
  return Request(wire::kRaiseLayerRequest, {}, out) == 0;
}

bool SocketPortDevice::SetFault(Fault fault, bool on) {
  std::vector<uint8_t> out;
  return Request(wire::kSetFault, {static_cast<uint8_t>(fault), static_cast<uint8_t>(on)}, out) == 0;
}

std::string SocketPortDevice::DrawnRecordJson() {
  std::vector<uint8_t> out;
  if (Request(wire::kDrawnRecord, {}, out) != 0) return {};
  return std::string(out.begin(), out.end());
}

std::string SocketPortDevice::TruthJson() {
  std::vector<uint8_t> out;
  if (Request(wire::kTruth, {}, out) != 0) return {};
  return std::string(out.begin(), out.end());
}

std::vector<uint8_t> SocketPortDevice::RenderPng(int pixelsPerInch) {
  std::vector<uint8_t> p, out;
  wire::PutU32(p, static_cast<uint32_t>(pixelsPerInch));
  if (Request(wire::kRenderPng, p, out) != 0) return {};
  return out;
}

}  // namespace kpx::headsim
