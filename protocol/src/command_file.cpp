// Reading command files and writing response files.

#include <cstdio>

#include "kpx/platform/clock.h"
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

// One line as the platform's text-mode fgets reads it: through the line feed
// or up to maxChars characters, a carriage return before the line feed
// dropped. Byte-exact otherwise (zero bytes included). False at end of file
// with nothing read.
bool ReadLine(std::FILE* f, std::string& line, size_t maxChars) {
  line.clear();
  int c = 0;
  while (line.size() < maxChars && (c = std::getc(f)) != EOF) {
    if (c == '\r') {
      int next = std::getc(f);
      if (next == '\n') c = '\n';
      else if (next != EOF) std::ungetc(next, f);
    }
    line.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  return !line.empty();
}

bool WaitForFile(const std::string& path) {
  for (int attempt = 0; attempt <= kOpenRetries; ++attempt) {
    if (attempt > 0) platform::SleepMs(kOpenRetryMs);
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
      std::fclose(f);
      return true;
    }
  }
  return false;
}

bool HasEndMarker(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  std::string line;
  bool found = false;
  while (!found && ReadLine(f, line, kFileLineSize - 1)) {
    found = line.compare(0, kEndMarker.size(), kEndMarker) == 0;
  }
  std::fclose(f);
  return found;
}

bool WaitForEndMarker(const std::string& path) {
  for (int pass = 0; pass < kEndMarkerPasses; ++pass) {
    if (HasEndMarker(path)) return true;
  }
  return false;
}

bool WriteAll(std::FILE* f, std::string_view text) {
  return text.empty() || std::fwrite(text.data(), 1, text.size(), f) == text.size();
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
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    SetCommandText({});
    return 0;
  }
  std::string line;
  if (!ReadLine(f, line, kFileLineSize - 1)) {
    std::fclose(f);
    SetCommandText({});
    return -2;
  }
  SetCommandText(line);
  int bodyLines = 0;
  while (ReadLine(f, line, kFileLineSize - 1)) {
    AppendBody(line);
    ++bodyLines;
  }
  std::fclose(f);
  if (loggingOn && !IsQuietCommand(commandCode)) WriteRecord(commandCounter);
  return bodyLines - 1;
}

void CommandRecord::WriteResponse(const std::string& responsePath,
                                  const std::string& temporaryPath, int32_t commandCounter) {
  std::remove(temporaryPath.c_str());
  if (IsQuietCommand(commandCode)) return;
  std::rename(responsePath.c_str(), temporaryPath.c_str());
  std::FILE* f = std::fopen(temporaryPath.c_str(), "wb");
  if (f == nullptr) return;
  bool written = WriteAll(f, FormatText(kResponseHeadFormat, commandText.c_str(), refusalFlag,
                                        resultCode)) &&
                 WriteAll(f, body);
  written = (std::fclose(f) == 0) && written;
  // A response cut short (a full disk) is worse than none: the client would
  // take half an answer for a whole one.
  if (!written || std::rename(temporaryPath.c_str(), responsePath.c_str()) != 0) {
    std::remove(temporaryPath.c_str());
    return;
  }
  if (loggingOn) WriteRecord(commandCounter);
}

}  // namespace kpx::protocol
