// The system type (settings key SystemType): which projector model family
// this PC drives. It selects built-in galvo dynamics, delay tables, mirror
// geometry and pattern sizes.
#pragma once

namespace kpx::config {

enum class SystemType : int { KPX1 = 1, KPX2 = 2, KPX4 = 4, KPX5 = 5, KPX10 = 10 };

inline const char* SystemTypeName(SystemType t) {
  switch (t) {
    case SystemType::KPX2: return "KPX2";
    case SystemType::KPX4: return "KPX4";
    case SystemType::KPX5: return "KPX5";
    case SystemType::KPX10: return "KPX10";
    case SystemType::KPX1: break;
  }
  return "KPX1";
}

}  // namespace kpx::config
