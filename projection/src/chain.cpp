/*
 * Takes a point table through the steps that end in a written display list: dropping points behind
 * the projector, optional clipping, the transform, delays, fill lists and galvo steps.
 * BuildFromPointList fills the table from the display list file and hands it to BuildDirectChain.
 * The steps share run.state and work in place, so their order matters. LoadDisplayList stands
 * apart: it loads a list as words and passes them to a sender.
 */
#include "kpx/projection/chain.h"

#include <algorithm>

#include "kpx/log/log.h"
#include "kpx/paths/path_table.h"
#include "kpx/platform/fs.h"
#include "kpx/projection/timing.h"

namespace kpx::projection {

// The table is rewritten in place from the back, where no copy lands before
// the record it comes from has been read. When the table fills up, the last
// record may keep only its '*' copy.
int DoubleMarkers(CadPointTable& table, int count) {
  // wanted can pass kMaxPoints by one at most, and only through a marker. With room for 5 and four
  // markers it runs 2, 4, 6 and stops after three; total is 5 and the third marker gets a single
  // copy.
  int used = 0, wanted = 0;
  for (; used < count && wanted < kMaxPoints; ++used)
    wanted += table.records[used].kind == kKindProjection ? 2 : 1;
  const int total = std::min(wanted, kMaxPoints);
  const bool lastCut = wanted > kMaxPoints;
  int out = total;
  for (int i = used - 1; i >= 0; --i) {
    CadPoint p = table.records[i];
    if (p.kind != kKindProjection) {
      table.records[--out] = p;
      continue;
    }
    if (!(lastCut && i == used - 1)) {
      // Filling runs backwards, so the run-end copy is written first to stand behind the run-start
      // copy.
      p.mark = kMarkRunEnd;
      table.records[--out] = p;
    }
    p.mark = kMarkRunStart;
    table.records[--out] = p;
  }
  table.count = total;
  table.records[total] = CadPoint{};
  return total;
}

int DropPointsBehindProjector(int count, const ChainModel& model, std::string_view sourceName,
                              CadPointTable& table) {
  int kept = 0;
  const std::string name(sourceName);
  for (int i = 0; i < count; ++i) {
    const CadPoint& p = table.records[i];
    // Points in front of the projector have a negative z in its frame; z = 0 counts as behind.
    if (model.ToFrame({p.x, p.y, p.z}).z >= 0) {
      log::Log(0, true, kBehindProjectorFormat, name.c_str(), p.sourceLine);
      continue;
    }
    table.records[kept++] = p;
  }
  table.count = kept;
  table.records[kept] = CadPoint{};
  return kept;
}

void BuildDirectChain(int count, ChainRun& run) {
  ChainEnv& env = run.env;
  ChainState& state = run.state;
  count = std::clamp(count, 0, kMaxPoints);
  env.model.SetupMirrorGeometry();
  count = DropPointsBehindProjector(count, env.model, run.sourceName, state.cad);
  if (run.clip) {
    // The callback gets only the table, so the count has to travel in table.count.
    state.cad.count = count;
    const ClipOutcome clip = run.clip(state.cad);
    // A clipping points file that could not be written may hold an older
    // list: only what this call wrote is read back.
    if (clip.applied)
      count = clip.written > 0
                  ? ReadCadPoints(clip.readBack, false, CoordinateMatrix{}, state.cad)
                  : 0;
    // Leaving before the removals below keeps the existing projection and text files.
    if (clip.applied && clip.written > 0 && count <= 0 && run.noPairWhenNothingReadBack) return;
  }
  platform::RemoveFile(run.paths.projection);
  platform::RemoveFile(run.paths.text);
  if (count <= 0) {
    WriteEmptyDisplayList(run.paths);
    return;
  }
  const PointCounts counts =
      TransformPoints(std::span<const CadPoint>(state.cad.records.data(), count), env, state);
  // From here on the total returned by the transform replaces count.
  if (env.settings.galvo.adap != 0) CalcAdaptiveDelays(counts.total, env, state);
  BuildFillLists(counts.total, env, state);
  ConvertToGalvoSteps(counts.total, env, state);
  const DisplayCounts lines =
      CountDisplayPoints(std::span<const DisplayPoint>(state.display.data(), counts.total));
  WriteDisplayList(run.paths, counts.total, lines, env.settings.galvo.adap, state);
}

void BuildFromPointList(bool doubleMarkers, const CoordinateMatrix& t, ChainRun& run) {
  int count = ReadCadPoints(paths::GetFilePath(paths::kDisplayList), true, t, run.state.cad);
  if (doubleMarkers) count = DoubleMarkers(run.state.cad, count);
  if (run.sourceName.empty()) run.sourceName = paths::GetFilePath(paths::kDisplayList);
  BuildDirectChain(count, run);
}

// Returns the sender's result, or 0 when no sender is set; the words are loaded either way.
int LoadDisplayList(const DisplayListPaths& paths, const DisplayHeaderState& header,
                    const DisplayListSender& send) {
  const std::vector<uint16_t> words = LoadDisplayListWords(paths, header);
  return send ? send(words) : 0;
}

}  // namespace kpx::projection
