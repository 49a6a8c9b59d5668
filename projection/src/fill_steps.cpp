// Angles to galvo steps for the point records and their fill nodes, with the
// two listings of the conversion, and the line count of the display points.
#include <cstdio>

#include "kpx/log/log.h"
#include "kpx/paths/path_table.h"
#include "kpx/platform/fs.h"
#include "kpx/projection/fill_points.h"

namespace kpx::projection {
namespace {

constexpr const char* kProjTitle = "Projection Angles\n";
// Each %Lf in these formats reads a long double, so the coordinates and angles go through LD
// before they are passed.
constexpr const char* kProjPoint = "C %3d - %Lf %Lf - %d %d XXX %c %c %d - %Lf %Lf %Lf\n";
constexpr const char* kProjFill = "F   . - %Lf %Lf - %d %d\n";
constexpr const char* kCadGalvosLine = "%d %d %d %Lf %Lf %Lf\n";

using LD = long double;

}  // namespace

// Needs count entries in state.points and state.fills, and count + 1 in state.display. Run it once
// per set of fill nodes: their angles are replaced by steps in place, and a second pass would take
// those steps for angles.
void ConvertToGalvoSteps(int count, ChainEnv& env, ChainState& state) {
  std::FILE* cadGalvos = platform::OpenFile(paths::GetFilePath(paths::kCadGalvos), "w");
  std::FILE* proj = nullptr;
  if (log::Settings().outputLevel > 2) {
    proj = platform::OpenFile(paths::GetFilePath(paths::kDebugProj), "w");
    if (proj != nullptr) std::fputs(kProjTitle, proj);
  }
  for (int k = 0; k < count; ++k) {
    const PointRecord& r = state.points[k];
    const config::GalvoSteps steps = config::AnglesToGalvoSteps(env.linearity, r.xAngle, r.yAngle);
    DisplayPoint& d = state.display[k];
    d.xStep = steps.x;
    d.yStep = steps.y;
    d.mark = r.mark;
    d.kind = r.kind;
    d.delay = r.delay;
    // The range indexes state.nodes, so this entry also sees the nodes converted below.
    d.fill = state.fills[k];
    if (proj != nullptr)
      std::fprintf(proj, kProjPoint, k + 1, LD(r.xAngle), LD(r.yAngle), steps.x, steps.y, r.mark,
                   r.kind, r.delay, LD(r.x), LD(r.y), LD(r.z));
    // A listing that could not be opened is left out; the conversion goes on without it.
    if (cadGalvos != nullptr)
      std::fprintf(cadGalvos, kCadGalvosLine, steps.x, steps.y, k + 1, LD(r.x), LD(r.y), LD(r.z));
    for (uint32_t i = 0; i < d.fill.count; ++i) {
      FillNode& node = state.nodes[d.fill.begin + i];
      const config::GalvoSteps fs = config::AnglesToGalvoSteps(env.linearity, node.x, node.y);
      if (proj != nullptr) std::fprintf(proj, kProjFill, LD(node.x), LD(node.y), fs.x, fs.y);
      // The listing line has to come first, as the angles are lost from here on.
      node.x = fs.x;
      node.y = fs.y;
    }
  }
  // The end mark sits just past the last point; with count 0 it is the first entry.
  state.display[count].kind = kKindEnd;
  if (proj != nullptr) std::fclose(proj);
  if (cadGalvos != nullptr) std::fclose(cadGalvos);
}

// A point counts once for itself and once per fill node: a projection point with 4 nodes adds 5.
// Entries of other kinds add nothing.
DisplayCounts CountDisplayPoints(std::span<const DisplayPoint> display) {
  DisplayCounts c;
  for (const DisplayPoint& d : display) {
    const int lines = 1 + static_cast<int>(d.fill.count);
    if (d.kind == kKindProjection) c.projection += lines;
    else if (d.kind == kKindText) c.text += lines;
  }
  return c;
}

}  // namespace kpx::projection
