// PRIM_*: the laser, the controller's built-in patterns and display modes,
// and the photodetector channel.

#include <cstdio>
#include <string>

#include "kpx/hw/port_map.h"
#include "kpx/log/log.h"
#include "kpx/server/display_ops.h"
#include "kpx/server/command_families.h"
#include "state_handler.h"

namespace kpx::server {
namespace {

constexpr uint16_t kPatternSizeSmallHead = 250;  // KPX2, KPX4, KPX5
constexpr uint16_t kPatternSize = 450;
constexpr int kMaxOutputLevel = 99;

// The size goes out as the data word of the pattern command: 250 for a compact head, 450 for the
// others.
uint16_t PatternSize(const config::SystemTraits& traits) {
  return traits.compactHead ? kPatternSizeSmallHead : kPatternSize;
}

// Shared by the cross and the field of view, which differ only in the command code. The running
// display is stopped before the controller gets its own pattern to show, and the state is set to
// showing only after the command has been sent.
void ShowPattern(ServerState& s, uint8_t code) {
  s.ports().ClearPosition();
  StopDisplay(s);
  hw::SendCommandWithData(*s.head, code, PatternSize(s.traits()));
  s.display.Set(kDisplayShowing);
}

void CrossOn(ServerState& s, ServerContext&, CommandRecord&, CommandRecord&) {
  ShowPattern(s, hw::kEcCross);
}

void FieldOfViewOn(ServerState& s, ServerContext&, CommandRecord&, CommandRecord&) {
  ShowPattern(s, hw::kEcFieldOfView);
}

// PRIM_CROSS_OFF, PRIM_FIELDOFVIEW_OFF and PRIM_PAUSE_ON.
void StopAndPark(ServerState& s, ServerContext&, CommandRecord&, CommandRecord&) {
  StopDisplay(s);
  ParkGalvos(s);
  s.display.Set(kDisplayIdle);
}

// Resuming alone does not restore the layers state, so it is set here when layer sequencing is on.
void PauseOff(ServerState& s, ServerContext&, CommandRecord&, CommandRecord&) {
  ResumeDisplay(s);
  if (s.display.layerSequencing) s.display.Set(kDisplayLayers);
}

void LaserOn(ServerState& s, ServerContext&, CommandRecord&, CommandRecord&) { SetLaser(s, true); }

// The display is stopped first, so that the laser is not switched off in the middle of a running
// display.
void LaserOff(ServerState& s, ServerContext&, CommandRecord&, CommandRecord&) {
  StopDisplay(s);
  SetLaser(s, false);
}

// The laser power is fixed; the command sets the log threshold instead. A
// line without a number counts as 0.
void LaserSetPower(ServerState&, ServerContext&, CommandRecord& command, CommandRecord& response) {
  std::string line;
  if (command.NextArgumentLine(line) == 0) response.resultCode = -1;
  int value = 0;
  if (std::sscanf(line.c_str(), "%d", &value) != 1) value = 0;
  // Only 0 to 99 is taken: 100 or -1 leaves the threshold as it was, and the result code does not
  // show it.
  if (value >= 0 && value <= kMaxOutputLevel) log::Settings().outputLevel = value;
}

// The speed is the one held in the job settings, which PARM_SET_PARAMS changes; a new speed
// therefore reaches the controller when this command is sent again. It goes out as a 16-bit word.
// The display is stopped and not resumed here.
void SlowMotionOn(ServerState& s, ServerContext&, CommandRecord&, CommandRecord&) {
  StopDisplay(s);
  hw::SendCommandWithData(*s.head, hw::kEcSlowMotionOn,
                          static_cast<uint16_t>(s.settings.job.slowMotionSpeed));
}

// Sends the command alone; a display is neither stopped nor resumed here.
void SlowMotionOff(ServerState& s, ServerContext&, CommandRecord&, CommandRecord&) {
  s.controller().SendEcCommand(hw::kEcSlowMotionOff);
}

// Stops the display around the switch and resumes it afterwards, so the text mode does not change
// under a running display. The flag is kept in the state as well as sent, because other commands
// read it: the record-image exposure adds the text file's share only while it is set.
void ShowText(ServerState& s, bool on) {
  s.ports().ClearPosition();
  StopDisplay(s);
  s.textFlag = on;
  hw::SendCommandWithData(*s.head, hw::kEcText, on ? 1 : 0);
  ResumeDisplay(s);
}

void TextOn(ServerState& s, ServerContext&, CommandRecord&, CommandRecord&) { ShowText(s, true); }
void TextOff(ServerState& s, ServerContext&, CommandRecord&, CommandRecord&) { ShowText(s, false); }
void ZoomOnCommand(ServerState& s, ServerContext&, CommandRecord&, CommandRecord&) { ZoomOn(s); }
void ZoomOffCommand(ServerState& s, ServerContext&, CommandRecord&, CommandRecord&) { ZoomOff(s); }

// Differs from PRIM_ZOOM_ON in stopping the display before the zoom change and resuming it after;
// the plain command calls ZoomOn alone.
void ZoomPpOn(ServerState& s, ServerContext&, CommandRecord&, CommandRecord&) {
  StopDisplay(s);
  ZoomOn(s);
  ResumeDisplay(s);
}

void ZoomPpOff(ServerState& s, ServerContext&, CommandRecord&, CommandRecord&) {
  StopDisplay(s);
  ZoomOff(s);
  ResumeDisplay(s);
}

// The argument is not read: whatever channel the client names, the photodetector is set to idle.
void SelectPhotodiode(ServerState& s, ServerContext&, CommandRecord&, CommandRecord&) {
  PhotodetectorIdle(s);
}

}  // namespace

// The handlers take the server state as their first parameter, which the command table does not
// know; BindState supplies it.
CommandTable PrimitiveCommands(ServerState& state) {
  return BindState(state, {
                              {"PRIM_CROSS_ON", CrossOn},
                              {"PRIM_FIELDOFVIEW_ON", FieldOfViewOn},
                              {"PRIM_CROSS_OFF", StopAndPark},
                              {"PRIM_FIELDOFVIEW_OFF", StopAndPark},
                              {"PRIM_PAUSE_ON", StopAndPark},
                              {"PRIM_PAUSE_OFF", PauseOff},
                              {"PRIM_LASER_ON", LaserOn},
                              {"PRIM_LASER_OFF", LaserOff},
                              {"PRIM_LASER_SET_POWER", LaserSetPower},
                              {"PRIM_SLOWMOTION_ON", SlowMotionOn},
                              {"PRIM_SLOWMOTION_OFF", SlowMotionOff},
                              {"PRIM_TEXT_ON", TextOn},
                              {"PRIM_TEXT_OFF", TextOff},
                              {"PRIM_ZOOM_ON", ZoomOnCommand},
                              {"PRIM_ZOOM_OFF", ZoomOffCommand},
                              {"PRIM_ZOOM_PP_ON", ZoomPpOn},
                              {"PRIM_ZOOM_PP_OFF", ZoomPpOff},
                              {"PRIM_SEL_PHOTODIODE_CHANNEL", SelectPhotodiode},
                          });
}

}  // namespace kpx::server
