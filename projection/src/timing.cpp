/*
 * Sets the speed limits of a segment and the dwell at each point. The adaptive delay comes from
 * the corner a point forms with its neighbours: their steps give an angle, the angle a class, and
 * the class an entry in the delay table. Point angles must be in place before the delays are
 * calculated.
 */
#include "kpx/projection/timing.h"

#include <cmath>
#include <cstdio>

#include "kpx/log/log.h"
#include "kpx/paths/path_table.h"
#include "kpx/platform/fs.h"

namespace kpx::projection {
namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr double kFirstClassBound = 2.8125;

// Upper bounds in degrees: 2.8125, then 5.625 to 174.375 in steps of 5.625, then 177.1875. The
// last lies just above 180 so that rounding cannot push a straight line past it.
std::array<double, kTurnClassCount> MakeBounds() {
  std::array<double, kTurnClassCount> b{};
  b[0] = kFirstClassBound;
  for (int i = 2; i <= 32; ++i) b[i - 1] = 5.625 * (i - 1);
  b[32] = 177.1875;
  b[33] = 180.0001;
  return b;
}

struct ClassChoice {
  int cls = 1;
  int tried = 1;
};

// Takes the first class whose bound is not below the turn: 10 degrees passes 2.8125 and 5.625 and
// stops at 11.25, class 3. Classes count from 1.
ClassChoice ChooseClass(double turn) {
  const auto& bounds = TurnClassBounds();
  if (turn <= kFirstClassBound) return {1, 1};
  for (int i = 0; i < kTurnClassCount; ++i)
    if (bounds[i] >= turn) return {i + 1, i + 1};
  return {kTurnClassCount, kTurnClassCount};  // not reached: turn <= 180
}

config::GalvoSteps StepsOf(const PointRecord& r, const ChainEnv& env) {
  return config::AnglesToGalvoSteps(env.linearity, r.xAngle, r.yAngle);
}

void WriteAdaptTable(std::FILE* f, int count, const config::DelayTable& delays) {
  std::fprintf(f, kAdaptTitle, count);
  const auto& bounds = TurnClassBounds();
  for (int i = 0; i < kTurnClassCount; ++i)
    std::fprintf(f, kAdaptClass, i + 1, delays.entries[i].delay, bounds[i]);
}

}  // namespace

// While image recording is on, its velocity replaces the limit for text and other lit moves;
// laser-off moves keep their own.
SegmentLimits SelectSegmentLimits(int mode, const config::GalvoSettings& g,
                                  const RecordImageState& ri) {
  switch (mode) {
    case kModeText: return {g.tauText, ri.on ? ri.velocity : g.vMaxOnText, g.accMaxOnText};
    case kModeLaserOff: return {g.tauOff, g.vMaxOff, g.accMaxOff};
    default: return {g.tauOn, ri.on ? ri.velocity : g.vMaxOn, g.accMaxOn};
  }
}

const std::array<double, kTurnClassCount>& TurnClassBounds() {
  static const std::array<double, kTurnClassCount> bounds = MakeBounds();
  return bounds;
}

int TurnAngleClass(double turnAngle) { return ChooseClass(turnAngle).cls; }

// Measures the angle at the centre point between the ways to its neighbours, so 180 is straight on
// and 0 is straight back.
TurnAngle CalcTurnAngle(double xp, double yp, double xc, double yc, double xn, double yn) {
  TurnAngle a;
  a.angPrev = std::atan2(yp - yc, xp - xc) * kDegreesPerRadian;
  a.angNext = std::atan2(yn - yc, xn - xc) * kDegreesPerRadian;
  a.totang = a.angNext - a.angPrev;
  // The directions can differ by up to 360; 170 and -170 give -340, which becomes 20.
  if (a.totang > 180) a.totang = 360 - a.totang;
  if (a.totang < -180) a.totang += 360;
  a.turn = std::fabs(a.totang);
  return a;
}

void CalcAdaptiveDelays(int count, ChainEnv& env, ChainState& state) {
  if (count <= 0) return;
  const config::DelayTable& delays = env.settings.delays;
  std::vector<PointRecord>& pts = state.points;
  // The end points lack a neighbour on one side and get the longest delay; a single point is both
  // ends.
  pts[0].delay = delays.delayMax;
  pts[count - 1].delay = delays.delayMax;

  std::FILE* f = nullptr;
  if (log::Settings().outputLevel > 2) {
    f = platform::OpenFile(paths::GetFilePath(paths::kDebugAdapt), "a");
    if (f != nullptr) {
      WriteAdaptTable(f, count, delays);
      std::fprintf(f, kAdaptEnd, 1, pts[0].delay);
      std::fprintf(f, kAdaptEnd, count, pts[count - 1].delay);
      std::fputs(kAdaptHeader, f);
    }
  }
  for (int k = 1; k + 1 < count; ++k) {
    // The corner is measured in galvo steps, not in the angles themselves.
    const config::GalvoSteps p = StepsOf(pts[k - 1], env);
    const config::GalvoSteps c = StepsOf(pts[k], env);
    const config::GalvoSteps n = StepsOf(pts[k + 1], env);
    const TurnAngle a = CalcTurnAngle(p.x, p.y, c.x, c.y, n.x, n.y);
    const ClassChoice choice = ChooseClass(a.turn);
    pts[k].delay = delays.entries[choice.cls - 1].delay;
    if (f != nullptr)
      std::fprintf(f, kAdaptPoint, k + 1, pts[k].delay, choice.tried, c.x, c.y, p.x - c.x,
                   p.y - c.y, n.x - c.x, n.y - c.y, a.angPrev, a.angNext, a.totang);
  }
  if (f != nullptr) std::fclose(f);
}

// A positive adap selects the adaptive delay, -1 the minimal dwell, and 0 or any other negative
// value the fixed one.
int CadPointDwell(int adap, int adaptiveDelay) {
  if (adap > 0) return adaptiveDelay;
  if (adap == -1) return kDwellMinimal;
  return kDwellFixed;
}

int RunEdgeDwell(int adap) { return adap == -1 ? kDwellMinimal : kDwellRunEdge; }

}  // namespace kpx::projection
