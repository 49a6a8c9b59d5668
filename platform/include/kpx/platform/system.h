// Process-level services: starting programs, host identity, the network
// query, named mutexes across processes, and the console events.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kpx::platform {

// SystemRoot: the environment variable when set, else "c:/Windows" (which
// maps to $KPX_ROOT/c/Windows).
std::string SystemRoot();

// Starts the program at path (Windows spelling allowed) with the given
// arguments, without waiting (posix_spawn); the child is reaped in the
// background. False when it could not be started.
bool StartProgram(std::string_view path, const std::vector<std::string>& args);

// gethostname(), upper-cased, at most 79 characters; empty on failure.
std::string HostName();

// True when some interface other than loopback is up and running.
bool IsNetworkAlive();

// The calling thread at the highest priority the process may give it while
// the object lives (a raster whose samples must come at the detector's pace),
// then back where it was. Best effort: without the right to raise it the
// thread keeps its priority.
class TimeCriticalSection {
 public:
  TimeCriticalSection();
  ~TimeCriticalSection();
  TimeCriticalSection(const TimeCriticalSection&) = delete;
  TimeCriticalSection& operator=(const TimeCriticalSection&) = delete;

 private:
  int previousNice_ = 0;
  bool raised_ = false;
};

// A mutex shared by name between processes: an advisory lock on
// $KPX_ROOT/run/<name>.lock. A holder that ends releases it, as the platform
// releases the mutex of an ended owner.
class NamedMutex {
 public:
  explicit NamedMutex(std::string name);
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Takes the lock when free; false when another holder has it (for the
  // single instance: "the mutex already existed").
  bool TryAcquire();
  // Waits without limit until the lock is taken.
  void Acquire();
  void Release();
  bool Held() const { return held_; }

 private:
  std::string path_;
  int fd_ = -1;
  bool held_ = false;
};

// Whether some process holds the named mutex, asked without touching it (a
// probe that took the lock, even briefly, could make its owner's TryAcquire
// fail). True when it cannot tell.
bool NamedMutexTaken(std::string_view name);
// The same for the data root given, for a program that watches several.
bool NamedMutexTakenIn(const std::string& root, std::string_view name);

// The console control events (SIGINT, SIGTERM, SIGHUP, SIGQUIT), received on
// a thread of their own with sigwait. Construct it on the main thread before
// any other thread starts: it blocks those signals in every thread, so only
// its own thread sees them. The handler runs on that thread, once per signal.
class ConsoleEventThread {
 public:
  using Handler = std::function<void(int signal)>;
  explicit ConsoleEventThread(Handler handler);
  ~ConsoleEventThread();
  ConsoleEventThread(const ConsoleEventThread&) = delete;
  ConsoleEventThread& operator=(const ConsoleEventThread&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kpx::platform
