/*
 * Gives the data directory in native form, adding a final slash where it lacks one.
 */
#include "kpx/protocol/file_names.h"

#include "kpx/paths/path_table.h"
#include "kpx/platform/fs.h"

namespace kpx::protocol {

std::string CommandDirectory() {
  std::string dir = platform::NativePath(paths::GetFilePath(paths::kDataDir));
  if (dir.empty() || dir.back() != '/') dir.push_back('/');
  return dir;
}

}  // namespace kpx::protocol
