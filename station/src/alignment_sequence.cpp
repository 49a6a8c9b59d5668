/*
 * Aligns one projector by sending commands over a Connection and keeping a report of what came
 * back. Run loads the tool, opens a session, scans the first four targets, uses them for an
 * initial fit that predicts the rest, and hands over to Fit, which closes the session and reads
 * the pose once the fit is accepted. When a target is missing or the fit is rejected, the session
 * stays open so that Rescan, LeaveOut and Fit can continue from the same report. The mutex guards
 * the report and the taught positions and is released before a command is sent or progress is
 * called.
 */
#include "kpx/station/alignment_sequence.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "kpx/projection/coordinate_matrix.h"

namespace kpx::station {
namespace {

// The initial fit is made from the centres of targets 0 to 3, so these must be found before the
// others can be predicted from it.
constexpr int kInitialTargets = 4;

// Puts several answer lines on one: "a" and "b" become "a / b", and no lines give an empty text.
std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += (text.empty() ? "" : " / ") + l;
  return text;
}

std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4f", v);
  return text;
}

}  // namespace

// The switch has no default, so a compiler can warn when a new step lacks its text. The empty
// string is for values outside the enum.
const char* StepText(SequenceStep step) {
  switch (step) {
    case SequenceStep::kIdle: return "idle";
    case SequenceStep::kLoadTool: return "loading the tool";
    case SequenceStep::kStartSession: return "starting the session";
    case SequenceStep::kScanTarget: return "scanning";
    case SequenceStep::kInitialFit: return "initial alignment";
    case SequenceStep::kFinalFit: return "final fit";
    case SequenceStep::kCloseSession: return "closing the session";
    case SequenceStep::kReadPose: return "reading the pose";
    case SequenceStep::kDone: return "aligned";
    case SequenceStep::kNeedsAttention: return "needs attention";
    case SequenceStep::kFailed: return "failed";
    case SequenceStep::kCancelled: return "cancelled";
  }
  return "";
}

// The steps at which a call hands back to the operator. kNeedsAttention is one of them although
// the session may still be open. ScanTarget relies on this to tell an ended run from a target
// without a prediction.
bool Finished(SequenceStep step) {
  return step == SequenceStep::kDone || step == SequenceStep::kNeedsAttention || step == SequenceStep::kFailed ||
         step == SequenceStep::kCancelled;
}

const char* TargetStatusText(TargetStatus status) {
  switch (status) {
    case TargetStatus::kNotScanned: return "not scanned";
    case TargetStatus::kFound: return "found";
    case TargetStatus::kNotFound: return "not found";
    case TargetStatus::kLeftOut: return "left out";
  }
  return "";
}

// Reads the rows below the "Target Name" heading. A row such as "3 0.0012 -0.0004 0.0013 T4" gives
// dx, dy, total and the name; the leading number is read but not kept. Lines that do not begin
// with four numbers are passed over, and a text without the heading gives no rows.
std::vector<AccuracyRow> ParseAccuracyReport(const std::string& text) {
  std::vector<AccuracyRow> rows;
  std::istringstream in(text);
  bool table = false;
  for (std::string line; std::getline(in, line);) {
    if (line.find("Target Name") != std::string::npos) {
      table = true;
      continue;
    }
    if (!table) continue;
    int n = 0, used = 0;
    AccuracyRow r;
    // %n stores how many characters were read and does not count towards the four conversions. The
    // blank before it skips the spaces, so the name starts at that offset and may itself contain
    // spaces.
    if (std::sscanf(line.c_str(), "%d %lf %lf %lf %n", &n, &r.dx, &r.dy, &r.total, &used) != 4) continue;
    r.name = line.substr(static_cast<size_t>(used));
    while (!r.name.empty() && (r.name.back() == '\r' || r.name.back() == ' ')) r.name.pop_back();
    rows.push_back(std::move(r));
  }
  return rows;
}

// Both lists get one entry per target, so a target's index in the tool is its index in each of
// them.
AlignmentSequence::AlignmentSequence(Connection& connection, Tool tool, SequenceOptions options)
    : connection_(connection), tool_(std::move(tool)), options_(std::move(options)) {
  taught_.resize(static_cast<size_t>(tool_.count()));
  report_.targets.resize(static_cast<size_t>(tool_.count()));
}

