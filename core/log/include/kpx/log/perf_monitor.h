// The performance monitor: how often each command code was used and when it
// was last used, written as a table on request (SYSTEM_DUMP_PERF_DATA).
//
// One PerfMonitor belongs to whoever dispatches the commands; it is not
// shared between threads.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "kpx/platform/clock.h"

namespace kpx::log {

class PerfMonitor {
 public:
  static constexpr int kEntries = 200;

  struct Entry {
    platform::LocalTime time;
    int32_t count = 0;
  };

  // The command name of a code, for the dump.
  using NameOf = std::function<std::string(int code)>;

  // Every entry gets the time and count 0; the dump will show rows entries
  // (at most kEntries). limit is the size of the command table.
  void PerfReset(int rows, int limit, const platform::LocalTime& now);
  void PerfReset(int rows, int limit) { PerfReset(rows, limit, platform::GetLocalTime()); }

  // Counts one use of code at time; code -1 (an unknown command) counts in
  // entry 0. Codes outside the table are not counted.
  void PerfCount(int code, const platform::LocalTime& time);

  // Writes the table to path, replacing the file; false when it cannot be
  // created (then nothing is written).
  bool PerfDump(std::string_view path, const NameOf& nameOf) const;

  const Entry& entry(int code) const { return entries_.at(static_cast<size_t>(code)); }
  int rows() const { return rows_; }
  int limit() const { return limit_; }

 private:
  std::array<Entry, kEntries> entries_{};
  int rows_ = 0;
  int limit_ = 0;
};

}  // namespace kpx::log
