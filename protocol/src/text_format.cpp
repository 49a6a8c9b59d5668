/*
 * Formats printf-style arguments into a std::string of the exact length by running vsnprintf
 * twice, first to measure and then to write.
 */
#include "kpx/protocol/text_format.h"

#include <cstdarg>
#include <cstdio>

namespace kpx::protocol {
namespace {

std::string FormatList(const char* format, std::va_list args) {
  std::va_list copy;
  // The measuring pass uses up the list it reads, so it gets a copy and args stays fresh for the
  // writing pass.
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // An encoding error (negative) and an empty result both come back as an empty string.
  if (n <= 0) return {};
  // vsnprintf also writes a closing zero, so the buffer is one byte longer until the resize below.
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), format, args);
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace

std::string FormatText(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::string out = FormatList(format, args);
  va_end(args);
  return out;
}

std::string FormatCapped(size_t maxChars, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::string out = FormatList(format, args);
  va_end(args);
  if (out.size() > maxChars) out.resize(maxChars);
  return out;
}

}  // namespace kpx::protocol
