// The command vocabulary of the file protocol: the 108 command names and
// their codes (a name's position in the table); how many argument lines each
// reads and which of them are quiet, as the command reference describes them
// (command_reference.h).
//
// Codes are part of the external interface: they index the performance
// monitor and its dump, and a client's logs. Unknown texts have code -1.
#pragma once

#include <array>
#include <string_view>
#include <vector>

namespace kpx::protocol {

inline constexpr int kCommandCount = 108;
inline constexpr int kUnknownCommand = -1;
// The result code a command outside the table is answered with.
inline constexpr int kUnknownCommandResult = 5;

// Codes that the server core itself refers to by name.
enum CommandCode : int {
  kIllegalCmds = 0,
  kAlignSetup = 10,
  kFeatureScanChangeSizeRel = 15,
  kFeatureScanCursorMoveRel = 16,
  kGalvoGetCurrPos = 29,
  kGalvoMoveAbsNoResp = 31,
  kGalvoMoveRel = 32,
  kPrimLaserOn = 45,
  kSystemDumpPerfData = 77,
  kSystemLmnExit = 83,
  kSystemTakeOwn = 86,
  kMoveToXyz = 96,
  kDoScanBoxXyz = 103,
  kNewCommandUpperLimit = 107,
};

// How many argument lines a command's handler reads: none, one (a command
// that parses "the start of the body" reads one too), or several (a fixed
// number above one, or a count it reads from its first line). Clients warn
// when more lines are given than a command reads: the server ignores them.
enum class ArgumentLines { kNone, kOne, kSeveral };

// The name of code, or an empty view for a code outside 0-107.
std::string_view CommandName(int code);

// The code whose name is exactly as long as text and equal to it, character
// by character; -1 when none. The caller upper-cases the text first.
int LookUpCommand(std::string_view text);

// The name in the table closest to text (fewest single-character edits after
// upper-casing and trimming blanks): what a misspelt command most likely meant.
std::string_view NearestCommandName(std::string_view text);
// The count names closest to text in that sense, the closest first.
std::vector<std::string_view> NearestCommandNames(std::string_view text, size_t count);

// The argument lines of code; kSeveral for a code outside the table (an
// unknown command is answered with result 5 whatever it carries).
ArgumentLines CommandArgumentLines(int code);

// Quiet commands never get a response file, and the command trace counts
// them as a run instead of writing a line each.
bool IsQuietCommand(int code);

}  // namespace kpx::protocol
