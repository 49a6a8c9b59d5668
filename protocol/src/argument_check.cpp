// The argument lines a client is about to send, held against the command's
// reference entry: the server itself never says that a line was ignored or
// that a value was misread, so a person at a terminal is told before sending.
#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "kpx/protocol/command_reference.h"
#include "kpx/protocol/command_table.h"

namespace kpx::protocol {
namespace {

bool IsBlank(char c, bool commas) { return c == ' ' || c == '\t' || c == '\r' || (commas && c == ','); }

class LineMatcher {
 public:
  LineMatcher(std::string_view text, bool commas) : text_(text), commas_(commas) {}

  void SkipBlanks() {
    while (at_ < text_.size() && IsBlank(text_[at_], commas_)) ++at_;
  }
  bool AtEnd() {
    SkipBlanks();
    return at_ >= text_.size();
  }
  bool Literal(char c) {
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  // One conversion of kind d, f or s; the field's text goes to fields.
  bool Conversion(char kind, std::vector<std::string>& fields) {
    SkipBlanks();
    const size_t start = at_;
    if (kind == 'd') {
      if (at_ < text_.size() && (text_[at_] == '-' || text_[at_] == '+')) ++at_;
      const size_t digits = at_;
      while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_]))) ++at_;
      if (at_ == digits) return Fail(start);
    } else if (kind == 'f') {
      const std::string rest(text_.substr(at_));
      char* end = nullptr;
      std::strtod(rest.c_str(), &end);
      if (end == rest.c_str()) return Fail(start);
      at_ += static_cast<size_t>(end - rest.c_str());
    } else {
      while (at_ < text_.size() && !IsBlank(text_[at_], false)) ++at_;
      if (at_ == start) return Fail(start);
    }
    fields.emplace_back(text_.substr(start, at_ - start));
    return true;
  }
  void TakeRest(std::vector<std::string>& fields) {
    fields.emplace_back(text_.substr(at_));
    at_ = text_.size();
  }

 private:
  bool Fail(size_t start) {
    at_ = start;
    return false;
  }
  std::string_view text_;
  size_t at_ = 0;
  bool commas_;
};

// The conversions of format in order ('d', 'f', 's', '['), and whether it
// ends in " ..." (the last conversion repeats).
struct FormatStep {
  char kind = 0;     // a conversion, or 0 for a literal
  char literal = 0;  // the literal character; ' ' for any run of blanks
};

std::vector<FormatStep> Steps(std::string_view format, bool& repeats) {
  std::vector<FormatStep> steps;
  repeats = false;
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (format.substr(i) == " ...") {
      repeats = true;
      break;
    }
    if (c == ' ') {
      steps.push_back({0, ' '});
    } else if (c != '%') {
      steps.push_back({0, c});
    } else {
      ++i;
      while (i < format.size() && (format[i] == 'l' || format[i] == 'L' || format[i] == 'h')) ++i;
      if (i >= format.size()) break;
      if (format[i] == '[') {
        steps.push_back({'[', 0});
        while (i < format.size() && format[i] != ']') ++i;
      } else {
        steps.push_back({format[i] == 'd' ? 'd' : format[i] == 's' ? 's' : 'f', 0});
      }
    }
  }
  return steps;
}

// The fields of text read by format, or nothing when the text does not fit.
std::optional<std::vector<std::string>> ReadFields(std::string_view text, const ArgumentLine& line) {
  bool repeats = false;
  const std::vector<FormatStep> steps = Steps(line.format, repeats);
  int conversions = 0;
  for (const FormatStep& s : steps) conversions += s.kind != 0;
  const int required = conversions - line.optionalFields;
  LineMatcher m(text, line.commas);
  std::vector<std::string> fields;
  for (const FormatStep& s : steps) {
    if (s.kind == '[') {
      m.TakeRest(fields);
      return fields;
    }
    bool ok = true;
    if (s.kind != 0) {
      ok = m.Conversion(s.kind, fields);
    } else if (s.literal == ' ') {
      m.SkipBlanks();
    } else {
      m.SkipBlanks();
      ok = m.Literal(s.literal);
    }
    if (!ok) {
      // Fields left out at the end are fine when they are optional.
      if (static_cast<int>(fields.size()) >= required && m.AtEnd()) return fields;
      return std::nullopt;
    }
  }
  if (repeats && !steps.empty()) {
    while (!m.AtEnd() && m.Conversion(steps.back().kind, fields)) {
    }
  }
  if (!m.AtEnd()) return std::nullopt;
  return fields;
}

