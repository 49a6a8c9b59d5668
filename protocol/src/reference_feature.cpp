// The command reference: the feature scans, the laser pointer and the
// scan-box cursor.
#include "reference_texts.h"

namespace kpx::protocol::reference {
namespace {

using F = Family;

constexpr ArgumentLine kParameterLine{
    "%f %f %f",
    "the feature's parameters: for an intersection (type 1) its angle and two sizes, for the "
    "other types two sizes",
    1};
// Nine numbers on four lines: the point, the point again, a single 0, then width, height and
// centre. The backslashes are doubled so that the reference shows the characters \n instead of
// breaking the bullet. FEATURE_SET_PT_LAST_SCAN does not use this text, since its answer holds
// only the two numbers of the point.
constexpr std::string_view kFoundAnswer =
    "\"%d %d\\n%d %d\\n%d\\n%d %d %d %d\\n\": the point found (x y, galvo steps), the same again, "
    "0, the box's width and height and its centre x y";
// Shared by the five FEATURE_ entries that answer about a feature. All forms begin with False, so
// a client can tell a failure from the first line of the body, where a success has two numbers.
// Only the unusable line is given with a result code here; nothing found and an overload are told
// apart by the text after False.
constexpr std::string_view kFeatureFailure =
    "\"False\\n\" when nothing was found; \"False\\nCan't perform the scan: Photosensor "
    "overload\\n\"; \"False\" and a reason (result -1) when a line cannot be used; "
    "without the analog photodetector: \"False\\nNo Feature Support\\n\"";
// One slot of six is filled. The other five keep an empty meaning, which ResultsText skips, so the
// entries print "`0` performed" and the -1 text alone. A further code goes into the next slot; 0
// must not be listed, because ResultsText writes it itself.
constexpr std::array<ResultCode, 6> kFeatureResults = {{
    {-1, "a line is missing or cannot be used (\"False\" and the reason)"},
}};
// The note of the four entries that search for the point themselves. FEATURE_SET_PT_LAST_SCAN also
// sets a measured position, but says so in its summary and uses its note for the picture.
constexpr std::string_view kRecorded =
    "A point found becomes the target's measured position (valid).";
// The tag PNT and eight reals: three for the point, three for the direction, one angle and one
// packed size. The size is one number made of two halves: 100 in the high and 50 in the low 16
// bits is 100 * 65536 + 50 = 6553650. DO_SCAN_FEATURE takes this line as often as its count says,
// DO_SCAN_BOX_XYZ exactly once as its second line.
constexpr ArgumentLine kPntLine{
    "PNT,%Lf,%Lf,%Lf,%Lf,%Lf,%Lf,%Lf,%Lf",
    "a point of the tool: X Y Z (tool coordinates), the surface direction there (three "
    "values), an angle (degrees, 1 ... 179 or 0 for any) and a packed size (the high and low "
    "16 bits each 1 ... 1000 galvo steps, or 0)"};
// The line break stands before each point and not after it, so the body does not end with one. Two
// points of kind 1 give "1, 100, 2, No File" and then two lines of six numbers. The second number
// separates success from the numeric failures: 100 here, against 256, 1024 or 0 in the failure
// texts of the two entries that use this answer.
constexpr std::string_view kRays =
    "\"%d, %d, %d, %s\": the kind, 100, the number of points and \"No File\", then for each "
    "point \"\\n %0.4f,%0.4f,%0.4f,%0.9f,%0.9f,%0.9f\": the laser ray that reaches it (origin "
    "in tool coordinates, unit direction)";

// Several entries depend on an earlier command: the FEATURE_ commands on the last scan work on the
// last feature scan, DO_REPROCESS_FEATURE uses the raster and kind kept by DO_SCAN_FEATURE, and
// FEATURE_SCAN_MAN_COMBO scans where the cursor was put. Option bits are added up: 0x1000 with a
// limit of 500 contour points is 4096 + 500 = 4596. In the resize example a change of 10 alters
// each side by 20, one down and one up: 495 becomes 475 and 515. Designated initializers must keep
// the member order of CommandReference; members left out take their defaults.
constexpr CommandReference kEntries[] = {
    {.name = "FEATURE_SCAN_MANUAL",
     .family = F::kFeatures,
     .module = "feature",
     .summary = "Raster a box with the laser and find a feature of the work piece in it.",
     .lines = {{{"%d %d %d %d %d %d %d %d %d %d",
                 "the target's number, 0 ... 599; the feature type (1 intersection, 2 dot, 3 "
                 "edge, 4 raw contour, 5 line); two numbers that are not used; the box's width "
                 "and height, 1 ... 65535, and centre x y, 0 ... 65535 (galvo steps); the "
                 "picture size pair, 0 ... 65535 each"},
                kParameterLine}},
     .requiredLines = 2,
     .success = kFoundAnswer,
     .failure = kFeatureFailure,
     .results = kFeatureResults,
     .notes = kRecorded},
    {.name = "FEATURE_SCAN_AUTO",
     .family = F::kFeatures,
     .module = "feature",
     .summary = "The same as FEATURE_SCAN_MANUAL.",
     .lines = {{{"%d %d %d %d %d %d %d %d %d %d",
                 "as FEATURE_SCAN_MANUAL: target, type, two unused numbers, box width height "
                 "centre x y, picture size pair"},
                kParameterLine}},
     .requiredLines = 2,
     .success = kFoundAnswer,
     .failure = kFeatureFailure,
     .results = kFeatureResults,
     .notes = kRecorded},
    {.name = "FEATURE_SCAN_MAN_COMBO",
     .family = F::kFeatures,
     .module = "feature",
     .summary = "Point the beam at a target of the tool definition (as ALIGN_CALC_TGT_POS), "
                "then scan for a feature in the scan-box cursor.",
     .lines = {{{"%d %d %d %d",
                 "the target's number, 0 ... 599 (one beyond the tool definition is scanned "
                 "where the cursor stands); the feature type, 1 ... 5; the picture size pair"},
                kParameterLine}},
     .requiredLines = 2,
     .success = kFoundAnswer,
     .failure = kFeatureFailure,
     .results = kFeatureResults,
     .notes = kRecorded},
    {.name = "FEATURE_REPROCESS_LAST_SCAN",
     .family = F::kFeatures,
     .module = "feature",
     .summary = "Analyse the last feature scan again with other parameters, without moving "
                "the beam.",
     .lines = {{{"%d %d %d %d", "the target's number, 0 ... 599; the feature type, 1 ... 5; "
                                "the picture size pair"},
                kParameterLine}},
     .requiredLines = 2,
     .success = kFoundAnswer,
     .failure = kFeatureFailure,
     .results = kFeatureResults,
     .notes = kRecorded},
    {.name = "FEATURE_SET_PT_LAST_SCAN",
     .family = F::kFeatures,
     .module = "feature",
     .summary = "Take a point picked in the last feature scan's image as a target's measured "
                "position.",
     .lines = {{{"%d %d %d %d %d %d",
                 "the target's number, 0 ... 599; a number that is not used; the image point x "
                 "y (1 ... the scan's width and height); two marks for the picture, 0 ... "
                 "65535"}}},
     .requiredLines = 1,
     .success = "\"%d %d\\n\": the point in galvo steps",
     .failure = kFeatureFailure,
     .results = kFeatureResults,
     .notes = "The picture (image stem -1.jpg) shows the forward pass with the pick marked."},
    {.name = "DO_SCAN_FEATURE",
     .family = F::kFeatures,
     .module = "feature",
     .summary = "Find a retro-reflective target or a feature around points of the tool and "
                "answer the laser rays to what was found.",
     .lines = {{{"%d,%d,%d",
                 "the kind (0 a target, 1 ... 4 the feature types); option bits (0x1000 stop "
                 "projecting and switch the laser on first, needed for kind 0; the low ten bits "
                 "limit a raw contour's points, 0: 2048); the number of PNT lines"}}},
     .requiredLines = 1,
     .repeated = {{kPntLine}},
     .countField = 2,
     .success = kRays,
     .failure = "\"%d, %d, %d\\n\": the kind, a code (256 nothing found, 1024 photosensor "
                "overload, 0 an unusable request) and 0; without the analog photodetector: "
                "\"False\\nNo Feature Support\\n\"",
     .notes = "The result code stays 0: the code is in the body. The kind and options are "
              "kept for DO_REPROCESS_FEATURE."},
    {.name = "DO_REPROCESS_FEATURE",
     .family = F::kFeatures,
     .module = "feature",
     .summary = "Analyse the last DO_SCAN_FEATURE raster again with two other parameters.",
     .lines = {{{"%d,%f,%f", "a number that is not used; the two parameters (sizes)"}}},
     .requiredLines = 1,
     .success = kRays,
     .failure = "\"%d, 0, 0\\n\" with the kept kind when the line is unusable; \"%d, 256, 0\\n\" "
                "when nothing was found or there is no scan",
     .notes = "The result code stays 0: the code is in the body."},
    {.name = "DO_SCAN_BOX_XYZ",
     .family = F::kFeatures,
     .module = "feature",
     .summary = "Show the scan-box cursor around a point of the tool (show flag 1), or point "
                "the galvos at the point (show flag 0), without a response.",
     .lines = {{{"%d,%d",
                 "the show flag; option bits (0x4000 switch the laser enable off and stop "
                 "there; 0x2000 with show flag 0: stop projecting, park and switch the laser "
                 "on before pointing)"},
                kPntLine}},
     .requiredLines = 2,
     .reply = Reply::kQuiet,
     .notes = "Unusable lines are logged only. The box's centre is where "
              "FEATURE_SCAN_MAN_COMBO then scans."},

    {.name = "MOVE_TO_XYZ",
     .family = F::kPointer,
     .module = "pointer",
     .summary = "Draw the laser pointer (a small cross, drawn by a thread of the server) at a "
                "point of the tool, move it, or stop it, without a response.",
     .lines = {{{"%d %Lf %Lf %Lf",
                 "the mode (1 restart from a stopped display with a fresh coordinate matrix, 4 "
                 "stop, another value move); x y z: the point in tool coordinates (not needed "
                 "for mode 4)",
                 3}}},
     .requiredLines = 1,
     .reply = Reply::kQuiet,
     .notes = "Needs an alignment; a point behind the projector is not drawn. Problems are "
              "logged only. Nearly every display command stops the pointer."},
    {.name = "FEATURE_SCAN_CURSOR_MOVE_REL",
     .family = F::kPointer,
     .module = "cursor",
     .summary = "Move the scan-box cursor, without a response.",
     .lines = {{{"%d %d", "dx dy: the move in galvo steps (the box stays inside the field)"}}},
     .requiredLines = 1,
     .reply = Reply::kQuiet,
     .notes = "The numbers are read from the start of the body; a body that does not start "
              "with two numbers is logged and does nothing."},
    {.name = "FEATURE_SCAN_CHANGE_SIZE_REL",
     .family = F::kPointer,
     .module = "cursor",
     .summary = "Resize the scan-box cursor, without a response.",
     .lines = {{{"%d %d", "a b: the change in galvo steps (a = b = 10 makes a 495 x 495 box "
                          "475 wide and 515 high)"}}},
     .requiredLines = 1,
     .reply = Reply::kQuiet,
     .notes = "The numbers are read from the start of the body; a body that does not start "
              "with two numbers is logged and does nothing."},
    {.name = "GET_MOUSE_MOVE_INFO",
     .family = F::kPointer,
     .module = "cursor",
     .summary = "Hand on the configuration text of the client's pointing interface.",
     .success = "the first 254 bytes of LaserMouseMoveInfo.ini in the data directory, up to a "
                "zero byte; empty when the file is missing"},
};

}  // namespace

// The table is a namespace-scope constant, so the span stays valid for the whole run and callers
// need no copy. The texts in it are views of string literals, which live as long.
std::span<const CommandReference> FeatureEntries() { return kEntries; }

}  // namespace kpx::protocol::reference
