// Measuring a retro-reflective target: search for its return with a spiral
// around where it is expected, raster it, and report its centre in galvo
// steps with a picture of what the raster saw; the cheap straight walks
// across a target that measure one axis, its box, or confirm a scan; and the
// drift check of a target that was found before.
//
// The galvos lag behind the commanded position by ScanState::galvoLag
// samples. Nothing here sleeps to let them settle except the few fixed
// pauses (10 ms before a search or a raster, 2 ms after a hit, 1 ms before a
// walk and between backtrack steps): the algorithms count samples instead,
// and backtrack over what the lag carried them past.
//
// The fast scan (FastTargetScan=1 in the settings) replaces the two rasters,
// some 13 800 samples, by about 850, and answers in the same form:
//   1. The same spiral search finds the return.
//   2. Three coarse walks (a ramp of 8-step strides, out from the return
//      both ways until 128 dark steps in a row, longer than a ring's dark
//      middle) give a rough centre and extent: x through the return, y
//      through that chord's middle, x again through the y chord's middle.
//   3. Twenty outer edges, two on each of ten chords: first the chords
//      through the rough centre in x and in y, whose edges give the centre
//      and extent to a step (the coarse walks overshoot by up to the lag),
//      then four chords per axis at 0.3 and 0.6 of the extent to either
//      side. Each edge is found from outside: a settled probe (a move, a
//      1 ms pause, one sample) outside the outline known so far, probes
//      stepping in by 16 until the return shows, then halving to the one
//      step where it begins, and the level read there placing the edge
//      within that step. A settled probe sees where the mirrors stand, so
//      the galvo lag of any head drops out, and coming from outside finds
//      a ring's outer edge, not its dark middle.
//   4. An ellipse (a disc seen at a slant) fitted to the twenty edges by
//      least squares: its centre is the target's centre, to about a tenth
//      of a step, and its size that of the box.
//   5. The solid test and the edge centre as the raster scan takes them, and
//      a picture drawn from the fitted outline (and, for a hollow target not
//      filled in, the dark middle the edge-centre walks crossed), on the
//      grid the raster scan would have used.
// The fast scan vouches for its answer only when every walk ended on dark,
// the extents lie between MinTargetSize and MaxTargetSize, the fit is an
// ellipse that every edge lies within 1.5 steps of, and its centre agrees
// with the coarse walks'. Otherwise (glare merged with the target, a target
// cut by the field, a speck, two targets side by side, an odd shape) the
// raster scan carries on from the search's point, so a failure gives the
// raster scan's own text. The fast
// scan adapts nothing: ScanStepSize and the galvo lag stay as they are.
//
// A scanner works on the program's head, settings and scan state; it holds
// no state of its own. Adapting the raster step rewrites ScanStepSize into
// the settings file. Raster lines go to the head as one batch each where the
// driver offers it; the search tests one point at a time, since each step
// depends on the last.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kpx/config/linearity.h"
#include "kpx/config/settings.h"
#include "kpx/hw/head.h"
#include "kpx/scan/scan_state.h"
#include "kpx/scan/target_picture.h"

namespace kpx::scan {

// Where the console lines of a scan go (standard output by default).
using ConsoleOut = std::function<void(std::string_view)>;
void WriteToStandardOutput(std::string_view text);

struct SearchResult {
  bool found = false;
  GridPoint point;  // where the return was confirmed
};

// A target's box from the edge walks; right > left, top > bottom. A flag
// set leaves the later edges at zero.
struct TargetBox {
  int right = 0, left = 0, top = 0, bottom = 0;
  bool tooBig = false;
  bool edgeError = false;
  int Width() const { return right - left; }
  int Height() const { return top - bottom; }
  GridPoint Centre() const { return {(right + left) / 2, (top + bottom) / 2}; }
};

struct RasterResult {
  int status = 0;        // 1: no memory for the raster
  GridPoint centroid;    // (0, 0) when the raster saw no return
  GridPoint edgeCentre;
  bool solid = false;
  bool heldTarget = false;  // the returns kept clear of the raster's border
  std::string picture;   // 2704 characters when the raster was accepted
};

struct ScanResult {
  GridPoint centre;      // the raster centroid
  GridPoint edgeCentre;  // midpoints of the edges through the centroid
  bool solid = false;
  // The picture on success; on failure "False\n" and the reason, if any.
  std::string text;
  bool Found() const { return !text.empty() && text[0] != 'F'; }
};

// The failure texts of a scan (after "False\n").
inline constexpr std::string_view kMemoryError = "LASER: Memory allocation error in ScanTarget().";
inline constexpr std::string_view kBlankScan = "LASER: Search found a target, but scan was blank.";
inline constexpr std::string_view kBlindSpot = "Target in blind spot";
inline constexpr std::string_view kTooBig = "Target too big";
inline constexpr std::string_view kTooSmall = "Target too small";

// Why a box was too big: the mirrors' blind spot within 2000 steps of the
// field centre in both axes, else a target too big.
std::string_view SizeFailureReason(GridPoint found);

// A known target for the drift check.
struct DriftTarget {
  int gx = 0, gy = 0;      // expected galvo position
  int centreValue = 1;     // 1 solid, 0 hollow: what the walks follow
  double range = 0.0;      // projector to target in the aligned frame
};

struct DriftResult {
  int code = -1;  // -1 not found, 0 within tolerance, 1 drifted
  double drift = 0.0;
  GridPoint measured;
};

// How far a target (or a feature standing for one) found at `measured` lies
// from where it was, at `range` from the projector: the angle between the two
// galvo positions times the range, judged against the tolerance.
DriftResult DriftOf(const config::LinearityTables& tables, GridPoint expected, GridPoint measured, double range,
                    double tolerance);

class TargetScanner {
 public:
  TargetScanner(hw::Head& head, config::Settings& settings, ScanState& state,
                ConsoleOut console = WriteToStandardOutput);

