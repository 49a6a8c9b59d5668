/*
 * Reads a job's point file and layer index into numbered layers, then projects those layers on
 * several projectors in step. ReadJob stops at the first missing piece and sets ok only at the
 * end. JobStepper copies both files to the projectors at the first projection and afterwards sends
 * only commands, which name a layer by its number. ready_ remembers which projectors got the
 * files, and current_ is the layer shown, 0 for none; Next, Previous and SetLabels all work from
 * it.
 */
#include "kpx/station/job.h"

#include <filesystem>
#include <algorithm>
#include <fstream>

#include "kpx/projection/cad_points.h"
#include "kpx/projection/layers.h"

namespace kpx::station {
namespace {

namespace fs = std::filesystem;
constexpr const char* kJobPointsName = "LumenarPoints.dat";
constexpr const char* kJobIndexName = "LumenarPointsIndex.dat";
// The index names every layer's projector; the station shows them all.
constexpr const char* kAnyHost = "STATION";

}  // namespace

// Puts "Index" between stem and extension in the same directory: jobs/wing.dat gives
// jobs/wingIndex.dat.
std::string IndexPathFor(const std::string& pointsPath) {
  const fs::path p(pointsPath);
  return (p.parent_path() / (p.stem().string() + "Index" + p.extension().string())).string();
}

JobLoad ReadJob(const std::string& pointsPath) {
  JobLoad load;
  if (!fs::is_regular_file(pointsPath)) {
    load.error = pointsPath + ": no such job file";
    return load;
  }
  load.job.pointsPath = pointsPath;
  load.job.indexPath = IndexPathFor(pointsPath);
  if (!fs::is_regular_file(load.job.indexPath)) {
    load.error = load.job.indexPath + ": the job's layer index is missing";
    return load;
  }
  const projection::LayerTable table = projection::LoadLayerIndex(load.job.indexPath, kAnyHost);
  if (table.layers.empty()) {
    load.error = load.job.indexPath + ": no layers";
    return load;
  }
  // The point lines by their number (1: the line after the header), read
  // with the projection library's line parser; a line it does not take is
  // not counted.
  std::vector<char> kinds;
  {
    std::ifstream in(pointsPath, std::ios::binary);
    std::string line;
    std::getline(in, line);  // the header: the clipping parameter and a title
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      projection::CadPoint p;
      // A line the parser refuses still takes a slot, as 0, so kinds[n - 1] stays the kind of
      // point line n.
      kinds.push_back(projection::ParseCadPointLine(line, true, p) == projection::CadLineError::kNone ? p.kind : 0);
    }
  }
  int number = 0;
  for (const projection::LayerRecord& r : table.layers) {
    JobLayer layer;
    layer.number = ++number;
    layer.level = r.level;
    layer.firstLine = r.firstLine;
    layer.lastLine = r.lastLine;
    layer.projector = r.projector;
    for (int line = std::max(1, r.firstLine); line <= r.lastLine && line <= static_cast<int>(kinds.size()); ++line) {
      const char kind = kinds[static_cast<size_t>(line - 1)];
      if (kind == 0) continue;
      (kind == projection::kKindText ? layer.textPoints : layer.outlinePoints)++;
    }
    load.job.layers.push_back(layer);
  }
  load.ok = true;
  return load;
}

// The connections are held as plain pointers and used without a null check, so each must be valid
// and outlive the stepper.
JobStepper::JobStepper(std::vector<Connection*> projectors, Job job)
    : projectors_(std::move(projectors)), job_(std::move(job)), ready_(projectors_.size(), false) {}

StepOutcome JobStepper::Send() {
  StepOutcome out;
  ready_.assign(projectors_.size(), false);
  for (size_t i = 0; i < projectors_.size(); ++i) {
    Connection* c = projectors_[i];
    std::error_code e1, e2;
    // The error_code overloads report a failed copy instead of throwing, so one unreachable
    // directory does not keep the files from the next projector.
    fs::copy_file(job_.pointsPath, c->DataDirectory() + kJobPointsName, fs::copy_options::overwrite_existing, e1);
    fs::copy_file(job_.indexPath, c->DataDirectory() + kJobIndexName, fs::copy_options::overwrite_existing, e2);
    if (e1 || e2) {
      out.ok = false;
      out.problems.push_back(c->root() + ": the job could not be copied into its data directory: " +
                             (e1 ? e1 : e2).message());
    } else {
      ready_[i] = true;
    }
  }
  sent_ = true;
  return out;
}

// Runs the list on one projector after another. The first command that fails ends the list for
// that projector only, so each adds at most one problem; Project relies on this when it compares
// counts.
StepOutcome JobStepper::OnEach(const std::vector<std::pair<std::string, std::vector<std::string>>>& commands) {
  StepOutcome out;
  for (size_t i = 0; i < projectors_.size(); ++i) {
    // A projector that did not get the job's files was named when they were sent.
    if (!ready_[i]) continue;
    Connection* c = projectors_[i];
    for (const auto& [command, args] : commands) {
      const Answer a = c->Exchange(command, args);
      if (a.ok()) continue;
      out.ok = false;
      out.problems.push_back(c->root() + ": " + a.Reason());
      break;
    }
  }
  return out;
}

StepOutcome JobStepper::Project(int layer) {
  if (layer < 1 || layer > static_cast<int>(job_.layers.size())) {
    StepOutcome out;
    out.ok = false;
    out.problems.push_back("the job has no layer " + std::to_string(layer));
    return out;
  }
  StepOutcome sent;
  // The files go out once; later projections reuse the copies, and a direct call of Send() copies
  // them again.
  if (!sent_) sent = Send();
  // The order matters: since a failure ends the list, PRIM_LASER_ON reaches a projector only after
  // the four commands before it succeeded there.
  StepOutcome out = OnEach({{"PROJECTION_APPEND", {"0", std::to_string(layer)}},
                            {"PROJECTION_CREATE", {}},
                            {labels_ ? "PRIM_TEXT_ON" : "PRIM_TEXT_OFF", {}},
                            {"PROJECTION_ON", {}},
                            {"PRIM_LASER_ON", {}}});
  // The projectors step together: the layer is current when any draws it.
  if (out.problems.size() < projectors_.size()) current_ = layer;
  // Copy problems are merged only after the comparison above, which counts command failures alone,
  // and they come first in the report.
  out.problems.insert(out.problems.begin(), sent.problems.begin(), sent.problems.end());
  out.ok = out.ok && sent.ok;
  return out;
}

// At the last layer this projects the same layer again: with three layers, 0 goes to 1, 2 to 3,
// and 3 stays 3. An empty job asks for layer 0, which Project rejects.
StepOutcome JobStepper::Next() {
  return Project(current_ >= static_cast<int>(job_.layers.size()) ? current_ : current_ + 1);
}

StepOutcome JobStepper::Previous() { return Project(current_ <= 1 ? 1 : current_ - 1); }

// current_ is cleared only if no projector reported a problem; otherwise the layer still counts as
// shown.
StepOutcome JobStepper::Stop() {
  StepOutcome out = OnEach({{"PRIM_LASER_OFF", {}}});
  if (out.ok) current_ = 0;
  return out;
}

// With no layer shown the choice is only remembered, and the next Project sends it.
StepOutcome JobStepper::SetLabels(bool on) {
  labels_ = on;
  if (current_ == 0) return {};
  return OnEach({{on ? "PRIM_TEXT_ON" : "PRIM_TEXT_OFF", {}}});
}

}  // namespace kpx::station
