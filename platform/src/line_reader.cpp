/*
 * Reads lines of bounded length from a stdio stream and tells how each one ended. Next takes bytes
 * through Peek, which calls Fill when the buffer runs short; the unread bytes lie between pos_ and
 * len_. After an overlong line, the next call either goes on with its rest or first skips past its
 * line feed.
 */
#include "kpx/platform/line_reader.h"

#include <cstring>

namespace kpx::platform {
namespace {

constexpr size_t kBufferBytes = 65536;

}  // namespace

std::string_view LineEndText(LineEnd end) {
  switch (end) {
    case LineEnd::kLf: return "\n";
    case LineEnd::kCrLf: return "\r\n";
    case LineEnd::kNone: break;
  }
  return {};
}

LineReader::LineReader(std::FILE* f, size_t maxBytes, LongLines longLines)
    : f_(f),
      max_(maxBytes < 1 ? 1 : maxBytes),
      longLines_(longLines),
      buffer_(new char[kBufferBytes]) {}

// Moves the unread bytes to the front to make room. Callers come here with at most one byte
// unread, so fread always has space and 0 means end or error.
bool LineReader::Fill() {
  if (f_ == nullptr || error_) return false;
  if (pos_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + pos_, len_ - pos_);
    len_ -= pos_;
    pos_ = 0;
  }
  const size_t n = std::fread(buffer_.get() + len_, 1, kBufferBytes - len_, f_);
  if (n == 0) {
    if (std::ferror(f_)) error_ = true;
    return false;
  }
  len_ += n;
  return true;
}

// Returns -1 when the stream ends first. The unsigned cast keeps byte 0xFF from looking like that
// -1.
int LineReader::Peek(size_t ahead) {
  while (len_ - pos_ <= ahead) {
    if (!Fill()) return -1;
  }
  return static_cast<unsigned char>(buffer_[pos_ + ahead]);
}

bool LineReader::SkipPastLineFeed() {
  for (;;) {
    if (pos_ == len_ && !Fill()) return false;
    const void* lf = std::memchr(buffer_.get() + pos_, '\n', len_ - pos_);
    if (lf != nullptr) {
      pos_ = static_cast<size_t>(static_cast<const char*>(lf) - buffer_.get()) + 1;
      return true;
    }
    pos_ = len_;
  }
}

LineReader::Status LineReader::Next(std::string& line) {
  line.clear();
  end_ = LineEnd::kNone;
  nul_ = false;
  if (skipping_) {
    skipping_ = false;
    if (!SkipPastLineFeed()) return error_ ? Status::kError : Status::kEnd;
  }
  for (;;) {
    const int c = Peek(0);
    if (c < 0) break;
    const bool lf = c == '\n';
    if (lf || (c == '\r' && Peek(1) == '\n')) {
      // The line end counts one byte against the bound and stays unread
      // when it does not fit, so that a split line's next piece starts with
      // it, as fgets leaves it.
      if (line.size() + 1 > max_) break;
      pos_ += lf ? 1 : 2;
      end_ = lf ? LineEnd::kLf : LineEnd::kCrLf;
      ++number_;
      return Status::kLine;
    }
    // With max_ 3, "abcd\n" gives "abc" as too long, then "d" or, when skipping, the next line.
    // "abc" at the end of the file still fits, as no byte follows it.
    if (line.size() == max_) break;
    line.push_back(static_cast<char>(c));
    if (c == 0) nul_ = true;
    ++pos_;
  }
  // A read error discards the partial line, so it cannot pass for a complete one.
  if (error_) {
    line.clear();
    return Status::kError;
  }
  if (Peek(0) >= 0) {  // stopped at the bound with more of the line waiting
    ++number_;
    if (longLines_ == LongLines::kSkipRest) skipping_ = true;
    return Status::kTooLong;
  }
  if (line.empty()) return Status::kEnd;
  ++number_;
  return Status::kLine;
}

}  // namespace kpx::platform
