// Ini files with the semantics of the Windows profile functions.
//
// Sections and keys are matched case-insensitively; blanks around names and
// values are trimmed; a value is everything after the first '=' on its line.
// Lines that are neither "[section]" nor "key=value" are ignored (and kept
// on rewrite). Reading never fails: a missing file, section or key gives the
// default text. Writing changes one key in place, appends a missing key at
// the end of its section, appends a missing section at the end of the file,
// and creates the file when missing.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace kpx::platform {

// GetPrivateProfileString: the value of key, or defaultText when the key or
// file is missing, cut to bufferSize - 1 characters. The number of
// characters returned, as the platform function counts it, is the size of
// the returned text.
std::string ReadProfileString(std::string_view section, std::string_view key,
                              std::string_view defaultText, std::string_view iniPath,
                              std::size_t bufferSize = 4096);

// WritePrivateProfileString: true on success.
bool WriteProfileString(std::string_view section, std::string_view key, std::string_view value,
                        std::string_view iniPath);

// Several keys of one section, each written as WriteProfileString writes it,
// in one replacement of the file: a reader, or a writer killed half-way,
// finds all of them or none, never a section in which some keys are new and
// some old. A key or value that WriteProfileString would refuse is left
// out. Returns how many keys were written; 0 when the file could not be.
struct ProfileEntry {
  std::string key;
  std::string value;
};
int WriteProfileStrings(std::string_view section, std::span<const ProfileEntry> entries,
                        std::string_view iniPath);

}  // namespace kpx::platform
