/*
 * Reads display lists, the points of a projection file and of its companion text file, and
 * rewrites their dwell values. PairOf derives both file names from one chosen name, ReadPair loads
 * each file whole, and Parse turns its text into points. The built-in pattern goes through the
 * same Parse, with resource text in place of a file. A failed read gives back nullopt and, if the
 * caller passed a string, the reason, so a half-read list does not get out.
 */
#include "kpx/diagnostics/display_list.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "kpx/platform/file.h"
#include "kpx/platform/fs.h"

namespace kpx::diagnostics {
namespace {

// Lines are cut at '\n' alone, so the '\r' of a CRLF file is dropped here; otherwise the last
// field of a line would fail to parse.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The whole trimmed field must be consumed: "12a" fails because from_chars stops at the 'a'. Both
// bounds are inclusive.
bool Number(std::string_view field, long lo, long hi, long& out) {
  field = Trim(field);
  if (field.empty()) return false;
  const char* end = field.data() + field.size();
  auto [p, ec] = std::from_chars(field.data(), end, out);
  return ec == std::errc() && p == end && out >= lo && out <= hi;
}

std::optional<std::string> ReadWhole(const std::string& path, std::string* why) {
  platform::File f(platform::OpenFile(path, "rb"));
  if (!f.get()) {
    if (why) *why = "cannot open " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0;) text.append(buffer, n);
  return text;
}

}  // namespace

// Lines beyond the stated count are ignored; fewer lines than the count is an error.
std::optional<std::vector<PointEntry>> DisplayList::Parse(std::string_view text, std::string* why) {
  auto fail = [&](const std::string& what) -> std::optional<std::vector<PointEntry>> {
    if (why) *why = what;
    return std::nullopt;
  };
  // Takes lines off the front of the by-value parameter text. A last line without '\n' still
  // counts as a line.
  auto nextLine = [&text](std::string_view& line) {
    if (text.empty()) return false;
    const std::size_t end = text.find('\n');
    line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    return true;
  };
  std::string_view line;
  long count = 0;
  // The upper bound also limits what the reserve below can ask for.
  if (!nextLine(line) || !Number(line, 0, 20000, count)) return fail("the first line is not a point count");
  std::vector<PointEntry> points;
  points.reserve(static_cast<std::size_t>(count));
  for (long i = 0; i < count; ++i) {
    if (!nextLine(line)) return fail("the count says " + std::to_string(count) + " points, the file has " + std::to_string(i));
    long v[4];
    std::string_view rest = line;
    bool ok = true;
    // The first three fields end at a comma and the fourth takes the rest of the line. "1,2,1"
    // fails for want of a third comma, and "1,2,3,4,5" fails because "4,5" is not a number.
    for (int k = 0; k < 4 && ok; ++k) {
      const std::size_t comma = k < 3 ? rest.find(',') : std::string_view::npos;
      if (k < 3 && comma == std::string_view::npos) ok = false;
      else ok = Number(rest.substr(0, comma), 0, 65535, v[k]);
      if (k < 3 && ok) rest.remove_prefix(comma + 1);
    }
    if (!ok) return fail("point line " + std::to_string(i + 1) + " is not X, Y, laser, dwell");
    points.push_back({static_cast<uint16_t>(v[0]), static_cast<uint16_t>(v[1]), static_cast<uint16_t>(v[2]),
                      static_cast<uint16_t>(v[3])});
  }
  return points;
}

std::optional<DisplayList> DisplayList::ReadPair(const std::string& datPath, const std::string& txtPath,
                                                 std::string* why) {
  DisplayList list;
  // The .dat file is read first, so its error is the one reported when both files are bad.
  for (auto [path, points] : {std::pair{&datPath, &list.projection}, std::pair{&txtPath, &list.text}}) {
    const std::optional<std::string> text = ReadWhole(*path, why);
    if (!text) return std::nullopt;
    std::string what;
    auto parsed = Parse(*text, &what);
    if (!parsed) {
      if (why) *why = *path + ": " + what;
      return std::nullopt;
    }
    *points = std::move(*parsed);
  }
  return list;
}

DisplayList DisplayList::TestPattern() {
  DisplayList list;
  list.projection = Parse(DisplayTableResource(123)).value_or(std::vector<PointEntry>{});
  list.text = Parse(DisplayTableResource(124)).value_or(std::vector<PointEntry>{});
  return list;
}

// kCad and kFill split the points at the same threshold, and a dwell equal to it counts as fill.
void DisplayList::ApplyDwell(DwellMode mode, int value) {
  const auto v = static_cast<uint16_t>(value);
  for (std::vector<PointEntry>* points : {&projection, &text}) {
    for (PointEntry& e : *points) {
      switch (mode) {
        case DwellMode::kAll: e.dwell = v; break;
        case DwellMode::kCad: if (e.dwell > kCadDwellAbove) e.dwell = v; break;
        case DwellMode::kFill: if (e.dwell <= kCadDwellAbove) e.dwell = v; break;
        case DwellMode::kNone: break;
      }
    }
  }
}

// The extension is matched in any case and the chosen name keeps its spelling. A name with neither
// extension is taken as the projection file: "list" pairs with "list.txt".
FilePair PairOf(const std::string& chosen) {
  auto ends = [&](const char* ext) {
    const std::size_t n = std::strlen(ext);
    if (chosen.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i)
      if (std::tolower(static_cast<unsigned char>(chosen[chosen.size() - n + i])) != ext[i]) return false;
    return true;
  };
  if (ends(".txt")) return {chosen.substr(0, chosen.size() - 4) + ".dat", chosen};
  if (ends(".dat")) return {chosen, chosen.substr(0, chosen.size() - 4) + ".txt"};
  return {chosen, chosen + ".txt"};
}

}  // namespace kpx::diagnostics
