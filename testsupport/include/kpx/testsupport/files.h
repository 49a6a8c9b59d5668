// Whole files in and out, by their Windows-spelled paths (c:/DEZOD/...) as
// the system names them, mapped into the data root of the test.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "kpx/paths/path_table.h"
#include "kpx/platform/fs.h"

namespace kpx::testsupport {

inline void WriteMappedFile(const std::string& path, const std::string& text) {
  std::ofstream(platform::NativePath(path), std::ios::binary) << text;
}

// The file's bytes; empty when it cannot be read.
inline std::string ReadMappedFile(const std::string& path) {
  std::ifstream in(platform::NativePath(path), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string MainLog() { return ReadMappedFile(paths::GetFilePath(paths::kMainLog)); }

}  // namespace kpx::testsupport
