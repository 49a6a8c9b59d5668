// Waking early when a file lands in a directory.
//
// A DirWatch watches one directory (inotify) for files that are closed after
// writing or renamed into it, optionally only names with a given ending. A
// poller waits on it with a time-out instead of sleeping blindly, and so sees
// a new file at once; when the watch cannot be set up (no inotify, a missing
// directory) Active() is false and the caller keeps its plain poll.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kpx::platform {

class DirWatch {
 public:
  // dir: Windows-spelled or native. suffix: only names ending with it
  // (case-insensitive) count; empty means every name.
  explicit DirWatch(std::string_view dir, std::string suffix = {});
  ~DirWatch();
  DirWatch(const DirWatch&) = delete;
  DirWatch& operator=(const DirWatch&) = delete;

  bool Active() const { return fd_ >= 0; }

  // Waits at most timeoutMs milliseconds of real time (not scaled) for a
  // matching file to land. True when one did (every event queued so far is
  // consumed); false on time-out, or at once when the watch is not active.
  bool Wait(uint32_t timeoutMs);

 private:
  bool DrainEvents();

  int fd_ = -1;
  std::string suffix_;
};

}  // namespace kpx::platform
