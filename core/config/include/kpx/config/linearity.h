// Galvo linearity tables and the conversion between galvo steps and optical
// beam angles that every part of the system goes through.
//
// A table has 401 entries, each a nominal mechanical angle (what the DAC code
// stands for) and the actual angle the mirror takes, both in degrees. Codes
// map linearly onto nominal angles (code 0 is -15 deg, 65535 is +15 deg); the
// optical deflection is twice the mechanical angle and the X axis counts the
// other way round.
#pragma once

#include <array>
#include <cstdint>

namespace kpx::config {

inline constexpr int kLinearityEntries = 401;

struct LinearityEntry {
  double nominal = 0.0;  // degrees
  double actual = 0.0;   // degrees
};

using LinearityEntries = std::array<LinearityEntry, kLinearityEntries>;

// One axis table. Entries start at zero. The lookups walk the entries in
// order; the table keeps an index of its leading ascending run so that the
// usual, fully ascending table is searched by bisection with the same result.
class LinearityTable {
 public:
  LinearityTable() { Reindex(); }

  const LinearityEntry& operator[](int i) const { return entries_[i]; }
  const LinearityEntries& Entries() const { return entries_; }
  void Assign(const LinearityEntries& entries);
  void Set(int i, LinearityEntry entry);

  // Forward lookup, nominal -> actual: the entry equal to the value, or the
  // interpolation between two ascending entries that bracket it; -100.0 when
  // no entry matches or brackets it.
  double Actual(double nominal) const;

  // Inverse lookup, actual -> nominal: the entry equal to the value, or the
  // interpolation between two entries that bracket it in either order; when
  // none does, the largest actual value of the table when the value is at
  // least that large, otherwise the smallest (the table's end stops).
  double Nominal(double actual) const;

 private:
  void Reindex();
  double ActualFrom(int start, double nominal) const;
  double NominalFrom(int start, double actual) const;

  LinearityEntries entries_{};
  int nominalRun_ = 0;  // entries 0..nominalRun_ have strictly ascending nominals
  int actualRun_ = 0;   // entries 0..actualRun_ have strictly ascending actuals
  double largestActual_ = -360.0;
  double smallestActual_ = 360.0;
};

// The four process tables: the X and Y tables of the head and the teach pair.
struct LinearityTables {
  LinearityTable x;
  LinearityTable y;
  LinearityTable teachX;
  LinearityTable teachY;

  const LinearityTable& X(bool teach) const { return teach ? teachX : x; }
  const LinearityTable& Y(bool teach) const { return teach ? teachY : y; }
};

struct GalvoAngles {
  double x = 0.0;  // optical deflection of the X galvo, radians
  double y = 0.0;  // optical deflection of the Y galvo, radians
};

struct GalvoSteps {
  uint16_t x = 0x8000;
  uint16_t y = 0x8000;
};

inline constexpr double kDegreesPerStep = 0.00045777065690089265;  // 30 / 65535
inline constexpr double kStepsPerDegree = 2184.5;                  // 65535 / 30
inline constexpr double kMaxOpticalAngle = 0.5235987755982988;     // 30 deg
inline constexpr double kOutOfTableAngle = -100.0;  // forward lookup beyond the table

// Steps to optical angles in radians (X negated).
GalvoAngles GalvoStepsToAngles(const LinearityTables& tables, uint16_t xStep, uint16_t yStep,
                               bool teach = false);

// Optical angles in radians to steps; each angle is clamped to +-30 deg.
GalvoSteps AnglesToGalvoSteps(const LinearityTables& tables, double xAngle, double yAngle,
                              bool teach = false);

// Nominal angle (degrees) to the nearest DAC code, kept within 0..65535.
uint16_t NominalToStep(double nominal);

// Fills a table with the identity -15, -14.9, ... 15 (301 entries; the rest
// zero): the tables of emulation mode.
void FillIdentityTable(LinearityTable& table);

}  // namespace kpx::config
