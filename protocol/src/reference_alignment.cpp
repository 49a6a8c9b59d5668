// The command reference: the alignment session and its fits, the system
// orientation, the target scans and the positioning on targets.
#include "reference_texts.h"

namespace kpx::protocol::reference {
namespace {

using F = Family;

// Shared by ALIGN_CALC_FINAL and ALIGN_CALC_CALIBRATION. Both leave requiredLines unset, because
// settings 3, 4 and 5 do not use the line; for settings 1 and 2 a missing line is reported through
// kFitFailure and result -1. The line still fills a slot, so CommandArgumentLines gives kOne for
// both commands.
constexpr ArgumentLine kModeLine{
    "%d",
    "settings 1 and 2 only: the alignment mode: 1 the first four targets were fitted by the "
    "last ALIGN_CALC_INITIAL; 0 a fresh initial search on the first four valid targets first; "
    "another value uses all valid targets without an initial search"};
// The session's setting, chosen earlier with ALIGN_START, decides which fit runs, not the
// command's name. ALIGN_CALC_FINAL in a session with setting 4 is therefore described as a
// calibration, and both entries share this text and the four that follow from it.
constexpr std::string_view kFitSummary =
    "Fit the alignment (settings 1, 2) or the factory calibration (settings 3, 4, 5) of the "
    "session to the valid targets; installed and stored when accepted.";
// The doubled backslashes keep \n visible as two characters in the text, so a reader sees the
// format as it would stand in C source. The body's shape depends on the setting: two lines for 1
// and 2, three for 3, 4 and 5, where the result comes first. A client must know the setting before
// it reads the first number. %Lf prints six decimals, so an RMS of 0.0125 arrives as "0.012500".
constexpr std::string_view kFitSuccess =
    "settings 1, 2: \"%Lf\\n%Lf\\n\": the RMS and the largest single discrepancy (IND) of the "
    "fitted vector; settings 3, 4, 5: \"%d\\n%Lf\\n%Lf\\n\": the result, RMS and IND";
// Two shapes of refusal share this text. Bad target counts keep the numeric form, "5", "-1.000000"
// and "-1.000000" on three lines with no line feed after the last; a bad mode line gives words
// instead. A client that parses the first line as a number has to allow for "False".
constexpr std::string_view kFitFailure =
    "\"%d\\n%lf\\n%lf\" with 5, -1, -1 when the target counts are outside 1 ... 599; \"False\" "
    "and a reason (result -1) when the mode line is missing or not a number";
// Five of the six slots are filled. The last is zero-filled, with code 0 and an empty meaning, and
// ResultMeaning passes over it: code 2 finds the RMS text, while 0 and 4 find nothing. The size is
// part of the array's type and must agree with the results member it is copied into.
constexpr std::array<ResultCode, 6> kFitResults = {{
    {1, "the fit failed the acceptance test (settings 1, 2) or did not converge within 15 "
        "iterations (3, 4, 5); not installed"},
    {2, "the RMS is greater than RmsErrMax; not installed"},
    {3, "the largest discrepancy is greater than IndErrMax; not installed"},
    {5, "the number of targets or of valid targets is outside 1 ... 599"},
    {-1, "the mode line is missing or not a number (settings 1, 2)"},
}};
// Result 0 alone does not show that a fit took place: with a setting outside 1 ... 5 the answer is
// also 0, and only the empty body tells the two apart.
constexpr std::string_view kFitNotes =
    "Another alignment setting answers 0 with an empty body and does nothing. "
    "ALIGN_OVERRIDE installs a computed vector that was not accepted.";
// Used by ALIGN_CALC_EXTENDED, whose result code stays 0 when its fit is refused, so the 5 has to
// be read from the body's first line. ALIGN_CALC_INITIAL answers in the same form but spells it
// out in its own entry, because it adds the conditions that lead to it.
constexpr std::string_view kRefusedForm =
    "\"%d\\n%lf\\n%lf\": 5, -1, -1 when the request cannot be used";

// The upper limit follows the tool definition: with 8 targets the index runs from 0 to 7.
// TARGET_SCAN_AUTO, TARGET_SCAN_MANUAL and TARGET_SCAN_INVALIDATE document the fixed range 0 ...
// 599 instead, so this text does not fit them.
constexpr std::string_view kTargetIndex =
    "the target's index in the tool definition, 0 ... count - 1";
// Both refusals begin with "False" but differ in the result code: a scan that ran and failed
// leaves 0, an unusable argument line gives -1. A client that tests only the result code would
// take a failed scan for a good one; it has to look at the start of the body as well.
constexpr std::string_view kScanRefused =
    "the scan's text, which begins with \"False\", and a line feed (result 0); \"False\" and a "
    "reason (result -1) when the line cannot be used";
// One slot is filled and the other five stay zero-filled, which ResultMeaning skips. Shared by the
// scan and positioning entries whose only documented result code is -1. TARGET_SCAN_INVALIDATE has
// its own list because it also names the range of the target number.
constexpr std::array<ResultCode, 6> kLineResults = {{
    {-1, "the argument line is missing, or cannot be used (then \"False\" and the reason)"},
}};

// Macros rather than constants, because the compiler joins adjacent string literals only; a
// constexpr string_view could not be pasted into a longer format. They are undefined again after
// the table. Each %Lf stands for one long double.
#define KPX_LF3 "%Lf %Lf %Lf"
// Five numbers, enough for one target of ALIGN_CALC_EXTENDED: x y z in tool coordinates, then mx
// my in galvo steps.
#define KPX_LF5 KPX_LF3 " %Lf %Lf"
// Five groups of five make 25 numbers, the five targets of ALIGN_CALC_EXTENDED. With the leading
// %d for the grid mode, that command's single line carries 26 values. The " " literals between the
// groups keep the printed format readable as separate fields.
#define KPX_LF25 KPX_LF5 " " KPX_LF5 " " KPX_LF5 " " KPX_LF5 " " KPX_LF5
// 26 is two projectors times thirteen vector parameters, interleaved A, B, A, B, so the odd
// positions belong to A and the even ones to B. TRIANGULATE_SET_AND_CALC puts two names before
// them and six integers after them: 2 + 26 + 6 = 34 fields on one line.
#define KPX_LF26 KPX_LF25 " %Lf"

// Each name must match kCommands exactly, or ByCode leaves the entry out and the command is
// treated as having no reference. Designated initializers must follow the members' declaration
// order, and a member left out keeps its default. Lines are filled from the first slot on, since
// counting stops at an empty format. requiredLines can be lower than the number of lines:
// ALIGN_START describes three and requires two, because its flag is optional. Commands with module
// "nothing" are listed too, so that they have a documented empty answer and do not count as
// unknown.
constexpr CommandReference kEntries[] = {
    {.name = "ALIGN_START",
     .family = F::kAlignment,
     .module = "alignment",
     .summary = "Begin an alignment session: its setting and name; every target becomes "
                "invalid and the current target 0.",
     .lines = {{{"%d", "the alignment setting: 1, 2 final alignment; 3 near-field, 4 far-field, "
                       "5 full calibration"},
                {kWholeLine, "the alignment name (the whole line; at most 15 characters are "
                             "kept)"},
                {"%d", "optional: a flag (default 1), only logged"}}},
     .requiredLines = 2,
     .success = kEmpty},
    {.name = "ALIGN_STOP",
     .family = F::kAlignment,
     .module = "alignment",
     .summary = "End the alignment session: setting -1, name NULL, status 4.",
     .success = kEmpty},
    {.name = "ALIGN_INQUIRE",
     .family = F::kAlignment,
     .module = "alignment",
     .summary = "Report the alignment session.",
     .success = "\"%d %d %s\\n\": the setting, the status (4 idle, else the last fit's result) "
                "and the name (NULL when empty)"},
    {.name = "ALIGN_GET_ALIGNMENT",
     .family = F::kAlignment,
     .module = "alignment",
     .summary = "Report the current alignment (the projector vector).",
     .success = "one value a line: the date and time, the name (NULL when empty), X Y Z omega "
                "phi kappa alpha beta epsilon gamma rho fy fz, RMS, IND (\"%Lf\" each), the "
                "iteration count, the setting and the status (\"%d\" each)"},
    {.name = "ALIGN_GET_COORMATRIX",
     .family = F::kAlignment,
     .module = "alignment",
     .summary = "Report the coordinate matrix (read from Coormatrix.dat).",
     .success = "\"%d\\n%d %d %d\\n%d %d %d\\n%d %d %d\\n\": the candidate index (0 ... 23) and "
                "the matrix row by row"},
    {.name = "ALIGN_OVERRIDE",
     .family = F::kAlignment,
     .module = "alignment",
     .summary = "Install the last computed alignment as the current one, accepted or not, and "
                "store it (Projector.ini, Pjvect.dat).",
     .success = "\"%d\\n\" with 0",
     .failure = kRefused,
     .results = {{{-1, "no alignment has been computed since start-up"}}}},
    {.name = "ALIGN_CALC_INITIAL",
     .family = F::kAlignment,
     .module = "alignment",
     .summary = "Initial alignment: search the 24 axis-aligned coordinate matrices and fit "
                "position and orientation to the first four targets.",
     .lines = {{{"%Lf %Lf %Lf %Lf %Lf %Lf %Lf %Lf",
                 "mx my of targets 0, 1, 2 and 3: their measured galvo positions (steps), as "
                 "the target scans answered them"}}},
     .requiredLines = 1,
     .success = "\"%d\\n%Lf %Lf %Lf\": a code and the configured start orientation Omega Phi "
                "Kappa (radians). Code 0 installed; -1 installed although the refit failed the "
                "acceptance test; 1 no candidate passed, nothing installed; 13 Debug.dat "
                "could not be opened",
     .failure = "\"%d\\n%lf\\n%lf\": 5, -1, -1 when fewer than eight numbers are given or a "
                "pair differs from the measured position of its target",
     .results = {{{-1, "the argument line is missing"}}},
     .notes = "The fit's code is the first body line; the result code stays 0."},
    {.name = "ALIGN_CALC_EXTENDED",
     .family = F::kAlignment,
     .module = "alignment",
     .summary = "Extended initial alignment: the initial search from a grid of start "
                "orientations, for four targets and a fifth check target sent with the command.",
     .lines = {{{"%d " KPX_LF25,
                 "the grid mode (6 the fine grid, else the coarse grid); then for each of five "
                 "targets x y z (tool coordinates) and mx my (measured galvo steps)"}}},
     .requiredLines = 1,
     .success = "\"%d\\n%Lf %Lf %Lf\": the fit's code (13: Debug.dat could not be opened) and "
                "the start orientation Omega Phi Kappa it ended with (radians)",
     .failure = kRefusedForm,
     .results = {{{-1, "the argument line is missing"}}},
     .notes = "The fit's code is the first body line; the result code stays 0."},
    {.name = "ALIGN_CALC_FINAL",
     .family = F::kAlignment,
     .module = "alignment",
     .summary = kFitSummary,
     .lines = {{kModeLine}},
     .success = kFitSuccess,
     .failure = kFitFailure,
     .results = kFitResults,
     .notes = kFitNotes},
    {.name = "ALIGN_CALC_CALIBRATION",
     .family = F::kAlignment,
     .module = "alignment",
     .summary = kFitSummary,
     .lines = {{kModeLine}},
     .success = kFitSuccess,
     .failure = kFitFailure,
     .results = kFitResults,
     .notes = kFitNotes},
    {.name = "GET_SYSTEM_ORIENTATION",
     .family = F::kAlignment,
     .module = "alignment",
     .summary = "Report where the projector stands and how it is turned, in the tool's own "
                "frame.",
     .success = "four lines \"%3.9f,%3.9f,%3.9f\\n\": the projector's position, then the rows "
                "of its orientation matrix"},
    {.name = "SET_SYSTEM_ORIENTATION",
     .family = F::kAlignment,
     .module = "alignment",
     .summary = "Align the projector to a position and orientation matrix (what "
                "GET_SYSTEM_ORIENTATION answers) and store the alignment.",
     .lines = {{{"%Lf %Lf %Lf", "the projector's position in tool coordinates", 0, true},
                {"%Lf %Lf %Lf", "row 1 of the orientation matrix", 0, true},
                {"%Lf %Lf %Lf", "row 2 of the orientation matrix", 0, true},
                {"%Lf %Lf %Lf", "row 3 of the orientation matrix", 0, true}}},
     .requiredLines = 4,
     .success = "\"SetSystemAlignment -- System realigned.\" (no line feed); the result code is "
                "the vector's result",
     .failure = "\"SetSystemAlignment -- Error: can't align to the matrix sent.\"",
     .results = {{{-1, "a line does not give three numbers, or the matrix is no rotation that "
                       "an axis-aligned coordinate matrix brings within the angle limit"}}}},
    {.name = "ALIGN_SETUP", .family = F::kAlignment, .module = "nothing", .summary = kNothing,
     .success = kEmpty},
    {.name = "ALIGN_USE_ALIGN", .family = F::kAlignment, .module = "nothing",
     .summary = kNothing, .success = kEmpty},

    {.name = "TARGET_SCAN_AUTO",
     .family = F::kTargets,
     .module = "target",
     .summary = "Scan a target around the galvo position where it is expected and record "
                "where it was found.",
     .lines = {{{"%d %d %d", "the target's number, 0 ... 599; x y: the expected position in "
                             "galvo steps, 0 ... 65535"}}},
     .requiredLines = 1,
     .success = kScanAnswer,
     .failure = kScanRefused,
     .results = kLineResults,
     .notes = "The target's search ratio is the scan's step scale. Targetpic.dat and "
              "tpic%d.dat in the debug directory receive the picture (\"False\" after a "
              "failure); target 0 restarts their numbering."},
    {.name = "TARGET_SCAN_TEACH",
     .family = F::kTargets,
     .module = "target",
     .summary = "Scan a target where the beam stands, without recording it.",
     .lines = {{{"%lf", "the step scale of the scan, above 0"}}},
     .requiredLines = 1,
     .success = kScanAnswer,
     .failure = kScanRefused,
     .results = kLineResults},
    {.name = "TARGET_SCAN_MANUAL",
     .family = F::kTargets,
     .module = "target",
     .summary = "Scan a target where the beam stands (steered there by hand) and record it.",
     .lines = {{{"%d %d", "the target's number, 0 ... 599; the alignment mode, stored and "
                          "otherwise unused"}}},
     .requiredLines = 1,
     .success = kScanAnswer,
     .failure = kScanRefused,
     .results = kLineResults,
     .notes = "The galvos are parked at the centre first when a display command ran since the "
              "last direct move. Targetpic.dat receives the picture."},
    {.name = "TARGET_SCAN_DRIFT",
     .family = F::kTargets,
     .module = "target",
     .summary = "Check known targets (or features) for drift until three lie within "
                "tolerance, one has drifted, or the lines are used up.",
     .lines = {{{"%d %Lf %d", "the number of target lines; the tolerance (tool units); a flag, "
                              "not used",
                 1}}},
     .requiredLines = 1,
     .repeated = {{{"%f %f %f %d %d %d %d %d %d %d %d",
                    "X Y Z: the target in tool coordinates; the centre value of the edge "
                    "finding (0 or 1); gx gy: its galvo position, 0 ... 65535; a feature type "
                    "(0 a target, 1 ... 5 a feature scanned instead); the feature box's width "
                    "and height in galvo steps (0: the configured size) and the two numbers of "
                    "its parameter text",
                    4}}},
     .success = "\"%d \\n%d \\n%d \\n%d\\n\": how many lay within tolerance, how many were "
                "tried, how many were not found, and 1 when one has drifted",
     .failure = kRefused,
     .results = kLineResults,
     .notes = "The laser enable is put back as it was."},
    {.name = "TARGET_SCAN_INVALIDATE",
     .family = F::kTargets,
     .module = "target",
     .summary = "Mark one target as not measured.",
     .lines = {{{"%d", "the target's number, 0 ... 599"}}},
     .requiredLines = 1,
     .success = kEmpty,
     .failure = kRefused,
     .results = {{{-1, "the line is missing (empty body), not a number or outside 0 ... 599"}}},
     .notes = "The server prints \"Invalidating Target #%d - %s\" on its console; a number at "
              "or above the target count changes nothing."},
    {.name = "TARGET_SCAN_FIELD", .family = F::kTargets, .module = "nothing",
     .summary = kNothing, .success = kEmpty},
    {.name = "ALIGN_CALC_TGT_POS",
     .family = F::kTargets,
     .module = "positioning",
     .summary = "Point the beam where a target must appear after the initial alignment, centre "
                "the scan-box cursor there and switch the laser enable on.",
     .lines = {{{"%d", kTargetIndex}}},
     .requiredLines = 1,
     .success = kEmpty,
     .failure = kRefused,
     .results = kLineResults},
    {.name = "TARGET_SCAN_MAN_AUTO",
     .family = F::kTargets,
     .module = "positioning",
     .summary = "Scan a target where the beam stands and record it.",
     .lines = {{{"%d", kTargetIndex}}},
     .requiredLines = 1,
     .success = kScanAnswer,
     .failure = kScanRefused,
     .results = kLineResults},
    {.name = "TARGET_SCAN_MAN_COMBO",
     .family = F::kTargets,
     .module = "positioning",
     .summary = "ALIGN_CALC_TGT_POS and TARGET_SCAN_MAN_AUTO in one: point the beam at a "
                "target, scan it there and record it.",
     .lines = {{{"%d", kTargetIndex}}},
     .requiredLines = 1,
     .success = kScanAnswer,
     .failure = kScanRefused,
     .results = kLineResults},
    {.name = "CHECK_SECONDARY_TARGET_LIST",
     .family = F::kTargets,
     .module = "positioning",
     .summary = "Scan secondary targets where the current alignment puts them and report each "
                "one's offset.",
     .lines = {{{"%d", "the number of targets"}}},
     .requiredLines = 1,
     .repeated = {{{"%Lf %Lf %Lf", "x y z: a target in tool coordinates"}}},
     .success = "one line \"%.5f %.5f %.5f\\n\" per target: its offset in x and y and its "
                "distance at the targets' range (tool units); \"0.00000 0.00000 -1.00000\" for a "
                "target outside the clip box, beyond 30 degrees or not found",
     .failure = kRefused,
     .results = kLineResults},
    {.name = "TRIANGULATE_SET_AND_CALC",
     .family = F::kTargets,
     .module = "positioning",
     .summary = "Compute the tool point two aligned projectors are both pointing at.",
     .lines = {{{"%s %s " KPX_LF26 " %d %d %d %d %d %d",
                 "two names (not used); the thirteen parameters of projector A's and B's "
                 "vectors interleaved (A.X B.X A.Y B.Y ... A.fz B.fz); A's x y galvo steps, B's "
                 "x y galvo steps; A's and B's candidate index (0 ... 23)"}}},
     .requiredLines = 1,
     .success = "\"%Lf %Lf %Lf %d\": x y z of the tool point and 1",
     .failure = "\"0.000000 0.000000 0.000000 0\" (result 0) when the line is missing or "
                "unusable, the teach tables cannot be read or the iteration did not converge; "
                "the reason is in the log"},
};

#undef KPX_LF26
#undef KPX_LF25
#undef KPX_LF5
#undef KPX_LF3

}  // namespace

// The span refers to a constant array with static storage, so it stays valid for the whole run and
// is ready before any dynamic initialisation. Its length comes from the array, so a new entry
// needs no change here. AllEntries copies the elements into its own vector, after the projection
// entries and before the feature entries; pointers from CommandReferenceOf therefore point into
// that copy and not into this table.
std::span<const CommandReference> AlignmentEntries() { return kEntries; }

}  // namespace kpx::protocol::reference
