/*
 * Turns inotify events on one directory into a timed wait for a matching file name. The
 * constructor leaves either a live watch or fd_ at -1, which the other methods take as inactive.
 * Wait polls the descriptor and lets DrainEvents empty the queue and judge the names, going round
 * again when none matched.
 */
#include "kpx/platform/dir_watch.h"

#include <poll.h>
#include <strings.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "kpx/platform/clock.h"
#include "kpx/platform/fs.h"

namespace kpx::platform {
namespace {

// A file is complete for a reader once its writer closed it or it was
// renamed into place; its creation alone says nothing yet.
constexpr uint32_t kLandedEvents = IN_CLOSE_WRITE | IN_MOVED_TO;

bool EndsWithIgnoringCase(std::string_view name, std::string_view suffix) {
  return name.size() >= suffix.size() &&
         ::strncasecmp(name.data() + name.size() - suffix.size(), suffix.data(),
                       suffix.size()) == 0;
}

}  // namespace

DirWatch::DirWatch(std::string_view dir, std::string suffix) : suffix_(std::move(suffix)) {
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return;
  if (::inotify_add_watch(fd_, NativePath(dir).c_str(), kLandedEvents | IN_ONLYDIR) < 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

DirWatch::~DirWatch() {
  if (fd_ >= 0) ::close(fd_);
}

bool DirWatch::DrainEvents() {
  alignas(inotify_event) char buffer[8192];
  bool matched = false;
  for (;;) {
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    // The descriptor is non-blocking, so an empty queue ends the loop here instead of hanging the
    // read.
    if (n <= 0) break;
    for (char* p = buffer; p < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(p);
      // Events were dropped, and a matching one may have been among them, so this counts as a
      // match.
      if (event->mask & IN_Q_OVERFLOW) matched = true;
      if (event->mask & IN_IGNORED) {  // the directory went away
        ::close(fd_);
        // Later calls to Wait now return false at once, and the destructor does not close the
        // descriptor twice.
        fd_ = -1;
        return true;
      }
      if (event->len > 0 && EndsWithIgnoringCase(event->name, suffix_)) matched = true;
      p += sizeof(inotify_event) + event->len;
    }
  }
  return matched;
}

bool DirWatch::Wait(uint32_t timeoutMs) {
  if (fd_ < 0) return false;
  // Fixed once, so non-matching files and interrupted polls do not extend the wait.
  const uint64_t deadline = TickCountMs() + timeoutMs;
  for (;;) {
    const uint64_t now = TickCountMs();
    const int left = now >= deadline ? 0 : static_cast<int>(deadline - now);
    pollfd pfd{fd_, POLLIN, 0};
    int ready = ::poll(&pfd, 1, left);
    if (ready < 0 && errno != EINTR) return false;
    if (ready > 0 && DrainEvents()) return true;
    // Tested after the poll, so a time-out of 0 still picks up events already queued.
    if (fd_ < 0 || left == 0) return false;
  }
}

}  // namespace kpx::platform
