// printf-style formatting into a std::string of any length (command texts
// and bodies can be far longer than a fixed buffer).
#pragma once

#include <string>

namespace kpx::protocol {

std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// As FormatText, cut to at most maxChars characters: the system's fixed-size
// texts (status text 255, owner 127).
std::string FormatCapped(size_t maxChars, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace kpx::protocol
