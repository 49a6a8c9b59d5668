#include "command_doc.h"

#include <cctype>
#include <sstream>

#include "kpx/protocol/command_reference.h"

namespace kpx::cmdref {
namespace {

using protocol::CommandReference;
using protocol::Family;

constexpr const char* kExampleStart = "== ";

constexpr const char* kIntroduction =
    "# Command reference\n"
    "\n"
    "<!-- Written by kpx-cmdref from the command reference of the protocol library\n"
    "     (protocol/src/reference_*.cpp) and docs/command_examples.txt; do not edit:\n"
    "     change the table or rerun scripts/make_command_examples.sh, then\n"
    "     build/default/tools/kpx-cmdref --examples docs/command_examples.txt -o docs/commands.md -->\n"
    "\n"
    "A client sends a command by dropping a command file `NAME.kpxcmd` into the command\n"
    "directory (`$KPX_ROOT/c/DEZOD/Data/`): the command's name on line 1 (any case), its\n"
    "argument lines, and a line `EOD`. The server answers in `NAME.kpxrsp`: the command on\n"
    "line 1, the refusal flag on line 2 (1: another client owns the projector; the body\n"
    "names the owner), the result code on line 3 (0 performed; a name outside this\n"
    "reference is answered with 5), then the body. Quiet commands get no response file.\n"
    "A command that meets a port error answers -1 and \"False\" with the driver's message,\n"
    "whichever command it was. The first client to send a command owns the projector\n"
    "until it releases it or another client takes it over (`SYSTEM_TAKEOWN`).\n"
    "\n"
    "Formats are those the server reads and writes with (`%d` an integer, `%Lf` a real,\n"
    "`%[^\\n]` the whole line as text, `%d ...` integers separated by blanks). `kpxcmd\n"
    "--explain COMMAND` prints an entry, `kpxcmd --list` the commands by family. Each\n"
    "example is a real exchange with the server on the simulated head, recorded by\n"
    "`scripts/make_command_examples.sh`.\n";

std::string Contents() {
  std::string text = "\n## Contents\n\n";
  for (Family f : protocol::kFamilies) {
    const std::string title(protocol::FamilyTitle(f));
    text += "- [" + title + "](#" + HeadingAnchor(title) + "):";
    const char* separator = " ";
    for (const CommandReference& c : protocol::CommandReferences()) {
      if (c.family != f) continue;
      const std::string name(c.name);
      text += separator + ("[`" + name + "`](#" + HeadingAnchor(name) + ")");
      separator = ", ";
    }
    text += "\n";
  }
  return text;
}

std::string ExampleText(const CommandReference& c, const Examples& examples) {
  const auto found = examples.find(c.name);
  if (found == examples.end()) return "\nNo example recorded yet.\n";
  return "\nExample (a run on the simulated head):\n\n```text\n" + found->second + "```\n";
}

}  // namespace

Examples ParseExamples(const std::string& text) {
  Examples examples;
  std::istringstream in(text);
  std::string* current = nullptr;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(kExampleStart, 0) == 0) {
      current = &examples[line.substr(3)];
    } else if (current != nullptr) {
      *current += line + "\n";
    }
  }
  return examples;
}

std::string HeadingAnchor(const std::string& heading) {
  std::string anchor;
  for (char c : heading) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '_' || c == '-') anchor.push_back(static_cast<char>(std::tolower(u)));
    if (c == ' ') anchor.push_back('-');
  }
  return anchor;
}

std::string CommandDocument(const Examples& examples) {
  std::string text = kIntroduction;
  text += Contents();
  for (Family f : protocol::kFamilies) {
    text += "\n## " + std::string(protocol::FamilyTitle(f)) + "\n";
    for (const CommandReference& c : protocol::CommandReferences()) {
      if (c.family != f) continue;
      text += "\n### " + std::string(c.name) + "\n\n" + protocol::ReferenceEntryText(c);
      text += ExampleText(c, examples);
      text += "\n[Contents](#contents)\n";
    }
  }
  return text;
}

}  // namespace kpx::cmdref
