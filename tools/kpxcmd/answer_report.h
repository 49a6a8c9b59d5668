// What kpxcmd adds to an answer whose text leaves the person who asked
// without the reason: the server's own log lines of a command that failed,
// and who holds the projector when a command was refused.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "kpx/protocol/client.h"

namespace kpx::kpxcmd {

// What the server logged while it ran one command: its counter and the
// messages between the trace line's start and its end piece.
struct CommandLogLines {
  int counter = -1;  // -1: no trace of the command in the part read
  std::vector<std::string> lines;
};

// How far back from the log's end the trace is looked for: the server
// answers right after the trace ends, so the command is among the last
// lines unless other clients' commands followed it in the meantime.
inline constexpr std::size_t kLogTailBytes = 256 * 1024;
// A command that logs more than this shows its last lines only.
inline constexpr std::size_t kMostLogLines = 20;

// The log lines of the last traced run of `command` (upper case, as the
// trace writes it) in the log's text.
CommandLogLines FindCommandLogLines(std::string_view logText, std::string_view command);

// The same from the last tailBytes of the log file, read from its end, so
// that a log of any size costs the same.
CommandLogLines ReadCommandLogLines(const std::string& logPath, std::string_view command,
                                    std::size_t tailBytes = kLogTailBytes);

// The report for stderr: where the lines come from, then the lines; empty
// when the server logged nothing for the command.
std::string FormatCommandLogLines(const CommandLogLines& found, const std::string& logPath);

inline constexpr std::string_view kDefaultClientName = "KPXCMD";

// The result codes most answers use, for kpxcmd --help; a command may give a
// code a meaning of its own.
inline constexpr const char* kResultCodesHelp =
    "\n"
    "Common result codes (line 3 of a performed command):\n"
    "   0  done\n"
    "  -1  an argument line is missing or unreadable, or the operation failed (the\n"
    "      body often says \"False\" and why)\n"
    "   5  unknown command (and for some commands: a count out of range)\n"
    "   6  a file the command names is not there\n"
    "For a non-zero result kpxcmd shows on stderr what the server logged while it\n"
    "ran the command (from KPX_Log.dat beside the command files). A refused command\n"
    "(line 2 is 1) did not run: its line 3 is an earlier command's result code.\n";

// SYSTEM_TAKEOWN answers with the owner_force it was sent (1: taken over,
// 2: released) when it runs: a result code that echoes the request, not a
// failure.
bool ResultEchoesRequest(std::string_view command);

// The command's own result: line 3 of the answer, but for the commands that
// answer it on the body's first line (ALIGN_CALC_INITIAL, ALIGN_CALC_EXTENDED:
// their line 3 stays 0 even when they refuse with 5) that line.
int CommandResult(const protocol::Response& response, std::string_view command);

// Where the server that reads commandDir logs: KPX_Log.dat beside the
// command files (the data directory).
std::string LogPathFor(const std::string& commandDir);

// For a refused answer: who owns the projector, that the command did not
// run and that line 3 is not its result, and how to take the projector over.
std::string ExplainRefusal(const protocol::Response& response, std::string_view command,
                           std::string_view client);

}  // namespace kpx::kpxcmd
