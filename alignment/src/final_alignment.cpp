/*
 * Runs the final alignment: gathers the valid targets, turns measured steps into mirror angles,
 * fits the projector vector and keeps it if it is accepted. In CalcFinalAlignment, working holds
 * one entry per valid record, in record order, and later steps pair the two by position alone.
 * Mode 0 first lets SearchMounting put a new start into c.state.initial, which FinalFit reads.
 * Targets.dat must be written before FinalFit, whose report reads it back. An accepted vector goes
 * through Store and becomes c.state.current, while lastComputed takes the outcome of either kind.
 */
#include "kpx/alignment/final_alignment.h"

#include <vector>

#include "kpx/alignment/candidate_search.h"
#include "kpx/alignment/final_fit.h"
#include "kpx/alignment/initial_alignment.h"
#include "kpx/alignment/projector_vector_file.h"
#include "kpx/log/log.h"
#include "kpx/paths/path_table.h"
#include "kpx/platform/clock.h"
#include "trace_file.h"

namespace kpx::alignment {
namespace {

using detail::TraceFile;

constexpr int kListDetail = 3;   // OutputDetail above this lists the working targets
constexpr int kCountDetail = 2;  // and above this the counts
constexpr const char* kWorkingDetail = ": %d %Lf %Lf %Lf %Lf %Lf\n";
constexpr const char* kCountsDetail = ": %d %d %d %lf %lf";
constexpr const char* kTest6x6Line = ": %d %Lf %Lf %Lf %Lf %Lf\n";
constexpr const char* kB4FinalLine = "%d %Lf %Lf %Lf %Lf %Lf %d %d\n";
constexpr const char* kNoSearchLog =
    "ALIGN_CALC_FINAL: %d valid targets, the search for the mounting needs four\n";

void LogWorking(int index, const WorkingTarget& w) {
  if (log::Settings().outputDetail > kListDetail)
    log::Log(2, false, kWorkingDetail, index, static_cast<long double>(w.x),
             static_cast<long double>(w.y), static_cast<long double>(w.z),
             static_cast<long double>(w.mx), static_cast<long double>(w.my));
}

// The measured steps of target i: what the set holds, unless it still holds
// the mirror angles the last initial alignment left there.
WorkingTarget Measured(const AlignmentContext& c, int i) {
  const TargetRecord& t = c.targets.targets[static_cast<size_t>(i)];
  const AlignmentState& s = c.state;
  // An exact match of both angles shows that the record still holds the initial alignment's
  // values; a target measured again differs and is taken as it stands. The saved steps must
  // replace the angles here, because the caller runs the entry through StepAngles and would
  // otherwise convert twice.
  if (i < static_cast<int>(s.initialTargets.size()) && i < static_cast<int>(s.initialSteps.size()) &&
      s.initialTargets[static_cast<size_t>(i)].mx == t.mx &&
      s.initialTargets[static_cast<size_t>(i)].my == t.my) {
    WorkingTarget w = TakeTarget(t);
    const WorkingTarget& steps = s.initialSteps[static_cast<size_t>(i)];
    w.mx = steps.mx, w.my = steps.my, w.gx = steps.gx, w.gy = steps.gy;
    return w;
  }
  return TakeTarget(t);
}

int RecordCount(const TargetSet& set) {
  // Held to 0..kMaxTargets so that loops over the records stay inside the array whatever set.count
  // says; -1 gives 0.
  return set.count < 0 ? 0 : (set.count < kMaxTargets ? set.count : kMaxTargets);
}

Matrix3 MatrixOf(const projection::CoordinateMatrix& t) {
  Matrix3 m{};
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) m[static_cast<size_t>(r)][static_cast<size_t>(k)] = t.t[r][k];
  return m;
}

void WriteTest6x6(std::span<const WorkingTarget> working) {
  TraceFile f(paths::GetFilePath(paths::kDebugTest6x6), "w");
  for (size_t i = 0; i < working.size(); ++i) {
    const WorkingTarget& w = working[i];
    f.Print(kTest6x6Line, static_cast<int>(i), static_cast<long double>(w.x), static_cast<long double>(w.y),
            static_cast<long double>(w.z), static_cast<long double>(w.mx), static_cast<long double>(w.my));
  }
}

void WriteB4FinalAlign(std::span<const WorkingTarget> working) {
  TraceFile f(paths::GetFilePath(paths::kDebugB4FinalAlign), "w");
  for (size_t i = 0; i < working.size(); ++i) {
    const WorkingTarget& w = working[i];
    f.Print(kB4FinalLine, static_cast<int>(i), static_cast<long double>(w.x), static_cast<long double>(w.y),
            static_cast<long double>(w.z), static_cast<long double>(w.mx), static_cast<long double>(w.my),
            w.gx, w.gy);
  }
}

// Mode 0: the mounting is searched afresh on the first four working targets.
void SearchMounting(AlignmentContext& c, std::span<const WorkingTarget> working) {
  if (working.size() < static_cast<size_t>(kInitialTargetCount)) {
    log::Log(0, true, kNoSearchLog, static_cast<int>(working.size()));
    return;
  }
  // The first four entries of working, not of the set: with record 1 invalid they are records 0,
  // 2, 3 and 4.
  std::vector<WorkingTarget> four(working.begin(), working.begin() + kInitialTargetCount);
  const std::vector<WorkingTarget> untouched = four;
  WriteTest6x6(working);
  c.ReadStartOrientation();
  const int best = CandidateSearch(c, four, untouched);
  // On failure this function leaves c.state.initial and its flag alone, so FinalFit starts from an
  // earlier vector whose flag is still up, or else from its default pose.
  if (best < 0) return;
  c.state.initial = c.state.candidates.records[static_cast<size_t>(best)];
  c.state.initialRotation = projection::CalcRotationMatrix(c.state.initial);
  c.state.initialFlag = true;
}

// The projector ini, c.settings and the vector file receive the same vector; a non-finite one
// changes none of them.
void Store(AlignmentContext& c, const projection::ProjectorVector& v) {
  if (!IsFinite(v)) return;  // a fit never leaves one; a file never gets one
  const config::AlignmentSection section = SectionFromVector(v);
  config::WriteSettingsGroup(config::SettingsGroup::kFinalAlignment,
                             paths::GetFilePath(paths::kProjectorIni), section, c.settings);
  c.settings.finalAlignment = section;
  WriteProjectorVectorFile(v);
}

}  // namespace

