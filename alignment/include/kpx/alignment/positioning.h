// Tool points turned into beam positions outside the fits: where a target
// must appear (the operator is guided from target to target during an
// alignment), how far a secondary target was found from where the alignment
// predicts it, and the tool point that two aligned heads see at once.
//
// Everything here is arithmetic over the projector model; the commands that
// move the beam and scan live in the server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kpx/config/linearity.h"
#include "kpx/projection/coordinate_matrix.h"
#include "kpx/projection/projector_model.h"
#include "kpx/solver/lesqso.h"

namespace kpx::alignment {

// ---- Aiming at a tool point -------------------------------------------------

// The galvo steps that aim (vector, rotation m) at a tool point already
// turned by T. The aim's converged flag is not examined: a failed iteration
// aims with the start angles.
config::GalvoSteps AimSteps(const projection::RotationMatrix& m, const projection::ProjectorVector& vector,
                            const projection::MirrorGeometry& geometry, const config::LinearityTables& tables,
                            projection::Vec3 turned);

// ---- Secondary targets --------------------------------------------------------

// Beyond this optical angle on either axis a secondary target is not scanned.
inline constexpr double kSecondaryAimLimit = 0.5235987755982988;  // 30 deg
inline constexpr double kClipUnbounded = 100000000.0;

// The part of the tool whose secondary targets are checked, in tool
// coordinates; each bound holds its minimum, excludes its maximum.
struct ClipBox {
  double xmin = -kClipUnbounded, xmax = kClipUnbounded;
  double ymin = -kClipUnbounded, ymax = kClipUnbounded;
  double zmin = -kClipUnbounded, zmax = kClipUnbounded;
  bool Contains(projection::Vec3 p) const {
    return xmin <= p.x && p.x < xmax && ymin <= p.y && p.y < ymax && zmin <= p.z && p.z < zmax;
  }
};

// The box of a ClipData.dat text: when the first token of the first line is
// the integer 1, the first six tokens of the second line are xmin, xmax,
// ymin, ymax, zmin, zmax. A token that is missing, begins with 'I' (the
// clipping's "infinite") or is no number leaves its bound open.
ClipBox ParseClipBox(std::string_view text);
// The same from ClipData.dat (path entry 46); open everywhere without it.
ClipBox ReadClipBox();

// How far a target was found from its prediction, at the targets' range:
// the angle between the two galvo positions on each axis times the range,
// and their length.
struct SecondaryOffset {
  double x = 0.0, y = 0.0, length = 0.0;
};
SecondaryOffset OffsetAtRange(const config::LinearityTables& tables, config::GalvoSteps predicted,
                              config::GalvoSteps found, double range);

// ---- Triangulation -------------------------------------------------------------

// One head's part of a triangulation: its vector (the thirteen model
// parameters), the galvo steps at which it sees the point, and the candidate
// rotation that turns tool points into its frame.
struct TriangulationRay {
  projection::ProjectorVector vector;
  long stepX = 0, stepY = 0;
  long candidate = 0;
};

struct TriangulationRequest {
  TriangulationRay a, b;
};

// The request line: two name tokens (not used), the thirteen parameters of
// A and B interleaved parameter by parameter (A.X, B.X, A.Y, B.Y, ...), then
// A's steps, B's steps and the candidate indices of A and B. Nothing when the
// line holds fewer values; problem then says what is missing.
std::optional<TriangulationRequest> ParseTriangulationLine(std::string_view line, std::string* problem);

// Why a parsed request cannot be used (steps outside the field, a candidate
// outside 0 ... 23); empty when it can.
std::string TriangulationProblem(const TriangulationRequest& request);

inline constexpr int kTriangulationPasses = 15;
inline constexpr int kTriangulationFirstTest = 7;  // convergence is judged from this pass on
inline constexpr double kTriangulationTolerance = 0.00005;  // length unit of the vectors
// Rays closer in direction than this (rad) count as parallel: one galvo step
// across them would move the point along them by some 1% of the range.
inline constexpr double kTriangulationLeastAngle = 0.001;

struct TriangulationResult {
  projection::Vec3 point;  // (0, 0, 0) when not found
  bool found = false;
  int passes = 0;  // Gauss-Newton passes run
};

// The tool point on both heads' rays: A's steps are read through the normal
// linearity tables, B's through the teach tables (tables.teachX, teachY).
// Found only when a pass from the 7th on moves the point by less than the
// tolerance on every axis before the 15th pass ends the loop. Parallel rays
// are not iterated (passes 0) and find nothing.
TriangulationResult Triangulate(const TriangulationRequest& request, const projection::MirrorGeometry& geometry,
                                const config::LinearityTables& tables, solver::LeastSquaresSolver& solver);

}  // namespace kpx::alignment
