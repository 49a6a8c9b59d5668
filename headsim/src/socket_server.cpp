/*
 * Serves one simulated head to clients on a Unix domain socket, and converts the drawn record to
 * and from JSON. Start claims the path and launches the accept thread, which gives each connection
 * a thread running Serve with its own device on the shared head. Serve reads a frame, Handle
 * answers it, trying DriverRequest first, and the reply goes back on the same thread. The header's
 * status tells whether the request was acceptable, while the device's result code leads the
 * payload. clientsMutex_ guards the client list and the closing of client descriptors; Stop ends
 * the threads in a fixed order.
 */
#include "kpx/headsim/socket_server.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "kpx/headsim/port_devices.h"
#include "kpx/headsim/socket_protocol.h"
#include "kpx/platform/clock.h"

namespace kpx::headsim {
namespace {
using namespace kpx::hw;
// As many waiting connections as the system allows: a burst of clients
// (most of them gone again by the time they are accepted) must not keep the
// next one out.
constexpr int kBacklog = SOMAXCONN;
constexpr std::size_t kMaxDeviceName = 260;
constexpr const char* kSocketSetupError = "cannot serve on '%s': %s";

bool RecvAll(int fd, uint8_t* data, std::size_t n) {
  while (n > 0) {
    const ssize_t k = ::recv(fd, data, n, 0);
    if (k < 0 && errno == EINTR) continue;
    // Zero is the peer's end of stream; it ends Serve's loop, whether between frames or inside
    // one.
    if (k <= 0) return false;
    data += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

bool SendAll(int fd, const std::vector<uint8_t>& b) {
  std::size_t at = 0;
  while (at < b.size()) {
    const ssize_t k = ::send(fd, b.data() + at, b.size() - at, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    at += static_cast<std::size_t>(k);
  }
  return true;
}

// Appends to out, so the caller clears it first, as Serve does for each frame.
void Reply(std::vector<uint8_t>& out, uint8_t op, uint8_t status, const std::vector<uint8_t>& payload) {
  wire::PutHeader(out, op, status, static_cast<uint32_t>(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
}

std::vector<uint8_t> Code(uint32_t rc) {
  std::vector<uint8_t> p;
  wire::PutU32(p, rc);
  return p;
}

// Driver requests: fixed payload sizes; the reply is the code and the data.
bool DriverRequest(SimPortDevice& dev, uint8_t op, const std::vector<uint8_t>& in, std::vector<uint8_t>& p,
                   uint8_t& status) {
  // Not read until need has confirmed the size, since an empty payload may give a null pointer
  // here.
  const uint8_t* d = in.data();
  // On a size mismatch p stays empty and only the status is set. The case still returns true,
  // because true means the op was recognised, not that it succeeded.
  auto need = [&](std::size_t n) {
    if (in.size() == n) return true;
    status = wire::kBadLength;
    return false;
  };
  switch (op) {
    case wire::kWriteByte:
      if (need(5)) p = Code(dev.WriteByte(wire::GetU32(d), d[4]));
      return true;
    case wire::kReadByte:
      if (need(4)) {
        uint8_t v = 0;
        p = Code(dev.ReadByte(wire::GetU32(d), v));
        // The value follows the code even when the read failed, so the reply to a well-formed
        // request is 5 bytes either way.
        p.push_back(v);
      }
      return true;
    case wire::kWriteWord:
      if (need(6)) p = Code(dev.WriteWord(wire::GetU32(d), wire::GetU16(d + 4)));
      return true;
    case wire::kReadWord:
      if (need(4)) {
        uint16_t v = 0;
        p = Code(dev.ReadWord(wire::GetU32(d), v));
        wire::PutU16(p, v);
      }
      return true;
    case wire::kGalvoMove:
      if (need(4)) p = Code(dev.GalvoMove(wire::GetU16(d), wire::GetU16(d + 2)));
      return true;
    case wire::kReadPhotodetector:
      if (need(4)) {
        uint16_t v = 0;
        p = Code(dev.ReadPhotodetector(v));
        wire::PutU16(p, v);
      }
      return true;
    case wire::kMoveAndRead:
      if (need(4)) {
        uint16_t v = 0;
        p = Code(dev.MoveAndRead(wire::GetU16(d), wire::GetU16(d + 2), v));
        wire::PutU16(p, v);
      }
      return true;
    default:
      // Leaves the op to the switch in Handle.
      return false;
  }
}

void Batch(SimPortDevice& dev, const std::vector<uint8_t>& in, std::vector<uint8_t>& p, uint8_t& status) {
  const uint32_t n = in.size() >= 4 ? wire::GetU32(in.data()) : 0;
  // The size must match the count exactly: 3 points need 4 + 4 * 3 = 16 bytes. A payload too short
  // to hold a count was given n = 0 above and is refused by the first test.
  if (in.size() < 4 || n > wire::kMaxBatch || in.size() != 4 + 4 * std::size_t{n}) {
    status = wire::kBadLength;
    return;
  }
  std::vector<GalvoPoint> points(n);
  for (uint32_t i = 0; i < n; ++i)
    points[i] = {wire::GetU16(in.data() + 4 + 4 * i), wire::GetU16(in.data() + 6 + 4 * i)};
  std::vector<uint16_t> levels(n);
  std::size_t done = 0;
  // Levels measured before an error are still returned, with their number: a batch that stops
  // after 3 points replies with the code, the count 3 and three levels, 4 + 4 + 6 = 14 bytes.
  p = Code(dev.MoveAndReadBatch(points, levels, done));
  wire::PutU32(p, static_cast<uint32_t>(done));
  for (std::size_t i = 0; i < done; ++i) wire::PutU16(p, levels[i]);
}
}  // namespace

// Each spot becomes a row of eight numbers whose order ParseDrawnRecordJson relies on. The flags
// are written as 1 or 0 because the parser rejects JSON booleans.
std::string DrawnRecordJson(const std::vector<DrawnSpot>& drawn) {
  nlohmann::json points = nlohmann::json::array();
  for (const DrawnSpot& s : drawn)
    points.push_back({s.point.x, s.point.y, s.point.laser ? 1 : 0, s.point.dwell, s.onTool ? 1 : 0, s.tool.x,
                      s.tool.y, s.tool.z});
  return nlohmann::json{{"points", points}}.dump();
}

std::vector<DrawnSpot> ParseDrawnRecordJson(const std::string& json) {
  std::vector<DrawnSpot> drawn;
  // With exceptions turned off, malformed text yields a discarded value, which the next line turns
  // into an empty result.
  const nlohmann::json record = nlohmann::json::parse(json, nullptr, false);
  if (record.is_discarded() || !record.contains("points") || !record["points"].is_array()) return drawn;
  for (const nlohmann::json& p : record["points"]) {
    // One bad row empties the whole result, so a caller never gets part of a record.
    if (!p.is_array() || p.size() != 8) return {};
    for (const nlohmann::json& field : p)
      if (!field.is_number()) return {};
    DrawnSpot s;
    s.point.x = p[0].get<uint16_t>();
    s.point.y = p[1].get<uint16_t>();
    s.point.laser = p[2].get<int>() != 0;
    s.point.dwell = p[3].get<uint16_t>();
    s.onTool = p[4].get<int>() != 0;
    s.tool = {p[5].get<double>(), p[6].get<double>(), p[7].get<double>()};
    drawn.push_back(s);
  }
  return drawn;
}

// Returns true on every path: a refused request is answered with its status and the connection
// stays open.
bool HeadServer::Handle(SimPortDevice& dev, uint8_t op, const std::vector<uint8_t>& in,
                        std::vector<uint8_t>& out) {
  uint8_t status = wire::kOk;
  std::vector<uint8_t> p;
  if (DriverRequest(dev, op, in, p, status)) {
    Reply(out, op, status, p);
    return true;
  }
  SimulatedHead& head = dev.Head();
  switch (op) {
    case wire::kOpen:
      if (in.empty() || in.size() > kMaxDeviceName) status = wire::kBadLength;
      else p = Code(dev.Open(std::string_view(reinterpret_cast<const char*>(in.data()), in.size())));
      break;
    case wire::kClose:
      dev.Close();
      p = Code(0);
      break;
    case wire::kMoveAndReadBatch: Batch(dev, in, p, status); break;
    case wire::kRaiseLayerRequest:
      head.RaiseLayerRequest();
      p = Code(0);
      break;
    case wire::kSetFault:
      // The range is checked before the cast, so SetFault is not handed a number outside the
      // enumerators' span.
      if (in.size() != 2) status = wire::kBadLength;
      else if (in[0] < uint8_t(Fault::kSilentController) || in[0] > uint8_t(Fault::kCrowbarTrip))
        status = wire::kBadArgument;
      else {
        head.SetFault(static_cast<Fault>(in[0]), in[1] != 0);
        p = Code(0);
      }
      break;
    case wire::kDrawnRecord: {
      const std::string text = DrawnRecordJson(head.DrawnRecord());
      p = Code(0);
      p.insert(p.end(), text.begin(), text.end());
      break;
    }
    case wire::kTruth: {
      if (!in.empty()) {
        status = wire::kBadLength;
        break;
      }
      const std::string text = head.TruthJson();
      p = Code(0);
      p.insert(p.end(), text.begin(), text.end());
      break;
    }
    case wire::kRenderPng: {
      const uint32_t ppi = in.size() == 4 ? wire::GetU32(in.data()) : 0;
      // The size is tested first, so the 0 used for a missing value is reported as a bad length,
      // not as a bad argument.
      if (in.size() != 4) status = wire::kBadLength;
      else if (ppi < wire::kMinRenderPpi || ppi > wire::kMaxRenderPpi) status = wire::kBadArgument;
      else {
        const std::vector<uint8_t> png = head.RenderPng(static_cast<int>(ppi));
        // A failed render is a valid request with a bad outcome: the status stays kOk and the code
        // carries the failure.
        p = Code(png.empty() ? kErrorGenFailure : 0);
        p.insert(p.end(), png.begin(), png.end());
      }
      break;
    }
    default: status = wire::kUnknownOp; break;
  }
  Reply(out, op, status, p);
  return true;
}

HeadServer::HeadServer(std::shared_ptr<SimulatedHead> head, std::string path)
    : head_(std::move(head)), path_(std::move(path)) {}

// The threads use this object, so they must be joined before its members go.
HeadServer::~HeadServer() { Stop(); }

bool HeadServer::Start(std::string& error) {
  auto fail = [&](const char* why) {
    char text[512];
    std::snprintf(text, sizeof text, kSocketSetupError, path_.c_str(), why);
    error = text;
    if (listenFd_ >= 0) ::close(listenFd_);
    listenFd_ = -1;
    return false;
  };
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path_.empty() || path_.size() >= sizeof addr.sun_path) return fail("path empty or too long");
  path_.copy(addr.sun_path, path_.size());
  listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return fail(std::strerror(errno));
  // A socket file nobody answers on is left over from a server that ended;
  // one that answers belongs to a live server, which keeps it.
  if (::connect(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
    return fail("another server is serving there");
  ::close(listenFd_);
  // A socket whose connect failed is in an unspecified state under POSIX, so binding uses a new
  // one. The old file is removed before bind, which would otherwise fail with the address in use.
  listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return fail(std::strerror(errno));
  ::unlink(path_.c_str());
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail(std::strerror(errno));
  if (::listen(listenFd_, kBacklog) != 0) return fail(std::strerror(errno));
  // Set before the thread starts, because AcceptLoop tests it at once and would otherwise return.
  running_ = true;
  acceptThread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void HeadServer::Stop() {
  // The exchange lets a single caller do the teardown, and makes Stop do nothing when the server
  // is not running.
  if (!running_.exchange(false)) return;
  ::shutdown(listenFd_, SHUT_RDWR);
  // Joined before the descriptor is closed, so accept4 cannot run on a reused number, and before
  // the list is emptied, so no client is added afterwards.
  if (acceptThread_.joinable()) acceptThread_.join();
  ::close(listenFd_);
  listenFd_ = -1;
  std::list<Client> clients;
  {
    // A serving thread closes its own descriptor under the lock, so the ones
    // still open here are its to shut down, not closed under it.
    std::lock_guard lock(clientsMutex_);
    for (Client& c : clients_)
      if (c.fd >= 0) ::shutdown(c.fd, SHUT_RDWR);
    // splice moves the list nodes without relocating them, so the references held by the serving
    // threads stay valid.
    clients.splice(clients.end(), clients_);
  }
  // Joined without the lock: Serve takes clientsMutex_ on its way out and would wait forever.
  for (Client& c : clients)
    if (c.thread.joinable()) c.thread.join();
  ::unlink(path_.c_str());
}

void HeadServer::ReapFinished() {
  std::lock_guard lock(clientsMutex_);
  for (auto it = clients_.begin(); it != clients_.end();) {
    if (it->done) {
      it->thread.join();  // its last step was to set done; it is returning
      it = clients_.erase(it);
    } else {
      ++it;
    }
  }
}

void HeadServer::AcceptLoop() {
  while (running_) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // the listening socket was shut down
    }
    // Takes clientsMutex_ itself, so it must come before the lock below.
    ReapFinished();
    std::lock_guard lock(clientsMutex_);
    Client& c = clients_.emplace_back();
    c.fd = fd;
    // The lock is held until the thread is stored, so a client that ends at once cannot be marked
    // done and reaped before c.thread is set.
    c.thread = std::thread([this, &c] { Serve(c); });
  }
}

// The counters are read one after another, so under load the sum is not a snapshot of one instant.
uint64_t HeadServer::RequestsServed() const {
  uint64_t total = 0;
  for (const std::atomic<uint64_t>& n : served_) total += n.load();
  return total;
}

void HeadServer::Serve(Client& client) {
  SimPortDevice handle(head_);
  std::vector<uint8_t> payload, reply;
  uint8_t head[wire::kHeaderSize];
  while (RecvAll(client.fd, head, sizeof head)) {
    const wire::Header h = wire::ParseHeader(head);
    reply.clear();
    // The oversized payload is left unread, so the next header could not be found; the client gets
    // kTooLarge and the connection ends.
    if (h.length > wire::kMaxPayload) {
      Reply(reply, h.op, wire::kTooLarge, {});
      SendAll(client.fd, reply);
      break;
    }
    payload.resize(h.length);
    if (h.length > 0 && !RecvAll(client.fd, payload.data(), h.length)) break;
    platform::NotePausedMs(h.pausedMs);  // as if this thread had paused for the client
    const bool keep = Handle(handle, h.op, payload, reply);
    // Counted before the reply is sent, so a client holding its reply is already in the total.
    // Requests refused by Handle count too.
    ++served_[h.op];
    if (!SendAll(client.fd, reply) || !keep) break;
  }
  // The descriptor goes as soon as the peer is gone (its end of file, a
  // failed send, a frame refused), not when the next client is accepted:
  // clients that connect, send a little and vanish would hold them else.
  std::lock_guard lock(clientsMutex_);
  ::close(client.fd);
  // Tells Stop there is nothing left to shut down; the old number may soon belong to another
  // descriptor.
  client.fd = -1;
  client.done = true;
}

}  // namespace kpx::headsim
