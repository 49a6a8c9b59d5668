// Reading command files and writing response files.

#include <cstdio>

#include "kpx/platform/clock.h"
#include "kpx/platform/file.h"
#include "kpx/platform/line_reader.h"
#include "kpx/protocol/command_record.h"
#include "kpx/protocol/command_table.h"
#include "kpx/protocol/text_format.h"

namespace kpx::protocol {
namespace {

constexpr int kOpenRetries = 50;  // after the first attempt, 100 ms apart
constexpr uint32_t kOpenRetryMs = 100;
constexpr int kEndMarkerPasses = 51;
constexpr int kErrorRecordCount = 5;
constexpr uint32_t kErrorRecordPauseMs = 250;

constexpr const char* kResponseHeadFormat = "%s\n%d\n%d\n";

// Lines as the platform's text-mode fgets reads them: through the line feed
// or up to kFileLineSize - 1 characters (the rest of a longer line comes as
// the next lines), a carriage return before the line feed dropped, a lone one
// kept. Byte-exact otherwise (zero bytes included).
platform::LineReader CommandLines(const platform::File& f) {
  return platform::LineReader(f, kFileLineSize - 1, platform::LongLines::kSplit);
}

// One line with its line feed, as fgets gives it; false at end of file.
bool ReadLine(platform::LineReader& reader, std::string& line) {
  const platform::LineReader::Status status = reader.Next(line);
  if (status == platform::LineReader::Status::kEnd ||
      status == platform::LineReader::Status::kError)
    return false;
  if (reader.End() != platform::LineEnd::kNone) line.push_back('\n');
  return true;
}

// Only a regular file is a command file: a FIFO or a device under a command
// file's name would hold the command loop in the open or in the reading.
bool WaitForFile(const std::string& path) {
  for (int attempt = 0; attempt <= kOpenRetries; ++attempt) {
    if (attempt > 0) platform::SleepMs(kOpenRetryMs);
    platform::OpenFailure failure;
    if (platform::OpenNativeRegularFile(path, &failure)) return true;
    if (failure == platform::OpenFailure::kNotRegular) return false;
  }
  return false;
}

bool HasEndMarker(const std::string& path) {
  const platform::File f = platform::OpenNativeRegularFile(path);
  if (!f) return false;
  platform::LineReader reader = CommandLines(f);
  std::string line;
  bool found = false;
  while (!found && ReadLine(reader, line)) {
    found = line.compare(0, kEndMarker.size(), kEndMarker) == 0;
  }
  return found;
}

bool WaitForEndMarker(const std::string& path) {
  for (int pass = 0; pass < kEndMarkerPasses; ++pass) {
    if (HasEndMarker(path)) return true;
  }
  return false;
}

}  // namespace

int CommandRecord::ReadCommandFile(const std::string& path, int32_t commandCounter) {
  ClearBody();
  WaitForFile(path);
  if (!WaitForEndMarker(path) && loggingOn) {
    for (int number = 0; number < kErrorRecordCount; ++number) {
      WriteErrorRecord(number);
      platform::SleepMs(kErrorRecordPauseMs);
    }
  }
  // A file that vanished or holds nothing leaves no command text behind:
  // the previous command's text would otherwise run a second time.
  const platform::File f = platform::OpenNativeRegularFile(path);
  if (!f) {
    SetCommandText({});
    return 0;
  }
  platform::LineReader reader = CommandLines(f);
  std::string line;
  if (!ReadLine(reader, line)) {
    SetCommandText({});
    return -2;
  }
  SetCommandText(line);
  int bodyLines = 0;
  while (ReadLine(reader, line)) {
    AppendBody(line);
    ++bodyLines;
  }
  if (loggingOn && !IsQuietCommand(commandCode)) WriteRecord(commandCounter);
  return bodyLines - 1;
}

void CommandRecord::WriteResponse(const std::string& responsePath,
                                  const std::string& temporaryPath, int32_t commandCounter) {
  std::remove(temporaryPath.c_str());
  if (IsQuietCommand(commandCode)) return;
  std::rename(responsePath.c_str(), temporaryPath.c_str());
  platform::File f(std::fopen(temporaryPath.c_str(), "wb"));
  if (!f) return;
  bool written =
      f.WriteAll(FormatText(kResponseHeadFormat, commandText.c_str(), refusalFlag, resultCode)) &&
      f.WriteAll(body);
  written = f.Close() && written;
  // A response cut short (a full disk) is worse than none: the client would
  // take half an answer for a whole one.
  if (!written || std::rename(temporaryPath.c_str(), responsePath.c_str()) != 0) {
    std::remove(temporaryPath.c_str());
    return;
  }
  if (loggingOn) WriteRecord(commandCounter);
}

}  // namespace kpx::protocol
