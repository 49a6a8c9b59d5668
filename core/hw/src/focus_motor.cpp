/*
 * Tracks the focus motor's position by counting steps between its two limit switches. Calibration
 * measures the full travel and saves it to the projector settings file; later moves adjust the
 * position in memory. At start-up the limit switches are compared with the record, and a
 * contradiction leads to a new calibration.
 */
#include "kpx/hw/focus_motor.h"

#include <cstdlib>

#include "kpx/log/log.h"
#include "kpx/paths/path_table.h"

namespace kpx::hw {
namespace {

void LogLine(const char* text) { log::Log(0, false, "%s", text); }

std::string ProjectorIni() { return paths::GetFilePath(paths::kProjectorIni); }

}  // namespace

bool IsFocusRecordValid(const config::FocusMotorSettings& f) {
  return f.position >= 0 && f.steps > 0 && f.steps >= f.position && f.valid;
}

// Returns the steps taken, 0 when already at the limit, or -1 once kFocusStepLimit steps have not
// reached it.
int FocusMotor::RunToLimit(bool forward) {
  lines_.SetFocusDirection(forward);
  int count = 0;
  while (!lines_.ReadFocusLimit(forward)) {
    if (count >= kFocusStepLimit) return -1;
    lines_.StepFocus();
    ++count;
  }
  return count;
}

void FocusMotor::Steps(bool forward, int count) {
  lines_.SetFocusDirection(forward);
  for (int i = 0; i < count; ++i) lines_.StepFocus();
}

int FocusMotor::CalibrateFocus() {
  const int back = RunToLimit(false);
  if (back < 0) return -1;
  const int travel = RunToLimit(true);
  if (travel < 0) return -1;
  // Returns the motor to where it started: 120 steps back and a travel of 500 mean 380 steps
  // backward, ending at position 120. The record changes only after both runs succeed.
  Steps(false, travel - back);
  settings_.focus.position = back;
  settings_.focus.steps = travel;
  settings_.focus.valid = true;
  SaveFocusRecord();
  return 0;
}

int FocusMotor::EnsureFocusCalibrated() {
  config::ReadSettingsGroup(config::SettingsGroup::kFocus, ProjectorIni(), settings_);
  if (IsFocusRecordValid(settings_.focus)) return 0;
  return CalibrateFocus();
}

bool FocusMotor::MoveFocus(int n) {
  const bool forward = n >= 0;
  lines_.SetFocusDirection(forward);
  config::FocusMotorSettings& f = settings_.focus;
  // Widened before taking the absolute value, so the most negative int does not overflow.
  const long long count = std::llabs(static_cast<long long>(n));
  for (long long i = 0; i < count; ++i) {
    // The limit is read before each step, so a move whose last step lands on the limit still
    // returns false. When stopped, the position is set from the switch, not from the count.
    if (lines_.ReadFocusLimit(forward)) {
      f.position = forward ? f.steps : 0;
      return true;
    }
    lines_.StepFocus();
  }
  // A position of -1 is left alone, as there is no base to add to.
  if (f.position != -1) f.position += n;
  return false;
}

void FocusMotor::CheckFocusAtStartup() {
  const config::SystemType type = settings_.systemType;
  if (settings_.emulationMode) return;
  if (!config::TraitsOf(type).motorisedFocus) return;
  config::FocusMotorSettings& f = settings_.focus;
  const bool backward = lines_.ReadFocusLimit(false);
  const bool forward = lines_.ReadFocusLimit(true);
  if (forward) {
    if (backward) {
      LogLine(kFocusBothLimits);
      LogLine(kFocusBothLimitsMore);
    } else if (f.position < f.steps) {
      // A forward limit with the position short of the full travel contradicts the record; marking
      // it invalid makes the test below recalibrate.
      f.valid = false;
      LogLine(kFocusForwardUnexpected);
    }
  } else if (backward && f.position > 0) {
    f.valid = false;
    LogLine(kFocusBackwardUnexpected);
  }
  if (!f.valid || f.steps < f.position) {
    LogLine(kFocusRecalibrating);
    if (CalibrateFocus() != 0) LogCalibrationFailed();
  }
}

void FocusMotor::SaveFocusRecord() {
  config::WriteSettingsGroup(config::SettingsGroup::kFocus, ProjectorIni(), settings_);
}

void FocusMotor::LogCalibrationFailed() {
  LogLine(kFocusCalibrationFailed);
  LogLine(kFocusCalibrationFailedMore);
}

}  // namespace kpx::hw