void AlignmentSequence::Teach(int target, GalvoPosition position) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (target >= 0 && target < tool_.count()) taught_[static_cast<size_t>(target)] = position;
}

// Empty both for an index outside the tool and for a target nobody has taught; ScanTarget then
// asks for a prediction.
std::optional<GalvoPosition> AlignmentSequence::Taught(int target) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (target < 0 || target >= tool_.count()) return std::nullopt;
  return taught_[static_cast<size_t>(target)];
}

SequenceReport AlignmentSequence::Report() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return report_;
}

// Report() takes the same mutex, which is not recursive, so the lock must end before progress is
// called. The callback gets a copy and may call Report itself.
void AlignmentSequence::Enter(SequenceStep step, int target) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    report_.step = step;
    report_.target = target;
  }
  if (progress_ && *progress_) (*progress_)(Report());
}

// The problem is stored before the step changes, so the progress call made by Enter already
// carries the text that explains the step.
void AlignmentSequence::Finish(SequenceStep step, std::string problem, int target) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    report_.problem = std::move(problem);
  }
  Enter(step, target);
}

// Progress belongs to the caller and is held only by address. Each public call ends here, so that
// no pointer to it outlives the call.
SequenceReport AlignmentSequence::Ended() {
  progress_ = nullptr;
  return Report();
}

// Looks for a cancel request between commands; an exchange already under way is not interrupted.
// The request is consumed by reading it, so the session is closed and the cancellation reported
// once.
bool AlignmentSequence::Stopped() {
  if (!cancel_.exchange(false)) return false;
  // The session is closed so that the server is not left half way; what it
  // answers does not matter any more.
  if (sessionOpen_) connection_.Exchange("ALIGN_STOP");
  sessionOpen_ = false;
  Finish(SequenceStep::kCancelled, "Cancelled by the operator; the session was closed.");
  return true;
}

// Sends one command on which the run depends. False means the run has ended, cancelled or failed,
// with the report already filled in, so callers just return. Any answer that is not ok counts as
// failure; commands with other meaningful results use Exchange directly.
bool AlignmentSequence::Send(SequenceStep step, const std::string& command, const std::vector<std::string>& args,
                             Answer& answer, uint32_t timeoutMs) {
  if (Stopped()) return false;
  // Keeps the current target, so that the display still shows which one the command is for.
  Enter(step, Report().target);
  answer = connection_.Exchange(command, args, timeoutMs);
  if (answer.ok()) return true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    report_.failed = answer;
  }
  std::string what = answer.Reason();
  if (answer.kind == Answer::Kind::kNoServer) what += " The alignment stopped at " + command + ".";
  Finish(SequenceStep::kFailed, what, Report().target);
  return false;
}

// Asks the server to work out where target i should be, then reads the galvo position as the place
// to scan from. An empty result means either no prediction or an ended run; the caller tells them
// apart by the report's step.
std::optional<GalvoPosition> AlignmentSequence::Predict(int i) {
  if (Stopped()) return std::nullopt;
  Answer a = connection_.Exchange("ALIGN_CALC_TGT_POS", {std::to_string(i)});
  if (!a.ok()) {
    // An answer that is neither missing nor refused only means there is no prediction, and the run
    // goes on. Otherwise the command is repeated through Send, which records a renewed failure and
    // ends the run.
    if (!a.answered() || a.refused()) Send(SequenceStep::kScanTarget, "ALIGN_CALC_TGT_POS", {std::to_string(i)}, a);
    return std::nullopt;
  }
  if (!Send(SequenceStep::kScanTarget, "GALVO_GET_CURR_POS", {}, a)) return std::nullopt;
  GalvoPosition p;
  if (a.body.empty() || std::sscanf(a.body[0].c_str(), "%d %d", &p.x, &p.y) != 2) return std::nullopt;
  return p;
}

