// The files a projector PC needs before the server starts, written into a
// data root given as a native folder (what a test or benchmark made with
// ScopedDataRoot, or a root a real LumenarLaser process will be given).
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace kpx::testsupport {

inline constexpr int kLinearityLines = 401;

// Galvo linearity tables galvox.dat and galvoy.dat: the identity (actual
// angle = nominal angle, -15 to +15 degrees). The server does not start
// without them.
inline void WriteLinearityTables(const std::string& root) {
  const std::filesystem::path dir = std::filesystem::path(root) / "c/Galvodrivers";
  std::filesystem::create_directories(dir);
  for (const char* name : {"galvox.dat", "galvoy.dat"}) {
    std::ofstream out(dir / name);
    for (int i = 0; i < kLinearityLines; ++i) {
      const double angle = -15.0 + 30.0 * i / (kLinearityLines - 1);
      out << angle << ", " << angle << "\n";
    }
  }
}

// KpxSys.ini in the default Windows directory, its one section holding keyLines.
inline void WriteSystemSettings(const std::string& root, const std::string& keyLines) {
  const std::filesystem::path dir = std::filesystem::path(root) / "c/Windows";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "KpxSys.ini") << "[KPX_SYS_PARM]\n" << keyLines;
}

}  // namespace kpx::testsupport
