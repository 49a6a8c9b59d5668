// A fresh KPX_ROOT with the Data, Debug and ProjectionData directories, the
// KPX1 default settings, identity linearity tables and an ideal projector
// (no small parameters, no mirror offsets, not turned): for such a head the
// closed-form start angles are the exact aim, so the chain's results can be
// worked out independently.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "kpx/config/linearity.h"
#include "kpx/config/settings.h"
#include "kpx/log/log.h"
#include "kpx/paths/path_table.h"
#include "kpx/platform/fs.h"
#include "kpx/testsupport/files.h"
#include "kpx/testsupport/scoped_data_root.h"
#include "kpx/projection/chain.h"
#include "kpx/projection/fill_points.h"

namespace kpx::projection {

// The ideal head at (px, py, pz), axes parallel to the tool's.
class IdealModel : public ChainModel {
 public:
  IdealModel() {
    vector.X = 50;
    vector.Y = 30;
    vector.Z = 150;
  }
  ProjectorVector vector;
  double spacing = 0.73;
  // Fill points for which the iteration reports no convergence.
  std::function<bool(double u, double v, double w)> failAt;
  int iterations = 0;

  double SetupMirrorGeometry() override { return spacing; }
  double MirrorSpacing() const override { return spacing; }
  void CalcAimAngleList(std::span<PointRecord> points) override {
    for (PointRecord& r : points) {
      const Vec3 f = ToFrame({r.x, r.y, r.z});
      StartAngles(f.x, f.y, f.z, r.xAngle, r.yAngle);
    }
  }
  void CalcFramePoints(std::span<PointRecord> points) override {
    for (PointRecord& r : points) {
      const Vec3 f = ToFrame({r.x, r.y, r.z});
      r.u = f.x;
      r.v = f.y;
      r.w = f.z;
    }
  }
  Vec3 ToFrame(Vec3 p) const override { return {p.x - vector.X, p.y - vector.Y, p.z - vector.Z}; }
  AimResult IterateAimAngles(double x0, double y0, double u, double v, double w,
                             double) override {
    ++iterations;
    if (failAt && failAt(u, v, w)) return {x0 + 1, y0 + 1, false, 15};
    return {x0, y0, true, 1};
  }
  const ProjectorVector& Vector() const override { return vector; }
  void StartAngles(double u, double v, double w, double& x, double& y) const {
    y = -std::atan(v / w);
    x = std::atan(std::cos(y) * u / (std::cos(y) * spacing - w));
  }
};

class ChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dataRoot_.emplace({paths::kDataDir, paths::kDebugDir, paths::kProjectionDataDir});
    root_ = dataRoot_->path();
    log::Settings() = log::LogSettings{};
    config::FillIdentityTable(linearity_.x);
    config::FillIdentityTable(linearity_.y);
    settings_.delays = config::DefaultDelayTable(0, config::SystemType::KPX1);
  }

  void TearDown() override {
    log::Settings() = log::LogSettings{};
    dataRoot_.reset();
  }

  static void WriteFile(const std::string& path, const std::string& text) {
    testsupport::WriteMappedFile(path, text);
  }
  static std::string ReadFile(const std::string& path) { return testsupport::ReadMappedFile(path); }
  static std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  static std::string MainLog() { return testsupport::MainLog(); }
  static std::string DataFile(paths::PathId id) { return paths::GetFilePath(id); }

  static CadPoint Cad(int id, double x, double y, double z, char mark, char kind) {
    CadPoint c;
    c.id = id;
    c.x = x;
    c.y = y;
    c.z = z;
    c.mark = mark;
    c.kind = kind;
    c.sourceLine = id;
    return c;
  }

  // Puts the points into the CAD table and runs the direct chain.
  void Build(const std::vector<CadPoint>& points) {
    for (size_t i = 0; i < points.size(); ++i) state_.cad.records[i] = points[i];
    state_.cad.count = static_cast<int>(points.size());
    ChainRun run(env_, state_);
    run.sourceName = "test";
    BuildDirectChain(static_cast<int>(points.size()), run);
  }

  std::optional<testsupport::ScopedDataRoot> dataRoot_;
  std::filesystem::path root_;
  config::Settings settings_;
  config::LinearityTables linearity_;
  IdealModel model_;
  ChainEnv env_{settings_, linearity_, model_};
  ChainState state_;
};

}  // namespace kpx::projection
