/*
 * Turns a tool definition file into a Tool whose target set and raw lines are known to agree.
 * ReadToolFile only fetches the text; ParseToolText does the checking and uses the path just for
 * messages and the result. The alignment loader runs first, because its target count decides how
 * many lines there must be.
 */
#include "kpx/station/tool.h"

#include <fstream>
#include <sstream>

namespace kpx::station {

ToolLoad ReadToolFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ToolLoad load;
    load.error = path + ": cannot be read";
    return load;
  }
  std::stringstream text;
  text << in.rdbuf();
  return ParseToolText(text.str(), path);
}

ToolLoad ParseToolText(const std::string& text, const std::string& path) {
  ToolLoad load;
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  auto set = std::make_shared<alignment::TargetSet>();
  const alignment::ToolDefinitionResult r = alignment::LoadToolDefinition(*set, lines);
  if (!r.loaded) {
    load.error = path + ": " + r.refusal;
    return load;
  }
  // The loader tolerates a definition that ends early or runs on; a file the
  // operator opens must be whole, or the server would be sent targets without
  // names.
  const size_t expected = 1 + 2 * static_cast<size_t>(set->count);
  if (set->count == 0) {
    load.error = path + ": the tool has no targets";
    return load;
  }
  // One header line and two lines for each target: 3 targets need 1 + 2 * 3 = 7. A blank line at
  // the end counts as a line and is refused too.
  if (lines.size() != expected) {
    load.error = path + ": " + std::to_string(set->count) + " targets need " + std::to_string(expected) +
                 " lines, the file has " + std::to_string(lines.size());
    return load;
  }
  for (int i = 0; i < set->count; ++i) {
    const std::string& name = lines[1 + 2 * static_cast<size_t>(i)];
    if (name.empty() || name.rfind("EOD", 0) == 0) {
      load.error = path + " line " + std::to_string(2 + 2 * i) + ": a target's name must not be empty or begin with EOD";
      return load;
    }
  }
  load.ok = true;
  load.warnings = r.warnings;
  load.tool.path = path;
  load.tool.lines = std::move(lines);
  load.tool.set = std::move(set);
  return load;
}

}  // namespace kpx::station
