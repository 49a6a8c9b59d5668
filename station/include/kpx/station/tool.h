// The tool the operator aligns to: its targets and tolerances, read from a
// tool file (PARM_SET_TOOL's argument lines, one per line, as the example
// scenes ship them; examples/scenes/README.md describes the format). The
// lines are checked by the alignment library's own loader, so the station
// accepts exactly what the server will.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kpx/alignment/targets.h"

namespace kpx::station {

struct Tool {
  std::string path;
  std::vector<std::string> lines;  // the argument lines of PARM_SET_TOOL
  std::shared_ptr<const alignment::TargetSet> set;  // the targets and tolerances

  int count() const { return set ? set->count : 0; }
  const alignment::TargetRecord& target(int i) const { return set->targets[static_cast<size_t>(i)]; }
};

struct ToolLoad {
  bool ok = false;
  std::string error;  // what is wrong, naming the file and the line
  std::vector<std::string> warnings;
  Tool tool;
};

ToolLoad ReadToolFile(const std::string& path);
// The same from the file's text; path names it in messages.
ToolLoad ParseToolText(const std::string& text, const std::string& path);

}  // namespace kpx::station
