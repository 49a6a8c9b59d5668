#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "kpx/testsupport/head_rig.h"
#include "kpx/headsim/socket_client.h"
#include "kpx/headsim/socket_protocol.h"
#include "kpx/headsim/socket_server.h"

namespace kpx::headsim {
namespace {

// A scene whose galvos only settle by samples, so that two heads given the
// same requests answer the same however the scheduler delays them; its
// samples are not paced, as these tests are about the transport.
Scene DeterministicScene() {
  Scene s = DefaultScene();
  s.galvo.settleMs = 1e9;
  s.detector.samplePeriodUs = 0;
  return s;
}

class SocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = ::testing::TempDir() + "kpx-headsim-" + std::to_string(::getpid()) + ".sock";
    served = std::make_shared<SimulatedHead>(DeterministicScene());
    server = std::make_unique<HeadServer>(served, path);
    std::string error;
    ASSERT_TRUE(server->Start(error)) << error;
  }
  void TearDown() override { server->Stop(); }

  // A raw connection for malformed traffic.
  int Connect() {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path.copy(addr.sun_path, path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
  }

  std::string path;
  std::shared_ptr<SimulatedHead> served;
  std::unique_ptr<HeadServer> server;
};

// A session of the operations the programs run, with every answer recorded.
std::vector<int64_t> Session(hw::Head& head) {
  std::vector<int64_t> out;
  hw::Ports& p = head.ports();
  hw::Controller& ec = head.controller();
  out.push_back(p.InitPorts());
  out.push_back(p.IsGenericDriver());
  out.push_back(ec.ReadEcStatus());
  ec.AcknowledgeEcPowerUp();
  const hw::EcVersion v = ec.ReadEcVersion();
  out.insert(out.end(), {v.major, v.minor, ec.ExchangeStatus()});
  out.push_back(static_cast<int64_t>(head.photodetector().SetPhotodiodeGain(25)));
  p.SetPortBit(hw::kPortLaserCtl, hw::kBitLaserEnable, true);
  p.MoveGalvos(41300, 21200);
  for (int i = 0; i < 40; ++i) out.push_back(p.MoveAndReadPhotodetector(static_cast<uint16_t>(41250 + 3 * i), 21212));
  std::vector<hw::GalvoPoint> line;
  for (int i = 0; i < 40; ++i) line.push_back({static_cast<uint16_t>(41370 - 3 * i), 21212});
  std::vector<uint16_t> levels(line.size());
  p.MoveAndReadLine(line, levels);
  out.insert(out.end(), levels.begin(), levels.end());
  out.push_back(p.IsTargetHit());
  out.push_back(p.GetGalvoPosition(1));
  out.push_back(p.ReadPortBit(hw::kPortLaserCtl, hw::kBitLimitBackward));
  ec.BeginDisplayListDownload();
  out.push_back(ec.DownloadDisplayList(std::vector<uint16_t>{1, 0, 0, 0, 0, 30000, 31000, 1, 63}));
  out.push_back(ec.ReadEcStatus());
  out.push_back(head.photodetector().IsCrowbarEngaged());
  return out;
}

TEST_F(SocketTest, ServedHeadAnswersAsTheInProcessHead) {
  hw::Head remote(std::make_unique<SocketPortDevice>(path));
  hw::Head local(std::make_unique<SimPortDevice>(std::make_shared<SimulatedHead>(DeterministicScene())));
  const std::vector<int64_t> a = Session(remote);
  const std::vector<int64_t> b = Session(local);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a[0], 0);
  EXPECT_EQ(served->Controller().listsReceived, 1);
}

TEST_F(SocketTest, AHeadThatIsNotThereIsNamedWithTheSystemsReason) {
  const std::string nowhere = path + ".absent";
  SocketPortDevice device(nowhere);
  EXPECT_NE(device.Open(hw::kKpxdioDevice), 0u);
  EXPECT_EQ(device.LastFailure(),
            "cannot reach kpx-headsim at " + nowhere + ": No such file or directory");
  SocketPortDevice served(path);
  EXPECT_EQ(served.Open(hw::kKpxdioDevice), 0u);
  EXPECT_EQ(served.LastFailure(), "");
}

