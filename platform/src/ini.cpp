#include "kpx/platform/ini.h"

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "kpx/platform/fs.h"

namespace kpx::platform {
namespace {

constexpr std::string_view kBlanks = " \t\r\n\v\f";

std::string_view Trim(std::string_view s) {
  const size_t first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const size_t last = s.find_last_not_of(kBlanks);
  return s.substr(first, last - first + 1);
}

// Compared byte by byte: a name may hold a NUL (where strncasecmp would stop)
// or be empty (where its data pointer may be null).
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// One line of an ini file, classified once.
struct Line {
  enum Kind { kOther, kSection, kKey } kind = kOther;
  std::string_view name;   // section or key name, trimmed
  std::string_view value;  // key value, trimmed
};

Line Classify(std::string_view raw) {
  std::string_view s = Trim(raw);
  Line line;
  if (s.empty() || s.front() == ';') return line;
  if (s.front() == '[') {
    const size_t close = s.find(']');
    if (close == std::string_view::npos) return line;
    line.kind = Line::kSection;
    line.name = Trim(s.substr(1, close - 1));
    return line;
  }
  const size_t eq = s.find('=');
  if (eq == std::string_view::npos) return line;
  line.kind = Line::kKey;
  line.name = Trim(s.substr(0, eq));
  line.value = Trim(s.substr(eq + 1));
  return line;
}

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// A value in matching double quotes loses them, as the platform does.
std::string_view Unquote(std::string_view v) {
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') return v.substr(1, v.size() - 2);
  return v;
}

std::optional<std::string> FindValue(std::string_view text, std::string_view section,
                                     std::string_view key) {
  bool inSection = false;
  for (std::string_view raw : SplitLines(text)) {
    Line line = Classify(raw);
    if (line.kind == Line::kSection) {
      // Only the first section of a name counts, as with the platform.
      if (inSection) return std::nullopt;
      inSection = SameName(line.name, section);
    } else if (inSection && line.kind == Line::kKey && SameName(line.name, key)) {
      return std::string(Unquote(line.value));
    }
  }
  return std::nullopt;
}

std::string Rewritten(std::string_view text, std::string_view section, std::string_view key,
                      std::string_view value) {
  const std::string eol = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  const std::string entry = std::string(key) + "=" + std::string(value);
  std::vector<std::string_view> lines = SplitLines(text);

  // Find the section, the key inside it, and the last non-blank line of it.
  std::optional<size_t> sectionLine, keyLine, lastContent;
  for (size_t i = 0; i < lines.size(); ++i) {
    Line line = Classify(lines[i]);
    if (line.kind == Line::kSection) {
      if (sectionLine) break;
      if (SameName(line.name, section)) sectionLine = lastContent = i;
      continue;
    }
    if (!sectionLine) continue;
    if (!Trim(lines[i]).empty()) lastContent = i;
    if (line.kind == Line::kKey && SameName(line.name, key)) {
      keyLine = i;
      break;
    }
  }

  std::string out;
  auto emit = [&](std::string_view s) {
    out.append(s);
    out.append(eol);
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    if (keyLine && i == *keyLine) {
      emit(entry);
      continue;
    }
    emit(lines[i]);
    if (!keyLine && lastContent && i == *lastContent) emit(entry);
  }
  if (!sectionLine) {
    emit("[" + std::string(section) + "]");
    emit(entry);
  }
  return out;
}

// Names and values that a line of the file can hold and give back: a line
// break, a ']' in a section name, or a '=' in a key, a key that would read
// as a section or comment line, or a name that is blank would write a line
// that reads back as something else.
bool StorableNames(std::string_view section, std::string_view key, std::string_view value) {
  auto hasBreak = [](std::string_view s) { return s.find_first_of("\r\n") != s.npos; };
  if (hasBreak(section) || hasBreak(key) || hasBreak(value)) return false;
  section = Trim(section);
  key = Trim(key);
  if (section.empty() || key.empty()) return false;
  if (section.find(']') != section.npos || key.find('=') != key.npos) return false;
  return key.front() != '[' && key.front() != ';';
}

}  // namespace

std::string ReadProfileString(std::string_view section, std::string_view key,
                              std::string_view defaultText, std::string_view iniPath,
                              std::size_t bufferSize) {
  if (bufferSize == 0) return {};
  std::string text;
  std::string value;
  std::optional<std::string> found;
  // Names in the file are compared trimmed, so the names asked for are too.
  if (ReadTextFile(iniPath, text)) found = FindValue(text, Trim(section), Trim(key));
  value = found ? std::move(*found) : std::string(defaultText);
  if (value.size() > bufferSize - 1) value.resize(bufferSize - 1);
  return value;
}

bool WriteProfileString(std::string_view section, std::string_view key, std::string_view value,
                        std::string_view iniPath) {
  const ProfileEntry entry{std::string(key), std::string(value)};
  return WriteProfileStrings(section, {&entry, 1}, iniPath) == 1;
}

int WriteProfileStrings(std::string_view section, std::span<const ProfileEntry> entries,
                        std::string_view iniPath) {
  std::string text;
  if (!ReadTextFile(iniPath, text) && IsRegularFile(iniPath)) return 0;  // exists, unreadable
  int taken = 0;
  for (const ProfileEntry& e : entries) {
    if (!StorableNames(section, e.key, e.value)) continue;
    text = Rewritten(text, Trim(section), Trim(e.key), e.value);
    ++taken;
  }
  if (taken == 0) return 0;
  return WriteTextFileAtomic(iniPath, text) ? taken : 0;
}

}  // namespace kpx::platform
