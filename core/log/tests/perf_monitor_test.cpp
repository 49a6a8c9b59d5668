/*
 * Checks the command counters through the public calls and through the dump file read back from
 * disk. Each test resets the monitor with a fixed time, counts some codes at later times, then
 * compares entries or file text, so results do not depend on the clock.
 */
#include "kpx/log/perf_monitor.h"

#include <string>

#include "log_fixture.h"

namespace kpx::log {
namespace {

// The date, minute and second are fixed; only hour and milliseconds tell one call from another.
platform::LocalTime At(uint16_t hour, uint16_t ms) {
  platform::LocalTime t;
  t.year = 2026, t.month = 12, t.day = 5, t.hour = hour, t.minute = 4, t.second = 3;
  t.milliseconds = ms;
  return t;
}

std::string Name(int code) { return "CMD" + std::to_string(code); }

class PerfMonitorTest : public LogTest {
 protected:
  std::string Dump() {
    const std::string path = paths::GetFilePath(paths::kPerfMon);
    // EXPECT rather than ASSERT, because ASSERT needs a void function and this one returns the
    // text.
    EXPECT_TRUE(monitor_.PerfDump(path, Name));
    return ReadFile(path);
  }
  PerfMonitor monitor_;
};

TEST_F(PerfMonitorTest, DumpLayout) {
  monitor_.PerfReset(3, 108, At(9, 5));
  monitor_.PerfCount(1, At(10, 120));
  // The second call raises the count to 2 and replaces the time, so row 1 shows 11 o'clock while
  // uncounted rows keep the reset time.
  monitor_.PerfCount(1, At(11, 999));
  EXPECT_EQ(Dump(),
            "***************************************************\n"
            "**********   PERFORMANCE MONITORING DATA **********\n"
            "***************************************************\n"
            "Command #    Command Count   Command String   Last Command Time\n"
            "0   0   CMD0   2026/12/05-09:04:03:  5\n"
            "1   2   CMD1   2026/12/05-11:04:03:999\n"
            "2   0   CMD2   2026/12/05-09:04:03:  5\n");
}

TEST_F(PerfMonitorTest, StartUpResetWritesRowsUpTo106) {
  monitor_.PerfReset(107, 108, At(9, 5));
  // 107 rows list codes 0 to 106, so code 107 is counted but gets no row.
  monitor_.PerfCount(107, At(10, 0));
  const std::string dump = Dump();
  EXPECT_NE(dump.find("\n106   0   CMD106   "), std::string::npos);
  EXPECT_EQ(dump.find("\n107   "), std::string::npos);
  EXPECT_EQ(monitor_.entry(107).count, 1);
}

TEST_F(PerfMonitorTest, UnknownCommandCountsInEntryZeroAndOutOfTableCodesAreIgnored) {
  monitor_.PerfReset(107, 108, At(9, 5));
  // -1 is folded into entry 0, so with the next call its count is 2 and its time comes from the
  // later one. 200 and -2 change nothing.
  monitor_.PerfCount(-1, At(10, 1));
  monitor_.PerfCount(0, At(10, 2));
  monitor_.PerfCount(200, At(10, 3));
  monitor_.PerfCount(-2, At(10, 4));
  EXPECT_EQ(monitor_.entry(0).count, 2);
  EXPECT_EQ(monitor_.entry(0).time.milliseconds, 2);
  EXPECT_EQ(monitor_.entry(199).count, 0);
}

TEST_F(PerfMonitorTest, ResetClearsTheCounts) {
  monitor_.PerfReset(107, 108, At(9, 5));
  monitor_.PerfCount(4, At(10, 1));
  monitor_.PerfReset(107, 108, At(12, 0));
  EXPECT_EQ(monitor_.entry(4).count, 0);
  EXPECT_EQ(monitor_.entry(4).time.hour, 12);
  EXPECT_EQ(monitor_.rows(), 107);
  EXPECT_EQ(monitor_.limit(), 108);
}

TEST_F(PerfMonitorTest, DumpThatCannotBeCreatedWritesNothing) {
  monitor_.PerfReset(107, 108);
  // The directory does not exist, and a failed dump must not create it.
  EXPECT_FALSE(monitor_.PerfDump("c:/NoSuchDir/PerfMon.dat", Name));
  EXPECT_FALSE(platform::IsDirectory("c:/NoSuchDir"));
}

TEST_F(PerfMonitorTest, DumpReplacesTheOldFile) {
  const std::string path = paths::GetFilePath(paths::kPerfMon);
  // The old content is far longer than a one-row dump, so without truncation some x would remain
  // at the end.
  std::ofstream(platform::NativePath(path)) << std::string(10000, 'x');
  monitor_.PerfReset(1, 108, At(9, 5));
  EXPECT_TRUE(monitor_.PerfDump(path, Name));
  EXPECT_EQ(ReadFile(path).find('x'), std::string::npos);
}

}  // namespace
}  // namespace kpx::log
