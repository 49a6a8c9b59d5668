// The alignment module's commands: each reads its argument lines, runs the
// work through the alignment library over the module's state and the target
// module's set, installs what it made the current vector, and answers.

#include "kpx/server/alignment_commands.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "kpx/alignment/calibration.h"
#include "kpx/alignment/extended_alignment.h"
#include "kpx/alignment/final_alignment.h"
#include "kpx/alignment/fitter.h"
#include "kpx/alignment/initial_alignment.h"
#include "kpx/alignment/projector_vector_file.h"
#include "kpx/alignment/system_orientation.h"
#include "kpx/log/log.h"
#include "kpx/paths/path_table.h"
#include "kpx/platform/clock.h"
#include "kpx/server/dispatch.h"
#include "kpx/server/protocol.h"
#include "command_lines.h"
#include "state_handler.h"

namespace kpx::server {
namespace {

constexpr int kMissingArgumentResult = -1;
constexpr int kRefusedResult = -1;
constexpr int kDefaultStartFlag = 1;
constexpr int kSessionDetail = 1;  // OutputDetail above this logs the session lines

constexpr const char* kStartDetailFormat = ": %d %s %d";
constexpr const char* kInquireDetailFormat = ": %d %d %s";
constexpr const char* kInquireFormat = "%d %d %s\n";
constexpr const char* kNameCutFormat = "ALIGN_START: alignment name \"%s\" cut to %d characters\n";
constexpr const char* kCoormatrixFormat = "%d\n%d %d %d\n%d %d %d\n%d %d %d\n";
constexpr const char* kOverrideFormat = "%d\n";
constexpr const char* kNothingComputedText = "ALIGN_OVERRIDE: no alignment has been computed since start-up\n";
constexpr const char* kInitialAnswerFormat = "%d\n%Lf %Lf %Lf";
constexpr const char* kRefusedAnswerFormat = "%d\n%lf\n%lf";
constexpr const char* kFinalAnswerFormat = "%Lf\n%Lf\n";
constexpr const char* kNoModeFormat = "ALIGN_CALC_FINAL: mode line \"%.60s\" does not give a number\n";
constexpr const char* kMissingModeText = "ALIGN_CALC_FINAL: the alignment mode line is missing\n";
constexpr const char* kCalibrationAnswerFormat = "%d\n%Lf\n%Lf\n";
constexpr const char* kOrientationFormat = "%3.9f,%3.9f,%3.9f\n";
constexpr const char* kOrientationLineScan = "%Lf %Lf %Lf";
constexpr const char* kBadOrientationFormat = "SET_SYSTEM_ORIENTATION: line %d \"%.60s\" does not give three numbers\n";
constexpr const char* kNotRotationText = "SET_SYSTEM_ORIENTATION: the matrix sent is not a rotation\n";
constexpr const char* kNotStorableText =
    "SET_SYSTEM_ORIENTATION: the working alignment cannot be stored: it holds a value that is not a finite number\n";
constexpr const char* kNotStoredText = "SET_SYSTEM_ORIENTATION: the new alignment could not be written to the files\n";

// The alignment name a vector record keeps.
constexpr size_t kNameLength = alignment::kMaxAlignmentName;

// The next argument line, or nothing when the body has none before the end
// marker. Unlike ArgumentLine, an empty line is a line (an empty alignment
// name).
std::optional<std::string> LineOrEmpty(CommandRecord& command) {
  // The cursor is checked first because the text alone could not tell an empty line from an
  // exhausted body: both would leave line empty.
  if (static_cast<size_t>(command.argumentCursor) >= command.body.size()) return std::nullopt;
  std::string line;
  command.NextArgumentLine(line);
  // Compares just the marker's own length, so a line that starts with the marker ends the
  // arguments whatever follows it.
  if (line.compare(0, kEndMarker.size(), kEndMarker) == 0) return std::nullopt;
  return line;
}


bool SessionDetailWanted() { return log::Settings().outputDetail > kSessionDetail; }

// Returns either a fixed text or the name's own buffer, so the pointer is good only while name
// lives and stays unchanged.
const char* NameOrNull(const std::string& name) {
  return name.empty() ? alignment::kNoAlignmentName : name.c_str();
}

// The vector, one value a line.
std::string VectorText(const projection::ProjectorVector& v) {
  // The order of the answer is the time text, the name, the model parameters by index, rms, ind,
  // then iterations, setting and status. The casts are there because %Lf reads a long double.
  std::string text = v.dts + "\n" + NameOrNull(v.id) + "\n";
  for (int i = 0; i < projection::kModelParameterCount; ++i)
    text += FormatText("%Lf\n", static_cast<long double>(projection::ModelParameter(v, i)));
  text += FormatText("%Lf\n%Lf\n", static_cast<long double>(v.rms), static_cast<long double>(v.ind));
  text += FormatText("%d\n%d\n%d\n", v.iterations, v.setting, v.status);
  return text;
}

// A vector the files can hold: every value a finite number.
bool Storable(const projection::ProjectorVector& v) {
  return alignment::IsFinite(v) && std::isfinite(v.rms) && std::isfinite(v.ind);
}

// Writes v as Pjvect.dat and as the working alignment's section; false when
// either could not be written or v is not Storable (then nothing is).
// Pjvect.dat goes first: it is read only when the section is lost, so a
// failure leaves the section, which start-up reads, as it was.
bool StoreWorkingAlignment(ServerState& server, const projection::ProjectorVector& v) {
  if (!Storable(v)) return false;  // the fits never leave one; a file never gets one
  if (!alignment::WriteProjectorVectorFile(v)) return false;
  const config::AlignmentSection section = alignment::SectionFromVector(v);
  if (config::WriteSettingsGroup(config::SettingsGroup::kFinalAlignment, paths::GetFilePath(paths::kProjectorIni),
                                 section, server.settings) != config::kSettingsOk)
    return false;
  // Reached once both writes have succeeded; a failure above returns without assigning the section
  // held in memory.
  server.settings.finalAlignment = section;
  return true;
}

// Three numbers of a line, blanks or commas between them (what
// GET_SYSTEM_ORIENTATION sends is accepted back).
bool ThreeNumbers(std::string line, long double out[3]) {
  // A line "1.5,2,3" becomes "1.5 2 3" before the scan. Text after the third number is ignored,
  // and on false out may hold the numbers read so far.
  std::replace(line.begin(), line.end(), ',', ' ');
  return std::sscanf(line.c_str(), kOrientationLineScan, &out[0], &out[1], &out[2]) == 3;
}

}  // namespace

AlignmentModule::AlignmentModule(ServerState& state, ProjectionService& projection, TargetModule& targets)
    : server_(state), projection_(projection), targets_(targets) {
  // Hands out the address of a member, so this module must not move or end while the target module
  // still uses the session.
  targets_.AttachAlignmentSession(&state_.session);
}

// Gathers what a fit works on, so that the calculation commands all run on the same state, target
// set and coordinate matrix.
alignment::AlignmentContext AlignmentModule::Context() {
  return {server_.settings, server_.linearity, targets_.Targets(), state_, fitter_,
          projection_.alignment().coordinates};
}

// Puts v in use for projection and then ends creation. Override and SetSystemOrientation come
// through here; CalcFinal and CalcCalibration call the projection's own Install and end creation
// themselves, even when the fit installed nothing.
void AlignmentModule::Install(const projection::ProjectorVector& v) {
  projection_.alignment().Install(v);
  projection_.creation().TerminateCreation();
}

// kResetState has to come before kSettingsRead, or it would wipe the vector just loaded. The reset
// assigns into state_ in place, which keeps the session address given to the target module valid.
// Other steps do nothing and succeed.
bool AlignmentModule::Start(StartupStep step) {
  if (step == StartupStep::kResetState) state_ = alignment::AlignmentState{};
  if (step == StartupStep::kSettingsRead) {
    state_.LoadFromSettings(server_.settings.finalAlignment);
    projection_.alignment().Install(state_.current);
  }
  return true;
}

int AlignmentModule::ReadProjectorVectorFile(config::AlignmentSection& section) {
  return alignment::ReadProjectorVectorFile(section);
}

// Opens a session from up to three lines: setting, name, flag. They go by position, so an empty
// name line still counts and keeps the flag third. A missing line, or a number line without a
// number, leaves its value as it was: that of the session before, or the default flag.
void AlignmentModule::Start(CommandRecord& command) {
  alignment::AlignmentSession& s = state_.session;
  int flag = kDefaultStartFlag;
  if (const std::optional<std::string> line = LineOrEmpty(command)) std::sscanf(line->c_str(), "%d", &s.setting);
  if (const std::optional<std::string> line = LineOrEmpty(command)) {
    s.name = *line;
    if (s.name.size() > kNameLength) {
      // Logged before the cut, so that the line shows the whole name.
      log::Log(0, true, kNameCutFormat, s.name.c_str(), static_cast<int>(kNameLength));
      s.name.resize(kNameLength);
    }
  }
  if (const std::optional<std::string> line = LineOrEmpty(command)) std::sscanf(line->c_str(), "%d", &flag);
  s.status = alignment::kSessionIdle;
  alignment::TargetSet& set = targets_.Targets();
  set.currentTarget = 0;
  // Clears the whole array and not just the loaded targets, because a feature scan can record into
  // any slot below kMaxTargets.
  for (alignment::TargetRecord& t : set.targets) t.valid = 0;
  if (SessionDetailWanted()) LogDetail(FormatText(kStartDetailFormat, s.setting, s.name.c_str(), flag));
}

// Resets the session alone; the current vector and the recorded targets stay as they are.
void AlignmentModule::Stop() {
  alignment::AlignmentSession& s = state_.session;
  s.status = alignment::kSessionIdle;
  s.name = alignment::kNoAlignmentName;
  s.setting = alignment::kNoSetting;
}

void AlignmentModule::Inquire(CommandRecord& response) {
  const alignment::AlignmentSession& s = state_.session;
  if (SessionDetailWanted()) LogDetail(FormatText(kInquireDetailFormat, s.setting, s.status, NameOrNull(s.name)));
  response.AppendBody(FormatText(kInquireFormat, s.setting, s.status, NameOrNull(s.name)));
}

void AlignmentModule::GetAlignment(CommandRecord& response) { response.AppendBody(VectorText(state_.current)); }

// Reads the matrix afresh before answering. Since t is a reference, the projection's own copy is
// renewed as well, not just the answer.
void AlignmentModule::GetCoordinateMatrix(CommandRecord& response) {
  projection::CoordinateMatrix& t = projection_.alignment().coordinates;
  projection::ReadCoordinateMatrix(t);
  response.AppendBody(FormatText(kCoormatrixFormat, t.index, t.t[0][0], t.t[0][1], t.t[0][2], t.t[1][0],
                                 t.t[1][1], t.t[1][2], t.t[2][0], t.t[2][1], t.t[2][2]));
}

// Makes the last computed vector the current one. The flag guards the case where no vector has
// been computed yet, which is refused with nothing changed.
void AlignmentModule::Override(CommandRecord& response) {
  if (!state_.lastComputedSet) {
    Refuse(response, kNothingComputedText);
    return;
  }
  state_.current = state_.lastComputed;
  StoreWorkingAlignment(server_, state_.current);
  Install(state_.current);
  response.AppendBody(FormatText(kOverrideFormat, 0));
}

// A missing line sets the result code to -1, yet the calculation still runs, on an empty line. Its
// own code goes into the body and not into the result code; a refusal sends that code followed by
// -1.000000 twice.
void AlignmentModule::CalcInitial(CommandRecord& command, CommandRecord& response) {
  const std::optional<std::string> line = LineOrEmpty(command);
  if (!line) response.resultCode = kMissingArgumentResult;
  alignment::AlignmentContext c = Context();
  const int code = alignment::CalcInitialAlignment(c, line.value_or(""));
  if (code == alignment::kInitialRefused) {
    response.AppendBody(FormatText(kRefusedAnswerFormat, code, -1.0, -1.0));
    return;
  }
  // The calculation returns just a code, so the three angles answered are the ones the settings
  // hold after it.
  const config::InitialOrientation& o = server_.settings.orientation;
  response.AppendBody(FormatText(kInitialAnswerFormat, code, static_cast<long double>(o.omega),
                                 static_cast<long double>(o.phi), static_cast<long double>(o.kappa)));
}

// Serves both ALIGN_CALC_FINAL and ALIGN_CALC_CALIBRATION: the setting given at ALIGN_START, not
// the command name, picks the work. The settings from kNearFieldRun to kFullCalibrationRun go to
// CalcCalibration; 1 and 2 read a mode line and run the final fit.
void AlignmentModule::CalcFinal(CommandRecord& command, CommandRecord& response) {
  const int setting = state_.session.setting;
  if (setting >= alignment::kNearFieldRun && setting <= alignment::kFullCalibrationRun) {
    CalcCalibration(response);
    return;
  }
  // Any other setting ends here with nothing added to the body and the result code untouched.
  if (setting != 1 && setting != 2) return;
  const std::optional<std::string> line = LineOrEmpty(command);
  int mode = 0;
  if (!line) {
    response.resultCode = kMissingArgumentResult;
    Refuse(response, kMissingModeText);
    return;
  }
  // For an empty line sscanf returns EOF and not 0, so the test asks for exactly one number.
  if (std::sscanf(line->c_str(), "%d", &mode) != 1) {
    Refuse(response, FormatText(kNoModeFormat, line->c_str()));
    return;
  }
  alignment::AlignmentContext c = Context();
  const alignment::FinalAlignmentOutcome out = alignment::CalcFinalAlignment(c, mode);
  response.resultCode = out.result;
  if (out.refused) {
    response.AppendBody(FormatText(kRefusedAnswerFormat, out.result, -1.0, -1.0));
    return;
  }
  // A fit can be accepted without being installed. The vector in use then stays, but the answer
  // still carries the fit's rms and ind, and creation still ends.
  if (out.installed) projection_.alignment().Install(out.vector);
  response.AppendBody(FormatText(kFinalAnswerFormat, static_cast<long double>(out.rms),
                                 static_cast<long double>(out.ind)));
  projection_.creation().TerminateCreation();
}

// Settings 3, 4 and 5: no argument is read.
void AlignmentModule::CalcCalibration(CommandRecord& response) {
  alignment::AlignmentContext c = Context();
  const alignment::CalibrationOutcome out = alignment::CalcCalibration(c);
  response.resultCode = out.result;
  if (out.refused) {
    response.AppendBody(FormatText(kRefusedAnswerFormat, out.result, -1.0, -1.0));
    return;
  }
  if (out.installed) projection_.alignment().Install(out.vector);
  // Unlike the final fit's answer, this one repeats the result as the first line of the body.
  response.AppendBody(FormatText(kCalibrationAnswerFormat, out.result, static_cast<long double>(out.rms),
                                 static_cast<long double>(out.ind)));
  projection_.creation().TerminateCreation();
}

// Works like CalcInitial, with the code in the body and the angles taken from the settings; no
// vector is installed here and creation is not ended.
void AlignmentModule::CalcExtended(CommandRecord& command, CommandRecord& response) {
  const std::optional<std::string> line = LineOrEmpty(command);
  if (!line) response.resultCode = kMissingArgumentResult;
  alignment::AlignmentContext c = Context();
  const alignment::ExtendedOutcome out = alignment::CalcExtendedAlignment(c, line.value_or(""));
  if (out.refused) {
    response.AppendBody(FormatText(kRefusedAnswerFormat, out.code, -1.0, -1.0));
    return;
  }
  const config::InitialOrientation& o = server_.settings.orientation;
  response.AppendBody(FormatText(kInitialAnswerFormat, out.code, static_cast<long double>(o.omega),
                                 static_cast<long double>(o.phi), static_cast<long double>(o.kappa)));
}

// Combines the current vector, its rotation and the freshly read coordinate matrix into one pose.
// The answer has four lines, the position and then the three matrix rows, which is the order
// SetSystemOrientation reads.
void AlignmentModule::GetSystemOrientation(CommandRecord& response) {
  projection::CoordinateMatrix& t = projection_.alignment().coordinates;
  projection::ReadCoordinateMatrix(t);
  const projection::ProjectorVector& v = state_.current;
  const alignment::SystemOrientation o =
      alignment::GetSystemOrientation(v, projection::CalcRotationMatrix(v), t);
  response.AppendBody(FormatText(kOrientationFormat, o.position.x, o.position.y, o.position.z));
  for (const auto& row : o.orientation.m) response.AppendBody(FormatText(kOrientationFormat, row[0], row[1], row[2]));
}

// Takes a position line and three matrix rows and turns them back into the vector's angles and
// position plus a coordinate matrix. The order matters: parse, solve, check, store, and only then
// change memory. Each refusal up to that point returns with result -1 and leaves the pose in
// memory as it was.
void AlignmentModule::SetSystemOrientation(CommandRecord& command, CommandRecord& response) {
  long double values[4][3] = {};
  for (int i = 0; i < 4; ++i) {
    const std::optional<std::string> line = LineOrEmpty(command);
    if (!line || !ThreeNumbers(*line, values[i])) {
      // Lines are numbered from 1 in the log, and a missing line shows as an empty text.
      log::Log(0, true, kBadOrientationFormat, i + 1, line.value_or("").c_str());
      response.resultCode = kRefusedResult;
      response.AppendBody(kCannotAlignText);
      return;
    }
  }
  const projection::Vec3 position{static_cast<double>(values[0][0]), static_cast<double>(values[0][1]),
                                  static_cast<double>(values[0][2])};
  alignment::Orientation g;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) g.m[r][c] = static_cast<double>(values[r + 1][c]);
  const std::optional<alignment::OrientationSolution> s = alignment::SolveSystemOrientation(position, g);
  if (!s) {
    log::Log(0, true, "%s", kNotRotationText);
    response.resultCode = kRefusedResult;
    response.AppendBody(kCannotAlignText);
    return;
  }
  // Edits a copy: fields the solution does not give, such as rms and ind, carry over from the
  // current vector, and state_.current stays whole until the store has succeeded.
  projection::ProjectorVector v = state_.current;
  v.omega = s->omega, v.phi = s->phi, v.kappa = s->kappa;
  v.X = s->position.x, v.Y = s->position.y, v.Z = s->position.z;
  // The answer promises that the files hold the new pose: a vector they
  // cannot hold is refused before anything changes.
  if (!Storable(v)) {
    log::Log(0, true, "%s", kNotStorableText);
    response.resultCode = kRefusedResult;
    response.AppendBody(kCannotAlignText);
    return;
  }
  // Stamped before the store, so that the files and memory carry the same time.
  v.dts = alignment::DateTimeText(platform::GetLocalTime());
  // No fit runs here, so the result already in the vector serves as its status, as the session's
  // status and as the command's result code.
  v.status = v.result;
  // The vector is stored before anything else changes, so that a store that
  // fails leaves the mounting and the pose in memory as they were.
  if (!StoreWorkingAlignment(server_, v)) {
    log::Log(0, true, "%s", kNotStoredText);
    response.resultCode = kRefusedResult;
    response.AppendBody(kCannotAlignText);
    return;
  }
  state_.finalRotation = projection::CalcRotationMatrix(v);
  state_.session.status = v.result;
  response.resultCode = v.result;
  projection::CoordinateMatrix& t = projection_.alignment().coordinates;
  // The solved angles belong to this candidate matrix, so it has to change together with the pose.
  // Reading it back brings the projection's copy in line with what was written.
  projection::WriteCoordinateMatrix(alignment::CandidateMatrix(s->candidate));
  projection::ReadCoordinateMatrix(t);
  state_.current = v;
  Install(v);
  response.AppendBody(kRealignedText);
}

