/*
 * Asks a server how it is and keeps the latest reply for other threads. ProbeStatus builds a fresh
 * status from the lock, the log, a heartbeat and the alignment, taking from the previous status
 * what must carry over. ProjectorMonitor repeats this on its own thread, and Publish stores each
 * status and hands it to the listener. mutex_ guards current_, stop_ and refresh_, but is not held
 * during a probe, so Current() need not wait for a slow server.
 */
#include "kpx/station/projector_status.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace kpx::station {
namespace {

// ALIGN_GET_ALIGNMENT's body: date, name, X Y Z omega phi kappa alpha beta
// epsilon gamma rho fy fz, RMS, IND, iterations, setting, status.
void ReadAlignment(const Answer& a, ProjectorStatus& s) {
  // The highest index read below is 16, hence at least 17 lines; anything shorter leaves the
  // alignment fields untouched.
  if (!a.ok() || a.body.size() < 17) return;
  const std::string& name = a.body[1];
  const double x = std::atof(a.body[2].c_str()), y = std::atof(a.body[3].c_str()), z = std::atof(a.body[4].c_str());
  // Either a real name or a nonzero coordinate is enough: "NULL" with 0 0 0 is never aligned,
  // "NULL" with 0 0 1500 is aligned.
  s.aligned = (name != "NULL" && !name.empty()) || x != 0 || y != 0 || z != 0;
  if (!s.aligned) {
    s.alignment = "never aligned";
    return;
  }
  char text[200];
  std::snprintf(text, sizeof text, "aligned: %s, RMS %.4f, largest %.4f (%s)", name.c_str(),
                std::atof(a.body[15].c_str()), std::atof(a.body[16].c_str()), a.body[0].c_str());
  s.alignment = text;
}

}  // namespace

ProjectorStatus ProbeStatus(Connection& connection, const ProjectorStatus& previous) {
  ProjectorStatus s;
  s.starts = previous.starts;
  s.running = connection.ServerRunning();
  s.lastErrorLine = connection.LastErrorLine();
  if (!s.running) {
    s.problem = "the server is not running";
    return s;
  }
  const Answer beat = connection.Exchange("SYSTEM_LMN_HEARTBEAT", {}, kCommandTimeoutMs);
  if (beat.refused()) {
    s.owner = beat.body.empty() ? "" : beat.body[0];
    s.problem = "owned by " + s.owner + ": no heartbeat";
    // Kept from the last probe, so that regaining ownership of the same server run is not counted
    // as another start.
    s.version = previous.version;
    s.startedAt = previous.startedAt;
    return s;
  }
  if (!beat.ok() || beat.body.size() < 5) {
    s.problem = beat.explanation.empty() ? "the heartbeat's answer is short" : beat.explanation;
    // The server may have stopped since the lock was looked at; the exchange's finding is the
    // newer one.
    s.running = beat.kind != Answer::Kind::kNoServer;
    return s;
  }
  s.owner = connection.clientName();
  s.ownedByStation = true;
  s.heartbeats = std::atoi(beat.body[0].c_str());
  s.version = beat.body[1];
  while (!s.version.empty() && s.version.back() == ' ') s.version.pop_back();
  s.startedAt = beat.body[4];
  // With a default previous status the first full heartbeat counts as start 1; a different start
  // time later makes it 2.
  if (s.startedAt != previous.startedAt) ++s.starts;
  ReadAlignment(connection.Exchange("ALIGN_GET_ALIGNMENT"), s);
  return s;
}

ProjectorMonitor::ProjectorMonitor(Connection& connection, Listener listener, MonitorIntervals intervals)
    : connection_(connection), listener_(std::move(listener)), intervals_(intervals) {
  thread_ = std::thread([this] { Loop(); });
}

ProjectorMonitor::~ProjectorMonitor() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  // stop_ was set under the mutex, so the loop cannot miss it between its test and its wait. The
  // join waits for a probe in progress, and the listener must not destroy the monitor from its own
  // thread.
  wake_.notify_all();
  thread_.join();
}

ProjectorStatus ProjectorMonitor::Current() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return current_;
}

void ProjectorMonitor::Refresh() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    refresh_ = true;
  }
  wake_.notify_all();
}

bool ProjectorMonitor::Publish(ProjectorStatus status) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    current_ = std::move(status);
  }
  // Called on the monitor's thread with the mutex released, so the listener may itself call
  // Current() or Refresh().
  if (listener_) listener_(Current());
  return true;
}

void ProjectorMonitor::Loop() {
  using Clock = std::chrono::steady_clock;
  Clock::time_point nextBeat = Clock::now();
  ProjectorStatus last;
  for (;;) {
    const bool running = connection_.ServerRunning();
    // A change of the lock probes at once: a server that started again
    // answers its first heartbeat within the interval.
    if (running != last.running || Clock::now() >= nextBeat) {
      last = ProbeStatus(connection_, last);
      Publish(last);
      nextBeat = Clock::now() + std::chrono::milliseconds(intervals_.heartbeatMs);
    }
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(intervals_.lockMs), [this] { return stop_ || refresh_; });
    if (stop_) return;
    if (refresh_) {
      refresh_ = false;
      // Makes the next round probe even though the lock has not changed.
      nextBeat = Clock::now();
    }
  }
}

}  // namespace kpx::station
