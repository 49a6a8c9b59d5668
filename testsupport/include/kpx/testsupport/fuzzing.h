// What the fuzz targets share: a data root of their own for the whole run,
// a quiet console, and the check that stops the run naming the property that
// failed (libFuzzer then keeps the input as a crash file).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "kpx/log/log.h"
#include "kpx/paths/path_table.h"
#include "kpx/platform/fs.h"
#include "kpx/testsupport/scoped_data_root.h"

namespace kpx::testsupport {

inline void FuzzCheck(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "fuzz: %s\n", property);
  std::abort();
}

// The first call makes the root (removed at exit) and sends standard output,
// where the log echoes every message, to nowhere; later calls only empty
// the main log, which would otherwise grow with every input.
inline void FuzzDataRoot(std::initializer_list<paths::PathId> directories = {paths::kDataDir,
                                                                           paths::kDebugDir}) {
  static const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
  static const ScopedDataRoot root(directories);
  FuzzCheck(quiet, "standard output cannot be sent to /dev/null");
  platform::RemoveFile(paths::GetFilePath(paths::kMainLog));
}

}  // namespace kpx::testsupport
