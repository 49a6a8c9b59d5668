// Everything an alignment run works with, borrowed from its owners: the
// settings (the start orientation is re-read into them), the galvo
// linearity tables, the target set, the alignment state, the fitter's work
// areas and the in-memory coordinate matrix that projection turns points by.
#pragma once

#include "kpx/alignment/alignment_state.h"
#include "kpx/alignment/fitter.h"
#include "kpx/alignment/targets.h"
#include "kpx/config/linearity.h"
#include "kpx/config/settings.h"
#include "kpx/projection/coordinate_matrix.h"
#include "kpx/projection/projector_model.h"

namespace kpx::alignment {

inline constexpr double kStartHeightInch = 180.0;
inline constexpr double kStartHeightMillimetre = 4572.0;

struct AlignmentContext {
  config::Settings& settings;
  const config::LinearityTables& linearity;
  TargetSet& targets;
  AlignmentState& state;
  Fitter& fitter;
  projection::CoordinateMatrix& coordinates;

  bool Metric() const { return settings.uom == 0; }
  projection::MirrorGeometry Geometry() const {
    return projection::SetupMirrorGeometry(settings.systemType, settings.uom);
  }
  double LinearTolerance() const { return Metric() ? kMillimetreTolerance : kInchTolerance; }
  double StartHeight() const { return Metric() ? kStartHeightMillimetre : kStartHeightInch; }

  // The factory calibration, read afresh from FactoryCalibration.dat (keys
  // it lacks keep the values read at start-up); fy and fz in the length unit
  // of the settings.
  projection::ProjectorVector FactoryVector();
  // Re-reads the configured start orientation (settings group 6).
  void ReadStartOrientation();
  // Reads Coormatrix.dat into the in-memory coordinate matrix (the identity
  // when it is missing or garbled).
  void ReadCoordinates();
};

}  // namespace kpx::alignment
