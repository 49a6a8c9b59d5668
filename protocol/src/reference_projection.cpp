// The command reference: the projection commands, layered jobs included.
#include "reference_texts.h"

namespace kpx::protocol::reference {
namespace {

using F = Family;

// Second line of PROJECTION_APPEND, PROJECTION_CAGDP and PROJECTION_CAGDP_OFF. The 0 works as an
// end mark, so it cannot name a layer: of "2 5 9 0 12" only 2, 5 and 9 are taken. The order
// matters beyond the selection, since PROJECTION_APPEND makes the last number of the list the
// current layer.
constexpr ArgumentLine kLayerList{
    "%d ...",
    "the layer numbers of the job's layer index, ascending, separated by blanks (at most 2000; "
    "a 0 ends the list)"};

// Used by the two commands that write DisplayList.dat from another point file,
// PROJECTION_FROM_FILE and PROJECTION_GENCADGALVOS. The reason in the body matters for the first
// of them: its result -1 also stands for a missing argument line, and then the body is empty.
constexpr std::string_view kCopyFailed =
    "\"False\", then the line that says why DisplayList.dat was not written (a line too long, a "
    "read or write error)";

// The commands are steps of one path: a selection goes into DisplayList.dat, the display lists
// Projectiondata.dat and .txt are built from it, and these are sent to the controller.
// PROJECTION_CREATE and PROJECTION_ON are the last two steps; PROJECTION_CAGDP and
// PROJECTION_FROM_FILE run the whole path, PROJECTION_CAGDP_OFF and PROJECTION_GENCADGALVOS stop
// before sending. PROJECTION_FROM_FILE deletes DisplayList.dat first, so after a failure the
// former point list is gone too. The target crosses run on a thread until their OFF command, so
// they have to be stopped before the galvos are moved.
constexpr CommandReference kEntries[] = {
    {.name = "PROJECTION_APPEND",
     .family = F::kProjection,
     .module = "layer",
     .summary = "Select layers of the job (LumenarPoints.dat by its index) into DisplayList.dat; "
                "starts building the layers' display lists in the background when the job "
                "changed.",
     .lines = {{{"%d", "read and not used"}, kLayerList}},
     .requiredLines = 2,
     .success = kEmpty,
     .notes = "Layers whose projector name is neither this host nor begins with ALL are left "
              "out. A missing layer index selects nothing and still answers 0. The current "
              "layer becomes the last number of the list."},
    {.name = "PROJECTION_CAGDP",
     .family = F::kProjection,
     .module = "layer",
     .summary = "Project a layered job: select the layers, build and project them, and start "
                "layer sequencing.",
     .lines = {{{"%d %d",
                 "a number that is not used; the marker-doubling flag (non-zero: a dot at every "
                 "point record of kind p)"},
                kLayerList}},
     .requiredLines = 2,
     .success = kEmpty,
     .notes = "With ZoomRatio 65535 the head then asks for each next layer group itself; the "
              "server projects it and writes the layer number shown into NAME.zon (NAME: the "
              "owner) in the command directory."},
    {.name = "PROJECTION_CAGDP_OFF",
     .family = F::kProjection,
     .module = "layer",
     .summary = "Select and build the layers of a layered job without sending them to the "
                "controller.",
     .lines = {{{"%d %d",
                 "a number that is not used; the marker-doubling flag (non-zero: a dot at every "
                 "point record of kind p)"},
                kLayerList}},
     .requiredLines = 2,
     .success = kEmpty},
    {.name = "PROJECTION_CREATE",
     .family = F::kProjection,
     .module = "projection",
     .summary = "Build the display lists (Projectiondata.dat and .txt) from DisplayList.dat.",
     .success = kEmpty},
    {.name = "PROJECTION_ON",
     .family = F::kProjection,
     .module = "projection",
     .summary = "Send the display lists to the controller, which starts drawing them.",
     .success = kEmpty},
    {.name = "PROJECTION_FROM_FILE",
     .family = F::kProjection,
     .module = "layer",
     .summary = "Project a client's projection file: copy it to DisplayList.dat, build the "
                "display lists and send them to the controller.",
     .lines = {{{kWholeLine,
                 "the projection file's path (as Windows spells it or native, inside the data "
                 "root): a header line whose first token is the clipping parameter, then point "
                 "lines"}}},
     .requiredLines = 1,
     .success = kEmpty,
     .failure = kCopyFailed,
     .results = {{{6, "the file is not there or is not a regular file (logged: \"ERROR: "
                      "GetInputFileName: File %s not found\")"},
                  {-1, "the argument line is missing (empty body), or the copy failed (body "
                       "\"False\" and why)"}}},
     .notes = "DisplayList.dat is deleted first, whatever happens next."},
    {.name = "PROJECTION_GENCADGALVOS",
     .family = F::kProjection,
     .module = "layer",
     .summary = "Build the display lists from DigitizerPoints.dat, without sending them to the "
                "controller.",
     .success = kEmpty,
     .failure = kCopyFailed,
     .results = {{{-1, "DisplayList.dat could not be written from DigitizerPoints.dat"}}}},
    {.name = "PROJECTION_CLEAR_PROJ_LIST",
     .family = F::kProjection,
     .module = "layer",
     .summary = "Delete DisplayList.dat, the current point list.",
     .success = kEmpty},
    {.name = "PROJECTION_CLEAR_EMB_PROJ_LIST",
     .family = F::kProjection,
     .module = "layer",
     .summary = "Clear the controller's projection list (it receives the empty display list) "
                "and stop the display.",
     .success = kEmpty},
    {.name = "PROJECTION_PROJECT_MARKER",
     .family = F::kProjection,
     .module = "layer",
     .summary = "Draw one of nine marker shapes around a galvo position.",
     .lines = {{{"%d %d %d %f",
                 "kind: 1 ... 9 a marker shape (1 plus sign, 2 and 3 open plus signs, 4 "
                 "diagonal cross, 5 large plus sign, 6 and 7 open diagonal crosses, 8 and 9 "
                 "diamonds); 0 moves the galvos back to the last marker's centre and draws "
                 "none; another kind moves the galvos to x y and draws none. x y: the centre in "
                 "galvo steps, 0 ... 65535 (0 in either: where the galvos stand). A real that "
                 "is not used",
                 3}}},
     .requiredLines = 1,
     .success = kEmpty,
     .failure = kEmpty,
     .results = {{{-1, "the argument line is missing or gives no kind (taken as kind 0)"}}},
     .notes = "The display state becomes showing, whatever the kind."},
    {.name = "PROJECTION_DISPLAY_TARGETS",
     .family = F::kProjection,
     .module = "layer",
     .summary = "Draw a cross at each of a list of galvo positions, on a thread of the server, "
                "until PROJECTION_DISPLAY_TARGETS_OFF.",
     .lines = {{{"%d", "the number of positions (at most 600 are used)"}}},
     .requiredLines = 1,
     .repeated = {{{"%d %d", "x y: a cross's centre in galvo steps, 0 ... 65535"}}},
     .success = kEmpty,
     .notes = "Commands that move the galvos interfere with the crosses: switch them off "
              "first."},
    {.name = "PROJECTION_DISPLAY_TARGETS_OFF",
     .family = F::kProjection,
     .module = "layer",
     .summary = "Stop the target crosses and park the galvos.",
     .success = kEmpty},
    {.name = "PROJECTION_RECORD_IMAGE_MODE_ON",
     .family = F::kProjection,
     .module = "layer",
     .summary = "Enter record-image mode: adapt the galvo velocity to the projection and "
                "rebuild the display lists.",
     .success = "empty when the projection fits; when it is too long (nothing is built): "
                "\"%d\\n%d\\n%d\\n%d\\n\": the path length of the projection, the longest path "
                "allowed (MaxProjPts points), the average distance and Uom"},
    {.name = "PROJECTION_RECORD_IMAGE_MODE_OFF",
     .family = F::kProjection,
     .module = "layer",
     .summary = "Leave record-image mode: laser off, stop the display, park the galvos, clear "
                "the controller's projection list.",
     .success = kEmpty},
    {.name = "PROJECTION_GET_FRAME_RATE",
     .family = F::kProjection,
     .module = "layer",
     .summary = "Report the frame rates of the display lists.",
     .success = "\"%.2Lf %.2Lf %.2Lf\\n\": frames per second of Projectiondata.dat, of "
                "Projectiondata.txt (0 for a missing list), and of both together"},
    {.name = "PROJECTION_GET_RECORD_IMAGE_EXPOSURE",
     .family = F::kProjection,
     .module = "layer",
     .summary = "Report the exposure time of the projection in record-image mode.",
     .success = "\"%.2Lf\\n\": seconds"},
    {.name = "PROJECT_DISCRETE_PTS",
     .family = F::kProjection,
     .module = "layer",
     .summary = "Project a dot at each of a list of tool points.",
     .lines = {{{"%d", "the number of points"}}},
     .requiredLines = 1,
     .repeated = {{{"%Lf %Lf %Lf %Lf %Lf %Lf",
                    "x y z: the point in tool coordinates; vx vy vz: the surface direction "
                    "there (0 0 0 counts as 0 0 1)"}}},
     .success = kEmpty,
     .failure = kEmpty,
     .results = {{{-1, "the count line is missing or gives no number (nothing is projected)"}}}},
    {.name = "PROJECTION_RECORD_IMAGE_GENERATE", .family = F::kProjection, .module = "nothing",
     .summary = kNothing, .success = kEmpty},
    {.name = "PROJECTION_ROTATE_PART", .family = F::kProjection, .module = "nothing",
     .summary = kNothing, .success = kEmpty},
    {.name = "PROJECTION_SCALE_PART_TO_TOOL", .family = F::kProjection, .module = "nothing",
     .summary = kNothing, .success = kEmpty},
};

}  // namespace

// Each reference table is called kEntries and sits in an unnamed namespace, so the tables do not
// clash at link time; this function is the way to this one from outside.
std::span<const CommandReference> ProjectionEntries() { return kEntries; }

}  // namespace kpx::protocol::reference
