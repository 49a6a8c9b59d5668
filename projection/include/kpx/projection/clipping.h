// Clipping: which CAD points of a projection this projector draws. It runs
// after the points were read and turned by the coordinate matrix T and
// before they are ordered, aimed and filled.
//
// The job file ClipData.dat (Data directory) selects the clip type:
//   0  none: the points pass unchanged;
//   1  manual: only what lies inside an axis-aligned box is drawn; where an
//      outline crosses a box face a boundary point is computed there and the
//      lit run starts or ends on it;
//   2  several projectors share the job: each point is drawn by the one
//      that aims at it closest to its galvo centre;
//   3  several projectors share the job: each point is drawn by the one
//      that sees the surface there most squarely, within an incidence limit.
// Types 2 and 3 never make new points: they keep or drop whole points and
// repeat a kept point where a run has to start or end. The result of types
// 1-3 is written to a clipping points file (short CAD point lines) that the
// caller reads back instead of its own list.
//
// ClipData.dat is read anew on every call, so a new job's file takes effect
// at the next build. A file that is damaged never fails a build: what can
// be read is used, what cannot falls back to no clipping, always with a log
// line (ReadClipData says which).
//
// Nothing here is guarded: the command thread and the creation thread each
// clip with a ClipState of their own.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kpx/projection/cad_points.h"
#include "kpx/projection/coordinate_matrix.h"
#include "kpx/projection/projector_model.h"
#include "kpx/projection/projector_vector.h"

namespace kpx::projection {

inline constexpr int kClipNone = 0;
inline constexpr int kClipManual = 1;
inline constexpr int kClipGalvoAngle = 2;
inline constexpr int kClipNormal = 3;

inline constexpr int kMaxClipProjectors = 16;
// A box limit that is not given.
inline constexpr double kUnboundedLimit = 100000000.0;
// Faces belong to the box, with this much room for rounding.
inline constexpr double kBoxTolerance = 1e-10;
// 30 degrees optical on either galvo: beyond it a head cannot draw.
inline constexpr double kClipGalvoLimit = 0.5235987755982988;
inline constexpr double kDegreesToRadians = 0.017453292519943295;

// Coverage classes of the multi-projector tests.
inline constexpr int kCoverageNotHere = 0;     // this projector cannot draw it
inline constexpr int kCoverageElsewhere = 1;   // another projector is better placed
inline constexpr int kCoverageShared = 2;      // drawn here, another could too
inline constexpr int kCoverageOnlyHere = 3;    // drawn here and nowhere else
inline bool DrawnHere(int coverage) { return coverage >= kCoverageShared; }

// The box in turned coordinates.
struct ClipBox {
  double xmin = -kUnboundedLimit, xmax = kUnboundedLimit;
  double ymin = -kUnboundedLimit, ymax = kUnboundedLimit;
  double zmin = -kUnboundedLimit, zmax = kUnboundedLimit;

