// The focus motor: calibration by running to both limit switches, moves that
// stop at a limit, and the limit-switch checks of the start-up. Its position
// and travel live in the focus record of the settings (group 4 of
// Projector.ini), which every calibration and move keeps on file.
#pragma once

#include "kpx/config/settings.h"
#include "kpx/hw/focus_lines.h"

namespace kpx::hw {

inline constexpr int kFocusStepLimit = 1000;  // a limit switch must close within this

inline constexpr const char* kFocusBothLimits =
    "ERROR: Both focus limit switches are active. This is a hardware problem.\n";
inline constexpr const char* kFocusBothLimitsMore =
    "       The projector may still project correctly, but will not change focus.\n";
inline constexpr const char* kFocusForwardUnexpected =
    "WARNING: forward focus limit switch is unexpectedly active.\n";
inline constexpr const char* kFocusBackwardUnexpected =
    "WARNING: backward focus limit switch is unexpectedly active.\n";
inline constexpr const char* kFocusRecalibrating =
    "MSG: Re-calibrating focus motor (will take a moment).\n";
inline constexpr const char* kFocusCalibrationFailed =
    "ERROR: Couldn't calibrate focus motor.  Either the motor\n";
inline constexpr const char* kFocusCalibrationFailedMore =
    "       or a limit switch is not functioning properly.\n";

// The record is trustworthy: position and travel measured and consistent.
bool IsFocusRecordValid(const config::FocusMotorSettings& focus);

class FocusMotor {
 public:
  // settings.focus is the record worked on; settings.emulationMode and
  // settings.systemType decide whether the start-up check runs.
  FocusMotor(FocusLines& lines, config::Settings& settings) : lines_(lines), settings_(settings) {}

  // Runs to the backward limit, then to the forward limit, then back to where
  // the lens started; records both counts and writes the record. -1 (record
  // untouched) when a limit does not close within kFocusStepLimit steps.
  int CalibrateFocus();
  // Reads the record from Projector.ini; calibrates unless it is valid.
  int EnsureFocusCalibrated();
  // n steps, forward when n >= 0; true when a limit switch stopped the move
  // (the position is then pinned to that limit's value).
  bool MoveFocus(int n);
  // The start-up check on KPX1 / KPX10 outside emulation: unexpected limit
  // switches invalidate the record, and an invalid record is recalibrated.
  void CheckFocusAtStartup();
  // Writes the record to Projector.ini (settings group 4).
  void SaveFocusRecord();
  // Logs the two lines of a failed calibration.
  static void LogCalibrationFailed();

 private:
  // Steps towards the limit until it closes; the step count, or -1 after
  // kFocusStepLimit steps.
  int RunToLimit(bool forward);
  void Steps(bool forward, int count);

  FocusLines& lines_;
  config::Settings& settings_;
};

}  // namespace kpx::hw