CommandTable AlignmentModule::Commands() {
  // Wraps a member function that takes both records; handlers that need just one record have their
  // own lambdas below. All of them capture this, so the module must outlive the table.
  auto bind = [this](void (AlignmentModule::*handler)(CommandRecord&, CommandRecord&)) {
    return [this, handler](ServerContext&, CommandRecord& c, CommandRecord& r) { (this->*handler)(c, r); };
  };
  return {
      {"ALIGN_START", [this](ServerContext&, CommandRecord& c, CommandRecord&) { Start(c); }},
      {"ALIGN_STOP", [this](ServerContext&, CommandRecord&, CommandRecord&) { Stop(); }},
      {"ALIGN_INQUIRE", [this](ServerContext&, CommandRecord&, CommandRecord& r) { Inquire(r); }},
      {"ALIGN_GET_ALIGNMENT", [this](ServerContext&, CommandRecord&, CommandRecord& r) { GetAlignment(r); }},
      {"ALIGN_GET_COORMATRIX",
       [this](ServerContext&, CommandRecord&, CommandRecord& r) { GetCoordinateMatrix(r); }},
      {"ALIGN_OVERRIDE", [this](ServerContext&, CommandRecord&, CommandRecord& r) { Override(r); }},
      {"ALIGN_CALC_INITIAL", bind(&AlignmentModule::CalcInitial)},
      {"ALIGN_CALC_FINAL", bind(&AlignmentModule::CalcFinal)},
      {"ALIGN_CALC_CALIBRATION", bind(&AlignmentModule::CalcFinal)},
      {"ALIGN_CALC_EXTENDED", bind(&AlignmentModule::CalcExtended)},
      {"GET_SYSTEM_ORIENTATION",
       [this](ServerContext&, CommandRecord&, CommandRecord& r) { GetSystemOrientation(r); }},
      {"SET_SYSTEM_ORIENTATION", bind(&AlignmentModule::SetSystemOrientation)},
  };
}

}  // namespace kpx::server
