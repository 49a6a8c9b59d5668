// The command reference: for every command of the vocabulary, what it does,
// the argument lines it reads (each with its format, the fields' meanings,
// units and ranges), whether it is answered, the answer on success and on
// failure, its result codes, whether it needs the projector's ownership and
// the server module that serves it. One table, compiled in: the server's
// assembly test holds it against the served commands, kpxcmd explains and
// checks commands with it, and docs/commands.md is written from it.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kpx::protocol {

// The groups in which a reader looks for a command, in reading order.
enum class Family {
  kSystem,
  kParameters,
  kPrimitives,
  kGalvos,
  kFocus,
  kProjection,
  kAlignment,
  kTargets,
  kFeatures,
  kPointer,
};
inline constexpr std::array<Family, 10> kFamilies = {
    Family::kSystem,     Family::kParameters, Family::kPrimitives, Family::kGalvos,
    Family::kFocus,      Family::kProjection, Family::kAlignment,  Family::kTargets,
    Family::kFeatures,   Family::kPointer,
};

// One argument line. format is the scanf format the handler reads the line
// with ("%[^\n]": the whole line as text; "%d ..." one or more integers
// separated by blanks); the last optionalFields conversions may be left out;
// with commas, a comma may stand where the format has a blank.
struct ArgumentLine {
  std::string_view format{};
  std::string_view fields{};  // each field's meaning, unit and range
  int optionalFields = 0;
  bool commas = false;
};

struct ResultCode {
  int code = 0;
  std::string_view meaning{};  // empty: an unused slot of the table
};

enum class Reply {
  kAnswered,  // a response file NAME.kpxrsp
  kQuiet,     // no response file: the client can stream these
};

// Who may send the command: the owner of the projector (or anyone while
// nobody owns it, who then becomes the owner), or anyone (SYSTEM_TAKEOWN,
// which another client sends to take the projector over).
enum class Ownership { kOwner, kAnyone };

struct CommandReference {
  std::string_view name{};
  Family family = Family::kSystem;
  std::string_view module{};   // the server module whose handler serves it
  std::string_view summary{};  // one line: what it does
  // The argument lines in order; the first requiredLines must be given.
  std::array<ArgumentLine, 4> lines{};
  int requiredLines = 0;
  // Lines given once per item after the fixed lines; the number of items is
  // the countField-th conversion (from 0) of line 1.
  std::array<ArgumentLine, 2> repeated{};
  int countField = 0;
  std::string_view success{};  // the response body when it worked
  std::string_view failure{};  // the response body when it did not
  std::array<ResultCode, 6> results{};  // the codes besides 0 (performed)
  Reply reply = Reply::kAnswered;
  Ownership ownership = Ownership::kOwner;
  std::string_view notes{};  // what else a client needs to know; may be empty
};

// Every command, grouped by family.
std::span<const CommandReference> CommandReferences();

// The entry of a command name (exact, upper case), or null.
const CommandReference* FindCommandReference(std::string_view name);

// The entry of a command code, or null for a code outside the vocabulary.
const CommandReference* CommandReferenceOf(int code);

std::string_view FamilyTitle(Family family);

// The number of fixed argument lines and of repeated ones.
size_t FixedLineCount(const CommandReference& c);
size_t RepeatedLineCount(const CommandReference& c);

// The meaning of a result code for the command; empty when the entry does
// not list the code.
std::string_view ResultMeaning(const CommandReference& c, int code);

// The entry as text (Markdown that reads as plain text): the summary, the
// argument lines, the reply, the answers, the result codes, the ownership
// and the module. Without the name heading.
std::string ReferenceEntryText(const CommandReference& c);

// Problems of the argument lines a client is about to send: a line count
// that does not fit, or a line whose fields do not fit the line's format.
// Empty when they fit, or when the command is not in the vocabulary (the
// server answers result 5 then). command: as typed (any case).
std::vector<std::string> ArgumentLineProblems(std::string_view command,
                                              const std::vector<std::string>& argLines);

// Whether text fits a scanf format the way the handler reads it: every
// required conversion present and of its kind, literal characters in place,
// nothing but blanks after the last conversion.
bool LineFitsFormat(std::string_view text, std::string_view format, int optionalFields);

}  // namespace kpx::protocol
