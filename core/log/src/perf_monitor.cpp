/*
 * Keeps a count and a last-use time per command code and dumps them as a text table. PerfReset
 * must set the row count before a dump, since PerfDump lists only codes below it.
 */
#include "kpx/log/perf_monitor.h"

#include <algorithm>
#include <cstdio>

#include "kpx/platform/fs.h"

namespace kpx::log {
namespace {

constexpr const char* kStarLine = "***************************************************\n";
constexpr const char* kTitleLine = "**********   PERFORMANCE MONITORING DATA **********\n";
constexpr const char* kHeaderLine =
    "Command #    Command Count   Command String   Last Command Time\n";
constexpr const char* kRowFormat = "%d   %d   %s   %d/%02d/%02d-%02d:%02d:%02d:%3hu\n";

constexpr int kUnknownCode = -1;

}  // namespace

void PerfMonitor::PerfReset(int rows, int limit, const platform::LocalTime& now) {
  for (Entry& e : entries_) e = Entry{now, 0};
  // The clamp keeps PerfDump's loop inside entries_. PerfCount checks against kEntries instead, so
  // codes from rows_ upward are still counted, just not listed.
  rows_ = std::clamp(rows, 0, kEntries);
  limit_ = limit;
}

void PerfMonitor::PerfCount(int code, const platform::LocalTime& time) {
  // Unknown commands share entry 0 with code 0; other codes outside the table are ignored.
  if (code == kUnknownCode) code = 0;
  if (code < 0 || code >= kEntries) return;
  Entry& e = entries_[static_cast<size_t>(code)];
  ++e.count;
  e.time = time;
}

bool PerfMonitor::PerfDump(std::string_view path, const NameOf& nameOf) const {
  std::FILE* f = platform::OpenFile(path, "w");
  if (f == nullptr) return false;
  std::fputs(kStarLine, f);
  std::fputs(kTitleLine, f);
  std::fputs(kStarLine, f);
  std::fputs(kHeaderLine, f);
  for (int code = 0; code < rows_; ++code) {
    const Entry& e = entries_[static_cast<size_t>(code)];
    // An empty nameOf is allowed and leaves the name column blank.
    const std::string name = nameOf ? nameOf(code) : std::string();
    std::fprintf(f, kRowFormat, code, e.count, name.c_str(), e.time.year, e.time.month,
                 e.time.day, e.time.hour, e.time.minute, e.time.second, e.time.milliseconds);
  }
  std::fclose(f);
  return true;
}

}  // namespace kpx::log
