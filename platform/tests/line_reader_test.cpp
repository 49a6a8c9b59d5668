/*
 * Feeds byte strings to LineReader through temporary files and compares the full sequence of
 * results: status, text, line end and NUL flag. ReadAll drives the reader to its end, and the case
 * table holds the sequence expected for each input, bound and mode. Separate tests cover line
 * numbers, a line far beyond the bound and a stream that cannot be read.
 */
#include "kpx/platform/line_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace kpx::platform {
namespace {

using Status = LineReader::Status;

struct Got {
  Status status;
  std::string text;
  LineEnd end;
  bool nul;
  // Compares each field, so a wrong line end or NUL flag fails a case even when the text is right.
  bool operator==(const Got&) const = default;
};

// GoogleTest finds this overload through the type's namespace and uses it to print mismatches; the
// escapes make NUL and line-end bytes visible there.
void PrintTo(const Got& g, std::ostream* os) {
  *os << "{status " << static_cast<int>(g.status) << ", \"";
  for (char c : g.text) {
    if (c == '\0') *os << "\\0";
    else if (c == '\r') *os << "\\r";
    else if (c == '\n') *os << "\\n";
    else *os << c;
  }
  *os << "\", end " << static_cast<int>(g.end) << (g.nul ? ", nul}" : "}");
}

// Every line the reader gives for the bytes, up to and including the first
// kEnd or kError.
std::vector<Got> ReadAll(const std::string& bytes, size_t maxBytes, LongLines mode) {
  std::FILE* f = std::tmpfile();
  EXPECT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  // Writing leaves the position at the end, and a stream needs repositioning between writing and
  // reading.
  std::rewind(f);
  File file(f);
  LineReader reader(file, maxBytes, mode);
  std::vector<Got> lines;
  std::string line;
  // The limit turns a reader that never reports its end into a failed comparison instead of a
  // hang.
  for (int guard = 0; guard < 100; ++guard) {
    const Status s = reader.Next(line);
    // Stored before the check for the end, so the closing status is part of the compared sequence.
    lines.push_back({s, line, reader.End(), reader.HasNul()});
    if (s == Status::kEnd || s == Status::kError) break;
  }
  return lines;
}

constexpr LineEnd kNone = LineEnd::kNone;
constexpr LineEnd kLf = LineEnd::kLf;
constexpr LineEnd kCrLf = LineEnd::kCrLf;
const Got kAtEnd{Status::kEnd, "", kNone, false};

Got L(std::string text, LineEnd end, bool nul = false) {
  return {Status::kLine, std::move(text), end, nul};
}
// No line end is reported, because the text stops at the bound before reaching one.
Got Long(std::string text) { return {Status::kTooLong, std::move(text), kNone, false}; }

struct Case {
  // Becomes part of the test name, so it must be unique and hold only characters GoogleTest allows
  // there.
  const char* name;
  std::string bytes;
  // With a bound of 4, "abc" plus its line end fits, and so does "abcd" at the end of the file,
  // but "abcd" followed by a line end gives kTooLong.
  size_t maxBytes;
  // Decides what follows kTooLong: kSkipRest goes on with the next line, while kSplit hands out
  // the remainder. With a bound of 4, "abcdefgh\n" splits into "abcd", "efgh" and an empty line
  // for the line feed left over.
  LongLines mode;
  std::vector<Got> expected;
};

class LineReaderRules : public ::testing::TestWithParam<Case> {};

TEST_P(LineReaderRules, GiveTheLines) {
  const Case& c = GetParam();
  EXPECT_EQ(ReadAll(c.bytes, c.maxBytes, c.mode), c.expected);
}

constexpr LongLines kSkip = LongLines::kSkipRest;
constexpr LongLines kSplit = LongLines::kSplit;

// In SplitKeepsCrLfWhole the first piece takes "abc\r" and fills the bound; the "\r\n" after it
// stays together and ends an empty line, so a split does not separate the pair.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineReaderRules,
    ::testing::Values(
        Case{"EmptyFile", "", 16, kSkip, {kAtEnd}},
        Case{"LineFeeds", "a\nbc\n", 16, kSkip, {L("a", kLf), L("bc", kLf), kAtEnd}},
        Case{"CrLf", "a\r\nbc\r\n", 16, kSkip, {L("a", kCrLf), L("bc", kCrLf), kAtEnd}},
        Case{"NoFinalLineEnd", "a\nlast", 16, kSkip, {L("a", kLf), L("last", kNone), kAtEnd}},
        Case{"EmptyLines", "\n\r\n\n", 16, kSkip, {L("", kLf), L("", kCrLf), L("", kLf), kAtEnd}},
        // A lone carriage return is a byte of the line, wherever it stands.
        Case{"LoneCrInside", "a\rb\n", 16, kSkip, {L("a\rb", kLf), kAtEnd}},
        Case{"CrBeforeCrLf", "a\r\r\n", 16, kSkip, {L("a\r", kCrLf), kAtEnd}},
        Case{"CrAtEndOfFile", "a\r", 16, kSkip, {L("a\r", kNone), kAtEnd}},
        Case{"NulKeptAndReported", std::string("1\0 2\nok\n", 8), 16, kSkip,
             {L(std::string("1\0 2", 4), kLf, true), L("ok", kLf), kAtEnd}},
        // The bound counts the line end as one byte, "\r\n" too.
        Case{"FitsWithItsEnd", "abc\nabc\r\nabcd", 4, kSkip,
             {L("abc", kLf), L("abc", kCrLf), L("abcd", kNone), kAtEnd}},
        Case{"OverLongSkipped", "abcdefgh\nxy\n", 4, kSkip,
             {Long("abcd"), L("xy", kLf), kAtEnd}},
        Case{"EndAloneDoesNotFit", "abcd\r\nxy\n", 4, kSkip, {Long("abcd"), L("xy", kLf), kAtEnd}},
        Case{"OverLongLastLine", "xy\nabcdefgh", 4, kSkip, {L("xy", kLf), Long("abcd"), kAtEnd}},
        Case{"OverLongSplitAsFgets", "abcdefgh\nxy\n", 4, kSplit,
             {Long("abcd"), Long("efgh"), L("", kLf), L("xy", kLf), kAtEnd}},
        Case{"SplitKeepsCrLfWhole", "abc\r\r\nz", 4, kSplit,
             {Long("abc\r"), L("", kCrLf), L("z", kNone), kAtEnd}},
        Case{"NulInOverLongLine", std::string("ab\0defgh\nxy\n", 12), 4, kSkip,
             {{Status::kTooLong, std::string("ab\0d", 4), kNone, true}, L("xy", kLf), kAtEnd}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LineReader, NumbersTheLinesItGives) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::fputs("one\ntoo long a line\nthree", f);
  std::rewind(f);
  File file(f);
  // No mode is given, and the default skips: the over-long second line yields a single entry.
  LineReader reader(file, 8);
  std::string line;
  std::vector<long> numbers;
  while (reader.Next(line) != Status::kEnd) numbers.push_back(reader.LineNumber());
  // The over-long line counts as one, and the last line counts although no line end follows it.
  EXPECT_EQ(numbers, (std::vector<long>{1, 2, 3}));
}

// A line of many buffers' worth is neither kept nor given in pieces: the
// reader holds the bound, and skipping the rest lands on the next line.
TEST(LineReader, HugeLineHoldsOnlyTheBound) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  // 64 chunks of 65536 bytes make one line of 4 MiB.
  const std::string chunk(1 << 16, 'z');
  for (int i = 0; i < 64; ++i) std::fwrite(chunk.data(), 1, chunk.size(), f);
  std::fputs("\r\nnext\n", f);
  std::rewind(f);
  File file(f);
  LineReader reader(file, 100);
  std::string line;
  ASSERT_EQ(reader.Next(line), Status::kTooLong);
  EXPECT_EQ(line, std::string(100, 'z'));
  // Checks capacity, not length: a reader that gathered the whole line and then cut it would leave
  // a huge buffer behind.
  EXPECT_LE(line.capacity(), 4096u);
  ASSERT_EQ(reader.Next(line), Status::kLine);
  // The "\r\n" closing the long line was skipped with it, or an empty line would come first.
  EXPECT_EQ(line, "next");
  EXPECT_EQ(reader.Next(line), Status::kEnd);
}

// A stream that cannot be read (a directory that fopen let through) reports
// an error instead of looking like an empty file.
TEST(LineReader, ReadErrorIsNotAnEmptyFile) {
  // On Linux fopen opens a directory for reading, and only the read itself fails.
  File dir(std::fopen(::testing::TempDir().c_str(), "rb"));
  ASSERT_TRUE(dir);
  LineReader reader(dir, 16);
  std::string line;
  EXPECT_EQ(reader.Next(line), Status::kError);
}

}  // namespace
}  // namespace kpx::platform
