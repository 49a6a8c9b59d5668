// The per-command log records: copies of each request and response, written
// when command logging is on.

#include <cstdio>

#include "kpx/platform/clock.h"
#include "kpx/platform/file.h"
#include "kpx/platform/fs.h"
#include "kpx/protocol/command_record.h"
#include "kpx/protocol/command_table.h"
#include "kpx/protocol/text_format.h"

namespace kpx::protocol {
namespace {

// Takes twelve values in this order: seven for the time, then the counter, client name, command
// text, result code and body. %3hu pads with spaces, so 7 ms prints as "  7", and it needs an
// unsigned short.
constexpr const char* kRecordFormat =
    "DTS %d/%02d/%02d-%02d:%02d:%02d:%3hu * %5d\n<%s>\n<%s>\n<%d>\n<%s>";
// Same argument order as kRecordFormat, except that the eighth value is the error record's number,
// not the command counter.
constexpr const char* kErrorRecordFormat =
    "***ERROR*** - DTS %d/%02d/%02d-%02d:%02d:%02d:%3hu * ERROR #%5d\n<%s>\n<%s>\n<%d>\n<%s>";

void AppendToFile(const std::string& path, const std::string& text) {
  // A record that cannot be written is lost, as designed.
  platform::File::Open(path, "ab").WriteAll(text);
}

}  // namespace

// Runs twice for a logged command: from ReadCommandFile, when body holds the request's lines, and
// from WriteResponse, when it holds the answer.
void CommandRecord::WriteRecord(int32_t commandCounter) const {
  if (!loggingOn || IsQuietCommand(commandCode)) return;
  std::string text;
  if (timeStampedRecords) {
    const platform::LocalTime t = platform::GetLocalTime();
    text = FormatText(kRecordFormat, t.year, t.month, t.day, t.hour, t.minute, t.second,
                      t.milliseconds, commandCounter, clientName.c_str(), commandText.c_str(),
                      resultCode, body.c_str());
  } else {
    // Without time stamps the record is the body alone, with no client name, command text or
    // result code.
    text = body;
  }
  text.push_back('\n');
  AppendToFile(logPath, text);
}

// ReadCommandFile calls this before it sets the new command text, so commandCode still belongs to
// the command before and is not tested for quietness here.
void CommandRecord::WriteErrorRecord(int number) const {
  if (!loggingOn) return;
  std::string text;
  if (timeStampedRecords) {
    const platform::LocalTime t = platform::GetLocalTime();
    text = FormatText(kErrorRecordFormat, t.year, t.month, t.day, t.hour, t.minute, t.second,
                      t.milliseconds, number, clientName.c_str(), commandText.c_str(),
                      resultCode, body.c_str());
  }
  text.push_back('\n');
  AppendToFile(logPath, text);
}

void CommandRecord::DeleteLogFile() const {
  if (!logPath.empty()) platform::RemoveFile(logPath);
}

}  // namespace kpx::protocol
