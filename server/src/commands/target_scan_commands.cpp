// The target scans as commands: measure a target where the beam stands
// (TARGET_SCAN_TEACH, TARGET_SCAN_MANUAL) or where the client expects it
// (TARGET_SCAN_AUTO), record what was found in the target set and the
// picture files, and check known targets for drift (TARGET_SCAN_DRIFT).
//
// Every scan runs on the command thread over the server's head, settings and
// scan state; the display stops first and the laser goes on, since the
// controller would otherwise move the galvos under the scan and the detector
// sees nothing without the beam.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "kpx/feature/feature_scan.h"
#include "kpx/hw/port_map.h"
#include "kpx/log/log.h"
#include "kpx/paths/path_table.h"
#include "kpx/platform/file.h"
#include "kpx/platform/fs.h"
#include "kpx/scan/target_scan.h"
#include "kpx/server/dispatch.h"
#include "kpx/server/display_ops.h"
#include "kpx/server/protocol.h"
#include "command_lines.h"
#include "state_handler.h"
#include "target_scan_commands.h"

namespace kpx::server {
namespace {

constexpr int kMissingArgumentResult = -1;
constexpr const char* kScanAnswerFormat = "%d %d\n%d %d\n%d\n";
constexpr const char* kDriftAnswerFormat = "%d \n%d \n%d \n%d\n";
// "%Lf" reads a long double, so each value printed through it is cast at the call; a plain double
// there would be undefined behaviour.
constexpr const char* kTeachDetailFormat = ": %d %d %Lf";
constexpr const char* kAutoDetailFormat = ": %d %d %d %d %d %Lf %Lf %Lf";
constexpr const char* kManualDetailFormat = ": %d %d %d %d %Lf %Lf";
constexpr const char* kAtBeamDetailFormat = ": %d %d %d %Lf %Lf %Lf";
constexpr const char* kPictureFailedText = "False\n";
constexpr const char* kNumberedPictureFormat = "tpic%d.dat";
// Must match every name that kNumberedPictureFormat can make, or old pictures survive the start of
// a new series.
constexpr const char* kNumberedPicturePattern = "tpic*.dat";
constexpr int kDriftWithinEnough = 3;  // targets within tolerance that settle the check
// The largest value a uint16_t holds, so a position that passed InField is cast to a galvo point
// without loss.
constexpr int kFieldEnd = 65535;


bool InField(long v) { return v >= 0 && v <= kFieldEnd; }

// Like the other problem functions here it returns an empty string when all is well and otherwise
// the finished refusal text, line end included. kMaxTargets itself is already outside.
std::string TargetNumberProblem(long n) {
  if (n >= 0 && n < alignment::kMaxTargets) return {};
  return FormatText("Target number %ld is outside 0 ... %d\n", n, alignment::kMaxTargets - 1);
}

std::string RatioProblem(double ratio, const char* what) {
  // The finite test is needed besides the comparison: infinity is above 0 too, and would pass it.
  if (std::isfinite(ratio) && ratio > 0) return {};
  return FormatText("%s %g: the scan needs a step scale above 0\n", what, ratio);
}

// A target the tool definition does not hold has no search ratio at all:
// name that cause rather than the ratio of 0 it leaves behind.
std::string SearchRatioProblem(const alignment::TargetSet& targets, long n) {
  // These tests come before the record is looked at. With 4 targets loaded, number 4 is refused
  // with the range 0 ... 3; with none loaded, each number gets this first message.
  if (n >= targets.count && targets.count == 0)
    return FormatText("Target %ld is not defined: no PARM_SET_TOOL has loaded a tool since the start\n", n);
  if (n >= targets.count)
    return FormatText("Target %ld is not defined: the tool of the last PARM_SET_TOOL has targets 0 ... %d\n",
                      n, targets.count - 1);
  // A defined target can still carry an unusable ratio, so it is checked like a step scale from
  // the client. The index relies on n not being negative.
  const double ratio = targets.targets[static_cast<size_t>(n)].searchratio;
  if (std::isfinite(ratio) && ratio > 0) return {};
  return FormatText("Target %ld has the search ratio %g: the scan needs a step scale above 0\n", n, ratio);
}

// Builds a scanner for this one scan and passes the same ratio for both step scales. The caller
// has checked the ratio.
scan::ScanResult Scan(ServerState& state, hw::GalvoPoint at, double ratio) {
  scan::TargetScanner scanner(*state.head, state.settings, state.scan);
  return scanner.ScanTarget(at.x, at.y, ratio, ratio);
}

void AnswerScan(CommandRecord& response, const scan::ScanResult& r) {
  // The text of a scan has two uses: the picture when the target was found, the message for the
  // client when it was not. The result code is not touched here, so a miss shows in the body only.
  if (!r.Found()) {
    response.AppendBody(r.text + "\n");
    return;
  }
  response.AppendBody(FormatText(kScanAnswerFormat, r.centre.x, r.centre.y, r.edgeCentre.x, r.edgeCentre.y,
                                 r.solid ? 1 : 0));
}

// A picture file from scratch: the picture as 52 lines, or the failure word.
void WritePictureFile(const std::string& path, const scan::ScanResult& r) {
  // Mode "wb" empties an existing file, so a failed scan also replaces the picture of the scan
  // before it.
  platform::File file = platform::File::Open(path, "wb");
  // A picture that cannot be written is passed over; the scan and its answer do not depend on it.
  if (!file) return;
  file.WriteAll(r.Found() ? scan::PictureFileText(r.text) : std::string(kPictureFailedText));
}

void Teach(ServerState& state, CommandRecord& command, CommandRecord& response) {
  ReadyForScan(state);
  const std::optional<std::string> line = ArgumentLine(command);
  if (!line) {
    response.resultCode = kMissingArgumentResult;
    return;
  }
  double ratio = 0;
  // Takes the number at the start of the line and ignores what follows, so "0.5 abc" gives 0.5.
  // The refusal quotes at most 60 characters of the line.
  if (std::sscanf(line->c_str(), "%lf", &ratio) != 1) {
    Refuse(response, FormatText("Step scale line \"%.60s\" does not give a number\n", line->c_str()));
    return;
  }
  if (const std::string problem = RatioProblem(ratio, "Step scale"); !problem.empty()) {
    Refuse(response, problem);
    return;
  }
  // Measures where the beam stands now. Unlike the automatic and manual scans, teaching changes no
  // target record and writes no picture file.
  const scan::ScanResult r = Scan(state, CurrentGalvoPosition(state), ratio);
  if (DetailWanted()) LogDetail(FormatText(kTeachDetailFormat, r.centre.x, r.centre.y, (long double)ratio));
  AnswerScan(response, r);
}

}  // namespace

// Leaves the laser enabled when it returns; a command that wants the former laser state back must
// read it before this call, as TargetScanDrift does.
void ReadyForScan(ServerState& state) {
  StopDisplay(state);
  state.ports().SetPortBit(hw::kPortLaserCtl, hw::kBitLaserEnable, true);
}

void TargetScanTeach(ServerState& state, CommandRecord& command, CommandRecord& response) {
  Teach(state, command, response);
}

void TargetScanAuto(ServerState& state, alignment::TargetSet& targets, int& pictureCounter,
                    CommandRecord& command, CommandRecord& response) {
  ReadyForScan(state);
  const std::optional<std::string> line = ArgumentLine(command);
  if (!line) {
    response.resultCode = kMissingArgumentResult;
    return;
  }
  // Read as long, wider than the types used later, so that the range checks see the value before
  // any narrowing cast.
  long n = 0, x = 0, y = 0;
  if (std::sscanf(line->c_str(), "%ld %ld %ld", &n, &x, &y) != 3) {
    Refuse(response, FormatText("Target line \"%.60s\" does not give a target number and a position\n",
                                line->c_str()));
    return;
  }
  std::string problem = TargetNumberProblem(n);
  // Looked at only when the target number is good, so the client gets the first problem found and
  // not a later one.
  if (problem.empty() && (!InField(x) || !InField(y)))
    problem = FormatText("Position %ld %ld is outside 0 ... %d\n", x, y, kFieldEnd);
  // The address is formed only for a checked number. A null target therefore means that problem is
  // already set, and the refusal below returns before target is used.
  alignment::TargetRecord* target = problem.empty() ? &targets.targets[static_cast<size_t>(n)] : nullptr;
  if (target != nullptr) problem = SearchRatioProblem(targets, n);
  if (!problem.empty()) {
    Refuse(response, problem);
    return;
  }

  const std::string debugDir = paths::GetFilePath(paths::kDebugDir);
  // Target 0 starts a new series: the counter goes back to 0 and the numbered pictures of the last
  // series are deleted. Scans of targets 0, 1 and 2 that all succeed write tpic0.dat, tpic1.dat
  // and tpic2.dat.
  if (n == 0) {
    pictureCounter = 0;
    platform::DeleteMatchingFiles(debugDir, kNumberedPicturePattern);
  } else {
    ++pictureCounter;
  }
  // Cleared before the scan and set again only on success, so a miss leaves the target invalid; mx
  // and my then still hold the earlier measurement.
  target->valid = 0;
  const scan::ScanResult r = Scan(state, {static_cast<uint16_t>(x), static_cast<uint16_t>(y)}, target->searchratio);
  if (r.Found()) {
    target->mx = r.centre.x;
    target->my = r.centre.y;
    target->valid = 1;
  }
  // The same picture goes to two files: one with a fixed name for the latest scan, and one
  // numbered within the series.
  WritePictureFile(paths::GetFilePath(paths::kTargetpic), r);
  WritePictureFile(debugDir + FormatText(kNumberedPictureFormat, pictureCounter), r);
  // Must follow the write above, which needs the number. If target 1 fails, tpic1.dat holds the
  // failure word and the counter drops to 0; the repeat raises it to 1 and overwrites that file.
  // After a miss on target 0 the counter is -1, and the next target writes tpic0.dat.
  if (!r.Found()) --pictureCounter;  // the next scan takes the number again
  if (DetailWanted())
    LogDetail(FormatText(kAutoDetailFormat, static_cast<int>(n), static_cast<int>(x), static_cast<int>(y),
                         r.centre.x, r.centre.y, (long double)target->x, (long double)target->y,
                         (long double)target->z));
  AnswerScan(response, r);
}

void TargetScanManual(ServerState& state, alignment::TargetSet& targets, alignment::AlignmentSession* session,
                      CommandRecord& command, CommandRecord& response) {
  ReadyForScan(state);
  const std::optional<std::string> line = ArgumentLine(command);
  if (!line) {
    response.resultCode = kMissingArgumentResult;
    return;
  }
  long n = 0;
  int mode = 0;
  if (std::sscanf(line->c_str(), "%ld %d", &n, &mode) != 2) {
    Refuse(response, FormatText("Target line \"%.60s\" does not give a target number and a mode\n",
                                line->c_str()));
    return;
  }
  std::string problem = TargetNumberProblem(n);
  alignment::TargetRecord* target = problem.empty() ? &targets.targets[static_cast<size_t>(n)] : nullptr;
  if (target != nullptr) problem = SearchRatioProblem(targets, n);
  if (!problem.empty()) {
    Refuse(response, problem);
    return;
  }
  // Set only after all checks, so a refused command changes neither the current target nor the
  // session's mode.
  targets.currentTarget = static_cast<int32_t>(n);
  // The session is optional; without one the mode is only parsed and logged.
  if (session != nullptr) session->mode = mode;

  const scan::ScanResult r = Scan(state, CurrentGalvoPosition(state), target->searchratio);
  target->valid = 0;
  // Opened before the outcome is looked at, which empties the file. After a miss it therefore
  // stays empty, where the automatic scan would write the failure word.
  platform::File picture = platform::File::Open(paths::GetFilePath(paths::kTargetpic), "wb");
  // Keeps its default value after a miss, and the detail line then shows that value.
  scan::GridPoint centre;
  if (r.Found()) {
    if (picture) picture.WriteAll(scan::PictureFileText(r.text));
    centre = r.centre;
    target->mx = centre.x;
    target->my = centre.y;
    target->valid = 1;
  }
  picture.Close();
  if (DetailWanted())
    LogDetail(FormatText(kManualDetailFormat, static_cast<int>(n), mode, centre.x, centre.y,
                         (long double)target->x, (long double)target->y));
  AnswerScan(response, r);
}

// Does not call ReadyForScan and does not check n against the array: the caller must have stopped
// the display, enabled the laser and passed a number from 0 to kMaxTargets - 1.
void TargetScanAtBeam(ServerState& state, alignment::TargetSet& targets, int n, CommandRecord& response) {
  alignment::TargetRecord& target = targets.targets[static_cast<size_t>(n)];
  if (const std::string problem = SearchRatioProblem(targets, n); !problem.empty()) {
    Refuse(response, problem);
    return;
  }
  const scan::ScanResult r = Scan(state, CurrentGalvoPosition(state), target.searchratio);
  AnswerScan(response, r);
  // The answer is already in the response here; the record follows the same rule as in the other
  // scans, valid only after a find.
  target.valid = 0;
  if (r.Found()) {
    target.mx = r.centre.x;
    target.my = r.centre.y;
    target.valid = 1;
  }
  WritePictureFile(paths::GetFilePath(paths::kTargetpic), r);
  if (DetailWanted())
    LogDetail(FormatText(kAtBeamDetailFormat, n, r.centre.x, r.centre.y, (long double)target.x,
                         (long double)target.y, (long double)target.z));
}

namespace {

struct DriftLine {
  double x = 0, y = 0, z = 0;
  // The defaults matter for the optional parameters below; the fields up to feature must be
  // present in the line. Any centre value other than 0 is later passed on as 1.
  int centreValue = 1, gx = 0, gy = 0, feature = 0;
  // A feature line: the box's width and height in galvo steps (0: the
  // configured feature scan size) and the two numbers of the type's
  // parameter text (an intersection's angle is then 0: any).
  int parameters[4] = {};
};

// A feature in place of a target: scanned around its expected position and
// judged by the same distance as a target.
scan::DriftResult FeatureDrift(ServerState& state, const DriftLine& d, double range, double tolerance) {
  // Width and height fall back separately: a box of 0 by 40 takes the configured width and keeps
  // the height of 40.
  const int w = d.parameters[0] > 0 ? d.parameters[0] : state.settings.scan.featureScanSizeX;
  const int h = d.parameters[1] > 0 ? d.parameters[1] : state.settings.scan.featureScanSizeY;
  // A flag that is not 0 but names no known feature type is scanned as a dot.
  const int type = feature::IsFeatureType(d.feature) ? d.feature : feature::kDot;
  // With the last two parameters 3 and 7 an intersection gets "0 3 7", any other type "3 7".
  const std::string text = type == feature::kIntersection
                               ? FormatText("0 %d %d", d.parameters[2], d.parameters[3])
                               : FormatText("%d %d", d.parameters[2], d.parameters[3]);
  feature::FeatureScanner scanner(*state.head, state.settings, state.scan, state.lastFeatureScan);
  const feature::FeatureResult r = scanner.ScanFeature(type, d.gx, d.gy, {}, w, h, text);
  // A miss returns a default result, which the calling loop sorts by its code like any other.
  if (!r.found) return {};
  // Relies on a found feature having at least one point; the first one stands for its position.
  const feature::GalvoPoint p = r.points.front();
  return scan::DriftOf(state.linearity, {d.gx, d.gy}, {p.x, p.y}, range, tolerance);
}

}  // namespace

void TargetScanDrift(ServerState& state, const projection::ActiveAlignment& alignment, CommandRecord& command,
                     CommandRecord& response) {
  // Read before ReadyForScan enables the laser, as afterwards the earlier state could no longer be
  // told.
  const bool laserWasOn = state.ports().ReadPortBit(hw::kPortLaserCtl, hw::kBitLaserEnable);
  const std::optional<std::string> head = ArgumentLine(command);
  if (!head) {
    response.resultCode = kMissingArgumentResult;
    return;
  }
  int count = 0, flag = 0;
  long double tolerance = 0;
  // Two values are enough; the third may be missing. A count of 0 is accepted: no target is tried
  // and the answer is four zeros.
  if (std::sscanf(head->c_str(), "%d %Lf %d", &count, &tolerance, &flag) < 2 || count < 0) {
    Refuse(response, FormatText("Drift line \"%.60s\" does not give a target count and a tolerance\n",
                                head->c_str()));
    return;
  }
  // Every line is read and checked before the beam moves.
  std::vector<DriftLine> lines;
  for (int i = 0; i < count; ++i) {
    const std::optional<std::string> text = ArgumentLine(command);
    // Fewer lines than announced is logged but not refused: with 5 announced and 3 given, the
    // check goes on with those 3.
    if (!text) {
      log::Log(0, true, "TARGET_SCAN_DRIFT: %d target lines announced, %d given\n", count, i);
      break;
    }
    DriftLine d;
    float x = 0, y = 0, z = 0;
    // Seven values, up to the feature flag, are required. The four feature parameters may be
    // missing, wholly or from some point on, and then stay 0.
    if (std::sscanf(text->c_str(), "%f %f %f %d %d %d %d %d %d %d %d", &x, &y, &z, &d.centreValue, &d.gx, &d.gy,
                    &d.feature, &d.parameters[0], &d.parameters[1], &d.parameters[2], &d.parameters[3]) < 7) {
      Refuse(response, FormatText("Drift target line %d \"%.60s\" does not give X Y Z, the centre value, "
                                  "the galvo position and the feature flag\n",
                                  i + 1, text->c_str()));
      return;
    }
    if (!InField(d.gx) || !InField(d.gy)) {
      Refuse(response, FormatText("Drift target line %d: position %d %d is outside 0 ... %d\n", i + 1, d.gx,
                                  d.gy, kFieldEnd));
      return;
    }
    d.x = x, d.y = y, d.z = z;
    lines.push_back(d);
  }

  // The refusals above all return before this point, so they leave the display and the laser as
  // they were.
  ReadyForScan(state);
  scan::TargetScanner scanner(*state.head, state.settings, state.scan);
  const projection::Vec3 projector{alignment.vector.X, alignment.vector.Y, alignment.vector.Z};
  int within = 0, tried = 0, notFound = 0, drifted = 0;
  for (const DriftLine& d : lines) {
    // Stops at the first drifted target or once enough are within tolerance. Codes 0, 0, -1, 0 end
    // with 3 within, 4 tried, 1 not found and 0 drifted; codes 0, 1 end after 2 tried with drifted
    // 1.
    if (within >= kDriftWithinEnough || drifted) break;
    ++tried;
    // The target is turned into the coordinates of the projector's position first; only then is
    // the difference between the two a distance. Differences of 3, 4 and 12 give a range of 13.
    const projection::Vec3 p = alignment.coordinates.Turn({d.x, d.y, d.z});
    const double range = std::hypot(p.x - projector.x, p.y - projector.y, p.z - projector.z);
    const scan::DriftResult r =
        d.feature != 0 ? FeatureDrift(state, d, range, double(tolerance))
                       : scanner.CheckTargetDrift({d.gx, d.gy, d.centreValue != 0 ? 1 : 0, range}, double(tolerance),
                                                  state.linearity);
    // A miss counts neither for nor against drift, so the loop simply goes on to the next line.
    if (r.code < 0) ++notFound;
    if (r.code == 0) ++within;
    if (r.code == 1) drifted = 1;
  }
  // Puts the laser back as it was found, on or off. The display stopped by ReadyForScan is not
  // restarted here.
  state.ports().SetPortBit(hw::kPortLaserCtl, hw::kBitLaserEnable, laserWasOn);
  response.AppendBody(FormatText(kDriftAnswerFormat, within, tried, notFound, drifted));
}

}  // namespace kpx::server
