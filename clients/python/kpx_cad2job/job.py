"""The job's two files: the point file LumenarPoints.dat (a header line whose
first token is the clipping parameter, then one point line per point) and
the layer index LumenarPointsIndex.dat (the layer count and name flag, then
"level,first,last,projector" per layer, lines counted from the line after
the header) -- what the server's projection reads (projection/src/
cad_points.cpp, layer_index.cpp) -- and the limits it reads them within.
"""
from __future__ import annotations

import math
import os
import tempfile
from dataclasses import dataclass, field
from typing import Optional, Sequence

from .drawing import KIND_TEXT, Outline
from .errors import JobError

POINTS_FILE = "LumenarPoints.dat"
INDEX_FILE = "LumenarPointsIndex.dat"
# Header: clipping parameter 0 (no clipping), then free text.
HEADER_FORMAT = "0 %s\n"
# id, x, y, z, normal x, y, z, mark, kind: commas only. Ten decimals keep a
# point on its curve to well under a millionth of an inch.
POINT_FORMAT = "%d, %.10f, %.10f, %.10f, %.6f, %.6f, %.6f,%s,%s\n"
# Name flag 1: each layer names its projector; ALL is every projector.
INDEX_HEADER_FORMAT = "%d,1\n"
INDEX_LINE_FORMAT = "%d,%d,%d,ALL\n"
NO_LINE = -1
MARK_START, MARK_END, MARK_NONE = "*", "#", " "

# What the server takes (server/src/commands/projection_file_commands.cpp,
# projection/include/kpx/projection/layers.h, display_list.h): the point
# lines of a point file it copies, the layers of an index, and the lines of
# one display list (a top layer's: a level-1 layer and the deeper layers
# after it). A run from '*' to '#' of n points needs n + 4 lines before any
# fill point between them, so a group needing more cannot be drawn whole.
MAX_POINT_LINES = 1_000_000
MAX_LAYERS = 2000
DISPLAY_LIST_LINES = 20000
EXTRA_LINES_PER_RUN = 4


@dataclass
class JobLayer:
    name: str
    level: int
    outlines: list[Outline]

    def point_count(self) -> int:
        return sum(len(o.points) for o in self.outlines)

    def display_lines(self) -> int:
        """The display-list lines the layer needs without fill points."""
        return sum(len(o.points) + EXTRA_LINES_PER_RUN for o in self.outlines)


def parse_levels(text: Optional[str], count: int) -> list[int]:
    if not text:
        return [1] * count
    try:
        levels = [int(t) for t in text.split(",")]
    except ValueError:
        raise JobError("--levels takes whole numbers separated by commas, not '%s'" % text) from None
    if len(levels) != count:
        raise JobError("--levels gives %d levels for %d layers" % (len(levels), count))
    if any(level < 1 for level in levels) or levels[0] != 1:
        raise JobError("--levels: levels are 1 or more, and the first is 1 (it opens the first group)")
    return levels


def check_limits(layers: Sequence[JobLayer]) -> None:
    if len(layers) > MAX_LAYERS:
        raise JobError("%d layers: the layer index holds at most %d" % (len(layers), MAX_LAYERS))
    total = sum(layer.point_count() for layer in layers)
    if total > MAX_POINT_LINES:
        raise JobError("%d points: the points file's lines are limited to %d (loosen --tolerance "
                       "or --max-spacing, or split the drawing)" % (total, MAX_POINT_LINES))
    for group in top_layers(layers):
        lines = sum(layer.display_lines() for layer in group)
        if lines > DISPLAY_LIST_LINES:
            names = ", ".join("'%s'" % layer.name for layer in group)
            raise JobError("layer %s needs %d display-list lines before any fill point: a layer's display "
                           "list holds at most %d (loosen --tolerance or --max-spacing, or split the layer)"
                           % (names, lines, DISPLAY_LIST_LINES))


def top_layers(layers: Sequence[JobLayer]) -> list[list[JobLayer]]:
    """The layers drawn as one display list: a level-1 layer and the deeper
    layers after it."""
    groups: list[list[JobLayer]] = []
    for layer in layers:
        if layer.level == 1 or not groups:
            groups.append([])
        groups[-1].append(layer)
    return groups


def point_lines(layers: Sequence[JobLayer]) -> tuple[list[str], list[str]]:
    """The point lines and the index lines of the job."""
    points: list[str] = []
    index = [INDEX_HEADER_FORMAT % len(layers)]
    for layer in layers:
        first = len(points) + 1
        for outline in layer.outlines:
            vx, vy, vz = outline.normal
            last = len(outline.points) - 1
            kind = outline.kind
            for k, (x, y, z) in enumerate(outline.points):
                mark = MARK_START if k == 0 else MARK_END if k == last else MARK_NONE
                points.append(POINT_FORMAT % (len(points) + 1, x, y, z, vx, vy, vz, mark, kind))
        index.append(INDEX_LINE_FORMAT % ((layer.level, first, len(points)) if len(points) >= first
                                          else (layer.level, NO_LINE, NO_LINE)))
    return points, index


def write_job(outdir: str, header: str, layers: Sequence[JobLayer]) -> None:
    """Both files under temporary names in outdir, renamed when both are
    whole: the points first, so an index never names lines that are not
    there yet."""
    points, index = point_lines(layers)
    # The header is one line of ASCII, whatever the drawing's name holds.
    header = "".join(c if " " <= c <= "~" else "?" for c in header)
    os.makedirs(outdir, exist_ok=True)
    temporaries: list[str] = []
    try:
        for name, lines in ((POINTS_FILE, [HEADER_FORMAT % header] + points), (INDEX_FILE, index)):
            fd, path = tempfile.mkstemp(prefix="." + name + ".", dir=outdir)
            temporaries.append(path)
            with os.fdopen(fd, "w", encoding="ascii", newline="\n") as f:
                f.writelines(lines)
        for path, name in zip(temporaries, (POINTS_FILE, INDEX_FILE)):
            os.chmod(path, 0o644)
            os.replace(path, os.path.join(outdir, name))
    except OSError as e:
        raise JobError("cannot write the job into %s: %s" % (outdir, e)) from None
    finally:
        for path in temporaries:
            if os.path.exists(path):
                os.remove(path)