std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

std::string Given(size_t n) { return std::to_string(n) + (n == 1 ? " was" : " were"); }

std::string Lines(size_t n) {
  if (n == 1) return "one argument line";
  return std::to_string(n) + " argument lines";
}

// The number of items line 1 announces, when the command has repeated lines.
std::optional<size_t> AnnouncedItems(const CommandReference& c, const std::vector<std::string>& lines) {
  if (RepeatedLineCount(c) == 0 || lines.empty()) return std::nullopt;
  const auto fields = ReadFields(lines[0], c.lines[0]);
  if (!fields || static_cast<size_t>(c.countField) >= fields->size()) return std::nullopt;
  const long n = std::strtol((*fields)[static_cast<size_t>(c.countField)].c_str(), nullptr, 10);
  return n < 0 ? 0 : static_cast<size_t>(n);
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string joined;
  for (const std::string& line : lines) joined += (joined.empty() ? "" : " ") + line;
  return joined;
}

// The line count against what the command reads; empty when it fits.
std::string CountProblem(const CommandReference& c, std::string_view typed, const std::string& name,
                         const std::vector<std::string>& lines, size_t expected) {
  const size_t fixed = FixedLineCount(c);
  const size_t given = lines.size();
  if (fixed == 0 && given > 0) {
    return name + " reads no argument line; " + Given(given) + " given, and the server ignores them";
  }
  if (given < static_cast<size_t>(c.requiredLines)) {
    return name + " reads " + Lines(static_cast<size_t>(c.requiredLines)) + " (line " +
           std::to_string(given + 1) + ": " + std::string(c.lines[given].format) + "); " +
           Given(given) + " given";
  }
  if (given <= expected) {
    if (given >= fixed && given < expected) {
      return name + " reads " + Lines(expected) + " here (line 1 announces " +
             std::to_string((expected - fixed) / RepeatedLineCount(c)) + "); " + Given(given) + " given";
    }
    return {};
  }
  if (expected == 1) {
    return name + " reads one argument line; " + Given(given) +
           " given. Values that belong on one line go in one quoted argument: kpxcmd " +
           std::string(typed) + " \"" + Joined(lines) + "\"";
  }
  return name + " reads " + Lines(expected) + "; " + Given(given) +
         " given, and the server ignores the rest";
}

}  // namespace

bool LineFitsFormat(std::string_view text, std::string_view format, int optionalFields) {
  return ReadFields(text, ArgumentLine{format, {}, optionalFields}).has_value();
}

std::vector<std::string> ArgumentLineProblems(std::string_view command,
                                              const std::vector<std::string>& argLines) {
  const std::string name = Upper(command);
  const CommandReference* c = FindCommandReference(name);
  if (c == nullptr) return {};
  const size_t fixed = FixedLineCount(*c);
  const size_t repeated = RepeatedLineCount(*c);
  const size_t expected = fixed + AnnouncedItems(*c, argLines).value_or(0) * repeated;
  std::vector<std::string> problems;
  if (std::string p = CountProblem(*c, command, name, argLines, expected); !p.empty()) {
    problems.push_back(std::move(p));
  }
  // Lines that belong on one line have been shown joined already.
  const bool joined = expected == 1 && argLines.size() > 1;
  for (size_t i = 0; !joined && i < argLines.size() && i < expected; ++i) {
    const ArgumentLine& line = i < fixed ? c->lines[i] : c->repeated[(i - fixed) % repeated];
    if (ReadFields(argLines[i], line)) continue;
    problems.push_back(name + " line " + std::to_string(i + 1) + " \"" + argLines[i] +
                       "\" does not fit " + std::string(line.format) + " (" + std::string(line.fields) +
                       ")");
  }
  return problems;
}

}  // namespace kpx::protocol
