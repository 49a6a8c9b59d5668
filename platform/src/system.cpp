/*
 * Wraps Linux process, network, lock, signal and priority calls. NamedMutex is an flock on a file
 * under DataRoot()/run, so it works between processes, and NamedMutexTaken looks for the same file
 * in the kernel's lock list. ConsoleEventThread turns termination signals into calls of a handler
 * on its own thread. TimeCriticalSection raises the calling thread's priority for the length of a
 * scope.
 */
#include "kpx/platform/system.h"

#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "kpx/platform/fs.h"

extern char** environ;

namespace kpx::platform {
namespace {

constexpr int kConsoleSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Reaping in a detached thread keeps a started program from lingering as a
// zombie without making the caller wait for it.
void ReapInBackground(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

sigset_t ConsoleSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kConsoleSignals) sigaddset(&set, s);
  sigaddset(&set, SIGUSR2);  // our own stop request, see ~ConsoleEventThread
  return set;
}

}  // namespace

std::string SystemRoot() {
  const char* root = std::getenv("SystemRoot");
  if (root != nullptr && *root != '\0') return root;
  return "c:/Windows";
}

// True means the program was started; its exit status is discarded. posix_spawn does no PATH
// search, so path must lead to the file itself.
bool StartProgram(std::string_view path, const std::vector<std::string>& args) {
  const std::string program = NativePath(path);
  std::vector<std::string> owned;
  owned.push_back(program);
  owned.insert(owned.end(), args.begin(), args.end());
  // argv points into the strings of owned, so owned must be complete before this and stay
  // unchanged until the spawn.
  std::vector<char*> argv;
  for (std::string& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
    return false;
  ReapInBackground(pid);
  return true;
}

std::string HostName() {
  // The zeroed array and the size less one keep the name terminated even if it is cut short.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  std::string upper(name);
  if (upper.size() > 79) upper.resize(79);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

bool IsNetworkAlive() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool alive = false;
  for (ifaddrs* i = list; i != nullptr && !alive; i = i->ifa_next) {
    const unsigned flags = i->ifa_flags;
    // Loopback is up even on a machine without a network, so it does not count.
    alive = (flags & IFF_UP) && (flags & IFF_RUNNING) && !(flags & IFF_LOOPBACK);
  }
  ::freeifaddrs(list);
  return alive;
}

// --- NamedMutex ------------------------------------------------------------

namespace {

// Replacing other characters keeps the lock in one file directly under run: "Jobs/1" becomes
// Jobs_1.lock.
std::string LockFilePath(std::string_view name, const std::string& root) {
  std::string safe;
  for (char c : name)
    safe += std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' ? c : '_';
  return root + "/run/" + safe + ".lock";
}

std::string LockFilePath(std::string_view name) { return LockFilePath(name, DataRoot()); }

}  // namespace

NamedMutex::NamedMutex(std::string name) {
  CreateDirectories(DataRoot() + "/run");
  path_ = LockFilePath(name);
  // O_CLOEXEC matters here: an flock lasts until the last copy of its descriptor is closed, so a
  // started program that inherited it could keep the lock alive.
  fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
}

// The kernel lists every lock in /proc/locks by device and inode
// ("1: FLOCK  ADVISORY  WRITE 812 00:2d:1234 0 EOF"): reading it looks at
// the lock without taking it.
bool NamedMutexTaken(std::string_view name) { return NamedMutexTakenIn(DataRoot(), name); }

bool NamedMutexTakenIn(const std::string& root, std::string_view name) {
  struct stat st{};
  if (::stat(LockFilePath(name, root).c_str(), &st) != 0) return false;  // never created: never held
  std::ifstream locks("/proc/locks");
  // Without the list there is no telling, so the mutex is reported as taken.
  if (!locks) return true;
  char id[64];
  // The spaces at both ends make the match whole: inode 123 must not be found inside 1234.
  std::snprintf(id, sizeof id, " %02x:%02x:%lu ", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long>(st.st_ino));
  for (std::string line; std::getline(locks, line);) {
    if (line.find("FLOCK") != std::string::npos && line.find(id) != std::string::npos) return true;
  }
  return false;
}

NamedMutex::~NamedMutex() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

// flock belongs to the open file, so two NamedMutex objects of one name exclude each other even
// within a process. Asking again on the holder just returns true.
bool NamedMutex::TryAcquire() {
  if (held_) return true;
  if (fd_ < 0) return false;
  held_ = ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
  return held_;
}

void NamedMutex::Acquire() {
  if (held_ || fd_ < 0) return;
  while (::flock(fd_, LOCK_EX) != 0) {
    // EINTR only means that a signal cut the wait short, so it starts over.
    if (errno != EINTR) return;
  }
  held_ = true;
}

void NamedMutex::Release() {
  if (!held_) return;
  ::flock(fd_, LOCK_UN);
  held_ = false;
}

// --- ConsoleEventThread ------------------------------------------------------

struct ConsoleEventThread::Impl {
  std::thread thread;
  sigset_t set{};
};

ConsoleEventThread::ConsoleEventThread(Handler handler) : impl_(std::make_unique<Impl>()) {
  impl_->set = ConsoleSignalSet();
  // The signals are blocked before the thread starts, so that it inherits the mask and sigwait can
  // collect them. Threads started earlier by others keep their own mask, and a signal delivered
  // there would take its default action, so construct this first.
  pthread_sigmask(SIG_BLOCK, &impl_->set, nullptr);
  impl_->thread = std::thread([set = impl_->set, handler = std::move(handler)] {
    for (;;) {
      int signal = 0;
      if (sigwait(&set, &signal) != 0) continue;
      if (signal == SIGUSR2) return;
      // This is an ordinary thread, not a signal handler, so handler may lock and allocate. The
      // destructor's join waits for a call in progress, so handler must not destroy this object.
      handler(signal);
    }
  });
}

ConsoleEventThread::~ConsoleEventThread() {
  // Wake the thread with the signal it waits for only to end.
  pthread_kill(impl_->thread.native_handle(), SIGUSR2);
  impl_->thread.join();
}

TimeCriticalSection::TimeCriticalSection() {
  constexpr int kTimeCriticalNice = -15;
  const id_t thread = static_cast<id_t>(::syscall(SYS_gettid));
  // -1 is a valid nice value, so only errno tells an error apart.
  errno = 0;
  const int now = ::getpriority(PRIO_PROCESS, thread);
  if (errno != 0) return;
  previousNice_ = now;
  // A nice value is per thread on Linux; one already higher is kept.
  raised_ = now > kTimeCriticalNice && ::setpriority(PRIO_PROCESS, thread, kTimeCriticalNice) == 0;
}

// Acts on the calling thread, so the object must end on the thread that made it.
TimeCriticalSection::~TimeCriticalSection() {
  if (raised_) ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), previousNice_);
}

}  // namespace kpx::platform
