/*
 * Reads one file of a display-list pair into galvo points, and encodes points as an ILDA image.
 * ReadDisplayListFile takes the count line, then that many point lines, then checks that only
 * blank lines follow; the first fault ends the read with a reason and no points. EncodeIlda writes
 * a header, a record for each point and a closing header with zero records. It checks nothing
 * itself: the caller answers for the number of points, the range of the steps and the format.
 */
#include "kpx/ilda/ilda.h"

#include <charconv>
#include <fstream>

#include "kpx/projection/display_list.h"

namespace kpx::ilda {
namespace {

// from_chars accepts a minus but no plus, and fails on a value beyond int instead of wrapping it.
// On success `at` stands just past the last digit.
bool ParseInt(const std::string& text, size_t& at, int& value) {
  while (at < text.size() && text[at] == ' ') ++at;  // the dwell is right-aligned
  const char* begin = text.data() + at;
  const auto [end, ec] = std::from_chars(begin, text.data() + text.size(), value);
  if (ec != std::errc{}) return false;
  at += static_cast<size_t>(end - begin);
  return true;
}

// "X,Y,laser,dwell" with nothing after it but a carriage return.
bool ParsePointLine(std::string line, GalvoPoint& p) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  size_t at = 0;
  int* fields[] = {&p.x, &p.y, &p.laser, &p.dwell};
  for (int i = 0; i < 4; ++i) {
    if (!ParseInt(line, at, *fields[i])) return false;
    // A comma must follow the first three numbers. The length is tested first, so "1,2" fails
    // after Y without a read past the end.
    if (i < 3 && (at >= line.size() || line[at++] != ',')) return false;
  }
  // Even a trailing blank fails the line: "1,2,1,1 " stops at 7 of 8 characters.
  return at == line.size();
}

// A faulty line is quoted in the error only this far.
constexpr size_t kQuotedChars = 60;

enum class LineStatus { kLine, kTooLong, kEnd };

// The next line without its line end. A line longer than the server's loader
// reads is refused here too: the loader would end the list at it, and the
// file would show other points than the controller draws.
LineStatus NextLine(std::istream& in, std::string& line) {
  if (!std::getline(in, line)) return LineStatus::kEnd;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // The 1 added counts the line feed that getline took off.
  return line.size() + 1 > projection::kDisplayLineBytes ? LineStatus::kTooLong : LineStatus::kLine;
}

void Put16(std::vector<uint8_t>& out, int value) {  // big-endian, as the format wants
  // The cast keeps the low 16 bits in two's complement: -32768 becomes 0x8000, written as 80 00.
  const auto v = static_cast<uint16_t>(value);
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v & 0xFF));
}

void PutName(std::vector<uint8_t>& out, const std::string& name) {
  // The field is exactly 8 bytes: longer names are cut, shorter ones filled with zeros.
  for (size_t i = 0; i < 8; ++i) out.push_back(i < name.size() ? static_cast<uint8_t>(name[i]) : 0);
}

// Appends 32 bytes. records is 0 only for a frame without points, which is how the closing header
// marks the end.
void PutHeader(std::vector<uint8_t>& out, int format, const std::string& name, int records,
               int frame, int frames) {
  for (const char c : {'I', 'L', 'D', 'A'}) out.push_back(static_cast<uint8_t>(c));
  out.insert(out.end(), {0, 0, 0, static_cast<uint8_t>(format)});
  PutName(out, name);
  PutName(out, "LUMENAR");
  Put16(out, records);
  Put16(out, frame);
  Put16(out, frames);
  out.push_back(0);  // projector number
  out.push_back(0);  // reserved
}

}  // namespace

std::optional<std::vector<GalvoPoint>> ReadDisplayListFile(const std::string& path,
                                                           std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = path + ": cannot be read";
    return std::nullopt;
  }
  std::string line;
  int count = 0;
  size_t at = 0;
  const LineStatus first = NextLine(in, line);
  if (first != LineStatus::kLine || !ParseInt(line, at, count) || at != line.size() || count < 0) {
    error = path + ": the first line is not a point count";
    return std::nullopt;
  }
  // Checked before the reserve, so that a huge count in a broken file does not ask for the memory.
  if (count > kMaxFramePoints) {
    error = path + ": " + std::to_string(count) + " points announced, more than one ILDA frame holds";
    return std::nullopt;
  }
  std::vector<GalvoPoint> points;
  points.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const std::string number = "line " + std::to_string(i + 2);
    const LineStatus status = NextLine(in, line);
    if (status == LineStatus::kEnd) {
      error = path + ": " + std::to_string(count) + " points announced, " + std::to_string(i) +
              " found (a truncated list)";
      return std::nullopt;
    }
    GalvoPoint p;
    if (status == LineStatus::kTooLong || !ParsePointLine(line, p)) {
      error = path + ": " + number + " is not \"X,Y,laser,dwell\": " + line.substr(0, kQuotedChars);
      return std::nullopt;
    }
    if (p.x < 0 || p.x > 65535 || p.y < 0 || p.y > 65535) {
      error = path + ": " + number + " has steps outside 0 ... 65535";
      return std::nullopt;
    }
    points.push_back(p);
  }
  // Over-long lines pass through the same test, so only their content matters here. With count 1
  // the first extra line is number 3.
  for (int n = count + 2; NextLine(in, line) != LineStatus::kEnd; ++n) {
    if (line.find_first_not_of(" \t\r") != std::string::npos) {
      error = path + ": more lines than the " + std::to_string(count) + " points announced (line " +
              std::to_string(n) + ")";
      return std::nullopt;
    }
  }
  return points;
}

std::vector<uint8_t> EncodeIlda(const std::vector<GalvoPoint>& points, int format,
                                const Colour& colour, const std::string& frameName) {
  std::vector<uint8_t> out;
  const int n = static_cast<int>(points.size());
  PutHeader(out, format, frameName, n, 0, 1);
  for (int i = 0; i < n; ++i) {
    const GalvoPoint& p = points[static_cast<size_t>(i)];
    // Moves 0 ... 65535 to the signed 16-bit range: 0 gives -32768, 32768 gives 0 and 65535 gives
    // 32767.
    Put16(out, p.x - 32768);
    Put16(out, p.y - 32768);
    // Format 4 has a Z, here 0, which makes its records 10 bytes long against 8 in format 5.
    if (format == 4) Put16(out, 0);
    uint8_t status = 0;
    if (i == n - 1) status |= 0x80;  // last point
    if (p.laser == 0) status |= 0x40;  // blanked
    out.push_back(status);
    const bool lit = p.laser != 0;
    // The format stores the colour as blue, green, red.
    out.push_back(lit ? colour.b : 0);
    out.push_back(lit ? colour.g : 0);
    out.push_back(lit ? colour.r : 0);
  }
  PutHeader(out, format, frameName, 0, 0, 1);  // the end of the file
  return out;
}

}  // namespace kpx::ilda