TEST_F(SocketTest, ControlRequestsReachTheHead) {
  SocketPortDevice dev(path);
  EXPECT_TRUE(dev.RaiseLayerRequest());
  hw::Head head(std::make_unique<SocketPortDevice>(path));
  head.ports().InitPorts();
  EXPECT_TRUE(head.controller().ReadLayerReply());
  EXPECT_TRUE(dev.SetFault(Fault::kSilentController, true));
  EXPECT_EQ(head.controller().ProbeEc(), 2);

  const std::string json = dev.DrawnRecordJson();
  ASSERT_FALSE(json.empty());
  EXPECT_TRUE(nlohmann::json::parse(json).contains("points"));
  const std::vector<uint8_t> png = dev.RenderPng(2);
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(png[1], 'P');

  const std::string truth = dev.TruthJson();
  EXPECT_EQ(truth, served->TruthJson());
  EXPECT_EQ(nlohmann::json::parse(truth).at("targets").size(), 8u);
}

TEST_F(SocketTest, MalformedRequestsGetErrorReplies) {
  SocketPortDevice dev(path);
  uint8_t status = 0;
  std::vector<uint8_t> reply;
  ASSERT_TRUE(dev.Exchange(0x7F, {}, status, reply));
  EXPECT_EQ(status, wire::kUnknownOp);
  ASSERT_TRUE(dev.Exchange(wire::kWriteByte, {1, 2, 3}, status, reply));
  EXPECT_EQ(status, wire::kBadLength);
  ASSERT_TRUE(dev.Exchange(wire::kMoveAndReadBatch, {2, 0, 0, 0, 1, 1, 1, 1}, status, reply));
  EXPECT_EQ(status, wire::kBadLength);
  ASSERT_TRUE(dev.Exchange(wire::kSetFault, {99, 1}, status, reply));
  EXPECT_EQ(status, wire::kBadArgument);
  ASSERT_TRUE(dev.Exchange(wire::kTruth, {0}, status, reply));
  EXPECT_EQ(status, wire::kBadLength);
  // A render asks for 1 to 64 pixels per inch; 0 and a million are refused,
  // not drawn at a size the server picked instead.
  struct Ppi {
    uint32_t value;
    uint8_t status;
  } ppis[] = {{0, wire::kBadArgument},
              {1, wire::kOk},
              {65, wire::kBadArgument},
              {1000000, wire::kBadArgument}};
  for (const Ppi& c : ppis) {
    std::vector<uint8_t> payload;
    wire::PutU32(payload, c.value);
    ASSERT_TRUE(dev.Exchange(wire::kRenderPng, payload, status, reply)) << c.value;
    EXPECT_EQ(status, c.status) << c.value;
    EXPECT_EQ(reply.empty(), c.status != wire::kOk) << c.value;
  }
  ASSERT_TRUE(dev.Exchange(wire::kRenderPng, {1, 0}, status, reply));
  EXPECT_EQ(status, wire::kBadLength);
  // The same connection still serves good requests.
  EXPECT_EQ(dev.Open(hw::kKpxdioDevice), 0u);
  uint8_t value = 0;
  EXPECT_EQ(dev.ReadByte(hw::kPortCommand, value), 0u);
  EXPECT_EQ(value, hw::kEcStatusPowerUp);
  EXPECT_EQ(dev.ReadByte(40, value), hw::kErrorInvalidParameter);
}

TEST_F(SocketTest, RequestsBeforeOpenFailWithInvalidHandle) {
  SocketPortDevice dev(path);
  std::vector<uint8_t> reply;
  uint8_t status = 0;
  std::vector<uint8_t> p{4, 0, 0, 0, 4};
  ASSERT_TRUE(dev.Exchange(wire::kWriteByte, p, status, reply));
  ASSERT_EQ(reply.size(), 4u);
  EXPECT_EQ(wire::GetU32(reply.data()), hw::kErrorInvalidHandle);
}

TEST_F(SocketTest, OversizedFrameIsRefusedAndTheConnectionClosed) {
  const int fd = Connect();
  std::vector<uint8_t> frame;
  wire::PutHeader(frame, wire::kOpen, 0, wire::kMaxPayload + 1);
  ASSERT_EQ(::send(fd, frame.data(), frame.size(), 0), static_cast<ssize_t>(frame.size()));
  uint8_t head[wire::kHeaderSize];
  ASSERT_EQ(::recv(fd, head, sizeof head, MSG_WAITALL), static_cast<ssize_t>(sizeof head));
  EXPECT_EQ(wire::ParseHeader(head).status, wire::kTooLarge);
  EXPECT_EQ(::recv(fd, head, sizeof head, 0), 0);  // closed
  ::close(fd);
}

