/*
 * Keeps the state of one command: its text, code, body, argument cursor and logging flags.
 * SetCommandText normalises the first line and derives the code from it, AppendBody collects the
 * lines after it, and NextArgumentLine hands them out one by one. The cursor moves only there and
 * in ResetRecord; ClearBody leaves it where it is.
 */
#include "kpx/protocol/command_record.h"

#include <algorithm>
#include <cctype>

#include "kpx/protocol/command_table.h"

namespace kpx::protocol {
namespace {

std::string_view WithoutFinalLineFeed(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return text;
}

}  // namespace

void CommandRecord::ResetRecord() {
  resultCode = -1;
  argumentCursor = 0;
  commandCode = -1;
  loggingOn = false;
  timeStampedRecords = false;
  body.clear();
}

void CommandRecord::SetClientName(std::string_view text) {
  clientName = WithoutFinalLineFeed(text);
}

// Upper-casing must come before the lookup, because LookUpCommand compares exactly: "align_stop\n"
// is stored as "ALIGN_STOP" and then found.
void CommandRecord::SetCommandText(std::string_view text) {
  text = text.substr(0, std::min(text.size(), kMaxCommandText));
  text = WithoutFinalLineFeed(text);
  commandText.assign(text);
  for (char& c : commandText) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  commandCode = LookUpCommand(commandText);
}

void CommandRecord::AppendBody(std::string_view text) { body.append(text); }

void CommandRecord::ClearBody() { body.clear(); }

// Returns the line's length, so 0 means either an empty line or the end of the body. With body
// "a\nb" and cursor 0, the calls give "a" (cursor 2), "b" (cursor 3), then 0.
int CommandRecord::NextArgumentLine(std::string& line) {
  line.clear();
  const size_t start = std::min(static_cast<size_t>(std::max(argumentCursor, 0)), body.size());
  if (start >= body.size()) return 0;
  size_t end = body.find('\n', start);
  const size_t next = (end == std::string::npos) ? body.size() : end + 1;
  if (end == std::string::npos) end = body.size();
  // Only the copy is cut to kArgumentLineSize - 1; the cursor still passes the whole line, so the
  // rest of a long line is dropped.
  line.assign(body, start, std::min(end - start, kArgumentLineSize - 1));
  argumentCursor = static_cast<int32_t>(next);
  return static_cast<int>(line.size());
}

void CommandRecord::SetLogPath(std::string_view path) { logPath = path; }

}  // namespace kpx::protocol
