// The job on the tool: its point file and layer index, read with the
// projection library's own readers, and the projection of its layers on one
// or several projectors stepped together. Each server gets the job's files in
// its data directory and clips them with its own ClipData.dat.
#pragma once

#include <string>
#include <vector>

#include "kpx/station/connection.h"

namespace kpx::station {

struct JobLayer {
  int number = 0;  // 1-based, as PROJECTION_APPEND names it
  int level = 0;
  int firstLine = 0, lastLine = 0;
  std::string projector;
  int outlinePoints = 0;
  int textPoints = 0;
};

struct Job {
  std::string pointsPath;
  std::string indexPath;
  std::vector<JobLayer> layers;
};

struct JobLoad {
  bool ok = false;
  std::string error;
  Job job;
};

// The index beside a points file: LumenarPoints.dat -> LumenarPointsIndex.dat.
std::string IndexPathFor(const std::string& pointsPath);
JobLoad ReadJob(const std::string& pointsPath);

// What one step did on each projector.
struct StepOutcome {
  bool ok = true;
  std::vector<std::string> problems;  // "root: reason", one per projector that failed
};

class JobStepper {
 public:
  JobStepper(std::vector<Connection*> projectors, Job job);

  const Job& job() const { return job_; }
  int current() const { return current_; }  // 0: nothing projected
  bool labels() const { return labels_; }

  // Copies the job's files into every projector's data directory.
  StepOutcome Send();
  // Projects layer n (1-based) on every projector.
  StepOutcome Project(int layer);
  StepOutcome Next();
  StepOutcome Previous();
  StepOutcome Stop();
  StepOutcome SetLabels(bool on);

 private:
  StepOutcome OnEach(const std::vector<std::pair<std::string, std::vector<std::string>>>& commands);

  std::vector<Connection*> projectors_;
  Job job_;
  int current_ = 0;
  bool labels_ = true;
  bool sent_ = false;
  std::vector<bool> ready_;  // per projector: the job's files are in its data directory
};

}  // namespace kpx::station
