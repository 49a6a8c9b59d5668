// What kpxcmd tells a person from the command reference compiled into the
// protocol library: the commands by family, one command's entry, and what
// does not fit in the argument lines about to be sent.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace kpx::kpxcmd {

// kpxcmd --list: every command under its family's title, with its summary.
void ListCommands(std::FILE* out);

// kpxcmd --explain COMMAND: the reference entry (any case); for a name
// outside the vocabulary, the nearest names on err and false.
bool ExplainCommand(std::string_view command, std::FILE* out, std::FILE* err);

// One "kpxcmd: warning: ..." line on err per problem of the argument lines.
void WarnArgumentLines(std::string_view command, const std::vector<std::string>& argLines,
                       std::FILE* err);

}  // namespace kpx::kpxcmd
