// What the station shows of a projector: whether its server runs (its
// single-instance lock), its version, the heartbeat, who owns it, its
// alignment and the last error line of its log. A monitor thread keeps it
// current: the lock is looked at twice a second and the heartbeat sent every
// two seconds, so a server that stops or starts again is seen within a
// second or two.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "kpx/station/connection.h"

namespace kpx::station {

struct ProjectorStatus {
  bool running = false;
  std::string version;
  int heartbeats = 0;        // the server's own count
  std::string startedAt;     // the server's start time, as the heartbeat tells it
  int starts = 0;            // how often the station saw the server (re)start
  std::string owner;         // empty: not known
  bool ownedByStation = false;
  bool aligned = false;
  std::string alignment;     // in words: the name and the fit, or "never aligned"
  std::string lastErrorLine;
  std::string problem;       // why the status is incomplete, in words
};

// Asks the server once: the heartbeat and, when the station owns the
// projector, the alignment. previous carries the start count forward.
ProjectorStatus ProbeStatus(Connection& connection, const ProjectorStatus& previous = {});

struct MonitorIntervals {
  int lockMs = 500;
  int heartbeatMs = 2000;
};

class ProjectorMonitor {
 public:
  using Listener = std::function<void(const ProjectorStatus&)>;
  // listener is called on the monitor's thread after every change.
  ProjectorMonitor(Connection& connection, Listener listener, MonitorIntervals intervals = {});
  ~ProjectorMonitor();
  ProjectorMonitor(const ProjectorMonitor&) = delete;
  ProjectorMonitor& operator=(const ProjectorMonitor&) = delete;

  ProjectorStatus Current() const;
  // Probes again at once (after the owner changed, say).
  void Refresh();

 private:
  void Loop();
  bool Publish(ProjectorStatus status);

  Connection& connection_;
  Listener listener_;
  MonitorIntervals intervals_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool refresh_ = false;
  ProjectorStatus current_;
  std::thread thread_;
};

}  // namespace kpx::station
