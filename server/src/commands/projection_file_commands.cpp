// The projection commands that work on whole point-list files, the
// record-image mode and the timing queries.
#include <cstdio>
#include <sstream>
#include <string>

#include "kpx/log/log.h"
#include "kpx/paths/path_table.h"
#include "kpx/platform/fs.h"
#include "kpx/projection/chain_model_active.h"
#include "kpx/projection/coordinate_matrix.h"
#include "kpx/projection/display_list.h"
#include "kpx/projection/timing.h"
#include "kpx/server/display_ops.h"
#include "layer_support.h"
#include "kpx/server/protocol.h"

namespace kpx::server {
namespace {

constexpr const char* kInputNotFoundFormat = "ERROR: GetInputFileName: File %s not found\n";
constexpr const char* kFrameRateAnswer = "%.2Lf %.2Lf %.2Lf\n";
constexpr const char* kFrameRateLog = ": %Lf %Lf %Lf\n";
constexpr const char* kExposureAnswer = "%.2Lf\n";
constexpr const char* kExposureLog = ": %.2Lf seconds";
constexpr int kMaxCopiedLines = 1000000;
constexpr int kResultFileNotFound = 6;
constexpr double kInchFactor = 16.8;
constexpr double kMillimetreFactor = 10838.688;
constexpr double kThresholdBase = 150.0;

bool ReadLine(std::FILE* f, std::string& line) {
  line.clear();
  int c;
  while ((c = std::fgetc(f)) != EOF) {
    line.push_back(static_cast<char>(c));
    if (c == '\n') return true;
  }
  return !line.empty();
}

// DisplayList.dat from a client's projection file; returns the clipping
// parameter (first token of the first line).
std::string CopyProjectionFile(const std::string& path) {
  std::FILE* out = platform::OpenFile(paths::GetFilePath(paths::kDisplayList), "w");
  if (out == nullptr) return {};
  std::string clip, line;
  if (std::FILE* in = platform::OpenFile(path, "r")) {
    if (ReadLine(in, line)) std::istringstream(line) >> clip;
    for (int n = 0; n < kMaxCopiedLines && ReadLine(in, line); ++n) std::fputs(line.c_str(), out);
    std::fclose(in);
  }
  std::fclose(out);
  return clip;
}

// (result, path): 0 when the file opens, 6 when not, -1 without the line.
int GetInputFileName(CommandRecord& command, std::string& path) {
  if (command.NextArgumentLine(path) == 0) return -1;
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
  if (std::FILE* f = platform::OpenFile(path, "r")) {
    std::fclose(f);
    return 0;
  }
  log::Log(0, true, kInputNotFoundFormat, path.c_str());
  return kResultFileNotFound;
}

bool CompactTiming(const ServerState& s) { return s.traits().compactHead; }

// The FrameRate of a file, 0 when it is missing.
long double RateOf(const ServerState& s, paths::PathId file) {
  return projection::FrameRate(paths::GetFilePath(file), CompactTiming(s));
}

bool Opens(paths::PathId file) {
  std::FILE* f = platform::OpenFile(paths::GetFilePath(file), "r");
  if (f != nullptr) std::fclose(f);
  return f != nullptr;
}

}  // namespace

void ProjectionFromFile(LayerServices& layers, CommandRecord& command, CommandRecord& response) {
  ServerState& state = layers.state;
  ProjectionService& projection = layers.projection;
  CreationLocked lock(projection.creation());
  state.ports().ClearPosition();
  platform::RemoveFile(paths::GetFilePath(paths::kDisplayList));
  std::string path;
  const int result = GetInputFileName(command, path);
  if (result != 0) {
    response.resultCode = result;
    return;
  }
  layers.clipParameter = CopyProjectionFile(path);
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
  layers.clipParameter = CopyProjectionFile(paths::GetFilePath(paths::kDigitizerPoints));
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
