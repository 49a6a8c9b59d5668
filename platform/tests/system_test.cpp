/*
 * Covers process-wide services: the system root and host name, the scaled clock, thread priority,
 * named mutexes, program start and signal delivery. The mutex tests run under a temporary root and
 * use a forked child where a second process must hold the lock. Tests that wait for a started
 * program or a signal poll with a limit, so a missing event ends in a failed check.
 */
#include "kpx/platform/system.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <thread>

#include "kpx/platform/clock.h"
#include "kpx/platform/fs.h"
#include "temp_root.h"

namespace kpx::platform {
namespace {

TEST(SystemRoot, FollowsTheEnvironment) {
  setenv("SystemRoot", "/opt/win", 1);
  EXPECT_EQ(SystemRoot(), "/opt/win");
  unsetenv("SystemRoot");
  EXPECT_EQ(SystemRoot(), "c:/Windows");
}

TEST(HostName, IsUpperCase) {
  std::string name = HostName();
  ASSERT_FALSE(name.empty());
  // The cast matters because islower is undefined for negative char values.
  for (char c : name) EXPECT_FALSE(std::islower(static_cast<unsigned char>(c)));
}

TEST(Clock, SleepIsScaled) {
  // At this scale 2000 ms become about 20 ms; the limit of 1000 leaves room for a busy machine.
  SetTimeScale(0.01);
  uint64_t start = TickCountMs();
  SleepMs(2000);
  EXPECT_LT(TickCountMs() - start, 1000u);
  // Zero puts the scale back to 1.0, so later tests sleep at full length.
  SetTimeScale(0);
  EXPECT_EQ(TimeScale(), 1.0);
}

TEST(Clock, LocalTimeFieldsAreInRange) {
  LocalTime t = GetLocalTime();
  EXPECT_GE(t.year, 2020);
  EXPECT_GE(t.month, 1);
  EXPECT_LE(t.month, 12);
  EXPECT_LE(t.milliseconds, 999);
  EXPECT_LE(t.dayOfWeek, 6);
}

// The raised priority holds while the section lives and is given back after,
// whether or not the process may raise it.
TEST(TimeCriticalSectionTest, RaisesAtMostWhileItLives) {
  // Linux keeps the nice value per thread, so the thread id asks about this thread alone.
  const id_t thread = static_cast<id_t>(::syscall(SYS_gettid));
  const int before = ::getpriority(PRIO_PROCESS, thread);
  {
    const TimeCriticalSection critical;
    // A lower value means a higher priority; equality is allowed for a process that may not raise
    // it.
    EXPECT_LE(::getpriority(PRIO_PROCESS, thread), before);
  }
  EXPECT_EQ(::getpriority(PRIO_PROCESS, thread), before);
}

class NamedMutexTest : public ::testing::Test {
 protected:
  testing::TempRoot root;
};

TEST_F(NamedMutexTest, AnotherProcessHoldingItMeansItExists) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  // The child inherits KPX_ROOT from the fixture, so both processes work under the same root.
  pid_t child = fork();
  if (child == 0) {
    NamedMutex m("{KPX_TEST}");
    char ok = m.TryAcquire() ? 'y' : 'n';
    (void)!write(ready[1], &ok, 1);
    // Holds the lock long enough for the parent's TryAcquire to meet it taken.
    usleep(300 * 1000);
    _exit(0);  // ending releases the lock
  }
  char ok = 0;
  // Blocks until the child has made its attempt, so the parent cannot get to the mutex first.
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  NamedMutex mine("{KPX_TEST}");
  EXPECT_FALSE(mine.TryAcquire());
  mine.Acquire();  // waits for the child to end
  EXPECT_TRUE(mine.Held());
  int status = 0;
  waitpid(child, &status, 0);
  mine.Release();
  EXPECT_FALSE(mine.Held());
}

TEST_F(NamedMutexTest, ReleasedMutexCanBeTakenAgain) {
  NamedMutex a("name");
  ASSERT_TRUE(a.TryAcquire());
  a.Release();
  NamedMutex b("name");
  EXPECT_TRUE(b.TryAcquire());
}

TEST_F(NamedMutexTest, TakenIsAskedWithoutTakingIt) {
  EXPECT_FALSE(NamedMutexTaken("probe")) << "never created";
  NamedMutex owner("probe");
  EXPECT_FALSE(NamedMutexTaken("probe")) << "created, not held";
  ASSERT_TRUE(owner.TryAcquire());
  EXPECT_TRUE(NamedMutexTaken("probe"));
  EXPECT_FALSE(NamedMutexTaken("other"));
  owner.Release();
  EXPECT_FALSE(NamedMutexTaken("probe"));
  // The probe left the mutex as it found it: the next owner takes it at once.
  EXPECT_TRUE(owner.TryAcquire());
}

TEST_F(NamedMutexTest, StartProgramDoesNotWait) {
  const std::string marker = root.path().string() + "/started";
  const uint64_t start = TickCountMs();
  // A call that waited would take at least the 0.3 s sleep and miss the 250 ms limit below.
  ASSERT_TRUE(StartProgram("/bin/sh", {"-c", "sleep 0.3; touch " + marker}));
  EXPECT_LT(TickCountMs() - start, 250u);
  // Polls for up to about two seconds.
  for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i) usleep(10000);
  EXPECT_TRUE(std::filesystem::exists(marker));
  EXPECT_FALSE(StartProgram("c:/Program Files/none.exe", {}));
}

TEST(ConsoleEvents, SignalsReachTheHandlerThread) {
  // Atomic because the handler runs on another thread than the checks.
  std::atomic<int> seen{0};
  std::atomic<int> count{0};
  {
    ConsoleEventThread events([&](int s) {
      // Set before the count goes up, so a count of 2 means the second signal is already stored.
      seen = s;
      ++count;
    });
    kill(getpid(), SIGINT);
    // Waits for SIGINT to be handled before sending SIGTERM, which fixes the order the final check
    // relies on.
    for (int i = 0; i < 200 && count < 1; ++i) usleep(5000);
    kill(getpid(), SIGTERM);
    for (int i = 0; i < 200 && count < 2; ++i) usleep(5000);
  }
  EXPECT_EQ(count, 2);
  EXPECT_EQ(seen, SIGTERM);
}

}  // namespace
}  // namespace kpx::platform
