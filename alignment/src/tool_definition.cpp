// The tool definition: checked whole, then stored.

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <optional>
#include <string_view>

#include "kpx/alignment/targets.h"

namespace kpx::alignment {
namespace {

// The integers once more, wide: "%d" keeps only the low 32 bits of a longer
// number, so a value that differs here did not fit.
constexpr const char* kWideCountScan = "%lld";
// Skips the four leading reals without storing them, so that the two integers line up with drift
// and spare in ParseTargetLine's first scan.
constexpr const char* kWideTargetScan = "%*f %*f %*f %*f %lld %lld";

constexpr const char* kBadHeaderFormat =
    "Tool definition header \"%s\" does not give a target count and three tolerances";
constexpr const char* kNegativeCountFormat = "Tool definition target count %lld is negative";
constexpr const char* kBadTargetFormat =
    "Tool definition line %d (target #%d) \"%s\" does not give x, y, z, searchratio, drift and "
    "spare";
constexpr const char* kOutOfRangeFormat =
    "Tool definition line %d (target #%d) \"%s\" holds a number out of range";
constexpr const char* kClampedFormat =
    "Tool definition announces %lld targets; only the first %d are read";
constexpr const char* kShortFormat =
    "Tool definition ends after %d of its %d lines: targets #%d to #%d keep their numbers";
constexpr const char* kExtraLinesFormat =
    "Tool definition has %d lines after its last target; they are ignored";
constexpr const char* kNamesCutFormat =
    "%d target names cut to %d characters (the first: target #%d)";

// A faulty line is quoted in the answer only this far.
constexpr size_t kQuotedChars = 60;

// Declared apart from its definition to carry the attribute, which has the compiler check the
// arguments against the format.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  // The measuring pass uses up args, so the writing pass needs a copy taken before it.
  std::va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text;
  if (n > 0) {
    // One byte more than the text, for the zero vsnprintf writes; the second resize drops it
    // again. An empty or failed format leaves the string empty.
    text.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<size_t>(n));
  }
  va_end(again);
  return text;
}

std::string Quoted(const std::string& line) {
  std::string text(line.c_str());  // up to a zero byte, as sscanf sees it
  if (text.size() > kQuotedChars) text = text.substr(0, kQuotedChars) + "...";
  return text;
}

// A name as the record keeps it: up to a zero byte, at most 31 characters.
std::string RecordName(const std::string& line, bool& cut) {
  std::string name(line.c_str());
  cut = name.size() > kMaxNameLength;
  if (cut) name.resize(kMaxNameLength);
  return name;
}

// Finite also as the double the record keeps: 1e400 is a finite long double.
bool Finite(long double v) { return std::isfinite(static_cast<double>(v)); }

struct Header {
  int count = 0;  // records to read, at most kMaxTargets
  long long announced = 0;
  long double rms = 0.0L;
  long double ind = 0.0L;
  long double drift = 0.0L;
};

struct TargetLine {
  long double x = 0.0L, y = 0.0L, z = 0.0L, searchratio = 0.0L;
  int drift = 0;
  int spare = 0;
};

// The result of the checking pass for one target, held back until the whole definition has passed.
// Missing numbers mean that the definition ended early; malformed ones end the load before
// anything is stored.
struct ParsedTarget {
  std::optional<std::string> name;  // none: the definition ended before it
  std::optional<TargetLine> numbers;
};

// Sets refusal and returns nothing when the line lacks one of its four values, a tolerance does
// not fit a double, or the count is negative. An empty line is refused the same way.
std::optional<Header> ParseHeader(const std::string& line, std::string& refusal) {
  Header h;
  int count = 0;
  if (std::sscanf(line.c_str(), kToolHeaderScan, &count, &h.rms, &h.ind, &h.drift) != 4 ||
      !Finite(h.rms) || !Finite(h.ind) || !Finite(h.drift)) {
    refusal = Format(kBadHeaderFormat, Quoted(line).c_str());
    return std::nullopt;
  }
  std::sscanf(line.c_str(), kWideCountScan, &h.announced);
  if (h.announced < 0) {
    refusal = Format(kNegativeCountFormat, h.announced);
    return std::nullopt;
  }
  // The wide count decides, because count may have lost its high bits: 4294967301 could arrive in
  // count as 5, yet announced exceeds kMaxTargets and the result is kMaxTargets. Within the limit
  // both scans agree.
  h.count = h.announced > kMaxTargets ? kMaxTargets : count;
  return h;
}