TEST_F(SocketTest, ClientsVanishingMidRequestLeaveTheHeadServing) {
  hw::Head head(std::make_unique<SocketPortDevice>(path));
  head.ports().InitPorts();
  head.ports().SetPortBit(hw::kPortLaserCtl, hw::kBitLaserEnable, true);
  {
    const int fd = Connect();  // half a header
    const uint8_t half[3] = {wire::kWriteByte, 0, 0};
    ::send(fd, half, sizeof half, 0);
    ::close(fd);
  }
  {
    const int fd = Connect();  // a header promising more payload than comes
    std::vector<uint8_t> frame;
    wire::PutHeader(frame, wire::kWriteByte, 0, 5);
    frame.push_back(4);
    ::send(fd, frame.data(), frame.size(), 0);
    ::close(fd);
  }
  {
    const int fd = Connect();  // a batch whose reply nobody reads
    std::vector<uint8_t> frame, payload;
    wire::PutU32(payload, 1000);
    for (int i = 0; i < 1000; ++i) wire::PutU32(payload, 0x80008000u);
    wire::PutHeader(frame, wire::kMoveAndReadBatch, 0, static_cast<uint32_t>(payload.size()));
    frame.insert(frame.end(), payload.begin(), payload.end());
    ::send(fd, frame.data(), frame.size(), 0);
    ::close(fd);
  }
  EXPECT_TRUE(served->LaserEnabled());
  EXPECT_EQ(head.ports().ReadPortByte(hw::kPortLaserCtl) & 0x04, 0x04);
  head.controller().AcknowledgeEcPowerUp();
  EXPECT_EQ(head.controller().ExchangeStatus(), 0);
}

// How many descriptors this process holds open.
size_t OpenDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// The most connections the system lets a listen queue hold.
int SystemListenQueue() {
  int n = 128;
  std::ifstream("/proc/sys/net/core/somaxconn") >> n;
  return n;
}

// Clients that send a byte and go away cost the head nothing: a burst of
// them is let into the listen queue whole, a client after them is served,
// and every descriptor is released as its peer's end of file arrives (not
// when some later client is accepted).
TEST_F(SocketTest, ABurstOfClientsThatSendAByteAndCloseIsLetInAndLetGo) {
  const size_t baseline = OpenDescriptors();
  const int burst = std::min(300, SystemListenQueue() - 1);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  path.copy(addr.sun_path, path.size());
  int shutOut = 0;
  for (int i = 0; i < burst; ++i) {
    // Without waiting: a full listen queue refuses at once.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(fd, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      const uint8_t one = wire::kWriteByte;
      ::send(fd, &one, 1, MSG_NOSIGNAL);
    } else {
      ++shutOut;
    }
    ::close(fd);
  }
  EXPECT_EQ(shutOut, 0) << "of " << burst;
  {
    // Accepted after every one of the burst, so served only once they are.
    hw::Head head(std::make_unique<SocketPortDevice>(path));
    EXPECT_EQ(head.ports().OpenPortDriver(), 0);
    head.ports().SetPortBit(hw::kPortLaserCtl, hw::kBitLaserEnable, true);
    EXPECT_TRUE(served->LaserEnabled());
  }
  // A bound against a hang, not a timing: the descriptors go as the server's
  // threads see their peers' end of file, however slowly they run.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (OpenDescriptors() > baseline && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(OpenDescriptors(), baseline);
}

