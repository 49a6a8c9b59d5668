// Lines of a text file, each read with a bound, so that no file (a 100 MB
// line, a file without a single line feed) can make a reader hold more than
// the bound in memory.
//
// The rules, the same for every reader of the system:
//
//   * End of line. "\n" and "\r\n" end a line. The text Next() gives never
//     holds them; End() tells which one the line had, kNone for the last line
//     of a file that does not end with a line end. A lone '\r' (one not
//     followed by '\n') is an ordinary byte of the line, as the platform's
//     text-mode reading keeps it; "a\r\r\n" is the line "a\r" ended by "\r\n".
//
//   * Zero bytes are kept: a line is byte-exact, NUL included, and HasNul()
//     tells that the line holds one. A caller that hands the text to C string
//     functions (which stop at the first NUL) refuses such a line instead of
//     taking its beginning for the whole.
//
//   * The bound. maxBytes counts a line as a text-mode read delivers it: its
//     text plus one byte for its line end ("\r\n" counts one, as it arrives as
//     "\n"). A line fits when text + end <= maxBytes. A longer line is never
//     read into memory whole: Next() answers kTooLong with the first maxBytes
//     bytes of its text (a line whose end alone did not fit: its whole text),
//     and then, as LongLines says:
//       kSkipRest  the rest of that line is passed over, read and dropped a
//                  buffer at a time at the next call, which gives the line
//                  after it; a caller that stops at kTooLong never reads it;
//       kSplit     the rest is what the next calls give, cut as fgets with a
//                  buffer of maxBytes + 1 cuts a line.
//
//   * An empty file gives kEnd at once; an empty line ("\n") is a line with
//     empty text. A read error gives kError (what was read of the line is
//     dropped).
//
// The reader reads ahead into its own buffer: while it is in use, the stream
// is read only through it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "kpx/platform/file.h"

namespace kpx::platform {

enum class LineEnd { kNone, kLf, kCrLf };

// The bytes of a line end as they stood in the file: "", "\n" or "\r\n".
std::string_view LineEndText(LineEnd end);

enum class LongLines { kSkipRest, kSplit };

class LineReader {
 public:
  enum class Status {
    kLine,     // a whole line
    kTooLong,  // the beginning of a line longer than the bound
    kEnd,      // no more lines
    kError,    // the stream reported a read error
  };

  // f stays owned by the caller and must outlive the reader. maxBytes is at
  // least 1 (a smaller value counts as 1).
  LineReader(std::FILE* f, size_t maxBytes, LongLines longLines = LongLines::kSkipRest);
  LineReader(const File& file, size_t maxBytes, LongLines longLines = LongLines::kSkipRest)
      : LineReader(file.get(), maxBytes, longLines) {}
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line's text into line (cleared first).
  Status Next(std::string& line);

  // Of the line Next() gave last: its line end (kNone for a cut or over-long
  // line), whether its text holds a zero byte, and its number (1 for the
  // first line; an over-long line counts once, a split piece once each).
  LineEnd End() const { return end_; }
  bool HasNul() const { return nul_; }
  long LineNumber() const { return number_; }

  size_t MaxBytes() const { return max_; }

 private:
  int Peek(size_t ahead);  // the byte ahead of the read position, -1 at end
  bool Fill();             // false at the end of the stream or on an error
  bool SkipPastLineFeed();

  std::FILE* f_;
  size_t max_;
  LongLines longLines_;
  std::unique_ptr<char[]> buffer_;
  size_t pos_ = 0;
  size_t len_ = 0;
  bool skipping_ = false;
  bool error_ = false;
  LineEnd end_ = LineEnd::kNone;
  bool nul_ = false;
  long number_ = 0;
};

}  // namespace kpx::platform
