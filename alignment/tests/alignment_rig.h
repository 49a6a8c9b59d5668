// A fresh data root with what an alignment run borrows: settings whose
// factory calibration holds the synthetic truth's optical constants,
// identity linearity tables, a target set, the alignment state, a fitter
// and the in-memory coordinate matrix.
#pragma once

#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "kpx/alignment/alignment_context.h"
#include "kpx/alignment/projector_vector_file.h"
#include "kpx/testsupport/temp_root.h"
#include "synthetic_targets.h"

namespace kpx::alignment::testing {

class AlignmentRig : public testsupport::TempRoot {
 protected:
  void SetUp() override {
    TempRoot::SetUp();
    settings_.factoryCalibration = SectionFromVector(SyntheticTruth());
    WriteFactoryCalibration(SyntheticTruth());
  }

  // FactoryCalibration.dat with the optical constants of v.
  void WriteFactoryCalibration(const projection::ProjectorVector& v) {
    config::WriteSettingsGroup(config::SettingsGroup::kFactoryCalibration,
                               paths::GetFilePath(paths::kFactoryCalibration), SectionFromVector(v),
                               settings_);
  }

  // The targets at `turned` in the truth's frame, the projector mounted in
  // candidate `mounting`.
  void Load(std::span<const projection::Vec3> turned, int mounting,
            const projection::ProjectorVector& truth = SyntheticTruth()) {
    set_ = MakeTargetSet(truth, mounting, turned, tables_);
  }

  // The eight numbers of ALIGN_CALC_INITIAL as the scans gave them.
  std::string MeasuredPairs() const {
    std::string line;
    for (int i = 0; i < 4; ++i) {
      const TargetRecord& t = set_.targets[static_cast<size_t>(i)];
      line += std::to_string(static_cast<long>(t.mx)) + " " + std::to_string(static_cast<long>(t.my)) +
              (i < 3 ? " " : "");
    }
    return line;
  }

  std::string Debug(const std::string& name) const { return root_ + "/c/DEZOD/Debug/" + name; }
  std::string Data(const std::string& name) const { return Path(name); }

  static bool HasNan(const std::string& text) {
    return text.find("nan") != std::string::npos || text.find("inf") != std::string::npos;
  }

  config::Settings settings_;
  config::LinearityTables tables_ = IdentityTables();
  TargetSet set_;
  AlignmentState state_;
  Fitter fitter_;
  projection::CoordinateMatrix coordinates_;
  AlignmentContext context_{settings_, tables_, set_, state_, fitter_, coordinates_};
};

// Within tolerance of the truth's pose.
inline ::testing::AssertionResult PoseNear(const projection::ProjectorVector& v,
                                           const projection::ProjectorVector& truth, double position,
                                           double angle) {
  const double d[6] = {v.X - truth.X,         v.Y - truth.Y,     v.Z - truth.Z,
                       v.omega - truth.omega, v.phi - truth.phi, v.kappa - truth.kappa};
  for (int i = 0; i < 6; ++i) {
    if (!(std::fabs(d[i]) <= (i < 3 ? position : angle)))
      return ::testing::AssertionFailure()
             << "pose " << v.X << " " << v.Y << " " << v.Z << " " << v.omega << " " << v.phi << " "
             << v.kappa << " is off in value " << i << " by " << d[i];
  }
  return ::testing::AssertionSuccess();
}

}  // namespace kpx::alignment::testing