TEST_F(SocketTest, SeveralClientsDriveOneHead) {
  constexpr int kClients = 3;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < kClients; ++c) {
    threads.emplace_back([&, c] {
      hw::Head head(std::make_unique<SocketPortDevice>(path));
      if (head.ports().OpenPortDriver() != 0) ++failures;
      for (int i = 0; i < 300; ++i) {
        try {
          head.ports().MoveAndReadPhotodetector(static_cast<uint16_t>(30000 + i), static_cast<uint16_t>(30000 + c));
        } catch (const hw::PortError&) {
          ++failures;
        }
        if (head.ports().WritePortByte(hw::kPortBoard1Spare5 + c % 3, static_cast<uint8_t>(i)) != 0) ++failures;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  const hw::GalvoPoint dac = served->GalvoDac();
  EXPECT_EQ(dac.x, 30299);
}

// One connection shared by two threads, as one Head's device is shared by the
// server's threads: each request must get its own reply. The port thread
// writes and reads back the data word; the scan thread moves and samples in
// batches, which only it does, so its levels must match an in-process head
// given the same moves.
TEST_F(SocketTest, TwoThreadsShareOneConnectionWithoutMixingFrames) {
  constexpr int kRounds = 150;
  constexpr int kLine = 200;
  const GalvoSteps target = served->TargetCentreSteps(0).value();
  std::vector<hw::GalvoPoint> line;
  for (int i = 0; i < kLine; ++i)
    line.push_back({static_cast<uint16_t>(target.x - 3 * kLine / 2 + 3 * i), static_cast<uint16_t>(target.y)});
  auto scan = [&](hw::PortDevice& dev, std::vector<uint16_t>& all, int& failures) {
    std::vector<uint16_t> levels(line.size());
    for (int r = 0; r < kRounds; ++r) {
      std::size_t done = 0;
      if (dev.GalvoMove(line[0].x, line[0].y) != 0) ++failures;
      if (dev.MoveAndReadBatch(line, levels, done) != 0 || done != line.size()) ++failures;
      all.insert(all.end(), levels.begin(), levels.end());
    }
  };
  auto ready = [](hw::PortDevice& dev) {
    return dev.Open(hw::kKpxdioDevice) == 0 && dev.WriteByte(hw::kPortLaserCtl, 0x04) == 0;
  };

  SimPortDevice reference(std::make_shared<SimulatedHead>(DeterministicScene()));
  ASSERT_TRUE(ready(reference));
  std::vector<uint16_t> expected;
  int referenceFailures = 0;
  scan(reference, expected, referenceFailures);
  ASSERT_EQ(referenceFailures, 0);

  SocketPortDevice shared(path);
  ASSERT_TRUE(ready(shared));
  std::vector<uint16_t> sampled;
  int scanFailures = 0, portFailures = 0;
  std::atomic<int> running{2};
  {
    std::jthread scanner([&] {
      scan(shared, sampled, scanFailures);
      --running;
    });
    std::jthread ports([&] {
      for (int i = 0; i < 20 * kRounds; ++i) {
        const uint16_t word = static_cast<uint16_t>(0x1000 + 7 * i);
        uint16_t back = 0;
        if (shared.WriteWord(hw::kPortDataLsb, word) != 0 || shared.ReadWord(hw::kPortDataLsb, back) != 0 ||
            back != word)
          ++portFailures;
      }
      --running;
    });
    // Mixed frames can leave both threads waiting for a reply that never
    // comes; ending the server's connections turns that into failed requests.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (running > 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (running > 0) {
      ADD_FAILURE() << "the threads were still waiting for replies";
      server->Stop();
    }
  }
  EXPECT_EQ(portFailures, 0);
  EXPECT_EQ(scanFailures, 0);
  EXPECT_EQ(sampled, expected);
  EXPECT_GT(*std::max_element(sampled.begin(), sampled.end()), hw::kHitLevel);
}

// A raster line costs one round trip over the socket, not one per sample; a
// line longer than a frame holds goes as few frames as hold it.
TEST_F(SocketTest, ARasterLineIsOneRequest) {
  hw::Head head(std::make_unique<SocketPortDevice>(path));
  ASSERT_EQ(head.ports().InitPorts(), 0u);
  struct Line {
    std::size_t points;
    uint64_t frames;
  };
  for (const Line c : {Line{165, 1}, Line{wire::kMaxBatch, 1}, Line{wire::kMaxBatch + 5, 2}}) {
    std::vector<hw::GalvoPoint> line(c.points);
    for (std::size_t i = 0; i < line.size(); ++i) line[i] = {static_cast<uint16_t>(20000 + 3 * (i % 8000)), 30000};
    std::vector<uint16_t> levels(line.size(), 0xFFFF);
    const uint64_t before = server->RequestsServed(), batches = server->RequestsServed(wire::kMoveAndReadBatch);
    head.ports().MoveAndReadLine(line, levels);
    EXPECT_EQ(server->RequestsServed() - before, c.frames) << c.points;
    EXPECT_EQ(server->RequestsServed(wire::kMoveAndReadBatch) - batches, c.frames) << c.points;
    EXPECT_EQ(served->GalvoDac().x, line.back().x) << c.points;
    EXPECT_EQ(std::count(levels.begin(), levels.end(), 0xFFFF), 0) << c.points;  // every level read
  }
}

TEST_F(SocketTest, ASecondServerDoesNotTakeALiveSocket) {
  HeadServer second(std::make_shared<SimulatedHead>(DefaultScene()), path);
  std::string error;
  EXPECT_FALSE(second.Start(error));
  EXPECT_NE(error.find("another server"), std::string::npos);
  hw::Head head(std::make_unique<SocketPortDevice>(path));
  EXPECT_EQ(head.ports().InitPorts(), 0u);  // the first still serves
}

// The head paces its samples itself, so a client over the socket is held to
// the detector's period as an in-process one is.
TEST(SocketBackendTest, ServedSamplesArePacedLikeInProcessOnes) {
  constexpr double kPeriodUs = 400;
  constexpr int kSamples = 25;
  const std::string path = ::testing::TempDir() + "kpx-paced-" + std::to_string(::getpid()) + ".sock";
  Scene scene = DefaultScene();
  scene.detector.samplePeriodUs = kPeriodUs;
  HeadServer server(std::make_shared<SimulatedHead>(scene), path);
  std::string error;
  ASSERT_TRUE(server.Start(error)) << error;
  hw::Head head(std::make_unique<SocketPortDevice>(path));
  ASSERT_EQ(head.ports().InitPorts(), 0u);
  std::vector<hw::GalvoPoint> line(kSamples, {30000, 32768});
  std::vector<uint16_t> levels(line.size());
  const auto start = std::chrono::steady_clock::now();
  head.ports().MoveAndReadPhotodetector(30000, 32768);  // waits for none before it
  head.ports().MoveAndReadLine(line, levels);
  const auto took = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(took, kSamples * kPeriodUs);
}

// The mirrors settle on the pauses the client asked for, carried in its
// requests, and never on a stall of the machine between two requests.
TEST(SocketBackendTest, TheClientsDeclaredPausesSettleTheServedMirrors) {
  const std::string path = ::testing::TempDir() + "kpx-settle-" + std::to_string(::getpid()) + ".sock";
  Scene scene = DefaultScene();
  scene.detector.samplePeriodUs = 0;
  const double lag = scene.galvo.lagSamples;
  auto served = std::make_shared<SimulatedHead>(scene);
  HeadServer server(served, path);
  std::string error;
  ASSERT_TRUE(server.Start(error)) << error;
  hw::Head head(std::make_unique<SocketPortDevice>(path));
  ASSERT_EQ(head.ports().InitPorts(), 0u);
  head.ports().MoveGalvos(30000, 32768);
  platform::SleepMs(10);
  for (int i = 1; i <= 100; ++i) {
    if (i == 100) std::this_thread::sleep_for(std::chrono::milliseconds(30));  // stalled, not paused
    head.ports().MoveAndReadPhotodetector(static_cast<uint16_t>(30000 + 10 * i), 32768);
  }
  EXPECT_NEAR(served->GalvoActual().x, 31000 - lag * 10, 0.01);  // a settle would put it at 31000
  platform::SleepMs(10);
  head.ports().MoveAndReadPhotodetector(32000, 32768);
  EXPECT_NEAR(served->GalvoActual().x, 32000, 1e-9);
}

TEST(SocketBackendTest, StaleSocketFileIsReplaced) {
  const std::string path = ::testing::TempDir() + "kpx-stale-" + std::to_string(::getpid()) + ".sock";
  {
    HeadServer first(std::make_shared<SimulatedHead>(DefaultScene()), path);
    std::string error;
    ASSERT_TRUE(first.Start(error)) << error;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);  // leave a socket file without a server
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  path.copy(addr.sun_path, path.size());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  HeadServer server(std::make_shared<SimulatedHead>(DefaultScene()), path);
  std::string error;
  EXPECT_TRUE(server.Start(error)) << error;
}

TEST(SocketBackendTest, FactoryPicksTheBackend) {
  RegisterPortDevices();
  ::setenv("KPX_PORT_DEVICE", "sim", 1);
  EXPECT_NE(dynamic_cast<SimPortDevice*>(hw::OpenPortDevice().get()), nullptr);
  ::unsetenv("KPX_PORT_DEVICE");  // the default
  EXPECT_NE(dynamic_cast<SimPortDevice*>(hw::OpenPortDevice().get()), nullptr);
  ::setenv("KPX_PORT_DEVICE", "sim-socket:/tmp/nowhere.sock", 1);
  auto dev = hw::OpenPortDevice();
  EXPECT_NE(dynamic_cast<SocketPortDevice*>(dev.get()), nullptr);
  EXPECT_EQ(dev->Open(hw::kKpxdioDevice), hw::kErrorGenFailure);  // no server there
  for (const char* unknown : {"lpt1", "sim-socket:", "simulated"}) {
    ::setenv("KPX_PORT_DEVICE", unknown, 1);
    try {
      hw::OpenPortDevice();
      ADD_FAILURE() << unknown << " opened";
    } catch (const BackendError& e) {
      EXPECT_EQ(std::string(e.what()),
                "KPX_PORT_DEVICE: unknown backend '" + std::string(unknown) + "' (known: sim, sim-socket:PATH)");
    }
  }
  ::setenv("KPX_PORT_DEVICE", "sim", 1);
  ::setenv("KPX_HEAD_SCENE", "/nonexistent.json", 1);
  EXPECT_THROW(hw::OpenPortDevice(), BackendError);
  ::unsetenv("KPX_HEAD_SCENE");
  ::unsetenv("KPX_PORT_DEVICE");
}

}  // namespace
}  // namespace kpx::headsim
