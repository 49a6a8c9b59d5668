/*
 * Converts between 16-bit galvo step codes and optical beam angles in radians, correcting each
 * axis through a table of nominal against actual mirror degrees. Going out, a step becomes a
 * nominal angle, Actual corrects it and the result is doubled to an optical angle; coming back,
 * the angle is halved, looked up with Nominal and rounded to a step. Assign and Set refresh the
 * run ends and extremes through Reindex, and the lookups depend on these being current.
 */
#include "kpx/config/linearity.h"

#include <numbers>

namespace kpx::config {
namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr double kNominalCentreStep = 32767.5;
constexpr double kHalfFieldDegrees = 15.0;
constexpr double kIdentityEntries = 301;

// from0 and from1 must differ; the callers pass neighbours that strictly bracket the value. For
// example 0.25 between 0.2 and 0.3, mapped onto 0.22 and 0.32, gives 0.27.
double Interpolate(double value, double from0, double from1, double to0, double to1) {
  return to0 + (value - from0) * (to1 - to0) / (from1 - from0);
}

// Largest i in [0, last] whose key is <= value; keys ascend strictly there and
// key(0) <= value holds.
template <typename Key>
int Bisect(const LinearityEntries& e, int last, double value, Key key) {
  int lo = 0, hi = last;
  while (lo < hi) {
    // Rounds up so that lo = mid makes progress: with lo 3 and hi 4, rounding down would pick 3
    // again and could loop for ever.
    const int mid = (lo + hi + 1) / 2;
    if (key(e[mid]) <= value) lo = mid; else hi = mid - 1;
  }
  return lo;
}

}  // namespace

void LinearityTable::Assign(const LinearityEntries& entries) {
  entries_ = entries;
  Reindex();
}

void LinearityTable::Set(int i, LinearityEntry entry) {
  entries_[i] = entry;
  Reindex();
}

// Each run value is the index of the last entry of the leading strictly ascending run, so equal
// neighbours end it: keys 1, 2, 3, 3, 4 give 2. The extremes cover the whole table, not just the
// run.
void LinearityTable::Reindex() {
  nominalRun_ = 0;
  while (nominalRun_ + 1 < kLinearityEntries &&
         entries_[nominalRun_].nominal < entries_[nominalRun_ + 1].nominal)
    ++nominalRun_;
  actualRun_ = 0;
  while (actualRun_ + 1 < kLinearityEntries &&
         entries_[actualRun_].actual < entries_[actualRun_ + 1].actual)
    ++actualRun_;
  largestActual_ = -360.0;
  smallestActual_ = 360.0;
  for (const LinearityEntry& e : entries_) {
    if (e.actual > largestActual_) largestActual_ = e.actual;
    if (e.actual < smallestActual_) smallestActual_ = e.actual;
  }
}

// The lookups are defined as a walk over the entries in order, taking the
// first entry that matches or brackets the value. Inside the leading
// ascending run only one entry can, so bisection finds the walk's answer; a
// value outside that run cannot match before the run's last entry, where the
// walk then resumes.
double LinearityTable::Actual(double nominal) const {
  const auto key = [](const LinearityEntry& e) { return e.nominal; };
  if (entries_[0].nominal <= nominal && nominal <= entries_[nominalRun_].nominal) {
    const int i = Bisect(entries_, nominalRun_, nominal, key);
    // At the run's last entry the value equals the key and returns here, so i + 1 below stays
    // inside the run.
    if (entries_[i].nominal == nominal) return entries_[i].actual;
    return Interpolate(nominal, entries_[i].nominal, entries_[i + 1].nominal, entries_[i].actual,
                       entries_[i + 1].actual);
  }
  return ActualFrom(nominalRun_, nominal);
}

double LinearityTable::ActualFrom(int start, double nominal) const {
  for (int i = start; i < kLinearityEntries; ++i) {
    const LinearityEntry& e = entries_[i];
    if (e.nominal == nominal) return e.actual;
    if (i + 1 < kLinearityEntries) {
      const LinearityEntry& n = entries_[i + 1];
      // Only ascending neighbours bracket a nominal angle, whereas NominalFrom accepts actual
      // angles that rise or fall.
      if (e.nominal < nominal && nominal < n.nominal)
        return Interpolate(nominal, e.nominal, n.nominal, e.actual, n.actual);
    }
  }
  return kOutOfTableAngle;
}

