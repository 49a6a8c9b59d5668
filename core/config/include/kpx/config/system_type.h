// The system type (settings key SystemType): which projector model family
// this PC drives. It selects built-in galvo dynamics, delay tables, mirror
// geometry and pattern sizes; what each type implies for the rest of the
// system is in one table here.
#pragma once

namespace kpx::config {

enum class SystemType : int { KPX1 = 1, KPX2 = 2, KPX4 = 4, KPX5 = 5, KPX10 = 10 };

struct SystemTraits {
  SystemType type;
  const char* name;
  // The large heads: a focus stepper with two limit switches, the large
  // mirrors and the default galvo dynamics.
  bool motorisedFocus;
  // The compact heads: their own per-point timing and 250-step patterns.
  bool compactHead;
  // The status lamp that shows the PC's network (port 4, bit 3).
  bool networkIndicator;
};

inline constexpr SystemTraits kSystemTraits[] = {
    {SystemType::KPX1, "KPX1", true, false, false},
    {SystemType::KPX2, "KPX2", false, true, false},
    {SystemType::KPX4, "KPX4", false, true, true},
    {SystemType::KPX5, "KPX5", false, true, true},
    {SystemType::KPX10, "KPX10", true, false, false},
};

// The traits of a type; a value outside the table has those of KPX1.
constexpr const SystemTraits& TraitsOf(SystemType t) {
  for (const SystemTraits& traits : kSystemTraits) {
    if (traits.type == t) return traits;
  }
  return kSystemTraits[0];
}

inline const char* SystemTypeName(SystemType t) { return TraitsOf(t).name; }

}  // namespace kpx::config