// Scans from the taught position if there is one, else from the predicted one. A target that is
// not found is noted in the report and still returns true, so that the remaining targets are
// scanned; false means the run was cancelled or failed.
bool AlignmentSequence::ScanTarget(int i) {
  // Also clears a finished step left by an earlier call. Without this a Rescan after
  // kNeedsAttention would take a missing prediction for an ended run at the check below.
  Enter(SequenceStep::kScanTarget, i);
  std::optional<GalvoPosition> start = Taught(i);
  if (!start) {
    start = Predict(i);
    if (Finished(Report().step)) return false;
  }
  const size_t k = static_cast<size_t>(i);
  if (!start) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Resets the whole entry first, so that no centre or discrepancy from an earlier scan remains
    // beside "not found".
    report_.targets[k] = {};
    report_.targets[k].status = TargetStatus::kNotFound;
    report_.targets[k].reason =
        "no position to scan from: the projector has no alignment that predicts it; teach the target";
    return true;
  }
  Answer a;
  char line[64];
  // The three numbers travel as one argument: target 2 taught at 2000, 60000 sends "2 2000 60000".
  std::snprintf(line, sizeof line, "%d %d %d", i, start->x, start->y);
  if (!Send(SequenceStep::kScanTarget, "TARGET_SCAN_AUTO", {line}, a, kScanTimeoutMs)) return false;
  // Starts from an empty entry, so a re-scan also drops the discrepancy of the previous fit, which
  // belonged to the old centre.
  TargetProgress t;
  t.start = start;
  GalvoPosition c;
  // Two whole numbers in the first line are the centre. Anything else counts as nothing found, and
  // the server's lines go into the reason.
  if (!a.body.empty() && std::sscanf(a.body[0].c_str(), "%d %d", &c.x, &c.y) == 2) {
    t.status = TargetStatus::kFound;
    t.centre = c;
  } else {
    t.status = TargetStatus::kNotFound;
    t.reason = "the scan from " + std::to_string(start->x) + ", " + std::to_string(start->y) +
               " found nothing: " + Joined(a.body);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  report_.targets[k] = t;
  return true;
}

// False as well for a tool with fewer than four targets, which therefore gets no initial fit. A
// target left out does not count as found.
bool AlignmentSequence::FirstFourFound() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (report_.targets.size() < kInitialTargets) return false;
  for (int i = 0; i < kInitialTargets; ++i)
    if (report_.targets[static_cast<size_t>(i)].status != TargetStatus::kFound) return false;
  return true;
}

// Call only when FirstFourFound holds, because the centres are dereferenced unchecked. They go out
// as one argument of eight numbers, x and y for each target in tool order.
bool AlignmentSequence::InitialFit() {
  std::string line;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int i = 0; i < kInitialTargets; ++i) {
      const GalvoPosition c = *report_.targets[static_cast<size_t>(i)].centre;
      line += std::to_string(c.x) + " " + std::to_string(c.y) + " ";
    }
  }
  line.pop_back();
  Answer a;
  if (!Send(SequenceStep::kInitialFit, "ALIGN_CALC_INITIAL", {line}, a)) return false;
  initialDone_ = true;
  return true;
}