  bool Inside(double x, double y, double z) const {
    return xmin - kBoxTolerance <= x && x <= xmax + kBoxTolerance && ymin - kBoxTolerance <= y &&
           y <= ymax + kBoxTolerance && zmin - kBoxTolerance <= z && z <= zmax + kBoxTolerance;
  }
  bool Inside(const CadPoint& p) const { return Inside(p.x, p.y, p.z); }
};

// One projector of a shared job, as ClipData.dat gives it.
struct ClipProjector {
  int32_t number = 0;         // projector number - 1
  int32_t rotationIndex = 0;  // its candidate rotation (its coordinate matrix)
  CoordinateMatrix turn;      // that candidate
  ProjectorVector vector;
  RotationMatrix rotation;
};

struct ClipData {
  int type = kClipNone;
  int32_t count = 0;  // projector entries read
  int32_t own = 0;    // this projector's number - 1
  double cosLimit = 1.0;
  std::vector<ClipProjector> entries;
  // Set by the caller of the classifiers rather than read from the file:
  ModelSettings model;
  MirrorGeometry geometry;       // SetupMirrorGeometry(model)
  CoordinateMatrix turn;         // T, which the points were turned by
  bool reverseNormals = false;   // the clipping parameter is nonzero
};

// Where the clipping points go: the Data directory for the direct chain and
// the estimate, the PROJECTIONDATA directory while a layer is built.
enum class ClipOutput { kData = 1, kProjectionData = 2 };

// What one clipping call works with.
struct ClipContext {
  ModelSettings model;   // for the mirror geometry
  CoordinateMatrix turn; // T
  int clipParameter = 0;
  ClipOutput output = ClipOutput::kData;
};

// What a clipping caller keeps between calls: the box of the last manual
// set-up and the output of the last clipping call.
struct ClipState {
  ClipBox box;
  std::vector<CadPoint> clipped;
};

struct ClipResult {
  int type = kClipNone;  // the clip type applied
  int written = 0;       // records in the clipping points file (types 1-3)
};

// The blank-separated tokens of a ClipData.dat line (blanks, tabs and a
// carriage return separate them).
std::vector<std::string> ClipDataTokens(std::string_view line);

// Reads ClipData.dat (Windows-spelled path) into data and returns the clip
// type; type 1 also sets box (SetupManualClipping with line 2). Fall-backs,
// each with a log line: a missing file (only with OutputLevel above 2), an
// empty or garbled first line, a type outside 0-3, a garbled header of
// types 2 and 3, a projector number outside the entries read, or entries
// that do not carry the numbers 1 ... n once each give type 0. Entries in
// another order are put in number order. A file with more than 16 entries
// keeps the first 16; one that ends or breaks off before its count keeps
// the entries read whole.
int ReadClipData(std::string_view path, const CoordinateMatrix& t, ClipData& data, ClipBox& box);

// Sets the box from line 2 of a type-1 file (xA xB yA yB zA zB, in the
// client's tool coordinates, either order; a token beginning with 'I' or a
// missing one leaves that side open) turned by t, and writes the trace
// ClipData_Debug.dat.
ClipBox SetupManualClipping(std::string_view line, const CoordinateMatrix& t);

// Up to wanted (1 or 2) points where segment s -> e meets the box; returns
// how many were found. Two are reported only when two are found, nearer to
// s first.
int FindBoxCrossings(const CadPoint& s, const CadPoint& e, int wanted, const ClipBox& box,
                     std::array<CadPoint, 2>& crossings);

// The clipping procedures: write the clipping points file at path and the
// clipped list; return the number of records written.
int ManualClipping(const CadPoint* points, int count, const ClipBox& box, std::string_view path,
                   std::vector<CadPoint>& clipped);
int NonInterpolatedClipping(const CadPoint* points, int count, int type, const ClipData& data,
                            std::string_view path, std::vector<CadPoint>& clipped);

// Coverage class of a turned point for type 2 and type 3.
int ClassifyByGalvoAngle(const CadPoint& point, const ClipData& data);
int ClassifyByNormal(const CadPoint& point, const ClipData& data);

// The class of every point, as the two above give it, with the aims of one
// projector made for many points at once (the way the chain aims); each
// other projector aims only the points still undecided, as the one-point
// tests stop at the first better-placed projector.
std::vector<int> ClassifyPoints(const CadPoint* points, int count, int type, const ClipData& data);

// Reads ClipData.dat and runs the procedure of its type over the first
// count records of table. Type 0 leaves the table alone and returns
// (0, count).
ClipResult ClipPoints(const CadPointTable& table, int count, const ClipContext& context,
                      ClipState& state);

// The clipping parameter of a point file: the first blank-separated token
// of its header line as an integer (0 when missing or not a number).
int ClipParameterOf(std::string_view headerToken);
int ReadClipParameter(std::string_view pointFilePath);

// The clip hook of the chain and the estimate, clipping into state.
ClipPointsFn MakeClipPointsFn(ClipContext context, ClipState& state);

// The short CAD point line of the clipping points file.
inline constexpr const char* kClippingPointFormat = "%d, %.12f, %.12f, %.12f,%c,%c\n";

// The clipping trace ClipData_Debug.dat.
inline constexpr const char* kClipTraceTitle = "Clipping attempted\n";
inline constexpr const char* kClipTraceAxisFormat = "%f %f ... %f %f\n";

inline constexpr const char* kManualOpenFailedFormat =
    "ERROR: ManualClipping: Unable to open file %s for writing\n";
inline constexpr const char* kNonInterpolatedOpenFailedFormat =
    "ERROR: NonInterpolatedClipping: Unable to open file %s for writing\n";
inline constexpr const char* kTraceOpenFailedFormat =
    "ERROR: SetupManualClipping: Unable to open file %s for writing\n";

// Log lines about a ClipData.dat that cannot be used as it stands.
inline constexpr const char* kClipDataMissingFormat = "LOG: %s not found: no clipping\n";
inline constexpr const char* kClipDataEmptyFormat = "WARNING: %s is empty: no clipping\n";
inline constexpr const char* kClipDataBadTypeFormat =
    "WARNING: %s line 1 holds no clip type 0-3 (%s): no clipping\n";
inline constexpr const char* kClipDataBadHeaderFormat =
    "WARNING: %s line 2 is not \"n k angle\" with n from 1: no clipping\n";
inline constexpr const char* kClipDataTooManyFormat =
    "WARNING: %s names %d projectors, more than %d: the entries after %d ignored\n";
inline constexpr const char* kClipDataShortFormat =
    "WARNING: %s names %d projectors but holds %d whole entries: the missing entries ignored\n";
inline constexpr const char* kClipDataOwnMissingFormat =
    "WARNING: %s names this projector %d, not one of the %d entries: no clipping\n";
inline constexpr const char* kClipDataOrderFormat =
    "WARNING: %s entry %d carries projector %d: the entries taken in projector-number order\n";
inline constexpr const char* kClipDataNumbersFormat =
    "WARNING: %s entries do not carry the projector numbers 1-%d once each: no clipping\n";
inline constexpr const char* kClipDataBadLimitFormat =
    "WARNING: %s line 2 limit %d (%s) is not a number: that side left open\n";
inline constexpr const char* kClipDataLimitOrderFormat =
    "WARNING: %s line 2 gives the %c limits in falling order (%f %f): the box runs from the "
    "smaller\n";
inline constexpr const char* kClippedOverCapacityFormat =
    "WARNING: clipping gives more than %d points: the points after %d dropped\n";

}  // namespace kpx::projection
