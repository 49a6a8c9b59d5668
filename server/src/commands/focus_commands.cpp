// FOCUS_GET_CURR_POS, FOCUS_MOVE_MOTOR and FOCUS_AUTO_FOCUS: the focus lens
// position, moves on the system types that have a focus motor, and the
// automatic focus.

#include <cstdio>
#include <string>

#include "kpx/feature/feature_scan.h"
#include "kpx/hw/focus_motor.h"
#include "kpx/server/command_families.h"
#include "state_handler.h"
#include "kpx/server/protocol.h"

namespace kpx::server {
namespace {

constexpr const char* kFocusFormat = "%d %d\n";
constexpr const char* kFocusDetailFormat = ": %d %d";
constexpr const char* kMoveDetailFormat = ": %d";
constexpr const char* kNoMotorDetailFormat = ": status %d %d";
constexpr int kNoMotorResult = 15;
constexpr int kNoMotorValue = -1;

void GetPosition(ServerState& s, ServerContext&, CommandRecord&, CommandRecord& response) {
  config::FocusMotorSettings& f = s.settings.focus;
  if (!s.settings.emulationMode && s.traits().motorisedFocus) {
    hw::FocusMotor motor(s.head->focus(), s.settings);
    if (motor.EnsureFocusCalibrated() != 0) hw::FocusMotor::LogCalibrationFailed();
  }
  if (DetailWanted()) LogDetail(FormatText(kFocusDetailFormat, f.position, f.steps));
  response.AppendBody(FormatText(kFocusFormat, f.position, f.steps));
}

void MoveMotor(ServerState& s, ServerContext&, CommandRecord& command, CommandRecord& response) {
  if (!s.traits().motorisedFocus) {
    response.resultCode = kNoMotorResult;
    if (DetailWanted()) LogDetail(FormatText(kNoMotorDetailFormat, kNoMotorResult, kNoMotorValue));
    response.AppendBody(FormatText(kFocusFormat, kNoMotorValue, kNoMotorValue));
    return;
  }
  std::string line;
  command.NextArgumentLine(line);
  int steps = 0;
  std::sscanf(line.c_str(), "%d", &steps);
  if (DetailWanted()) LogDetail(FormatText(kMoveDetailFormat, steps));
  hw::FocusMotor motor(s.head->focus(), s.settings);
  motor.MoveFocus(steps);
  motor.SaveFocusRecord();
  const config::FocusMotorSettings& f = s.settings.focus;
  response.AppendBody(FormatText(kFocusFormat, f.position, f.steps));
}

// The lens moved to the sharpest view of a short line through where the
// beam stands; the answer is the focus's result code.
void AutoFocus(ServerState& s, ServerContext&, CommandRecord&, CommandRecord& response) {
  feature::FeatureScanner scanner(*s.head, s.settings, s.scan, s.lastFeatureScan);
  response.AppendBody(FormatText("%d\n", scanner.AutoFocus()));
}

}  // namespace

CommandTable FocusCommands(ServerState& state) {
  return BindState(state, {
                              {"FOCUS_GET_CURR_POS", GetPosition},
                              {"FOCUS_MOVE_MOTOR", MoveMotor},
                              {"FOCUS_AUTO_FOCUS", AutoFocus},
                          });
}

}  // namespace kpx::server