// Takes each found target's discrepancy from the Accuracy.dat in the connection's data directory.
// If the file cannot be read there are no rows, and every target ends without a discrepancy.
void AlignmentSequence::ReadDiscrepancies() {
  std::ifstream in(connection_.DataDirectory() + "Accuracy.dat", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::vector<AccuracyRow> rows = ParseAccuracyReport(text.str());
  // The report's x and y are those of the frame the coordinate matrix turns
  // the tool into; turned back they are the tool's own.
  projection::CoordinateMatrix t;
  const Answer m = connection_.Exchange("ALIGN_GET_COORMATRIX");
  if (m.ok() && m.body.size() >= 4) {
    for (int r = 0; r < 3; ++r)
      std::sscanf(m.body[static_cast<size_t>(r) + 1].c_str(), "%d %d %d", &t.t[r][0], &t.t[r][1], &t.t[r][2]);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  for (int i = 0; i < tool_.count(); ++i) {
    TargetProgress& p = report_.targets[static_cast<size_t>(i)];
    p.hasDiscrepancy = false;
    if (p.status != TargetStatus::kFound) continue;
    for (const AccuracyRow& r : rows) {
      // Rows are matched by name and not by number; the first row with the name is taken.
      if (r.name != tool_.target(i).name) continue;
      // The report has only x and y, so z goes in as 0, but turned back into the tool's frame the
      // difference can have a z part. The total is a length and is taken over unturned.
      const projection::Vec3 d = t.TurnBack({r.dx, r.dy, 0});
      p.hasDiscrepancy = true;
      p.dx = d.x, p.dy = d.y, p.dz = d.z;
      p.discrepancy = r.total;
      break;
    }
  }
}

bool AlignmentSequence::FinalFit() {
  if (Stopped()) return false;
  Enter(SequenceStep::kFinalFit, -1);
  // Sent without Send because a result other than 0 can still be a fit, only one that is not
  // accepted. The argument tells the server whether an initial fit stands.
  Answer a = connection_.Exchange("ALIGN_CALC_FINAL", {initialDone_ ? "1" : "0"});
  if (!a.answered() || a.refused() || a.result == -1 || a.result == 5) {
    std::lock_guard<std::mutex> lock(mutex_);
    report_.failed = a;
    report_.problem = a.Reason();
    report_.step = SequenceStep::kFailed;
  }
  // The failure was stored under the lock; Enter takes that lock again, so it is called only here,
  // after the block has ended.
  if (Report().step == SequenceStep::kFailed) {
    Enter(SequenceStep::kFailed);
    return false;
  }
  FitResult fit;
  fit.fitted = true;
  fit.code = a.result;
  fit.accepted = a.result == 0;
  if (a.body.size() >= 2) {
    fit.rms = std::atof(a.body[0].c_str());
    fit.largest = std::atof(a.body[1].c_str());
  }
  const alignment::TargetSet& set = *tool_.set;
  fit.verdict = "RMS " + Number(fit.rms) + " (at most " + Number(set.RmsErrMax) + "), largest " +
                Number(fit.largest) + " (at most " + Number(set.IndErrMax) + ")";
  {
    std::lock_guard<std::mutex> lock(mutex_);
    report_.fit = fit;
  }
  ReadDiscrepancies();
  // Discrepancies are read for a rejected fit too, since they show the operator which target to
  // re-scan or leave out. The session stays open for that.
  if (fit.accepted) return true;
  std::string why = a.explanation;
  why += ". " + fit.verdict +
         ". Re-scan the targets with the largest discrepancy, or leave one out, and fit again.";
  if (!a.logLines.empty()) why += "\nThe server logged:\n  " + Joined(a.logLines);
  Finish(SequenceStep::kNeedsAttention, why);
  return false;
}

// Reached only after an accepted fit. The session is closed before the orientation is asked for,
// and sessionOpen_ falls only once the server has confirmed.
bool AlignmentSequence::CloseAndReadPose() {
  Answer a;
  if (!Send(SequenceStep::kCloseSession, "ALIGN_STOP", {}, a)) return false;
  sessionOpen_ = false;
  if (!Send(SequenceStep::kReadPose, "GET_SYSTEM_ORIENTATION", {}, a)) return false;
  Pose pose;
  if (a.body.size() >= 4) {
    pose.known = std::sscanf(a.body[0].c_str(), "%lf,%lf,%lf", &pose.position[0], &pose.position[1],
                             &pose.position[2]) == 3;
    for (size_t r = 0; r < 3; ++r)
      pose.known = pose.known && std::sscanf(a.body[r + 1].c_str(), "%lf,%lf,%lf", &pose.rows[r][0],
                                             &pose.rows[r][1], &pose.rows[r][2]) == 3;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    report_.pose = pose;
  }
  Finish(SequenceStep::kDone, "");
  return true;
}

SequenceReport AlignmentSequence::Run(const Progress& progress) {
  progress_ = &progress;
  cancel_ = false;
  initialDone_ = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Clears the results of an earlier run but not the taught positions, which serve as starting
    // points again.
    report_ = {};
    report_.targets.resize(static_cast<size_t>(tool_.count()));
  }
  Answer a;
  if (!Send(SequenceStep::kLoadTool, "PARM_SET_TOOL", tool_.lines, a)) return Ended();
  if (!Send(SequenceStep::kStartSession, "ALIGN_START", {"1", options_.name}, a)) return Ended();
  sessionOpen_ = true;
  const int count = tool_.count();
  const int first = std::min(count, kInitialTargets);
  for (int i = 0; i < first; ++i)
    if (!ScanTarget(i)) return Ended();
  // The others are scanned where the initial alignment predicts them.
  if (FirstFourFound() && !InitialFit()) return Ended();
  for (int i = first; i < count; ++i)
    if (!ScanTarget(i)) return Ended();
  return Fit(progress);
}

// Also the entry for fitting again after a re-scan or a target left out: it works on the report as
// it stands and scans nothing.
SequenceReport AlignmentSequence::Fit(const Progress& progress) {
  progress_ = &progress;
  std::vector<int> missing;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < report_.targets.size(); ++i)
      if (report_.targets[i].status == TargetStatus::kNotFound || report_.targets[i].status == TargetStatus::kNotScanned)
        missing.push_back(static_cast<int>(i));
  }
  if (!missing.empty()) {
    // Only the first missing target is named, and its index goes into the report. Targets left out
    // are not missing and do not hold up the fit.
    const int i = missing.front();
    std::string why = "Target " + tool_.target(i).name + " was not found";
    const std::string reason = Report().targets[static_cast<size_t>(i)].reason;
    if (!reason.empty()) why += " (" + reason + ")";
    why += ". Steer the beam onto it and re-scan, or leave it out, then fit again.";
    Finish(SequenceStep::kNeedsAttention, why, i);
    return Ended();
  }
  if (FinalFit()) CloseAndReadPose();
  return Ended();
}

