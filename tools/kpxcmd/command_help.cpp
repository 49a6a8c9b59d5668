/*
 * Formats what the protocol library knows about commands for a terminal. No state is kept between
 * the calls, so they work in any order. Normal text goes to the stream passed as out and
 * complaints to err, and a lookup that finds nothing is reported through the return value, which
 * the caller turns into its exit status.
 */
#include "command_help.h"

#include <cctype>

#include "kpx/protocol/command_reference.h"
#include "kpx/protocol/command_table.h"

namespace kpx::kpxcmd {
namespace {

constexpr size_t kNearestNames = 3;
constexpr int kNameColumn = 38;  // wide enough for the longest name

std::string Upper(std::string_view text) {
  std::string upper(text);
  // toupper is undefined for negative values, which a plain char can hold for bytes above 127,
  // hence the cast.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

}  // namespace

void ListCommands(std::FILE* out) {
  // The reference is walked once per family, so commands keep the reference's order under their
  // title.
  for (protocol::Family f : protocol::kFamilies) {
    const std::string title(protocol::FamilyTitle(f));
    std::fprintf(out, "%s\n", title.c_str());
    for (const protocol::CommandReference& c : protocol::CommandReferences()) {
      if (c.family != f) continue;
      // Copied into strings because %-*s needs a terminating null, which a string_view does not
      // promise.
      const std::string name(c.name), summary(c.summary);
      std::fprintf(out, "  %-*s %s\n", kNameColumn, name.c_str(), summary.c_str());
    }
    std::fputc('\n', out);
  }
  std::fputs("kpxcmd --explain COMMAND shows a command's argument lines, answers and result codes.\n",
             out);
}

bool ExplainCommand(std::string_view command, std::FILE* out, std::FILE* err) {
  const std::string name = Upper(command);
  const protocol::CommandReference* c = protocol::FindCommandReference(name);
  if (c == nullptr) {
    std::string nearest;
    for (std::string_view n : protocol::NearestCommandNames(command, kNearestNames)) {
      nearest += (nearest.empty() ? "" : ", ") + std::string(n);
    }
    // The precision bounds the read of command, a view that may lack a terminating null.
    std::fprintf(err, "kpxcmd: no command is named \"%.*s\"; the nearest names: %s\n",
                 static_cast<int>(command.size()), command.data(), nearest.c_str());
    return false;
  }
  const std::string entry = protocol::ReferenceEntryText(*c);
  const std::string title(protocol::FamilyTitle(c->family));
  std::fprintf(out, "%s (%s, code %d)\n\n%s", name.c_str(), title.c_str(),
               protocol::LookUpCommand(name), entry.c_str());
  return true;
}

void WarnArgumentLines(std::string_view command, const std::vector<std::string>& argLines,
                       std::FILE* err) {
  for (const std::string& problem : protocol::ArgumentLineProblems(command, argLines)) {
    std::fprintf(err, "kpxcmd: warning: %s\n", problem.c_str());
  }
}

}  // namespace kpx::kpxcmd
