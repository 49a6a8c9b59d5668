// One command's reference entry as text: the same words in docs/commands.md
// and in kpxcmd --explain.
#include <string>

#include "kpx/protocol/command_reference.h"

namespace kpx::protocol {
namespace {

// The backticks make a Markdown code span, so the % signs and blanks of a format show as they
// stand. The text is only joined on, never used as a format. A text that held a backtick itself
// would end the span early.
std::string Code(std::string_view text) { return "`" + std::string(text) + "`"; }

// The caller decides about the optional mark, because a line does not know its place in the
// command. With optional set, a line of format %d reads "`%d`: optional; " and then its field
// text; the remark about commas comes last.
std::string LineText(const ArgumentLine& line, bool optional) {
  std::string text = Code(line.format) + ": ";
  if (optional) text += "optional; ";
  text += line.fields;
  if (line.commas) text += " (commas may stand for the blanks)";
  return text;
}

// Fixed lines become a numbered list, and the group of repeated lines hangs below it as a nested
// list. The two counts, not the sizes of the arrays, bound the loops, so unused slots of an entry
// are not printed.
std::string ArgumentsText(const CommandReference& c) {
  const size_t fixed = FixedLineCount(c);
  const size_t repeated = RepeatedLineCount(c);
  if (fixed == 0) return "- **Argument lines:** none\n";
  std::string text = "- **Argument lines:**\n";
  for (size_t i = 0; i < fixed; ++i) {
    text += "  " + std::to_string(i + 1) + ". " +
            LineText(c.lines[i], static_cast<int>(i) >= c.requiredLines) + "\n";
  }
  if (repeated == 0) return text;
  text += "  - then, as many times as field " + std::to_string(c.countField + 1) +
          " of line 1 says:\n";
  // Several repeated lines form one group that recurs as a whole: PARM_SET_TOOL lists a name line
  // and a number line, and a client sends both for one target before the next. They are never
  // marked optional, since the count says how many must follow.
  for (size_t i = 0; i < repeated; ++i) text += "    - " + LineText(c.repeated[i], false) + "\n";
  return text;
}

// The success text is printed even when it is empty, so an entry that answers has to fill it. The
// failure part appears only when the entry has one; GET_LASER_TYPE, for example, gets the success
// part alone.
std::string AnswerText(const CommandReference& c) {
  // Tested before anything else, so success or failure texts given to a quiet entry would not
  // show.
  if (c.reply == Reply::kQuiet) return "- **Answer:** none: a quiet command gets no response file\n";
  std::string text = "- **Answer:** a response file; its body on success: " + std::string(c.success);
  if (!c.failure.empty()) text += "; on failure: " + std::string(c.failure);
  return text + "\n";
}

std::string ResultsText(const CommandReference& c) {
  // The result code travels in the response, which a quiet command does not get. The empty string
  // makes the whole bullet disappear without leaving a blank line in the list.
  if (c.reply == Reply::kQuiet) return {};
  std::string text = "- **Result codes:** `0` performed";
  for (const ResultCode& r : c.results) {
    // Slots of the results array that an entry leaves unset have an empty meaning and are passed
    // over; the test is on the meaning, not on the code. Code 0 is already written above, so
    // tables list only the others: FOCUS_MOVE_MOTOR gives "`0` performed; `15` this system type
    // has no focus motor; nothing moves".
    if (!r.meaning.empty()) text += "; `" + std::to_string(r.code) + "` " + std::string(r.meaning);
  }
  return text + "\n";
}

std::string OwnershipText(const CommandReference& c) {
  // These words describe taking the projector over, which fits SYSTEM_TAKEOWN. Another entry set
  // to kAnyone would get the same sentence, so it would need a wording of its own here.
  if (c.ownership == Ownership::kAnyone) {
    return "- **Ownership:** any client may send it: it is how another client takes the "
           "projector over\n";
  }
  return "- **Ownership:** needed: refused (refusal flag 1) from a client that does not own "
         "the projector\n";
}

}  // namespace

std::string ReferenceEntryText(const CommandReference& c) {
  // The blank line ends the summary's paragraph, so that the bullets after it start a Markdown
  // list. Each helper ends its own lines, which lets the parts be joined without separators.
  std::string text = std::string(c.summary) + "\n\n";
  text += ArgumentsText(c);
  text += AnswerText(c);
  text += ResultsText(c);
  text += OwnershipText(c);
  text += "- **Served by:** the " + std::string(c.module) + " module\n";
  if (!c.notes.empty()) text += "- **Notes:** " + std::string(c.notes) + "\n";
  return text;
}

}  // namespace kpx::protocol
