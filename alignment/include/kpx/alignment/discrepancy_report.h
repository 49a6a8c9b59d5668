// How far the laser would land from each target with a projector vector:
// the measured galvo steps of a target are turned into the beam, the beam is
// followed to the target's height, and the point it reaches there is
// compared with the target's nominal position. The RMS and the largest of
// these discrepancies judge every fit; Accuracy.dat reports them for people
// and RawAccuracy.dat with the vector and the numbers behind them.
#pragma once

#include <span>
#include <vector>

#include "kpx/alignment/targets.h"
#include "kpx/config/linearity.h"
#include "kpx/projection/projector_model.h"

namespace kpx::alignment {

// A target of the report: coordinates turned by the coordinate matrix, and
// the measured galvo steps.
struct ReportTarget {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
  int32_t gx = 0;
  int32_t gy = 0;
};

struct TargetDiscrepancy {
  double dx = 0.0;
  double dy = 0.0;
  double total = 0.0;
};

struct DiscrepancySummary {
  int count = 0;
  double rms = 0.0;  // of the total discrepancies
  double rmsX = 0.0;
  double rmsY = 0.0;
  double maxX = 0.0;  // largest |dx|
  double maxY = 0.0;
  double maxTotal = 0.0;  // the IND of a vector
  // 1-based rows of the maxima (the first of equal ones); 0 without targets.
  int maxXPoint = 0;
  int maxYPoint = 0;
  int maxTotalPoint = 0;
};

// A beam that does not reach the target's height (parallel to it, or a
// model without an answer there) is this far off in x and in y.
inline constexpr double kUnreachedDiscrepancy = 1000000.0;

// The discrepancy of one target; m is the vector's rotation matrix.
TargetDiscrepancy CalcTargetDiscrepancy(const projection::ProjectorVector& v,
                                        const projection::RotationMatrix& m,
                                        const projection::MirrorGeometry& geometry,
                                        const config::LinearityTables& tables,
                                        const ReportTarget& target);

// RMS and maxima of a list of discrepancies. An empty list gives zeros.
DiscrepancySummary Summarise(std::span<const TargetDiscrepancy> rows);

// Computes the discrepancies of targets, writes RawAccuracy.dat (Debug
// directory) and Accuracy.dat (Data directory) from scratch, and returns the
// summary. Names and valid flags come from set by position. A file that
// cannot be opened is left out; the summary is returned all the same.
DiscrepancySummary DiscrepancyReport(const projection::ProjectorVector& v,
                                     const projection::MirrorGeometry& geometry,
                                     const config::LinearityTables& tables,
                                     std::span<const ReportTarget> targets, const TargetSet& set);

// The report targets of Targets.dat, in file order.
std::vector<ReportTarget> ReportTargetsFromFile();

}  // namespace kpx::alignment
