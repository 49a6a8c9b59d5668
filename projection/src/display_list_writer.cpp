/*
 * Writes a chain's points and their fill nodes as two text files, one for projection and one for
 * text, each headed by its line count. The counts go out before the first point, so
 * ExpectedLineCounts has to follow the line rules of WritePoint. Both files draw on one line
 * budget, and writing ends when it is used up.
 */
#include <algorithm>
#include <cstdio>

#include "kpx/paths/path_table.h"
#include "kpx/platform/fs.h"
#include "kpx/projection/display_list.h"
#include "kpx/projection/timing.h"

namespace kpx::projection {
namespace {

// The open pair and the line budget they share.
class PairWriter {
 public:
  PairWriter(const DisplayListPaths& paths)
      : projection_(platform::OpenFile(paths.projection, "w")),
        text_(platform::OpenFile(paths.text, "w")),
        current_(projection_) {}
  ~PairWriter() {
    if (projection_ != nullptr) std::fclose(projection_);
    if (text_ != nullptr) std::fclose(text_);
  }
  PairWriter(const PairWriter&) = delete;
  PairWriter& operator=(const PairWriter&) = delete;

  void Counts(int projection, int text) {
    if (projection_ != nullptr) std::fprintf(projection_, kCountFormat, projection);
    if (text_ != nullptr) std::fprintf(text_, kCountFormat, text);
  }
  // A point of another kind keeps the file of the point before it.
  void SelectFor(char kind) {
    if (kind == kKindProjection) current_ = projection_;
    else if (kind == kKindText) current_ = text_;
  }
  bool Exhausted() const { return budget_ <= 0; }
  void Line(double x, double y, int laser, int dwell) {
    if (budget_ <= 0) return;
    // The budget is spent even when the chosen file did not open, so a missing file does not
    // change how many lines the other gets.
    --budget_;
    if (current_ != nullptr) std::fprintf(current_, kPointLineFormat, x, y, laser, dwell);
  }

 private:
  std::FILE* projection_;
  std::FILE* text_;
  std::FILE* current_;
  int budget_ = kDisplayLineBudget;
};

void WritePoint(const DisplayPoint& d, bool& lit, int adap, PairWriter& out,
                std::vector<FillNode>& nodes) {
  out.SelectFor(d.kind);
  const bool prevLit = lit;
  const int edge = RunEdgeDwell(adap);
  if (d.mark == kMarkRunStart) {
    lit = true;
    const int inner = adap == -1 ? kDwellMinimal : kDwellRunInner;
    // The four lines share one position: the laser goes on between the second and the third, with
    // no step in between.
    out.Line(d.xStep, d.yStep, 0, edge);
    out.Line(d.xStep, d.yStep, 0, inner);
    out.Line(d.xStep, d.yStep, 1, inner);
    out.Line(d.xStep, d.yStep, 1, edge);
  } else if (d.mark == kMarkRunEnd) {
    lit = false;
    if (prevLit) out.Line(d.xStep, d.yStep, 1, edge);
    out.Line(d.xStep, d.yStep, 0, edge);
  } else {
    out.Line(d.xStep, d.yStep, lit ? 1 : 0, CadPointDwell(adap, d.delay));
  }
  // Fill nodes follow their point and take the lit state it leaves behind, so they are dark after
  // a run end.
  for (uint32_t i = 0; i < d.fill.count && !out.Exhausted(); ++i) {
    const FillNode& node = nodes[d.fill.begin + i];
    out.Line(node.x, node.y, lit ? 1 : 0, kDwellFill);
  }
}

}  // namespace

DisplayListPaths DirectDisplayListPaths() {
  return {paths::GetFilePath(paths::kProjectionData), paths::GetFilePath(paths::kProjectionText)};
}

// Two is added at each end of a run: a start from dark and its end are 2 points plus 4, which
// matches the 4 + 2 lines of WritePoint. Lines for fill nodes must already be in counts.
DisplayCounts ExpectedLineCounts(std::span<const DisplayPoint> display, DisplayCounts counts) {
  bool lit = false;
  for (const DisplayPoint& d : display) {
    int& count = d.kind == kKindProjection ? counts.projection : counts.text;
    if (d.mark == kMarkRunStart) {
      if (!lit) count += 2;
      lit = true;
    } else if (d.mark == kMarkRunEnd) {
      if (lit) count += 2;
      lit = false;
    }
  }
  if (counts.projection + counts.text > kDisplayLineBudget) {
    // Projection is served first: if the budget were 100, counts of 80 and 50 would become 80 and
    // 20.
    counts.projection = std::min(counts.projection, kDisplayLineBudget);
    counts.text = std::min(counts.text, std::max(0, kDisplayLineBudget - counts.projection));
  }
  return counts;
}

void WriteEmptyDisplayList(const DisplayListPaths& paths) {
  PairWriter out(paths);
  out.Counts(0, 0);
}

void WriteDisplayList(const DisplayListPaths& paths, int count, DisplayCounts counts, int adap,
                      ChainState& state) {
  // The end mark goes one past the last point; display is created with kMaxPoints + 1 entries, so
  // count may be at most kMaxPoints.
  state.display[count].kind = kKindEnd;
  PairWriter out(paths);
  if (counts.projection == 0 && counts.text == 0) {
    out.Counts(0, counts.text);
    state.nodes.clear();
    return;
  }
  std::span<const DisplayPoint> display(state.display.data(), count);
  const DisplayCounts expected = ExpectedLineCounts(display, counts);
  out.Counts(expected.projection, expected.text);
  bool lit = false;
  for (const DisplayPoint& d : display) {
    if (out.Exhausted()) break;
    WritePoint(d, lit, adap, out, state.nodes);
  }
  state.nodes.clear();  // every fill node is written (or dropped) once
}

}  // namespace kpx::projection
