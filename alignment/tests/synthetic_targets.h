// Targets generated from a known projector vector through the model: the
// target set a client would load (tool coordinates) together with the galvo
// steps a perfect scan would measure, for a projector mounted in one of the
// 24 candidate orientations. Shared by the tests and the benchmark.
#pragma once

#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "kpx/alignment/candidate_rotations.h"
#include "kpx/alignment/targets.h"
#include "kpx/config/linearity.h"
#include "kpx/projection/aim.h"

namespace kpx::alignment::testing {

using projection::ProjectorVector;
using projection::Vec3;

// A projector some 120 in above a 40 x 30 in group of targets, slightly
// turned, with small optical constants.
inline ProjectorVector SyntheticTruth() {
  ProjectorVector v;
  v.X = 22.0, v.Y = 13.0, v.Z = 120.0;
  v.omega = 0.04, v.phi = -0.03, v.kappa = 0.35;
  v.alpha = 0.0008, v.beta = -0.0012;
  v.epsilon = 0.0015, v.gamma = -0.001, v.rho = 0.0004, v.fy = 0.012, v.fz = -0.009;
  return v;
}

// n points on a rows x columns grid over [x0, x0 + sizeX] x [y0, y0 + sizeY],
// z alternating between 0 and a small step so the layout is not flat.
inline std::vector<Vec3> GridPoints(int n, double x0, double y0, double sizeX, double sizeY) {
  int columns = 1;
  while (columns * columns < n) ++columns;
  const int rows = (n + columns - 1) / columns;
  std::vector<Vec3> points;
  for (int i = 0; i < n; ++i) {
    const int r = i / columns, c = i % columns;
    const double fx = columns > 1 ? static_cast<double>(c) / (columns - 1) : 0.5;
    const double fy = rows > 1 ? static_cast<double>(r) / (rows - 1) : 0.5;
    points.push_back({x0 + fx * sizeX + 0.37 * (r % 2), y0 + fy * sizeY, (i % 3) * 1.5});
  }
  return points;
}

// The four first targets of the initial alignment: corners of a 40 x 30 in
// group, one raised.
inline std::vector<Vec3> FourTargets() { return {{2, 1, 0}, {41, 3, 0}, {39, 30, 2.5}, {1, 28, 0}}; }

// The steps that aim truth at a point of its (turned) frame.
inline config::GalvoSteps TrueSteps(const ProjectorVector& truth, const config::LinearityTables& tables,
                                    Vec3 turned) {
  const projection::MirrorGeometry g = projection::SetupMirrorGeometry(config::SystemType::KPX1, 1);
  const projection::AimResult aim =
      projection::CalcAimAngles(projection::CalcRotationMatrix(truth), truth, turned, g);
  return config::AnglesToGalvoSteps(tables, aim.x, aim.y);
}

// A target set whose targets stand at `turned` in the frame of truth, seen
// by a projector mounted in candidate `mounting`: the tool coordinates are
// T^T q, every target valid with the steps truth aims it with.
inline TargetSet MakeTargetSet(const ProjectorVector& truth, int mounting, std::span<const Vec3> turned,
                               const config::LinearityTables& tables) {
  const projection::CoordinateMatrix t = CandidateMatrix(mounting);
  TargetSet set;
  set.count = static_cast<int>(turned.size());
  set.RmsErrMax = 0.02;
  set.IndErrMax = 0.05;
  for (size_t i = 0; i < turned.size(); ++i) {
    TargetRecord& r = set.targets[i];
    const Vec3 p = t.TurnBack(turned[i]);
    r.name = "T" + std::to_string(i + 1);
    r.x = p.x, r.y = p.y, r.z = p.z;
    const config::GalvoSteps s = TrueSteps(truth, tables, turned[i]);
    r.mx = s.x, r.my = s.y;
    r.searchratio = 1.0;
    r.valid = 1;
  }
  return set;
}

inline config::LinearityTables IdentityTables() {
  config::LinearityTables tables;
  config::FillIdentityTable(tables.x);
  config::FillIdentityTable(tables.y);
  return tables;
}

}  // namespace kpx::alignment::testing
