// The direct projection chain: CAD point records (already turned by the
// coordinate matrix) to the display-list pair Projectiondata.dat /
// Projectiondata.txt, and sending a pair to the embedded controller.
//
//   clip -> TransformPoints -> CalcAdaptiveDelays (Adap != 0) ->
//   BuildFillLists -> ConvertToGalvoSteps -> CountDisplayPoints ->
//   WriteDisplayList
#pragma once

#include <functional>
#include <span>

#include "kpx/projection/display_list.h"
#include "kpx/projection/fill_points.h"

namespace kpx::projection {

struct ChainRun {
  ChainRun(ChainEnv& e, ChainState& s) : env(e), state(s) {}
  ChainEnv& env;
  ChainState& state;
  ClipPointsFn clip;
  DisplayListPaths paths = DirectDisplayListPaths();
  std::string sourceName;  // file the CAD points came from, for messages
  // A layer whose clipped points cannot be read back writes no pair at all
  // (the direct chain writes the empty one).
  bool noPairWhenNothingReadBack = false;
};

// Runs the chain over the first count records of state.cad.
void BuildDirectChain(int count, ChainRun& run);

// Reads DisplayList.dat (turned by t) and builds it; with doubleMarkers every
// projection record becomes a '*' and a '#' copy.
void BuildFromPointList(bool doubleMarkers, const CoordinateMatrix& t, ChainRun& run);

// Every projection record of the first count becomes a '*' and a '#' copy
// (at most kMaxPoints records); returns the new count.
int DoubleMarkers(CadPointTable& table, int count);

// Drops the points that are not in front of the projector (w >= 0), with a
// log line each; returns the new count.
int DropPointsBehindProjector(int count, const ChainModel& model, std::string_view sourceName,
                              CadPointTable& table);

inline constexpr const char* kBehindProjectorFormat =
    "WARNING: %s line %d skipped: point not in front of the projector\n";

// Sends display-list words to the controller; returns the transfer result.
using DisplayListSender = std::function<int(std::span<const uint16_t> words)>;

// Reads the pair into the display list and sends it.
int LoadDisplayList(const DisplayListPaths& paths, const DisplayHeaderState& header,
                    const DisplayListSender& send);

}  // namespace kpx::projection
