/*
 * Exchanges commands and answers with the server through files in one directory. Send clears the
 * old response, writes the command under a temporary name and renames it into place; Await then
 * polls for the response file, removes it and hands its text to ParseResponse. ExplainResponse
 * turns the parsed numbers into a sentence with the help of the command reference. The two paths
 * fixed in the constructor tie these steps together, so one client name carries one exchange at a
 * time.
 */
#include "kpx/protocol/client.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "kpx/platform/clock.h"
#include "kpx/platform/fs.h"
#include "kpx/protocol/command_record.h"
#include "kpx/protocol/command_reference.h"
#include "kpx/protocol/command_table.h"
#include "kpx/protocol/file_names.h"

namespace kpx::protocol {
namespace {

// Upper limit of one wait in Await, so the response file is looked for again even when the watch
// reports nothing.
constexpr uint32_t kPollSliceMs = 10;
// The process id keeps two processes using the same client name apart, and the .tmp ending keeps
// the unfinished file from matching *.kpxcmd.
constexpr const char* kTemporarySuffixFormat = ".kpxcmd.%d.tmp";

std::string DirWithSlash(std::string_view dir) {
  std::string native = platform::NativePath(dir);
  if (native.empty() || native.back() != '/') native.push_back('/');
  return native;
}

// Text after the number is ignored, so a line ending in a carriage return still parses. Without
// digits, value keeps what it had.
bool ParseIntLine(const std::string& line, int& value) {
  const char* p = line.c_str();
  char* end = nullptr;
  long v = std::strtol(p, &end, 10);
  if (end == p) return false;
  value = static_cast<int>(v);
  return true;
}

bool FileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

}  // namespace

bool ValidClientName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The explicit length 3 brings the zero byte into the set; without it the view would end before
  // that byte.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::string CommandFileText(std::string_view command, const std::vector<std::string>& argLines) {
  std::string text(command);
  text.push_back('\n');
  for (const std::string& line : argLines) {
    text += line;
    text.push_back('\n');
  }
  text += kEndMarkerLine;
  return text;
}

// For "X\n0\n-1\nbody" the line feeds are at 1, 3 and 6, which gives refusal "0" and result "-1".
// With fewer than two line feeds only text is filled in.
Response ParseResponse(std::string text) {
  Response r;
  r.text = std::move(text);
  size_t first = r.text.find('\n');
  // A missing first line feed is passed on as npos, because npos + 1 wraps to 0 and would search
  // from the start again.
  size_t second = first == std::string::npos ? first : r.text.find('\n', first + 1);
  if (second == std::string::npos) return r;
  size_t third = r.text.find('\n', second + 1);
  std::string refusal = r.text.substr(first + 1, second - first - 1);
  std::string result = r.text.substr(second + 1, third == std::string::npos
                                                     ? std::string::npos
                                                     : third - second - 1);
  r.wellFormed = ParseIntLine(refusal, r.refusalFlag) && ParseIntLine(result, r.resultCode);
  return r;
}

// Members are initialised in declaration order, so the paths can use dir_ and name_; the parameter
// name has been moved from by then. The name is not checked until Send.
CommandClient::CommandClient(std::string_view commandDir, std::string name)
    : dir_(DirWithSlash(commandDir)),
      name_(std::move(name)),
      commandPath_(dir_ + name_ + std::string(kCommandExtension)),
      responsePath_(dir_ + name_ + std::string(kResponseExtension)),
      watch_(dir_, std::string(kResponseExtension)) {}

SendStatus CommandClient::Send(std::string_view fileText) {
  if (!ValidClientName(name_)) return SendStatus::kBadName;
  // This must come before the command is placed: later, it could delete the new answer, and
  // without it Await could return the previous one.
  std::remove(responsePath_.c_str());
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, kTemporarySuffixFormat, static_cast<int>(::getpid()));
  const std::string temporary = dir_ + name_ + suffix;
  std::FILE* f = std::fopen(temporary.c_str(), "wb");
  if (f == nullptr) return SendStatus::kWriteFailed;
  bool ok = std::fwrite(fileText.data(), 1, fileText.size(), f) == fileText.size();
  // fclose stands first so that the file is closed even after a short write; buffered data may
  // fail to reach the disk only at this point.
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) {
    std::remove(temporary.c_str());
    return SendStatus::kWriteFailed;
  }
  // A rename that refuses an existing target: a command still waiting is
  // not lost, and the server's directory watch sees the file arrive.
  const bool placed = ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, commandPath_.c_str(),
                                  RENAME_NOREPLACE) == 0;
  if (placed) return SendStatus::kSent;
  std::remove(temporary.c_str());
  return FileExists(commandPath_) ? SendStatus::kAlreadyWaiting : SendStatus::kWriteFailed;
}

// The file is checked before the deadline, so a timeout of 0 still picks up an answer that is
// already there. A failed read is tried again until time runs out.
std::optional<Response> CommandClient::Await(uint32_t timeoutMs) {
  const uint64_t deadline = platform::TickCountMs() + timeoutMs;
  for (;;) {
    std::string text;
    if (FileExists(responsePath_) && platform::ReadTextFile(responsePath_, text)) {
      std::remove(responsePath_.c_str());
      return ParseResponse(std::move(text));
    }
    const uint64_t now = platform::TickCountMs();
    if (now >= deadline) return std::nullopt;
    const uint32_t slice = static_cast<uint32_t>(std::min<uint64_t>(deadline - now, kPollSliceMs));
    // Without an active watch the slice is slept through instead, so the loop does not spin.
    if (!watch_.Wait(slice) && !watch_.Active()) ::usleep(slice * 1000);
  }
}

bool CommandClient::CommandWaiting() const { return FileExists(commandPath_); }

// False also when the file is already gone, for instance because the server has taken it.
bool CommandClient::Withdraw() { return std::remove(commandPath_.c_str()) == 0; }

std::string ExplainResponse(const Response& r, std::string_view sentCommand) {
  if (!r.wellFormed || r.refusalFlag != 0 || r.resultCode == 0) return {};
  // The body is what follows the command line and the two numbers.
  size_t bodyAt = 0;
  for (int line = 0; line < 3 && bodyAt != std::string::npos; ++line) {
    bodyAt = r.text.find('\n', bodyAt);
    if (bodyAt != std::string::npos) ++bodyAt;
  }
  // For "X\n0\n-1\n" the loop stops at 7, the size of the text, so there is no body.
  const bool noText = bodyAt == std::string::npos || bodyAt >= r.text.size();
  std::string name(sentCommand);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const CommandReference* entry = FindCommandReference(name);
  // A command that has an entry may list 5 with a meaning of its own, so the spelling hint is kept
  // for names without one.
  if (entry == nullptr && r.resultCode == kUnknownCommandResult) {
    return "result 5: the server knows no command \"" + std::string(sentCommand) +
           "\"; did you mean " + std::string(NearestCommandName(sentCommand)) + "?";
  }
  const std::string meaning(entry == nullptr ? "" : ResultMeaning(*entry, r.resultCode));
  // Comes before the check for an empty meaning, so that the quoting hint appears even when the
  // entry does not list -1.
  if (r.resultCode == -1 && noText) {
    return "result -1 with no text: " +
           (meaning.empty() ? std::string("an argument line was missing or could not be read")
                            : meaning) +
           "; a command's arguments on one line go in one quoted argument, e.g. "
           "kpxcmd GALVO_MOVE_ABS \"30000 34000\"";
  }
  if (meaning.empty()) return {};
  return "result " + std::to_string(r.resultCode) + " for " + name + ": " + meaning;
}

}  // namespace kpx::protocol
