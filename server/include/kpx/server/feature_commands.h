// The feature module: locating features of the work piece (dots, corners,
// edges, contours, painted lines) with the feature scan, and the
// image-analysis library's start and end.
//
//   FEATURE_SCAN_MANUAL          a box given in galvo steps, scanned and analysed;
//                                the found point becomes target n's measured position
//   FEATURE_SCAN_AUTO            the same: the client gives the box where it
//                                expects the feature
//   FEATURE_SCAN_MAN_COMBO       the beam positioned on target n as ALIGN_CALC_TGT_POS
//                                positions it (a loaded target), then the same
//                                in the scan box
//   FEATURE_REPROCESS_LAST_SCAN  the last raster analysed again, other parameters
//   FEATURE_SET_PT_LAST_SCAN     a point picked on the last raster's image
//   DO_SCAN_BOX_XYZ              the scan box centred on a point of the tool and its
//                                outline shown, or the beam pointed at it (quiet)
//   DO_SCAN_FEATURE              a target or feature scanned around points of the
//                                tool, answered as laser rays in the tool frame
//   DO_REPROCESS_FEATURE         the last DO_SCAN_FEATURE analysed again
//
// Without the analog photodetector every one answers "No Feature Support".
#pragma once

#include <optional>
#include <string>

#include "kpx/alignment/alignment_state.h"
#include "kpx/projection/projector_vector.h"
#include "kpx/server/module.h"
#include "kpx/server/projection_service.h"
#include "kpx/server/server_state.h"
#include "kpx/server/target_commands.h"

namespace kpx::server {

inline constexpr const char* kNoFeatureSupportText = "False\nNo Feature Support\n";
inline constexpr const char* kOverloadText = "False\nCan't perform the scan: Photosensor overload\n";

// A point of the tool as DO_SCAN_BOX_XYZ and DO_SCAN_FEATURE take it: the
// point, three values of its surface direction (not used), an angle and a
// packed size.
inline constexpr const char* kPntFormat = "PNT,%Lf,%Lf,%Lf,%Lf,%Lf,%Lf,%Lf,%Lf";
inline constexpr size_t kShortestPntLine = 8;  // lines of 7 characters or fewer are skipped
inline constexpr int kLargestSizeHalf = 1000;

struct PntLine {
  projection::Vec3 point;
  double angle = 0, packedSize = 0;
};

// The line's eight values, or nothing when it is too short, does not give
// them all or one of them is not a finite number.
std::optional<PntLine> ReadPnt(const std::string& line);

// The angle and the two size halves a PNT line carries, each 0 when outside
// what a feature can use (1 ... 179 degrees, 1 ... kLargestSizeHalf).
struct FeatureHints {
  int angle = 0, high = 0, low = 0;
};
FeatureHints HintsOf(const PntLine& p);

class FeatureModule : public ServerModule {
 public:
  FeatureModule(ServerState& state, ProjectionService& projection, TargetModule& targets)
      : state_(state), projection_(projection), targets_(targets) {}

  CommandTable Commands() override;
  // The alignment whose initial vector positions the combined scan; without
  // one the combined scan scans the box where it stands.
  void AttachAlignmentState(const alignment::AlignmentState* alignment) { alignment_ = alignment; }
  bool Start(StartupStep step) override;
  void Exit(ExitStep step) override;

  // What DO_REPROCESS_FEATURE works with: the last DO_SCAN_FEATURE's kind,
  // option bits and angle.
  struct Remembered {
    int kind = 0;
    int options = 0;
    int angle = 0;
  };
  // The box of the last feature scan, for the answers of a second analysis.
  struct LastBox {
    int width = 0, height = 0, x = 0, y = 0;
  };

 private:
  ServerState& state_;
  ProjectionService& projection_;
  TargetModule& targets_;
  Remembered remembered_;
  LastBox lastBox_;
  const alignment::AlignmentState* alignment_ = nullptr;
  bool runtimeReady_ = false;
};

}  // namespace kpx::server
