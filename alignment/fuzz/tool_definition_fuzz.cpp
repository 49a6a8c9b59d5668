// Any text as the argument lines of PARM_SET_TOOL, loaded over a target set
// that already holds a tool and a scan: a refused definition changes
// nothing; a loaded one holds only finite numbers, names of at most 31
// characters and a count within the records, keeps every scan result, and is
// silent only when it was given exactly the lines its count asks for.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kpx/alignment/targets.h"
#include "kpx/testsupport/fuzzing.h"

namespace {

using namespace kpx::alignment;
using kpx::testsupport::FuzzCheck;

// The argument lines as the command record hands them over: split at line
// feeds (it cuts lines beyond 4095 characters, which changes nothing here).
std::vector<std::string> ArgumentLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

const TargetSet& Before() {
  static const TargetSet set = [] {
    TargetSet s;
    s.count = 3;
    s.RmsErrMax = 0.5, s.IndErrMax = 1.0, s.DriftTol = 0.25;
    for (int i = 0; i < kMaxTargets; ++i) {
      TargetRecord& t = s.targets[static_cast<size_t>(i)];
      t.name = "T" + std::to_string(i);
      t.x = i, t.y = -i, t.z = 2.5 * i;
      t.mx = 30000 + i, t.my = 31000 - i, t.gx = 30000 + i, t.gy = 31000 - i;
      t.valid = i % 2, t.drift = 1, t.spare = 7, t.searchratio = 1.5;
    }
    return s;
  }();
  return set;
}

bool ScanKept(const TargetRecord& now, const TargetRecord& was) {
  return now.mx == was.mx && now.my == was.my && now.gx == was.gx && now.gy == was.gy &&
         now.valid == was.valid;
}

bool Finite(const TargetRecord& t) {
  return std::isfinite(t.x) && std::isfinite(t.y) && std::isfinite(t.z) &&
         std::isfinite(t.searchratio);
}

bool OneLine(const std::string& text) { return text.find('\n') == std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> lines =
      ArgumentLines(std::string(reinterpret_cast<const char*>(data), size));
  static TargetSet set;
  set = Before();
  const ToolDefinitionResult r = LoadToolDefinition(set, lines);
  if (!r.loaded) {
    FuzzCheck(set == Before(), "a refused definition changed the set");
    FuzzCheck(!r.refusal.empty() && OneLine(r.refusal), "a refusal without its one-line reason");
    return 0;
  }
  FuzzCheck(r.refusal.empty(), "a loaded definition with a refusal");
  FuzzCheck(set.count >= 0 && set.count <= kMaxTargets, "a count outside the records");
  FuzzCheck(std::isfinite(set.RmsErrMax) && std::isfinite(set.IndErrMax) &&
                std::isfinite(set.DriftTol),
            "a tolerance that is not a finite number");
  for (int i = 0; i < kMaxTargets; ++i) {
    const TargetRecord& t = set.targets[static_cast<size_t>(i)];
    const TargetRecord& was = Before().targets[static_cast<size_t>(i)];
    if (i >= set.count) {
      FuzzCheck(t == was, "a record beyond the count changed");
      continue;
    }
    FuzzCheck(Finite(t), "a target value that is not a finite number");
    FuzzCheck(t.name.size() <= kMaxNameLength && t.name.find('\0') == std::string::npos,
              "a name longer than 31 characters or with a zero byte");
    FuzzCheck(ScanKept(t, was), "a target lost its scan result");
  }
  for (const std::string& w : r.warnings) FuzzCheck(OneLine(w), "a warning of several lines");
  const size_t needed = 1 + 2 * static_cast<size_t>(set.count);
  FuzzCheck(!r.warnings.empty() || lines.size() == needed,
            "lines missing or left over without a warning");
  return 0;
}
