// The command reference: the laser, the controller's built-in patterns and
// display modes, the galvos and the focus.
#include "reference_texts.h"

namespace kpx::protocol::reference {
namespace {

using F = Family;

// Shared by PRIM_CROSS_OFF, PRIM_FIELDOFVIEW_OFF and PRIM_PAUSE_ON: switching a pattern off and
// pausing have the same effect, whatever was being shown. If one of the three comes to behave
// differently, it needs its own summary, or the reference of the other two changes with it.
constexpr std::string_view kStopAndPark =
    "Stop the display and park the galvos at the centre (display state idle).";

// Some names promise more than the command does: PRIM_LASER_SET_POWER sets the log threshold,
// where 100 changes nothing but a missing line sets 0 and gives -1. The galvo moves differ on bad
// input: GALVO_MOVE_ABS refuses a line without two integers, while GALVO_MOVE_REL takes a missing
// number as 0 and limits the sum, so 65000 moved by 1000 ends at 65535. FOCUS_AUTO_FOCUS reports
// its outcome in the body, with result 0 even when it did not focus. Entries of module "nothing"
// still need a success text, because they are answered like the others.
constexpr CommandReference kEntries[] = {
    {.name = "PRIM_LASER_ON", .family = F::kPrimitives, .module = "primitive",
     .summary = "Switch the laser enable on.", .success = kEmpty},
    {.name = "PRIM_LASER_OFF", .family = F::kPrimitives, .module = "primitive",
     .summary = "Stop the display (and the pointer) and switch the laser enable off.",
     .success = kEmpty},
    {.name = "PRIM_LASER_SET_POWER",
     .family = F::kPrimitives,
     .module = "primitive",
     .summary = "Set the log's message threshold (OutputLevel); the laser power is fixed and "
                "not touched.",
     .lines = {{{"%d", "the new OutputLevel, 0 ... 99; other values change nothing"}}},
     .requiredLines = 1,
     .success = kEmpty,
     .failure = kEmpty,
     .results = {{{-1, "the argument line is missing (OutputLevel becomes 0)"}}}},
    {.name = "PRIM_CROSS_ON", .family = F::kPrimitives, .module = "primitive",
     .summary = "Stop the display and draw the controller's cross (display state showing).",
     .success = kEmpty},
    {.name = "PRIM_CROSS_OFF", .family = F::kPrimitives, .module = "primitive",
     .summary = kStopAndPark, .success = kEmpty},
    {.name = "PRIM_FIELDOFVIEW_ON", .family = F::kPrimitives, .module = "primitive",
     .summary = "Stop the display and draw the outline of the field of view (display state "
                "showing).",
     .success = kEmpty},
    {.name = "PRIM_FIELDOFVIEW_OFF", .family = F::kPrimitives, .module = "primitive",
     .summary = kStopAndPark, .success = kEmpty},
    {.name = "PRIM_PAUSE_ON", .family = F::kPrimitives, .module = "primitive",
     .summary = kStopAndPark, .success = kEmpty},
    {.name = "PRIM_PAUSE_OFF", .family = F::kPrimitives, .module = "primitive",
     .summary = "Resume the display; back to layer sequencing when a layered job was running.",
     .success = kEmpty},
    {.name = "PRIM_SLOWMOTION_ON", .family = F::kPrimitives, .module = "primitive",
     .summary = "Stop the display and switch the controller's slow motion on at "
                "SlowMotionSpeed.",
     .success = kEmpty},
    {.name = "PRIM_SLOWMOTION_OFF", .family = F::kPrimitives, .module = "primitive",
     .summary = "Switch the controller's slow motion off.", .success = kEmpty},
    {.name = "PRIM_TEXT_ON", .family = F::kPrimitives, .module = "primitive",
     .summary = "Switch the controller's text display on (text flag 1) and resume the "
                "display.",
     .success = kEmpty},
    {.name = "PRIM_TEXT_OFF", .family = F::kPrimitives, .module = "primitive",
     .summary = "Switch text display off and resume the display.", .success = kEmpty},
    {.name = "PRIM_ZOOM_ON", .family = F::kPrimitives, .module = "primitive",
     .summary = "Switch the controller's zoom on at ZoomRatio.", .success = kEmpty},
    {.name = "PRIM_ZOOM_OFF", .family = F::kPrimitives, .module = "primitive",
     .summary = "Switch the controller's zoom off.", .success = kEmpty},
    {.name = "PRIM_ZOOM_PP_ON", .family = F::kPrimitives, .module = "primitive",
     .summary = "Switch the zoom on while projecting: stop, zoom on, resume.", .success = kEmpty},
    {.name = "PRIM_ZOOM_PP_OFF", .family = F::kPrimitives, .module = "primitive",
     .summary = "Switch the zoom off while projecting: stop, zoom off, resume.",
     .success = kEmpty},
    {.name = "PRIM_SEL_PHOTODIODE_CHANNEL", .family = F::kPrimitives, .module = "primitive",
     .summary = "Put the photodetector in its idle configuration: the photodiode channel (PMT "
                "off) at its configured gain.",
     .success = kEmpty},
    {.name = "PRIM_DIAGONAL_ON", .family = F::kPrimitives, .module = "nothing",
     .summary = kNothing, .success = kEmpty},
    {.name = "PRIM_DIAGONAL_OFF", .family = F::kPrimitives, .module = "nothing",
     .summary = kNothing, .success = kEmpty},

    {.name = "GALVO_GET_CURR_POS",
     .family = F::kGalvos,
     .module = "galvo",
     .summary = "Report where the galvos stand: the last commanded position (parked at the "
                "centre first when a display command ran since the last direct move).",
     .success = "\"%d %d\\n\": x and y in galvo steps"},
    {.name = "GALVO_MOVE_ABS",
     .family = F::kGalvos,
     .module = "galvo",
     .summary = "Move the galvos to a position.",
     .lines = {{{"%d %d", "x y: the position in galvo steps, 0 ... 65535, centre 32768"}}},
     .requiredLines = 1,
     .success = kEmpty,
     .failure = kEmpty,
     .results = {{{-1, "the argument line is missing or does not hold two integers (nothing "
                       "moves)"}}}},
    {.name = "GALVO_MOVE_ABS_NORESP",
     .family = F::kGalvos,
     .module = "galvo",
     .summary = "Move the galvos to a position, without a response (for streaming).",
     .lines = {{{"%d %d", "x y: the position in galvo steps, 0 ... 65535, centre 32768"}}},
     .requiredLines = 1,
     .reply = Reply::kQuiet,
     .notes = "A malformed line moves nothing."},
    {.name = "GALVO_MOVE_REL",
     .family = F::kGalvos,
     .module = "galvo",
     .summary = "Move the galvos by an offset from where they stand and switch the laser "
                "enable on, without a response.",
     .lines = {{{"%d %d",
                 "dx dy: the offset in galvo steps (signed); the position is limited to 0 ... "
                 "65535; a missing number counts as 0"}}},
     .requiredLines = 1,
     .reply = Reply::kQuiet,
     .notes = "The numbers are read from the start of the body. Stops the laser pointer."},

    {.name = "FOCUS_GET_CURR_POS",
     .family = F::kFocus,
     .module = "focus",
     .summary = "Report the focus lens position (calibrating the motor first on heads that "
                "have one).",
     .success = "\"%d %d\\n\": FocusMotorPos and FocusMotorSteps: the focus position and the "
                "motor's travel, in motor steps"},
    {.name = "FOCUS_MOVE_MOTOR",
     .family = F::kFocus,
     .module = "focus",
     .summary = "Move the focus motor by a number of steps (KPX1 and KPX10); stops early at a "
                "limit switch.",
     .lines = {{{"%d", "the steps to move, signed (the sign gives the direction)"}}},
     .requiredLines = 1,
     .success = "\"%d %d\\n\": the new FocusMotorPos and FocusMotorSteps",
     .failure = "\"-1 -1\\n\"",
     .results = {{{15, "this system type has no focus motor; nothing moves"}}}},
    {.name = "FOCUS_AUTO_FOCUS",
     .family = F::kFocus,
     .module = "focus",
     .summary = "Move the focus lens to the sharpest view of a short line scanned where the "
                "beam stands.",
     .success = "\"%d\\n\": 0 focused; 2 too dark at the lowest gain; -2 no analog "
                "photodetector; another value: the exposure test's code (result 0 in every "
                "case)"},
    {.name = "FOCUS_SETUP", .family = F::kFocus, .module = "nothing", .summary = kNothing,
     .success = kEmpty},
    {.name = "XFOCUS_CANCEL", .family = F::kFocus, .module = "nothing", .summary = kNothing,
     .success = kEmpty},
    {.name = "XFOCUS_INIT", .family = F::kFocus, .module = "nothing", .summary = kNothing,
     .success = kEmpty},
    {.name = "XFOCUS_SAVE", .family = F::kFocus, .module = "nothing", .summary = kNothing,
     .success = kEmpty},
    {.name = "XFOCUS_SWITCH_CHECK", .family = F::kFocus, .module = "nothing",
     .summary = kNothing, .success = kEmpty},
};

}  // namespace

// The span takes its length from the array, so an entry added to the table is handed out without a
// change here.
std::span<const CommandReference> HeadEntries() { return kEntries; }

}  // namespace kpx::protocol::reference