// Re-scanning a target or leaving it out works on the open session only.
bool AlignmentSequence::BeginTargetAction(int target, const Progress& progress) {
  progress_ = &progress;
  cancel_ = false;
  if (target >= 0 && target < tool_.count() && sessionOpen_) return true;
  // Keeps the step as it was and replaces only the problem, so a refused action does not hide how
  // the last one ended.
  Finish(Report().step, sessionOpen_ ? "No such target." : "No alignment session is open: run the alignment.");
  return false;
}

// Scans one target again and leaves the fit to the operator, so that several can be repeated
// before fitting.
SequenceReport AlignmentSequence::Rescan(int target, const Progress& progress) {
  if (!BeginTargetAction(target, progress)) return Ended();
  if (ScanTarget(target)) {
    // A first-four target found again may complete what the initial fit needs.
    if (!initialDone_ && FirstFourFound()) InitialFit();
    // A failed or cancelled initial fit has already written its own ending, which must not be
    // replaced by this message.
    if (!Finished(Report().step) || Report().step == SequenceStep::kNeedsAttention)
      Finish(SequenceStep::kNeedsAttention, "Target " + tool_.target(target).name + " scanned again: " +
                                                TargetStatusText(Report().targets[static_cast<size_t>(target)].status) +
                                                ". Fit again when the targets are ready.", target);
  }
  return Ended();
}

SequenceReport AlignmentSequence::LeaveOut(int target, const Progress& progress) {
  if (!BeginTargetAction(target, progress)) return Ended();
  Answer a;
  // The server drops the target first. If that fails, the report keeps the target's old status.
  if (!Send(SequenceStep::kScanTarget, "TARGET_SCAN_INVALIDATE", {std::to_string(target)}, a)) return Ended();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    TargetProgress& t = report_.targets[static_cast<size_t>(target)];
    t.status = TargetStatus::kLeftOut;
    t.hasDiscrepancy = false;
  }
  // The initial fit rested on this target, so the next final fit is sent "0" instead of "1".
  // Should a later Rescan complete the first four again, the initial fit is repeated.
  if (target < kInitialTargets) initialDone_ = false;  // the final fit searches afresh
  Finish(SequenceStep::kNeedsAttention, "Target " + tool_.target(target).name + " left out. Fit again.", target);
  return Ended();
}

// Ends the session without a fit. The answer to ALIGN_STOP is not looked at, and with no session
// open nothing is sent, but the report still ends as cancelled.
SequenceReport AlignmentSequence::Close(const Progress& progress) {
  progress_ = &progress;
  if (sessionOpen_) connection_.Exchange("ALIGN_STOP");
  sessionOpen_ = false;
  Finish(SequenceStep::kCancelled, "The session was closed without a fit.");
  return Ended();
}

}  // namespace kpx::station