@dataclass
class LayerSummary:
    number: int
    level: int
    first: int
    last: int
    outline_points: int = 0
    text_points: int = 0
    runs: int = 0
    low: list[float] = field(default_factory=lambda: [math.inf] * 3)
    high: list[float] = field(default_factory=lambda: [-math.inf] * 3)

    def take(self, x: float, y: float, z: float, mark: str, kind: str) -> None:
        if kind == KIND_TEXT:
            self.text_points += 1
        else:
            self.outline_points += 1
        self.runs += mark == MARK_START
        for i, v in enumerate((x, y, z)):
            self.low[i] = min(self.low[i], v)
            self.high[i] = max(self.high[i], v)


def summarize(layers: Sequence[JobLayer]) -> list[LayerSummary]:
    """What read_job would find in the files written from these layers."""
    summaries = []
    line = 1
    for number, layer in enumerate(layers, start=1):
        count = layer.point_count()
        s = LayerSummary(number, layer.level, line if count else NO_LINE, line + count - 1 if count else NO_LINE)
        for outline in layer.outlines:
            n = len(outline.points)
            if outline.kind == KIND_TEXT:
                s.text_points += n
            else:
                s.outline_points += n
            s.runs += 1
            for axis in range(3):
                values = [p[axis] for p in outline.points]
                s.low[axis] = min(s.low[axis], min(values))
                s.high[axis] = max(s.high[axis], max(values))
        summaries.append(s)
        line += count
    return summaries


def _read_lines(path: str) -> list[str]:
    try:
        with open(path, encoding="ascii") as f:
            return f.read().splitlines()
    except FileNotFoundError:
        raise JobError("%s is missing" % path) from None
    except (OSError, UnicodeError) as e:
        raise JobError("cannot read %s: %s" % (path, e)) from None


def _index(path: str) -> list[tuple[int, int, int]]:
    lines = _read_lines(path)
    try:
        count = int(lines[0].split(",")[0])
        layers = [tuple(int(t) for t in line.split(",")[:3]) for line in lines[1:1 + count]]
    except (IndexError, ValueError):
        raise JobError("%s is not a layer index" % path) from None
    if len(layers) != count or any(len(layer) != 3 for layer in layers):
        raise JobError("%s names %d layers but holds %d" % (path, count, len(layers)))
    return layers  # type: ignore[return-value]


def _point(line: str, where: str) -> tuple[float, float, float, str, str]:
    fields = line.split(",")
    if len(fields) < 9:
        raise JobError("%s: a field is missing" % where)
    try:
        x, y, z = (float(f) for f in fields[1:4])
        int(fields[0])
    except ValueError:
        raise JobError("%s: not a number" % where) from None
    return x, y, z, fields[7][:1], fields[8][:1]


def read_job(outdir: str) -> list[LayerSummary]:
    """The job in outdir read back, layer by layer, as the server would:
    every point line of a layer must parse and every run end."""
    points_path = os.path.join(outdir, POINTS_FILE)
    index = _index(os.path.join(outdir, INDEX_FILE))
    points = _read_lines(points_path)[1:]
    summaries = []
    for number, (level, first, last) in enumerate(index, start=1):
        summary = LayerSummary(number, level, first, last)
        summaries.append(summary)
        if first == NO_LINE:
            continue
        if not 1 <= first <= last <= len(points):
            raise JobError("layer %d names lines %d-%d of %s, which has %d" % (number, first, last, points_path,
                                                                             len(points)))
        for n in range(first, last + 1):
            summary.take(*_point(points[n - 1], "%s line %d" % (points_path, n + 1)))
        if points[last - 1].split(",")[7][:1] != MARK_END:
            raise JobError("layer %d ends inside a lit run (its last point is not marked '#')" % number)
    return summaries


def summary_text(summaries: Sequence[LayerSummary], names: Optional[Sequence[str]] = None) -> str:
    rows = ["layer  level  lines            points   text  runs  extent (in)"]
    low, high = [math.inf] * 3, [-math.inf] * 3
    for k, s in enumerate(summaries):
        name = "  %s" % names[k] if names else ""
        lines = "%d-%d" % (s.first, s.last) if s.first != NO_LINE else "none"
        extent = "  ".join("%s %.4f..%.4f" % (axis, lo, hi) for axis, lo, hi in zip("xyz", s.low, s.high)) \
            if s.runs else "-"
        rows.append("%5d  %5d  %-15s %7d %6d %5d  %s%s" % (s.number, s.level, lines, s.outline_points,
                                                            s.text_points, s.runs, extent, name))
        low = [min(a, b) for a, b in zip(low, s.low)]
        high = [max(a, b) for a, b in zip(high, s.high)]
    total = sum(s.outline_points + s.text_points for s in summaries)
    extent = "extent x %.4f..%.4f  y %.4f..%.4f  z %.4f..%.4f in" % (low[0], high[0], low[1], high[1], low[2],
                                                                   high[2]) if total else "no extent"
    rows.append("%d layers, %d points; %s" % (len(summaries), total, extent))
    return "\n".join(rows) + "\n"
