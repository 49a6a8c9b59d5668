// The alignment of one projector to the tool as a small state machine that
// sends one command at a time and reports where it is and what went wrong as
// values, so that the window only shows them:
//
//   load the tool (PARM_SET_TOOL) -> start the session (ALIGN_START) ->
//   scan the first four targets -> initial alignment from their centres
//   (ALIGN_CALC_INITIAL) -> scan the others -> final fit (ALIGN_CALC_FINAL)
//   -> close the session (ALIGN_STOP) -> the pose (GET_SYSTEM_ORIENTATION)
//
// A target is scanned where the alignment predicts it (ALIGN_CALC_TGT_POS,
// then GALVO_GET_CURR_POS), or at a position the operator taught: a
// projector that was never aligned needs the first four taught. A target not
// found or a fit out of tolerance stops the sequence with the session open
// (kNeedsAttention): the operator re-scans that target or leaves it out and
// fits again. A refused command, a time-out or a server that stops ends it
// (kFailed) with the server's answer and log lines. Cancel takes effect
// between two commands.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kpx/station/connection.h"
#include "kpx/station/tool.h"

namespace kpx::station {

enum class SequenceStep {
  kIdle,
  kLoadTool,
  kStartSession,
  kScanTarget,
  kInitialFit,
  kFinalFit,
  kCloseSession,
  kReadPose,
  kDone,            // aligned and accepted, the session closed
  kNeedsAttention,  // a target not found or a fit out of tolerance: session open
  kFailed,          // a command failed: the session is in an unknown state
  kCancelled,
};
const char* StepText(SequenceStep step);
bool Finished(SequenceStep step);  // kDone, kNeedsAttention, kFailed, kCancelled

enum class TargetStatus { kNotScanned, kFound, kNotFound, kLeftOut };
const char* TargetStatusText(TargetStatus status);

struct GalvoPosition {
  int x = 0, y = 0;
};

struct TargetProgress {
  TargetStatus status = TargetStatus::kNotScanned;
  std::optional<GalvoPosition> start;   // where the last scan started
  std::optional<GalvoPosition> centre;  // what it found
  bool hasDiscrepancy = false;
  double dx = 0, dy = 0, dz = 0;  // tool frame, the tool's unit
  double discrepancy = 0;         // the total the server reported
  std::string reason;             // why it was not found
};

struct FitResult {
  bool fitted = false;    // ALIGN_CALC_FINAL answered
  bool accepted = false;  // result 0: installed
  int code = 0;
  double rms = 0, largest = 0;
  std::string verdict;    // in words, against the tolerances
};

struct Pose {
  bool known = false;
  std::array<double, 3> position{};
  std::array<std::array<double, 3>, 3> rows{};  // the orientation matrix
};

struct SequenceReport {
  SequenceStep step = SequenceStep::kIdle;
  int target = -1;  // the target being scanned, or the one the problem is about
  std::vector<TargetProgress> targets;
  FitResult fit;
  Pose pose;
  std::string problem;  // what happened and what to do, in words
  Answer failed;        // the answer that ended it, for kFailed
};

struct SequenceOptions {
  std::string name = "STATION";  // the alignment's name (15 characters are kept)
};

class AlignmentSequence {
 public:
  using Progress = std::function<void(const SequenceReport&)>;

  AlignmentSequence(Connection& connection, Tool tool, SequenceOptions options = {});

  // Where the scan of target i starts when no prediction is used.
  void Teach(int target, GalvoPosition position);
  std::optional<GalvoPosition> Taught(int target) const;

  // The whole sequence. progress is called (on the calling thread) before
  // every command and when it ends.
  SequenceReport Run(const Progress& progress = {});
  // With the session open after kNeedsAttention: scan one target again (at
  // its taught position, or where the alignment predicts it), or leave it
  // out; then Fit again.
  SequenceReport Rescan(int target, const Progress& progress = {});
  SequenceReport LeaveOut(int target, const Progress& progress = {});
  SequenceReport Fit(const Progress& progress = {});
  // Ends an open session without a fit.
  SequenceReport Close(const Progress& progress = {});

  // From any thread; the running call stops before its next command.
  void Cancel() { cancel_ = true; }

  SequenceReport Report() const;
  const Tool& tool() const { return tool_; }

 private:
  bool Send(SequenceStep step, const std::string& command, const std::vector<std::string>& args, Answer& answer,
            uint32_t timeoutMs = kCommandTimeoutMs);
  bool Stopped();
  bool ScanTarget(int i);
  std::optional<GalvoPosition> Predict(int i);
  bool InitialFit();
  bool FinalFit();
  bool CloseAndReadPose();
  void ReadDiscrepancies();
  void Enter(SequenceStep step, int target = -1);
  void Finish(SequenceStep step, std::string problem, int target = -1);
  bool FirstFourFound() const;
  bool BeginTargetAction(int target, const Progress& progress);
  SequenceReport Ended();

  Connection& connection_;
  Tool tool_;
  SequenceOptions options_;
  std::vector<std::optional<GalvoPosition>> taught_;
  std::atomic<bool> cancel_{false};
  mutable std::mutex mutex_;
  SequenceReport report_;
  bool initialDone_ = false;
  bool sessionOpen_ = false;
  const Progress* progress_ = nullptr;
};

// Accuracy.dat, the server's discrepancy report: per valid target its
// discrepancy in x and y of the aligned frame and the total, by name.
struct AccuracyRow {
  std::string name;
  double dx = 0, dy = 0, total = 0;
};
std::vector<AccuracyRow> ParseAccuracyReport(const std::string& text);

}  // namespace kpx::station
