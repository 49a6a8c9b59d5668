#include "answer_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "kpx/paths/path_table.h"
#include "kpx/platform/fs.h"

namespace kpx::kpxcmd {
namespace {

// The start of a command's trace line, "YYYY/MM/DD-HH:MM:SS:mmm * COUNTER
// COMMAND ": what a handler logs while it runs follows on the same line or on
// the next ones, up to the end piece " :::SS:mmm". Parsed by hand: the log is
// read from its end line by line, and this runs on every line until the
// command's own.
struct TraceStart {
  int counter = -1;
  std::string_view command;
  std::string_view rest;  // what follows the command on its line
};

constexpr std::size_t kTimeWidth = 23;  // "2026/12/18-07:55:00:123"
constexpr std::string_view kTraceMark = " * ";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::optional<TraceStart> ParseTraceStart(std::string_view line) {
  if (line.size() < kTimeWidth + kTraceMark.size() || line[4] != '/' || line[10] != '-' ||
      line.substr(kTimeWidth, kTraceMark.size()) != kTraceMark || !IsDigit(line[0]))
    return std::nullopt;
  std::size_t i = line.find_first_not_of(' ', kTimeWidth + kTraceMark.size());
  if (i == std::string_view::npos || !IsDigit(line[i])) return std::nullopt;
  TraceStart t;
  t.counter = 0;
  for (; i < line.size() && IsDigit(line[i]); ++i) t.counter = t.counter * 10 + (line[i] - '0');
  if (i >= line.size() || line[i] != ' ') return std::nullopt;
  const std::size_t nameEnd = std::min(line.find(' ', i + 1), line.size());
  t.command = line.substr(i + 1, nameEnd - i - 1);
  t.rest = nameEnd < line.size() ? line.substr(nameEnd + 1) : std::string_view();
  return t;
}

constexpr std::string_view kTraceEnd = " :::";
constexpr std::size_t kFirstWindowBytes = 16 * 1024;
constexpr std::string_view kRunSuffix = "- issued ";  // a run of quiet commands closed

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The line of text that starts at `at`, without its line feed.
std::string_view LineAt(std::string_view text, std::size_t at) {
  const std::size_t end = text.find('\n', at);
  return text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
}

// The messages of the trace whose start line begins at `at`, whose rest of
// line is `rest`.
std::vector<std::string> MessagesFrom(std::string_view text, std::size_t at, std::string_view rest) {
  std::vector<std::string> messages;
  const std::size_t end = rest.find(kTraceEnd);
  if (end != std::string_view::npos) rest = rest.substr(0, end);
  if (!rest.empty()) messages.emplace_back(rest);
  if (end != std::string_view::npos) return messages;
  for (std::size_t next = text.find('\n', at); next != std::string_view::npos && next + 1 < text.size();
       next = text.find('\n', next + 1)) {
    const std::string_view line = LineAt(text, next + 1);
    if (StartsWith(line, kTraceEnd) || ParseTraceStart(line)) break;
    messages.emplace_back(line);
  }
  if (messages.size() > kMostLogLines) messages.erase(messages.begin(), messages.end() - kMostLogLines);
  return messages;
}

}  // namespace

CommandLogLines FindCommandLogLines(std::string_view logText, std::string_view command) {
  // From the last line back, without splitting the rest of the text.
  std::size_t lineEnd = logText.size();
  while (lineEnd > 0) {
    const std::size_t newline = logText.rfind('\n', lineEnd - 1);
    const std::size_t at = newline == std::string_view::npos ? 0 : newline + 1;
    const std::string_view line = logText.substr(at, lineEnd - at);
    const std::optional<TraceStart> t = ParseTraceStart(line);
    if (t && t->command == command && !StartsWith(t->rest, kRunSuffix))
      return {t->counter, MessagesFrom(logText, at, t->rest)};
    if (newline == std::string_view::npos) break;
    lineEnd = newline;
  }
  return {};
}

CommandLogLines ReadCommandLogLines(const std::string& logPath, std::string_view command,
                                    std::size_t tailBytes) {
  const int fd = ::open(logPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st {};
  const std::size_t size = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
  CommandLogLines found;
  // The command is nearly always among the last lines: a small window first,
  // a larger one only when it is not there.
  for (std::size_t window = std::min(kFirstWindowBytes, tailBytes);; window = std::min(window * 4, tailBytes)) {
    const std::size_t start = size > window ? size - window : 0;
    std::string tail(size - start, '\0');
    const ssize_t got = ::pread(fd, tail.data(), tail.size(), static_cast<off_t>(start));
    tail.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    // A line cut at the window's start is no line.
    if (start > 0) tail.erase(0, std::min(tail.size(), tail.find('\n') + 1));
    found = FindCommandLogLines(tail, command);
    if (found.counter >= 0 || start == 0 || window >= tailBytes) break;
  }
  ::close(fd);
  return found;
}

int CommandResult(const protocol::Response& response, std::string_view command) {
  static constexpr std::string_view kBodyResultCommands[] = {"ALIGN_CALC_INITIAL", "ALIGN_CALC_EXTENDED"};
  if (response.resultCode != 0 ||
      std::find(std::begin(kBodyResultCommands), std::end(kBodyResultCommands), command) == std::end(kBodyResultCommands))
    return response.resultCode;
  // The body starts after the command, the refusal flag and the result code.
  std::size_t at = 0;
  for (int line = 0; line < 3 && at != std::string::npos; ++line) {
    at = response.text.find('\n', at);
    if (at != std::string::npos) ++at;
  }
  int result = 0;
  if (at == std::string::npos || std::sscanf(response.text.c_str() + at, "%d", &result) != 1) return 0;
  return result;
}

bool ResultEchoesRequest(std::string_view command) { return command == "SYSTEM_TAKEOWN"; }

std::string LogPathFor(const std::string& commandDir) {
  const std::string logName =
      std::filesystem::path(paths::GetFilePath(paths::kMainLog)).filename().string();
  return (std::filesystem::path(platform::NativePath(commandDir)) / logName).string();
}

std::string FormatCommandLogLines(const CommandLogLines& found, const std::string& logPath) {
  if (found.counter < 0 || found.lines.empty()) return {};
  std::string text = "the server's log on command " + std::to_string(found.counter) + " (" + logPath + "):\n";
  for (const std::string& line : found.lines) text += "  " + line + "\n";
  return text;
}

std::string ExplainRefusal(const protocol::Response& response, std::string_view command,
                           std::string_view client) {
  // The body names the owner on its first line.
  const std::string& text = response.text;
  std::size_t bodyStart = 0;
  for (int line = 0; line < 3 && bodyStart != std::string::npos; ++line) {
    bodyStart = text.find('\n', bodyStart);
    if (bodyStart != std::string::npos) ++bodyStart;
  }
  std::string owner;
  if (bodyStart != std::string::npos) owner = text.substr(bodyStart, text.find('\n', bodyStart) - bodyStart);
  const bool knownOwner = !owner.empty();
  if (!knownOwner) owner = "another client";
  const std::string name(client);
  const std::string as = name == kDefaultClientName ? "" : "-n " + name + " ";
  std::string why = "refused: " + owner + " owns the projector, so " + std::string(command) +
                    " did not run (the result code on line 3 is left over from an earlier "
                    "command, not this one's).\n";
  why += "  kpxcmd " + as + "SYSTEM_TAKEOWN 1   takes the projector over for " +
         name.substr(0, name.find('.'));
  if (!knownOwner) return why + ".";
  why += ";\n  kpxcmd -n " + owner + " ...   sends as the owner instead.";
  return why;
}

}  // namespace kpx::kpxcmd
