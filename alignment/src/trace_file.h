// The alignments' trace files (Debug.dat, Calign.dat, TryCalib.dat,
// Tpirv.dat, ...): text files written line by line for whoever looks into
// a fit. A trace that cannot be opened is skipped line by line without a
// word; the fit does not depend on it.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string_view>

#include "kpx/platform/file.h"
#include "kpx/projection/projector_vector.h"

namespace kpx::alignment::detail {

class TraceFile {
 public:
  TraceFile() = default;
  // Mode "w" starts the trace as a new file (a search rewrites its traces
  // hundreds of times; see platform::OpenFileAnew), any other mode is fopen's.
  TraceFile(std::string_view path, const char* mode)
      : file_(std::string_view(mode) == "w" ? platform::File::Anew(path)
                                            : platform::File::Open(path, mode)) {}

  explicit operator bool() const { return static_cast<bool>(file_); }

  void Print(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (!file_) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(file_.get(), format, args);
    va_end(args);
  }
  void Close() { file_.Close(); }

 private:
  platform::File file_;
};

// Appends the block that records one fit's outcome to Tpirv.dat.
void AppendFitRecord(const projection::ProjectorVector& v);

}  // namespace kpx::alignment::detail
