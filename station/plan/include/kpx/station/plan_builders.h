// What a window hands the plan view, built from what the suite already
// reads: the plies of a job by layer (the job's point file and its layer
// index, through the projection library's point-line parser and index
// reader), the targets of a tool definition, what a simulated head drew
// (its drawn record), and a projector's field of view from its pose.
//
// Nothing here talks to a server or a head: the caller fetches the texts
// (off its window's thread) and hands them over.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kpx/alignment/targets.h"
#include "kpx/headsim/simulated_head.h"
#include "kpx/station/plan_scene.h"

namespace kpx::station {

// ---- the job ----

// The plies of a job: one per layer of the index, in index order, named
// "Layer k" (k from 1, as the projection commands count layers). A point
// line belongs to the layer whose first..last lines hold it (line 1 is the
// one after the point file's header). Runs go from a '*' point to the next
// '#' point; a run of text points (kind t) is a label, any other an outline.
// Points outside a run (after a '#', before the next '*') are blanked moves
// and are not drawn; a run still open when its layer ends is kept as far as
// it goes.
//
// A line that does not parse is skipped and named in warnings (the rest is
// read); an index line the reader drops leaves its layer without points.
// A point file or index that cannot be opened is an error and no plies.
struct JobPlies {
  std::vector<PlanPly> plies;
  std::vector<std::string> warnings;  // one line each, without a line feed
  std::string error;                  // empty when the job was read
  bool ok() const { return error.empty(); }
};
JobPlies ReadJobPlies(const std::string& pointsPath, const std::string& indexPath);

// ---- the tool ----

// The set's targets 0 .. count-1 at their nominal positions, not scanned.
std::vector<PlanTarget> PlanTargets(const alignment::TargetSet& set);

// ---- what the head drew ----

// The lit strokes of a drawn record in the tool frame: a stroke runs over
// consecutive lit points, and a dark point ends it (a single lit point is a
// stroke of one point). The record's tool points are in the frame of the
// head's scene, which is the tool frame.
std::vector<PlanPolyline> DrawnStrokes(const std::vector<headsim::DrawnSpot>& drawn);

// The same from the record's JSON (what `kpxhead SOCKET drawn` prints, what
// SocketPortDevice::DrawnRecordJson answers); nothing when it does not parse.
std::optional<std::vector<PlanPolyline>> DrawnStrokesFromJson(const std::string& json);

// ---- a projector's field of view ----

// The pose GET_SYSTEM_ORIENTATION answers: the projector's position and the
// rows of its orientation matrix G, in the tool's own frame (a direction d
// of the projector's frame is G d in the tool's).
struct ProjectorPose {
  PlanPoint position;
  double g[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
};

// Parses the answer's body: four lines of three numbers, commas or blanks
// between them. Nothing when a line is missing or is not three finite numbers.
std::optional<ProjectorPose> ParseSystemOrientation(const std::vector<std::string>& lines);

// How many points each side of the field's outline gets (the sides of the
// square of galvo angles are curves on the tool).
inline constexpr int kFieldSidePoints = 24;

// The field of view on the tool's surface: where the beam meets the plane of
// the view (through plane.origin, facing plane.Normal()) at the edge of the
// galvos' whole optical range (+-30 degrees each), with the head's nominal
// optics (its small optical constants left at 0). A closed outline (its
// last point repeats the first); the edge's rays that miss the plane (parallel
// to it, or leaving away from it) are left out, and with fewer than three
// that meet it the outline is empty.
PlanPolyline FieldOfView(const ProjectorPose& pose, const ViewPlane& plane);

}  // namespace kpx::station
