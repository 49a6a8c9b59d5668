// The projection commands that work on whole point-list files, the
// record-image mode and the timing queries.
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>

#include "command_lines.h"
#include "kpx/log/log.h"
#include "kpx/paths/path_table.h"
#include "kpx/platform/file.h"
#include "kpx/platform/fs.h"
#include "kpx/platform/line_reader.h"
#include "kpx/projection/cad_points.h"
#include "kpx/projection/chain_model_active.h"
#include "kpx/projection/coordinate_matrix.h"
#include "kpx/projection/display_list.h"
#include "kpx/projection/timing.h"
#include "kpx/server/dispatch.h"
#include "kpx/server/display_ops.h"
#include "layer_support.h"
#include "kpx/server/protocol.h"

namespace kpx::server {
namespace {

constexpr const char* kInputNotFoundFormat = "ERROR: GetInputFileName: File %s not found\n";
constexpr const char* kInputNotRegularFormat =
    "ERROR: GetInputFileName: %s is not a regular file\n";
constexpr const char* kLineTooLongFormat =
    "ERROR: CopyProjectionFile: %s line %ld is longer than %zu bytes\n";
constexpr const char* kReadFailedFormat = "ERROR: CopyProjectionFile: %s could not be read\n";
constexpr const char* kWriteFailedFormat = "ERROR: CopyProjectionFile: %s could not be written\n";
constexpr const char* kFrameRateAnswer = "%.2Lf %.2Lf %.2Lf\n";
constexpr const char* kFrameRateLog = ": %Lf %Lf %Lf\n";
constexpr const char* kExposureAnswer = "%.2Lf\n";
constexpr const char* kExposureLog = ": %.2Lf seconds";
constexpr const char* kTemporarySuffix = ".tmp";
constexpr int kMaxCopiedLines = 1000000;
constexpr int kResultFileNotFound = 6;
constexpr int kResultFailed = -1;
constexpr double kInchFactor = 16.8;
constexpr double kMillimetreFactor = 10838.688;
constexpr double kThresholdBase = 150.0;

// What CopyProjectionFile did: the clipping parameter, or why it wrote no
// DisplayList.dat (a message line).
struct CopyResult {
  std::string clip;
  std::string failure;
};

// DisplayList.dat from a projection file: the first token (blank-separated) of
// the first line is the clipping parameter; every further line is copied byte
// for byte, at most kMaxCopiedLines. A file that is not open leaves
// DisplayList.dat empty. The copy is written under a temporary name and
// renamed when whole, so a failure (a line longer than any point line, a read
// or write error) leaves no DisplayList.dat rather than a part of one that
// would look like a whole job. sourceName names the source in messages.
CopyResult CopyProjectionFile(const platform::File& in, const std::string& sourceName) {
  using Status = platform::LineReader::Status;
  const std::string target = paths::GetFilePath(paths::kDisplayList);
  const std::string temporary = target + kTemporarySuffix;
  CopyResult result;
  platform::File out = platform::File::Open(temporary, "wb");
  if (!out) {
    result.failure = FormatText(kWriteFailedFormat, target.c_str());
    return result;
  }
  platform::LineReader reader(in, projection::kMaxPointLineBytes);
  std::string line;
  bool written = true;
  for (int n = 0; n <= kMaxCopiedLines; ++n) {
    const Status status = reader.Next(line);
    if (status == Status::kEnd) break;
    if (status == Status::kError) {
      result.failure = FormatText(kReadFailedFormat, sourceName.c_str());
      break;
    }
    if (status == Status::kTooLong) {
      result.failure = FormatText(kLineTooLongFormat, sourceName.c_str(), reader.LineNumber(),
                                  reader.MaxBytes());
      break;
    }
    if (n == 0) {
      std::istringstream(line) >> result.clip;
    } else {
      written = written && out.WriteAll(line) && out.WriteAll(platform::LineEndText(reader.End()));
    }
  }
  written = out.Close() && written;
  if (result.failure.empty() && (!written || !platform::RenameReplace(temporary, target)))
    result.failure = FormatText(kWriteFailedFormat, target.c_str());
  if (!result.failure.empty()) platform::RemoveFile(temporary);
  return result;
}

// (result, path, file): 0 when the path names a regular file, which is then
// open in file; 6 when not; -1 without the line. The path is the client's,
// resolved as Windows would resolve it, so it never leaves the data root.
// The end marker is no path: a command sent without its line is missing it.
int GetInputFileName(CommandRecord& command, std::string& path, platform::File& file) {
  const std::optional<std::string> line = ArgumentLine(command);
  if (!line) return -1;
  path = *line;
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
  platform::OpenFailure failure;
  file = platform::OpenRegularFile(platform::ResolveClientPath(path), &failure);
  if (file) return 0;
  log::Log(0, true,
           failure == platform::OpenFailure::kNotRegular ? kInputNotRegularFormat
                                                         : kInputNotFoundFormat,
           path.c_str());
  return kResultFileNotFound;
}

void AnswerFailure(CommandRecord& response, const std::string& failure) {
  log::Log(0, true, "%s", failure.c_str());
  response.resultCode = kResultFailed;
  response.AppendBody(kFalseLine);
  response.AppendBody(failure);
}

bool CompactTiming(const ServerState& s) { return s.traits().compactHead; }

// The FrameRate of a file, 0 when it is missing.
long double RateOf(const ServerState& s, paths::PathId file) {
  return projection::FrameRate(paths::GetFilePath(file), CompactTiming(s));
}

bool Opens(paths::PathId file) {
  return static_cast<bool>(platform::File::Open(paths::GetFilePath(file), "r"));
}

}  // namespace

void ProjectionFromFile(LayerServices& layers, CommandRecord& command, CommandRecord& response) {
  ServerState& state = layers.state;
  ProjectionService& projection = layers.projection;
  CreationLocked lock(projection.creation());
  state.ports().ClearPosition();
  platform::RemoveFile(paths::GetFilePath(paths::kDisplayList));
  std::string path;
  platform::File input;
  const int result = GetInputFileName(command, path, input);
  if (result != 0) {
    response.resultCode = result;
    return;
  }
  const CopyResult copy = CopyProjectionFile(input, path);
  input.Close();
  if (!copy.failure.empty()) {
    AnswerFailure(response, copy.failure);
    return;
  }
  layers.clipParameter = copy.clip;
  projection.SetClipParameter(copy.clip);
  projection.ReadGalvoSettings();
  projection.BuildPointList(false);
  projection.LoadToController();
  state.display.Set(kDisplayShowing);
  response.resultCode = 0;
}

void ProjectionGenCadGalvos(LayerServices& layers, CommandRecord& response) {
  ProjectionService& projection = layers.projection;
  CreationLocked lock(projection.creation());
  platform::RemoveFile(paths::GetFilePath(paths::kDisplayList));
  const std::string source = paths::GetFilePath(paths::kDigitizerPoints);
  const CopyResult copy = CopyProjectionFile(platform::OpenRegularFile(source), source);
  if (!copy.failure.empty()) {
    AnswerFailure(response, copy.failure);
    return;
  }
  layers.clipParameter = copy.clip;
  projection.SetClipParameter(copy.clip);
  platform::RemoveFile(paths::GetFilePath(paths::kDebugAdapt));
  projection.ReadGalvoSettings();
  projection.BuildPointList(false);
  response.resultCode = 0;
}

void RecordImageModeOn(LayerServices& layers, CommandRecord& response) {
  ProjectionService& projection = layers.projection;
  CreationLocked lock(projection.creation());
  ProjectionService::ChainSetup setup(projection);
  const projection::RecordImageResult r = projection::AdaptRecordImageVelocity(
      projection.PointListSource(), setup.env(), projection.chain(),
      [&] { projection.BuildPointList(false); });
  if (!r.accepted) response.AppendBody(r.response);
  response.resultCode = 0;
}

void RecordImageModeOff(LayerServices& layers, CommandRecord& response) {
  ServerState& state = layers.state;
  SetLaser(state, false);
  StopDisplay(state);
  ParkGalvos(state);
  state.display.Set(kDisplayIdle);
  ClearEmbeddedProjectionList(state);
  layers.projection.chain().recordImage.on = false;
  response.resultCode = 0;
}

void GetFrameRate(LayerServices& layers, CommandRecord& response) {
  const ServerState& state = layers.state;
  const long double p = RateOf(state, paths::kProjectionData);
  const long double q = RateOf(state, paths::kProjectionText);
  const long double both = p != 0 && q != 0 ? p * q / (p + q) : (p != 0 ? p : q);
  response.AppendBody(FormatText(kFrameRateAnswer, p, q, both));
  if (log::Settings().outputDetail > 1) log::Log(2, false, kFrameRateLog, p, q, both);
  response.resultCode = 0;
}

void GetRecordImageExposure(LayerServices& layers, CommandRecord& response) {
  const ServerState& state = layers.state;
  ProjectionService& projection = layers.projection;
  ProjectionService::ChainSetup setup(projection);
  const projection::PointListSource source = projection.PointListSource();
  auto exposure = [&](paths::PathId file) -> long double {
    const double a =
        projection::AverageProjectionDistance(source, setup.env(), projection.chain());
    if (a <= 0) return 0;
    const long double rate = RateOf(state, file);
    const long double k = state.settings.uom != 0 ? kInchFactor : kMillimetreFactor;
    return (rate != 0 ? 1 / rate : 0) * (projection.chain().recordImage.velocity / k) * a * a *
           (state.settings.galvo.materialThresholdIR / kThresholdBase);
  };
  long double e = 0;
  if (Opens(paths::kProjectionData)) e += exposure(paths::kProjectionData);
  if (state.textFlag && Opens(paths::kProjectionText)) e += exposure(paths::kProjectionText);
  response.AppendBody(FormatText(kExposureAnswer, e));
  log::Log(0, false, "%s ", FormatText(kExposureLog, e).c_str());
  response.resultCode = 0;
}

void ClearProjectionList(CommandRecord& response) {
  platform::RemoveFile(paths::GetFilePath(paths::kDisplayList));
  response.resultCode = 0;
}

}  // namespace kpx::server
