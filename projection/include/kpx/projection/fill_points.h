// The galvo point list of a projection: the ordered point records of the CAD
// points (TransformPoints), the fill points between them planned from the
// galvo motion profile (BuildFillLists, CalcFillPointList), their conversion
// to galvo steps (ConvertToGalvoSteps) and the count of display-list lines
// they make (CountDisplayPoints).
//
// The tables live in a ChainState allocated once at their capacity; only the
// fill nodes grow per build, in one pool that the display-list writer empties.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kpx/config/linearity.h"
#include "kpx/config/settings.h"
#include "kpx/projection/cad_points.h"
#include "kpx/projection/chain_model.h"
#include "kpx/projection/point_record.h"
#include "kpx/projection/segment_profile.h"

namespace kpx::projection {

// The fill points of one segment: a run of nodes in the pool.
struct FillList {
  uint32_t begin = 0;
  uint32_t count = 0;
};

struct FillNode {
  double u = 0, v = 0, w = 0;
  double x = 0, y = 0;  // galvo angles, after conversion galvo steps
  double spare = 0;
};

struct DisplayPoint {
  double xStep = 0, yStep = 0;
  char mark = ' ';
  char kind = ' ';
  int32_t delay = 0;
  FillList fill;
};

struct RecordImageState {
  bool on = false;
  double velocity = 0;
};

// The chain's process-wide records, one object per server.
struct ChainState {
  ChainState();

  CadPointTable cad;
  std::vector<PointRecord> points;    // kMaxPoints
  std::vector<FillList> fills;        // beside points: the segment leaving each
  std::vector<DisplayPoint> display;  // kMaxPoints + 1 (end marker)
  std::vector<FillNode> nodes;        // the fill nodes of the current build
  // The last '#' or '*' seen while filling segments; carries over between
  // projections and is never reset.
  char lastRunMark = '?';
  RecordImageState recordImage;
  SegmentLimits limits;
  bool angleErrorDumpStarted = false;  // the dump is new on its first failure
};

// What the chain reads from the rest of the server.
struct ChainEnv {
  const config::Settings& settings;
  const config::LinearityTables& linearity;
  ChainModel& model;
};

struct PointCounts {
  int total = 0;
  int projection = 0;
  int text = 0;
};

// Orders (projection, then text), closes the outline, connects the text,
// then aims every record. Returns the counts of the point list.
PointCounts TransformPoints(std::span<const CadPoint> cad, ChainEnv& env, ChainState& state);

// Segment mode of the segment that starts at a point; updates the last run
// mark. 0 projection, 1 text, 2 laser off.
int SegmentModeOf(char mark, char kind, char& lastRunMark);

// Plans and fills every segment of the point list.
void BuildFillLists(int count, ChainEnv& env, ChainState& state);

// Appends the fill points of one segment to the node pool and aims them.
FillList CalcFillPointList(const SegmentProfile& profile, double tau, Vec3 start,
                           ChainEnv& env, ChainState& state);

// Point records (with their fill lists) to display points in galvo steps.
void ConvertToGalvoSteps(int count, ChainEnv& env, ChainState& state);

struct DisplayCounts {
  int projection = 0;
  int text = 0;
};
DisplayCounts CountDisplayPoints(std::span<const DisplayPoint> display);

// Messages and dump formats of the fill point calculation.
inline constexpr const char* kIterationFailure = "Iterative Angle Calc Failure\n";
inline constexpr const char* kNewFail1 = "CalcFillPointList:  Err 1 - New Fail\n";
inline constexpr const char* kNewFail2 = "CalcFillPointList:  Err 2 - New Fail\n";
inline constexpr const char* kNewFail3 = "CalcFillPointList:  Err 3 - New Fail\n";
inline constexpr const char* kMallocFail4 = "CalcFillPointList:  Err 4 - Malloc Fail\n";
inline constexpr const char* kAngErrTitle = "Angle Iteration Error - CalcFillPointList function\n";
inline constexpr const char* kAngErrPoint = "Xp = %Lf Yp = %Lf Zp = %Lf\n";
inline constexpr const char* kAngErrVectorTitle =
    "  --------------- Projector Vector Elements --------\n ";
inline constexpr const char* kAngErrVector =
    "ProjectorX = %Lf ProjectorY = %Lf ProjectorZ = %Lf\nomega = %Lf phi = %Lf kappa = "
    "%Lf\nalpha = %Lf beta = %Lf\nepsilon = %Lf gamma = %Lf rho = %Lf\nfy = %Lf fz = %Lf "
    "result = %d\n";

}  // namespace kpx::projection
