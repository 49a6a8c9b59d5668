// The alignment working list: the targets a fit works on, taken from the
// target set. Coordinates are turned by the coordinate matrix before a fit;
// mx, my hold the measured mirror angles (radians, X galvo and Y galvo) once
// an alignment has converted the measured steps, and gx, gy the steps.
#pragma once

#include <cstdint>
#include <span>

#include "kpx/alignment/targets.h"
#include "kpx/config/linearity.h"
#include "kpx/projection/coordinate_matrix.h"

namespace kpx::alignment {

struct WorkingTarget {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
  double mx = 0.0;  // steps as taken from the target, mirror angles once converted
  double my = 0.0;
  int32_t gx = 0;
  int32_t gy = 0;
};

// A copy of a target record: coordinates, measured steps, and the steps
// truncated into gx, gy.
WorkingTarget TakeTarget(const TargetRecord& t);

// A measured step value rounded half up to a 16-bit galvo step. Values
// outside the field are held at its ends.
uint16_t RoundStep(double steps);

// The normal tables' mirror angles of a rounded step pair.
config::GalvoAngles StepAngles(const config::LinearityTables& tables, double mx, double my);

// Turns the coordinates by T (p' = T p).
void TurnCoordinates(WorkingTarget& w, const projection::CoordinateMatrix& t);

// The largest z of the list, from start.
double HighestZ(std::span<const WorkingTarget> list, double start);

}  // namespace kpx::alignment
