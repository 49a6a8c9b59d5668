// The projector model: the mirror geometry of the head, the active alignment
// that projection reads, and the ray that leaves the head for a galvo pair.
// The aim (point -> galvo angles) is in aim.h.
//
// Nothing here is process-wide: the active alignment is an object its owner
// passes in, and the geometry follows from explicit settings.
#pragma once

#include <cstdint>

#include "kpx/config/linearity.h"
#include "kpx/config/system_type.h"
#include "kpx/projection/coordinate_matrix.h"
#include "kpx/projection/projector_vector.h"

namespace kpx::projection {

// Mirror spacing S and the mirror offsets e1 (X mirror) and e2 (Y mirror),
// in the length unit of the settings.
struct MirrorGeometry {
  double spacing = 0.73;
  double offset1 = 0.0452756;
  double offset2 = 0.0452756;
};

// What the geometry depends on: settings SystemType and Uom (0 = mm).
struct ModelSettings {
  config::SystemType systemType = config::SystemType::KPX1;
  int uom = 1;
};

MirrorGeometry SetupMirrorGeometry(config::SystemType systemType, int uom);
inline MirrorGeometry SetupMirrorGeometry(const ModelSettings& s) {
  return SetupMirrorGeometry(s.systemType, s.uom);
}

// The alignment projection works with: the current projector vector, the
// final rotation matrix (normally the vector's own), and the coordinate
// matrix T. Replaced only by the alignment commands.
struct ActiveAlignment {
  ProjectorVector vector;
  RotationMatrix rotation;
  CoordinateMatrix coordinates;

  // Makes v the current vector, with its rotation matrix.
  void Install(const ProjectorVector& v) {
    vector = v;
    rotation = CalcRotationMatrix(v);
  }
};

struct Ray {
  Vec3 origin;
  Vec3 direction;  // unit length
};

// Optical galvo angle pair (rad) to the exit ray in the projector frame, for
// the model parameters of vector (only alpha ... fz are used).
Ray ExitRay(double xAngle, double yAngle, const ProjectorVector& vector,
            const MirrorGeometry& geometry);

// The ray leaving the head for a galvo step pair (normal linearity tables),
// in the projector frame, with the active alignment.
Ray CalcGalvoRay(const ActiveAlignment& active, const ModelSettings& settings,
                 const config::LinearityTables& tables, uint16_t stepX, uint16_t stepY);

// The same ray in the client's tool frame (before the turn by T). T is read
// from Coormatrix.dat first, as every alignment command does.
Ray CalcWorldRay(ActiveAlignment& active, const ModelSettings& settings,
                 const config::LinearityTables& tables, uint16_t stepX, uint16_t stepY);

// Galvo steps that aim the beam at a point of the client's tool frame, with
// T as held in memory.
config::GalvoSteps WorldPointToGalvoSteps(const ActiveAlignment& active,
                                          const ModelSettings& settings,
                                          const config::LinearityTables& tables, Vec3 point);

struct GalvoBox {
  uint16_t maxX = 0;
  uint16_t maxY = 0;
  uint16_t minX = 0;
  uint16_t minY = 0;
};

// The step box spanned by two points of the client's tool frame.
GalvoBox WorldBoxToGalvoBox(const ActiveAlignment& active, const ModelSettings& settings,
                            const config::LinearityTables& tables, Vec3 a, Vec3 b);

}  // namespace kpx::projection
