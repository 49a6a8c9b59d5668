/*
 * Keeps a process-wide time scale, an atomic any thread may read or set, and a per-thread count of
 * pauses. SleepMs feeds the count with the unscaled milliseconds before it sleeps the scaled time,
 * and TakePausedMs empties it. The clock functions use neither.
 */
#include "kpx/platform/clock.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <utility>

namespace kpx::platform {
namespace {

double ScaleFromEnvironment() {
  const char* text = std::getenv("KPX_TIME_SCALE");
  if (text == nullptr) return 1.0;
  char* end = nullptr;
  double value = std::strtod(text, &end);
  // Written as a negated comparison so that NaN is refused too; "abc", "0", "nan" and "inf" all
  // give 1.
  if (end == text || !(value > 0.0) || value > 1000.0) return 1.0;
  return value;
}

std::atomic<double>& Scale() {
  // Initialised once, on the first call, so a later change of the environment variable has no
  // effect; SetTimeScale still does.
  static std::atomic<double> scale{ScaleFromEnvironment()};
  return scale;
}

// Per thread: a pause one thread sleeps lets no other thread's mirrors settle.
thread_local uint64_t pausedMs = 0;

}  // namespace

LocalTime GetLocalTime() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm parts{};
  localtime_r(&now.tv_sec, &parts);
  LocalTime t;
  t.year = static_cast<uint16_t>(parts.tm_year + 1900);
  t.month = static_cast<uint16_t>(parts.tm_mon + 1);
  t.dayOfWeek = static_cast<uint16_t>(parts.tm_wday);
  t.day = static_cast<uint16_t>(parts.tm_mday);
  t.hour = static_cast<uint16_t>(parts.tm_hour);
  t.minute = static_cast<uint16_t>(parts.tm_min);
  t.second = static_cast<uint16_t>(parts.tm_sec);
  t.milliseconds = static_cast<uint16_t>(now.tv_nsec / 1000000);
  return t;
}

uint64_t TickCountMs() { return TickCountUs() / 1000; }

uint64_t TickCountUs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(
      duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

void SleepMs(uint32_t ms) {
  pausedMs += ms;
  if (ms == 0) {
    std::this_thread::yield();
    return;
  }
  // Worked out in microseconds so that short scaled pauses survive the cast: 5 ms at scale 0.01 is
  // 50 us, not 0 ms.
  const double scaled_us = ms * 1000.0 * Scale().load(std::memory_order_relaxed);
  std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(scaled_us)));
}

uint64_t TakePausedMs() { return std::exchange(pausedMs, 0); }

void NotePausedMs(uint64_t ms) { pausedMs += ms; }

double TimeScale() { return Scale().load(); }

void SetTimeScale(double scale) { Scale() = scale > 0.0 ? scale : 1.0; }

}  // namespace kpx::platform