  // The whole measurement at the expected position (x, y). searchRatio
  // scales the search box relative to scanRatio, which scales the raster
  // step; callers that give one step scale pass it for both, and the search
  // box is then SearchBox itself.
  ScanResult ScanTarget(int x, int y, double searchRatio, double scanRatio);

  // Spiral search, mode 1-3 (steps of 6, 12 or 18 galvo steps).
  SearchResult SpiralSearch(int x, int y, int mode);
  // Hits among the nine points around (x, y) at spacing s.
  int ConfirmHitPattern(int x, int y, int spacing);
  RasterResult RasterScanTarget(GridPoint centre, double scale, bool first);
  void AdaptScanStep(const TargetBox& box);
  void AdaptScanResolution(const TargetBox& box);
  DriftResult CheckTargetDrift(const DriftTarget& target, double tolerance,
                               const config::LinearityTables& tables);

  // The walks. expected: 1 follows returns, 0 the dark middle of a hollow
  // target; counter accumulates the samples that gave it.
  int FindXEdge(int x, int y, int direction, int expected, int& counter, bool backtrack);
  int FindYEdge(int x, int y, int direction, int expected, int& counter, bool backtrack);
  int FindXCentre(int x, int y, int expected, int& counter);
  int FindYCentre(int x, int y, int expected, int& counter);
  TargetBox MeasureTargetBox(int x, int y);

  // What the fast scan did in the last ScanTarget.
  enum class FastOutcome { kNotTried, kVouched, kFellBack };
  FastOutcome LastFastOutcome() const { return fastOutcome_; }

  // The samples the scanner asked of the head and the milliseconds of its
  // fixed pauses, as asked (benchmarks).
  long SamplesTaken() const { return samples_; }
  long PausedMs() const { return pausedMs_; }

 private:
  enum class Axis { kX, kY };
  struct RasterTally;

  void Pause(uint32_t ms);
  bool Hit(int x, int y);
  bool HitHere();
  void Move(int x, int y);
  void TestLine(const std::vector<hw::GalvoPoint>& points, std::vector<uint8_t>& hits);
  int FindEdge(Axis axis, int x, int y, int direction, int expected, int& counter, bool backtrack);
  int FindCentre(Axis axis, int x, int y, int expected, int& counter);
  bool ClimbToEdge(Axis axis, int x, int y, int direction, TargetBox& box, int& edge);
  ScanResult Fail(ScanResult& result, std::string_view reason, int x, int y);
  void ReportCrowbar();
  bool RasterLines(GridPoint origin, int step, Mask& cells, RasterTally& tally);
  std::string RasterPicture(const Mask& cells, const RasterTally& tally, int side);
  int AdaptedScanStep(const TargetBox& box) const;

  // The fast scan (fast_scan.cpp).
  struct Chord;
  struct Outline;
  std::optional<ScanResult> FastScanTarget(GridPoint found, double scale);
  uint16_t Probe(Axis axis, int along, int across);
  int Reach(Axis axis, int along, int across, int direction, bool& ended);
  std::optional<Chord> CoarseChord(Axis axis, int along, int across);
  std::optional<double> OuterEdge(Axis axis, int across, int guess, int outward);
  std::optional<Outline> MeasureOutline(GridPoint found);
  std::string OutlinePicture(const Outline& outline, GridPoint hole, int holeX, int holeY, double scale);

  hw::Head& head_;
  config::Settings& settings_;
  ScanState& state_;
  ConsoleOut console_;
  long samples_ = 0;
  long pausedMs_ = 0;
  FastOutcome fastOutcome_ = FastOutcome::kNotTried;
};

}  // namespace kpx::scan
