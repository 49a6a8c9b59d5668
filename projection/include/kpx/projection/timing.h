// Galvo timing of a projection: the point period and motion limits of each
// segment mode, the adaptive dwell of each CAD point from the angle the
// outline turns through at it, the dwell values of the display list, the
// length estimate of a point list and the record-image velocity adaptation.
#pragma once

#include <array>
#include <functional>
#include <string>

#include "kpx/config/settings.h"
#include "kpx/projection/fill_points.h"
#include "kpx/projection/segment_profile.h"

namespace kpx::projection {

inline constexpr int kModeProjection = 0;
inline constexpr int kModeText = 1;
inline constexpr int kModeLaserOff = 2;

SegmentLimits SelectSegmentLimits(int mode, const config::GalvoSettings& galvo,
                                  const RecordImageState& recordImage);

// Upper bounds (degrees) of the 34 turn-angle classes, class 1 first.
inline constexpr int kTurnClassCount = 34;
const std::array<double, kTurnClassCount>& TurnClassBounds();

// Class (1-34) of a turn angle in degrees: 1 up to 2.8125, else the first
// class whose bound is not below the angle.
int TurnAngleClass(double turnAngle);

// Turn angle (degrees, 0 = reversal, 180 = straight) at the current step
// position; also gives the two directions and the signed total.
struct TurnAngle {
  double angPrev = 0, angNext = 0, totang = 0, turn = 0;
};
TurnAngle CalcTurnAngle(double xp, double yp, double xc, double yc, double xn, double yn);

// Writes the delay of every point record of the list.
void CalcAdaptiveDelays(int count, ChainEnv& env, ChainState& state);

// Dwell values of the display list.
inline constexpr int kDwellFill = 1;
inline constexpr int kDwellRunEdge = 63;    // run start and run end lines
inline constexpr int kDwellRunInner = 1;    // the inner two run start lines
inline constexpr int kDwellFixed = 75;      // CAD points with Adap 0 (any other value)
inline constexpr int kDwellMinimal = 1;     // everything with Adap -1
int CadPointDwell(int adap, int adaptiveDelay);
int RunEdgeDwell(int adap);

// Formats of the adaptive delay listing (Adapt.dat, appended).
inline constexpr const char* kAdaptTitle = "FP_ADAPTIVE - %d points\n";
inline constexpr const char* kAdaptClass = "%d %d %f\n";
inline constexpr const char* kAdaptEnd = "Point #%3d Delay %d\n";
inline constexpr const char* kAdaptHeader =
    "    Delay angle ***curr****  ***dPrev***  ***dNext****     angPrev     angNext      "
    "totang\n";
inline constexpr const char* kAdaptPoint =
    "#%3d %2d   %2d   %5d %5d %6d %6d %6d %6d * %.6f * %.6f * %.6f\n";

// The CAD point list as the estimate and the record-image mode see it:
// DisplayList.dat turned by the coordinate matrix, clipped.
struct PointListSource {
  CoordinateMatrix coordinateMatrix;
  bool textDisplayOn = false;
  ClipPointsFn clip;
};

// Approximate display-list length of the current point list.
int EstimateDisplayPoints(const PointListSource& source, ChainEnv& env, ChainState& state);

// Mean distance of the current point list from the projector position.
double AverageProjectionDistance(const PointListSource& source, ChainEnv& env,
                                 ChainState& state);

struct RecordImageResult {
  bool accepted = false;
  double velocity = 0;
  int estimate = 0;
  double averageDistance = 0;
  std::string response;  // the four figures when the projection is too long
};

// Sets the record-image mode and adapts its velocity so that the list fits
// MaxProjPts; builds the list when it fits (build is the direct chain).
// The caller holds the projection-creation mutex around the call.
RecordImageResult AdaptRecordImageVelocity(const PointListSource& source, ChainEnv& env,
                                           ChainState& state, const std::function<void()>& build);

inline constexpr const char* kRecordImageAccepted = "Galvo Vel: %f, Approx Pts: %d, Avg Dist: %.2f %s";
inline constexpr const char* kRecordImageTooLong = "Projection is too long";
inline constexpr const char* kRecordImageFigures = "%d\n%d\n%d\n%d\n";

}  // namespace kpx::projection
