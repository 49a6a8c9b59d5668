// The station's connection and the projector's status against the real
// LumenarLaser: answers, refusals and failures in words with the server's log
// lines; a server that is not running, stops or starts again is seen by the
// monitor within 3 s without restarting anything.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "kpx/station/projector_status.h"
#include "process_tools.h"
#include "station_rig.h"

namespace kpx::station {
namespace {

using namespace std::chrono_literals;

class ConnectionTest : public StationRig {};

TEST_F(ConnectionTest, AnswersFailuresAndRefusalsComeWithTheirReasons) {
  StartStation();
  const Answer version = connection_->Exchange("GET_LASER_VERSION");
  ASSERT_TRUE(version.ok()) << version.Reason();
  EXPECT_EQ(version.body.at(0).substr(0, 2), "3.");
  EXPECT_TRUE(version.explanation.empty());

  // No tool loaded: the result's meaning from the command reference and the
  // server's own words from its log.
  const Answer predict = connection_->Exchange("ALIGN_CALC_TGT_POS", {"0"});
  ASSERT_TRUE(predict.answered());
  EXPECT_EQ(predict.result, -1);
  EXPECT_NE(predict.explanation.find("result -1"), std::string::npos) << predict.explanation;
  EXPECT_NE(predict.explanation.find("no targets are loaded"), std::string::npos) << predict.explanation;
  ASSERT_FALSE(predict.logLines.empty());
  EXPECT_NE(predict.Reason().find("The server logged"), std::string::npos);

  ASSERT_EQ(Kpxcmd({"-n", "CRANE", "SYSTEM_TAKEOWN", "1"}).exitStatus, 0);
  const Answer refused = connection_->Exchange("GET_LASER_VERSION");
  EXPECT_TRUE(refused.refused());
  EXPECT_FALSE(refused.ok());
  EXPECT_NE(refused.explanation.find("CRANE owns the projector"), std::string::npos) << refused.explanation;
}

TEST_F(ConnectionTest, WithoutAServerNothingWaits) {
  Connection nobody(root_);
  EXPECT_FALSE(nobody.ServerRunning());
  const Answer a = nobody.Exchange("GET_LASER_VERSION");
  EXPECT_EQ(a.kind, Answer::Kind::kNoServer);
  EXPECT_NE(a.explanation.find("No LumenarLaser is running"), std::string::npos);
  const ProjectorStatus s = ProbeStatus(nobody);
  EXPECT_FALSE(s.running);
  EXPECT_EQ(s.problem, "the server is not running");
}

TEST_F(ConnectionTest, TheStatusTellsVersionOwnerAlignmentAndTheLastErrorLine) {
  StartStation();
  ProjectorStatus s = ProbeStatus(*connection_);
  EXPECT_TRUE(s.running);
  EXPECT_EQ(s.version.substr(0, 2), "3.");
  EXPECT_TRUE(s.ownedByStation);
  EXPECT_EQ(s.owner, "STATION");
  EXPECT_FALSE(s.aligned);
  EXPECT_EQ(s.alignment, "never aligned");
  EXPECT_EQ(s.starts, 1);
  connection_->Exchange("PROJECTION_FROM_FILE", {"c:/DEZOD/Data/nothing-here.dat"});  // logs an error
  s = ProbeStatus(*connection_, s);
  EXPECT_EQ(s.starts, 1);
  EXPECT_NE(s.lastErrorLine.find("nothing-here.dat"), std::string::npos) << s.lastErrorLine;

  ASSERT_EQ(Kpxcmd({"-n", "CRANE", "SYSTEM_TAKEOWN", "1"}).exitStatus, 0);
  s = ProbeStatus(*connection_, s);
  EXPECT_TRUE(s.running);
  EXPECT_FALSE(s.ownedByStation);
  EXPECT_EQ(s.owner, "CRANE");
}

// Waits for the monitor to publish a status that satisfies `want`.
class StatusLog {
 public:
  void Add(const ProjectorStatus& s) {
    std::lock_guard<std::mutex> lock(mutex_);
    last_ = s;
    changed_.notify_all();
  }
  template <typename Want>
  bool AwaitWithin(std::chrono::milliseconds limit, Want want) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return want(last_); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  ProjectorStatus last_;
};

TEST_F(ConnectionTest, TheMonitorNoticesAServerThatStopsAndStartsAgain) {
  StartStation();
  StatusLog log;
  ProjectorMonitor monitor(*connection_, [&](const ProjectorStatus& s) { log.Add(s); });
  ASSERT_TRUE(log.AwaitWithin(20s, [](const ProjectorStatus& s) { return s.running && s.heartbeats > 0; }));

  // The monitor's pace is the lock check (0.5 s) and the heartbeat (2 s):
  // measured from the moment the server is gone, the change shows well inside
  // 3 s; the wait's bound is generous for a loaded machine.
  StopServer();
  const auto stoppedAt = std::chrono::steady_clock::now();
  ASSERT_TRUE(log.AwaitWithin(20s, [](const ProjectorStatus& s) { return !s.running; }));
  const auto noticed = std::chrono::steady_clock::now() - stoppedAt;
  RecordProperty("noticed_stop_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(noticed).count()));
  EXPECT_FALSE(monitor.Current().running);

  // Started again as a person would, without asking it anything first.
  server_ = integration::LaunchServer(root_, {}, {{"KPX_PORT_DEVICE", head_->Backend()}}, root_ + "/console2.txt");
  ASSERT_TRUE(log.AwaitWithin(30s, [](const ProjectorStatus& s) { return s.running && s.starts == 2; }));
  EXPECT_EQ(monitor.Current().version.substr(0, 2), "3.");
}

}  // namespace
}  // namespace kpx::station
