/*
 * Appends log messages to a file, opening and closing it for each message. The printf-style entry
 * points drop messages above the output level, format the rest and pass finished text to LogText,
 * which does the writing. If the target cannot be opened, the message goes to the error file
 * behind a line naming the failed path, and if that fails too, to stdout.
 */
#include "kpx/log/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "kpx/paths/path_table.h"
#include "kpx/platform/fs.h"

namespace kpx::log {
namespace {

// %3hu pads milliseconds with blanks, not zeros, so 7 prints as "  7".
constexpr const char* kStampFormat = "%02d/%02d-%02d:%02d:%02d:%02d:%3hu - ";
constexpr const char* kTraceTimeFormat = "%d/%02d/%02d-%02d:%02d:%02d:%3hu";
constexpr const char* kOpenFailedLine = "KPX: Error Opening Output File %s\n";
constexpr const char* kBackupFailedLine = "KPX: Error Opening Backup Output File %s\n";
constexpr size_t kMaxMessage = 65535;

std::atomic<bool> g_echoOverride{false};

std::string StampNow() { return FormatStamp(platform::GetLocalTime()); }

// The stamp (when asked for) and the text, in one write.
void WriteMessage(std::FILE* out, bool stamped, std::string_view text) {
  std::string line = stamped ? StampNow() : std::string();
  line.append(text);
  std::fwrite(line.data(), 1, line.size(), out);
}

// Most messages are short: format on the stack, and size a buffer only for
// the long ones.
std::string Formatted(const char* format, std::va_list args) {
  char small[1024];
  // The first vsnprintf uses up args, so the second pass for long text needs its own copy.
  std::va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(small, sizeof small, format, args);
  std::string text;
  // n leaves out the terminator: 1023 characters still fit in small, 1024 take the second pass. A
  // negative n, a format error, leaves the text empty.
  if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
    text.assign(small, static_cast<size_t>(n));
  } else if (n > 0) {
    text.resize(static_cast<size_t>(n));
    // The extra byte is the string's own terminator slot, where vsnprintf puts its null.
    std::vsnprintf(text.data(), text.size() + 1, format, again);
    if (text.size() > kMaxMessage) text.resize(kMaxMessage);
  }
  va_end(again);
  return text;
}

std::string FormatLine(const char* format, std::string_view arg) {
  char line[4096];
  std::snprintf(line, sizeof line, format, std::string(arg).c_str());
  return line;
}

}  // namespace

LogSettings& Settings() {
  static LogSettings settings;
  return settings;
}

void SetEchoOverride(bool on) { g_echoOverride = on; }
bool EchoOverride() { return g_echoOverride; }

void LogText(int level, bool stamped, bool echo, std::string_view path, std::string_view text) {
  // A higher level means more detail: with outputLevel 2, levels up to 2 pass and 3 is dropped; -1
  // drops level 0 too.
  if (level > Settings().outputLevel) return;
  if (std::FILE* f = platform::OpenFile(path, "ab")) {
    WriteMessage(f, stamped, text);
    std::fclose(f);
    if (echo || g_echoOverride) {
      WriteMessage(stdout, stamped, text);
      std::fflush(stdout);
    }
    return;
  }
  // GetFilePath returns a copy; binding it to a const reference keeps it alive to the end of the
  // function.
  const std::string& errorPath = paths::GetFilePath(paths::kErrorLog);
  if (std::FILE* f = platform::OpenFile(errorPath, "ab")) {
    WriteMessage(f, stamped, FormatLine(kOpenFailedLine, path));
    WriteMessage(f, stamped, text);
    std::fclose(f);
    // Returns without looking at echo, so a message saved in the error file does not reach the
    // console.
    return;
  }
  WriteMessage(stdout, stamped, FormatLine(kBackupFailedLine, errorPath));
  WriteMessage(stdout, stamped, text);
  std::fflush(stdout);
}

void LogMessage(int level, bool stamped, std::string_view path, const char* format, ...) {
  // LogText tests the level again; testing here first spares dropped messages the formatting.
  if (level > Settings().outputLevel) return;
  std::va_list args;
  va_start(args, format);
  std::string text = Formatted(format, args);
  va_end(args);
  LogText(level, stamped, true, path, text);
}

void Log(int level, bool stamped, const char* format, ...) {
  if (level > Settings().outputLevel) return;
  std::va_list args;
  va_start(args, format);
  std::string text = Formatted(format, args);
  va_end(args);
  LogText(level, stamped, true, paths::GetFilePath(paths::kMainLog), text);
}

std::string FormatStamp(const platform::LocalTime& t) {
  char s[64];
  std::snprintf(s, sizeof s, kStampFormat, t.year, t.month, t.day, t.hour, t.minute, t.second,
                t.milliseconds);
  return s;
}

std::string FormatTraceTime(const platform::LocalTime& t) {
  char s[64];
  std::snprintf(s, sizeof s, kTraceTimeFormat, t.year, t.month, t.day, t.hour, t.minute, t.second,
                t.milliseconds);
  return s;
}

}  // namespace kpx::log
