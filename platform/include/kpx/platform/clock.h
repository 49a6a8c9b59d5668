// Time services: local time with milliseconds, a monotonic millisecond clock,
// and the one sleep that every pause of the system goes through.
//
// KPX_TIME_SCALE (a positive real, default 1) multiplies every SleepMs pause.
// Tests set it below 1 so that the protocol's long pauses (seconds of waiting
// for a controller or a second instance) take milliseconds. Nothing else is
// scaled: the clocks always tell real time.
#pragma once

#include <cstdint>

namespace kpx::platform {

// Broken-down local time, each field as the Windows SYSTEMTIME gives it
// (dayOfWeek 0 = Sunday, month 1-12, milliseconds 0-999).
struct LocalTime {
  uint16_t year = 0;
  uint16_t month = 0;
  uint16_t dayOfWeek = 0;
  uint16_t day = 0;
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint16_t milliseconds = 0;
};

LocalTime GetLocalTime();

// Milliseconds on a monotonic clock with an arbitrary origin (GetTickCount).
uint64_t TickCountMs();

// Microseconds on the same monotonic clock, for sampling loops and benchmarks.
uint64_t TickCountUs();

// Sleeps ms milliseconds times the time scale. SleepMs(0) yields the CPU.
void SleepMs(uint32_t ms);

// The pauses this thread asked SleepMs for since it last took them, in the
// milliseconds asked (before the time scale, so the count does not depend on
// KPX_TIME_SCALE); taking them starts the count afresh. The simulated head
// lets its mirrors settle on the pauses the driving thread declares rather
// than on gaps in wall-clock time, which a loaded machine or a sanitizer build
// stretches at random in the middle of a sweep.
uint64_t TakePausedMs();

// Credits this thread with a pause it did not sleep itself: the head's socket
// server passes on the pauses its remote client declared.
void NotePausedMs(uint64_t ms);

// The factor in force (read from KPX_TIME_SCALE on first use).
double TimeScale();

// Overrides the factor for this process (tests); a value <= 0 restores 1.
void SetTimeScale(double scale);

}  // namespace kpx::platform