FinalAlignmentOutcome CalcFinalAlignment(AlignmentContext& c, int mode) {
  FinalAlignmentOutcome out;
  TargetSet& set = c.targets;
  WriteTargetsFile(set, "", kTargetsCreate);

  std::vector<WorkingTarget> working;
  working.reserve(static_cast<size_t>(RecordCount(set)));
  // Mode 1: the initial targets, already in mirror angles, for those of the
  // first four that are valid; without an initial alignment they are taken
  // as the others are.
  const bool haveInitial = c.state.initialTargets.size() == static_cast<size_t>(kInitialTargetCount);
  int first = 0;
  if (mode == kModeAfterInitial && haveInitial) {
    first = kInitialTargetCount;
    for (int i = 0; i < kInitialTargetCount && i < RecordCount(set); ++i) {
      if (set.targets[static_cast<size_t>(i)].valid == 0) continue;
      working.push_back(c.state.initialTargets[static_cast<size_t>(i)]);
      LogWorking(i, working.back());
    }
  }
  // Entries before this index are mirror angles already and must not be converted again. In mode 1
  // with records 0, 2 and 3 valid among the first four, appendedFrom is 3 and conversion starts at
  // working[3], the first valid record from 4 on.
  const size_t appendedFrom = working.size();
  for (int i = first; i < RecordCount(set); ++i) {
    if (set.targets[static_cast<size_t>(i)].valid == 0) continue;
    working.push_back(Measured(c, i));
    LogWorking(i, working.back());
  }
  WriteTargetsFile(set, "", 0);

  const int workingCount = static_cast<int>(working.size());
  // The raw set.count is tested as well as the working count, since RecordCount hides a negative
  // or oversized one. A refusal comes before the session's mode and the vectors in c.state are
  // touched, but after Targets.dat has been written.
  if (set.count < 1 || set.count > kMaxWorkingTargets || workingCount < 1 ||
      workingCount > kMaxWorkingTargets) {
    out.refused = true;
    out.result = kFinalRefused;
    return out;
  }
  if (log::Settings().outputDetail > kCountDetail)
    log::Log(2, false, kCountsDetail, set.count, workingCount, mode, set.RmsErrMax, set.IndErrMax);
  c.state.session.mode = mode;

  // The measured steps become mirror angles; the rounded steps stay in gx,
  // gy, here and in the set, for Targets.dat and the reports.
  for (size_t i = appendedFrom; i < working.size(); ++i) {
    WorkingTarget& w = working[i];
    const config::GalvoAngles a = StepAngles(c.linearity, w.mx, w.my);
    w.gx = RoundStep(w.mx);
    w.gy = RoundStep(w.my);
    w.mx = a.x;
    w.my = a.y;
  }
  {
    // j counts valid records only, so it names the working entry built from record i. Records
    // behind the initial targets keep their own gx and gy.
    size_t j = 0;
    for (int i = 0; i < RecordCount(set) && j < working.size(); ++i) {
      TargetRecord& t = set.targets[static_cast<size_t>(i)];
      if (t.valid == 0) continue;
      if (j >= appendedFrom) t.gx = working[j].gx, t.gy = working[j].gy;
      ++j;
    }
  }
  WriteTargetsFile(set, "", 0);

  // Runs after the conversion, since the search is given angles, and before the turning, so it
  // gets the positions as the set holds them; the fit gets turned ones.
  if (mode == kModeFreshSearch) SearchMounting(c, working);

  c.ReadCoordinates();
  const std::vector<int> valid = ValidTargets(set);
  const std::vector<RotatedTarget> turned = WriteRotatedTargetList(set, valid, MatrixOf(c.coordinates));
  for (size_t j = 0; j < turned.size() && j < working.size(); ++j) {
    working[j].x = static_cast<double>(turned[j].x);
    working[j].y = static_cast<double>(turned[j].y);
    working[j].z = static_cast<double>(turned[j].z);
  }
  WriteB4FinalAlign(working);
  WriteTargetsFile(set, "", 0);

  projection::ProjectorVector v = FinalFit(c, working);
  v.dts = DateTimeText(platform::GetLocalTime());
  // Rotation, status and lastComputed follow the fit whether or not it is accepted; Store and
  // current are for an accepted one only.
  c.state.finalRotation = projection::CalcRotationMatrix(v);
  c.state.session.status = v.result;
  if (v.result == kFinalAccepted) {
    Store(c, v);
    c.state.current = v;
    out.installed = true;
  }
  c.state.lastComputed = v;
  c.state.lastComputedSet = true;
  out.result = v.result;
  out.rms = v.rms;
  out.ind = v.ind;
  out.vector = v;
  return out;
}

}  // namespace kpx::alignment