double LinearityTable::Nominal(double actual) const {
  const auto key = [](const LinearityEntry& e) { return e.actual; };
  if (entries_[0].actual <= actual && actual <= entries_[actualRun_].actual) {
    const int i = Bisect(entries_, actualRun_, actual, key);
    if (entries_[i].actual == actual) return entries_[i].nominal;
    return Interpolate(actual, entries_[i].actual, entries_[i + 1].actual, entries_[i].nominal,
                       entries_[i + 1].nominal);
  }
  return NominalFrom(actualRun_, actual);
}

double LinearityTable::NominalFrom(int start, double actual) const {
  for (int i = start; i < kLinearityEntries; ++i) {
    const LinearityEntry& e = entries_[i];
    if (e.actual == actual) return e.nominal;
    if (i + 1 < kLinearityEntries) {
      const LinearityEntry& n = entries_[i + 1];
      if ((e.actual < actual && actual < n.actual) || (n.actual < actual && actual < e.actual))
        return Interpolate(actual, e.actual, n.actual, e.nominal, n.nominal);
    }
  }
  // Neighbours in either direction cover everything between the two extremes, so an angle that
  // gets here lies beyond them and takes the extreme on its side.
  return actual >= largestActual_ ? largestActual_ : smallestActual_;
}

uint16_t NominalToStep(double nominal) {
  // The added 0.5 makes the truncating cast below round to the nearest step.
  const double step = (nominal + kHalfFieldDegrees) * kStepsPerDegree + 0.5;
  // A table whose nominals run past +-15 deg would otherwise wrap the code
  // round to the far side of the field.
  if (!(step >= 0.0)) return 0;
  // Must come before the cast, since converting a double outside the range of uint16_t is
  // undefined.
  if (step >= 65535.0) return 65535;
  return static_cast<uint16_t>(step);
}

GalvoAngles GalvoStepsToAngles(const LinearityTables& tables, uint16_t xStep, uint16_t yStep,
                               bool teach) {
  // The centre falls between codes 32767 and 32768, which lie half a step either side of zero.
  const double nominalX = (xStep - kNominalCentreStep) * kDegreesPerStep;
  const double nominalY = (yStep - kNominalCentreStep) * kDegreesPerStep;
  const double actualX = tables.X(teach).Actual(nominalX);
  const double actualY = tables.Y(teach).Actual(nominalY);
  // Dividing by 90 instead of 180 converts to radians and doubles the mirror angle: 15 degrees
  // gives about 0.5236 rad, or 30 degrees optical. X changes sign here and again in
  // AnglesToGalvoSteps.
  return {-actualX * std::numbers::pi / 90.0, actualY * std::numbers::pi / 90.0};
}

GalvoSteps AnglesToGalvoSteps(const LinearityTables& tables, double xAngle, double yAngle,
                              bool teach) {
  const auto clamp = [](double a) {
    if (a > kMaxOpticalAngle) return kMaxOpticalAngle;
    if (a < -kMaxOpticalAngle) return -kMaxOpticalAngle;
    return a;
  };
  const double mechanicalX = -(clamp(xAngle) / 2.0 * kDegreesPerRadian);
  const double mechanicalY = clamp(yAngle) / 2.0 * kDegreesPerRadian;
  return {NominalToStep(tables.X(teach).Nominal(mechanicalX)),
          NominalToStep(tables.Y(teach).Nominal(mechanicalY))};
}

void FillIdentityTable(LinearityTable& table) {
  LinearityEntries entries{};
  for (int i = 0; i < kIdentityEntries; ++i) {
    // Entries 0 to 300 run from -15.0 to 15.0 in tenths, with zero at 150.
    const double degrees = (i - 150) / 10.0;
    entries[i] = {degrees, degrees};
  }
  table.Assign(entries);
}

}  // namespace kpx::config
