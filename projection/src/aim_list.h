// The point loop of CalcAimAngleList at its two widths: two points per SSE2
// register on any x86-64, four per AVX2 register where the processor has it.
// Both give every point exactly what the one-point aim gives it.
#pragma once

#include "aim_model.h"

namespace kpx::projection::detail {

int AimPointsBaseline(const AimModel& model, const RotationMatrix& m, Vec3 origin,
                      PointRecord* points, int count);
int AimPointsAvx2(const AimModel& model, const RotationMatrix& m, Vec3 origin,
                  PointRecord* points, int count);
bool HasAvx2();

}  // namespace kpx::projection::detail
