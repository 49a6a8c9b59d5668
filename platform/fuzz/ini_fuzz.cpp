// Fuzzes the ini reader and writer with arbitrary file contents, names and
// values. Beyond not crashing, it checks what the settings rely on:
//   * a read never returns more than the buffer allows;
//   * a write of a plain key is read back unchanged;
//   * a write never changes what another key reads.
#include <fuzzer/FuzzedDataProvider.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "kpx/platform/ini.h"

namespace {

const std::string& IniPath() {
  static const std::string path = [] {
    std::string dir = (std::filesystem::temp_directory_path() / "kpx-ini-fuzz-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) std::abort();
    return dir + "/fuzz.ini";
  }();
  return path;
}

// Names the profile functions can store and find again: no blanks at the
// ends, no characters that end a name or start a comment.
bool PlainName(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!std::isalnum(c) && c != '_' && c != '#' && c != '/' && c != '.') return false;
  return true;
}

bool PlainValue(const std::string& v) {
  if (v.find_first_of("\r\n") != std::string::npos) return false;
  if (!v.empty() && (std::isspace(static_cast<unsigned char>(v.front())) ||
                     std::isspace(static_cast<unsigned char>(v.back()))))
    return false;
  return !(v.size() >= 2 && v.front() == '"' && v.back() == '"');
}

// Names are compared trimmed of blanks and ignoring case.
std::string Trimmed(const std::string& s) {
  const char* blanks = " \t\r\n\v\f";
  const size_t first = s.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

bool SameNameIgnoringCase(std::string a, std::string b) {
  a = Trimmed(a);
  b = Trimmed(b);
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "ini fuzz: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string section = in.ConsumeRandomLengthString(40);
  const std::string key = in.ConsumeRandomLengthString(40);
  const std::string otherKey = in.ConsumeRandomLengthString(40);
  const std::string value = in.ConsumeRandomLengthString(80);
  const size_t buffer = in.ConsumeIntegralInRange<size_t>(0, 5000);
  const std::string content = in.ConsumeRemainingBytesAsString();
  const std::string& path = IniPath();
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;

  using kpx::platform::ReadProfileString;
  const std::string read = ReadProfileString(section, key, "&", path, buffer);
  Check(buffer == 0 ? read.empty() : read.size() < buffer, "read longer than its buffer");

  const std::string otherBefore = ReadProfileString(section, otherKey, "&", path);
  const bool written = kpx::platform::WriteProfileString(section, key, value, path);
  if (!written) return 0;

  if (PlainName(section) && PlainName(key) && PlainValue(value))
    Check(ReadProfileString(section, key, "&", path, 1 << 20) == value, "write not read back");
  if (!SameNameIgnoringCase(key, otherKey))
    Check(ReadProfileString(section, otherKey, "&", path) == otherBefore,
          "write changed another key");
  return 0;
}
