// The log writer: text messages with a level, appended to a log file (most
// often the main log, path entry 59) and echoed on the console.
//
// Every message is written by one formatted write after opening the file for
// appending, and the file is closed again; no lock is held, so two threads
// may interleave line by line but never inside one message.
//
// When the file cannot be opened the message goes to the error file
// (c:/KPX_error.dat) preceded by "KPX: Error Opening Output File %s\n"; when
// that fails too, both go to standard output. The caller is never told.
#pragma once

#include <atomic>
#include <string>
#include <string_view>


#include "kpx/platform/clock.h"

namespace kpx::log {

// Process-wide log settings (settings group 8 fills them at start-up).
// A message of level l is written only when l <= outputLevel. A command may
// change them while the creation thread logs, so each value is atomic.
struct LogSettings {
  std::atomic<int> outputLevel{0};
  std::atomic<int> outputDetail{0};

  LogSettings() = default;
  LogSettings(const LogSettings& other) { *this = other; }
  LogSettings& operator=(const LogSettings& other) {
    outputLevel = other.outputLevel.load();
    outputDetail = other.outputDetail.load();
    return *this;
  }
};

LogSettings& Settings();

// While set, every message is echoed on the console even when its caller
// asked for no echo (the start-up banner switches it on while it prints).
void SetEchoOverride(bool on);
bool EchoOverride();

// Writes text verbatim (no '%' is interpreted).
void LogText(int level, bool stamped, bool echo, std::string_view path, std::string_view text);

// Formats (at most 65535 characters) and passes the result to LogText with
// the echo flag set.
void LogMessage(int level, bool stamped, std::string_view path, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// LogMessage into the main log (path entry 59).
void Log(int level, bool stamped, const char* format, ...) __attribute__((format(printf, 3, 4)));

// "%02d/%02d-%02d:%02d:%02d:%02d:%3hu - ": year (four digits), month, day,
// hour, minute, second, millisecond padded with blanks.
std::string FormatStamp(const platform::LocalTime& t);

// "%d/%02d/%02d-%02d:%02d:%02d:%3hu": the time format of the command trace
// and the command records.
std::string FormatTraceTime(const platform::LocalTime& t);

}  // namespace kpx::log