std::optional<TargetLine> ParseTargetLine(const std::string& line, int lineNumber, int target,
                                          std::string& refusal) {
  TargetLine t;
  if (std::sscanf(line.c_str(), kToolTargetScan, &t.x, &t.y, &t.z, &t.searchratio, &t.drift,
                  &t.spare) != 6) {
    refusal = Format(kBadTargetFormat, lineNumber, target, Quoted(line).c_str());
    return std::nullopt;
  }
  long long drift = 0, spare = 0;
  std::sscanf(line.c_str(), kWideTargetScan, &drift, &spare);
  // The integers are compared with their wide reading, since a number cut to 32 bits can still
  // look plausible; the reals must stay finite once stored as doubles.
  if (drift != t.drift || spare != t.spare || !Finite(t.x) || !Finite(t.y) || !Finite(t.z) ||
      !Finite(t.searchratio)) {
    refusal = Format(kOutOfRangeFormat, lineNumber, target, Quoted(line).c_str());
    return std::nullopt;
  }
  return t;
}

}  // namespace

// Expects the header in lines[0], then two lines per target: its name and its numbers. A refusal
// returns with loaded unset and the set untouched. A definition that merely ends early is still
// loaded, with a warning. Fields that the definition does not carry, such as valid, and records
// from count on keep what they held.
ToolDefinitionResult LoadToolDefinition(TargetSet& set, std::span<const std::string> lines) {
  ToolDefinitionResult result;
  const std::optional<Header> header =
      ParseHeader(lines.empty() ? std::string() : lines[0], result.refusal);
  if (!header) return result;

  // Check everything before storing anything.
  std::vector<ParsedTarget> parsed(static_cast<size_t>(header->count));
  int namesCut = 0;
  int firstCut = -1;
  size_t next = 1;
  for (int i = 0; i < header->count; ++i) {
    ParsedTarget& p = parsed[static_cast<size_t>(i)];
    if (next < lines.size()) {
      bool cut = false;
      p.name = RecordName(lines[next++], cut);
      // The counter rises only for a cut name, and its old value 0 marks the first one, whose
      // index goes into the warning.
      if (cut && namesCut++ == 0) firstCut = i;
    }
    if (next < lines.size()) {
      const int lineNumber = static_cast<int>(next) + 1;
      p.numbers = ParseTargetLine(lines[next++], lineNumber, i, result.refusal);
      if (!p.numbers) return result;
    }
  }

  set.count = header->count;
  set.RmsErrMax = static_cast<double>(header->rms);
  set.IndErrMax = static_cast<double>(header->ind);
  set.DriftTol = static_cast<double>(header->drift);
  for (int i = 0; i < header->count; ++i) {
    const ParsedTarget& p = parsed[static_cast<size_t>(i)];
    TargetRecord& r = set.targets[static_cast<size_t>(i)];
    // A target whose name line was not reached loses its old name, while the check below lets it
    // keep its old numbers.
    r.name = p.name.value_or(std::string());
    if (!p.numbers) continue;
    r.x = static_cast<double>(p.numbers->x);
    r.y = static_cast<double>(p.numbers->y);
    r.z = static_cast<double>(p.numbers->z);
    r.searchratio = static_cast<double>(p.numbers->searchratio);
    r.drift = p.numbers->drift;
    r.spare = p.numbers->spare;
  }
  result.loaded = true;

  // The header and two lines per target: 3 targets need 7 lines.
  const int needed = 1 + 2 * header->count;
  const int given = static_cast<int>(lines.size());
  // With a clamped count the surplus lines are expected, so the clamp warning stands in for the
  // one about extra lines.
  if (header->announced > kMaxTargets) {
    result.warnings.push_back(Format(kClampedFormat, header->announced, kMaxTargets));
  } else if (given > needed) {
    result.warnings.push_back(Format(kExtraLinesFormat, given - needed));
  }
  if (given < needed) {
    // The first target without numbers. With 4 of 7 lines given, target 0 is complete and target 1
    // has only its name: (4 - 1) / 2 = 1. given is at least 1 here, because an empty definition
    // fails in ParseHeader.
    const int firstUnreached = (given - 1) / 2;
    result.warnings.push_back(
        Format(kShortFormat, given, needed, firstUnreached, header->count - 1));
  }
  if (namesCut > 0) {
    result.warnings.push_back(
        Format(kNamesCutFormat, namesCut, static_cast<int>(kMaxNameLength), firstCut));
  }
  return result;
}

// False only for an index outside 0 to kMaxTargets - 1. An index in that range but not below count
// returns true and changes nothing.
bool InvalidateTarget(TargetSet& set, int index) {
  if (index < 0 || index >= kMaxTargets) return false;
  if (index < set.count) set.targets[static_cast<size_t>(index)].valid = 0;
  return true;
}

// Gives record indices in ascending order, not positions among the valid targets. The second bound
// holds even if count is larger than kMaxTargets.
std::vector<int> ValidTargets(const TargetSet& set) {
  std::vector<int> working;
  for (int i = 0; i < set.count && i < kMaxTargets; ++i) {
    if (set.targets[static_cast<size_t>(i)].valid != 0) working.push_back(i);
  }
  return working;
}

}  // namespace kpx::alignment
