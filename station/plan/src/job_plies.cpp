/*
 * Reads a job's point file and layer index into plies for the plan. The point file is parsed once
 * into numbered points, and each layer then cuts its own line range out of that list and splits it
 * into outlines and text labels. The line number is what ties the index to the points, so it is
 * kept with each point even when lines before it were skipped. A file that cannot be opened sets
 * the error and ends the read, while a bad point line costs a warning and that point.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "kpx/platform/file.h"
#include "kpx/platform/line_reader.h"
#include "kpx/projection/cad_points.h"
#include "kpx/projection/layers.h"
#include "kpx/station/plan_builders.h"

namespace kpx::station {
namespace {

// A garbled file would otherwise bury the window under one line per line.
constexpr size_t kMostWarnings = 20;
// The name every layer's projector takes when the index names none: the
// plan view shows every layer, whichever head draws it.
constexpr const char* kAnyProjector = "ALL";

struct NumberedPoint {
  int line = 0;  // point line: 1 is the line after the header
  projection::CadPoint point;
};

// Writes into the caller's list and adds the count of dropped texts when destroyed, so the list
// must outlive it. With 25 bad lines and an empty list at the start, 20 texts are kept and the
// last entry says 5 more.
class Warnings {
 public:
  explicit Warnings(std::vector<std::string>& out) : out_(out) {}
  ~Warnings() {
    if (dropped_ > 0)
      out_.push_back("... and " + std::to_string(dropped_) + " more lines skipped");
  }
  void Add(std::string text) {
    if (out_.size() < kMostWarnings) out_.push_back(std::move(text));
    else ++dropped_;
  }

 private:
  std::vector<std::string>& out_;
  int dropped_ = 0;
};

std::string Skipped(const std::string& path, long lineNumber, projection::CadLineError error) {
  return path + " line " + std::to_string(lineNumber) + " skipped: " +
         projection::CadLineErrorText(error);
}

// Every point line of the file in line order, the header passed over.
std::vector<NumberedPoint> ReadPointLines(const platform::File& file, const std::string& path,
                                          Warnings& warnings) {
  using Status = platform::LineReader::Status;
  platform::LineReader reader(file, projection::kMaxPointLineBytes);
  std::vector<NumberedPoint> points;
  std::string line;
  for (Status status = reader.Next(line); status == Status::kLine || status == Status::kTooLong;
       status = reader.Next(line)) {
    const long number = reader.LineNumber();
    // Tested before the length and the parse, so an overlong header raises no warning.
    if (number == 1) continue;  // the header: clip parameter and title
    while (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    if (status == Status::kTooLong) {
      warnings.Add(Skipped(path, number, projection::CadLineError::kTooLong));
      continue;
    }
    NumberedPoint p{static_cast<int>(number - 1), {}};
    const projection::CadLineError error = projection::ParseCadPointLine(line, true, p.point);
    if (error != projection::CadLineError::kNone) {
      warnings.Add(Skipped(path, number, error));
      continue;
    }
    points.push_back(p);
  }
  return points;
}

PlanPoint At(const projection::CadPoint& p) { return {p.x, p.y, p.z}; }

// The layer's runs, '*' to '#', into outlines and labels.
void SplitRuns(const std::vector<NumberedPoint>& points, const projection::LayerRecord& layer,
               PlanPly& ply) {
  if (layer.firstLine == projection::kNoLine) return;
  // The search needs the points in rising line order, which reading the file in order gives. If
  // firstLine itself was skipped, the layer starts at the next point that was kept.
  auto it = std::lower_bound(points.begin(), points.end(), layer.firstLine,
                             [](const NumberedPoint& p, int line) { return p.line < line; });
  PlanPolyline run;
  bool open = false, text = false;
  // The clear after the move matters: a moved-from vector has no promised content, and run is used
  // again.
  auto finish = [&] {
    if (open && !run.empty()) (text ? ply.labels : ply.outlines).push_back(std::move(run));
    run.clear();
    open = false;
  };
  for (; it != points.end() && it->line <= layer.lastLine; ++it) {
    const projection::CadPoint& p = it->point;
    if (p.mark == projection::kMarkRunStart) {
      // A start mark closes a run still open, so a lost end mark does not join two outlines.
      finish();
      open = true;
      text = p.kind == projection::kKindText;
    }
    if (!open) continue;  // a blanked move between runs
    run.push_back(At(p));
    // The end point is pushed before the run is closed, so it belongs to the outline.
    if (p.mark == projection::kMarkRunEnd) finish();
  }
  // Keeps a run that reaches the layer's last line without an end mark.
  finish();
}

}  // namespace

JobPlies ReadJobPlies(const std::string& pointsPath, const std::string& indexPath) {
  JobPlies job;
  const platform::File points = platform::OpenRegularFile(pointsPath);
  if (!points) {
    job.error = "cannot read the job's point file " + pointsPath;
    return job;
  }
  if (!platform::OpenRegularFile(indexPath)) {
    job.error = "cannot read the job's layer index " + indexPath;
    return job;
  }
  const projection::LayerTable table = projection::LoadLayerIndex(indexPath, kAnyProjector);
  std::vector<NumberedPoint> lines;
  {
    // The inner block destroys the collector before the function returns, so its closing count is
    // in job.warnings by then.
    Warnings warnings(job.warnings);
    lines = ReadPointLines(points, pointsPath, warnings);
  }
  // A layer without points still gets a ply, which keeps plies[i] as layer i + 1.
  for (size_t i = 0; i < table.layers.size(); ++i) {
    PlanPly ply;
    ply.layer = static_cast<int>(i) + 1;
    ply.name = "Layer " + std::to_string(ply.layer);
    ply.level = table.layers[i].level;
    SplitRuns(lines, table.layers[i], ply);
    job.plies.push_back(std::move(ply));
  }
  return job;
}

}  // namespace kpx::station
