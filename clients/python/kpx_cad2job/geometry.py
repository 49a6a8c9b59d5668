"""Points, affine transforms and the flattening of curves into points.

Curves are sampled so that no chord strays from its curve by more than the
chord tolerance and no two neighbouring points lie further apart than the
maximum spacing. Arcs (and polyline bulges) are sampled in closed form, so
every point lies on the arc to rounding; other curves by subdividing their
parameter where a chord strays or runs long.
"""
from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Callable, Sequence

Point = tuple[float, float, float]
# The widest angle one chord of an arc may span, whatever the tolerance: a
# tiny circle still becomes a polygon that reads as round.
MAX_ARC_STEP = math.pi / 4
# A curve is first cut into this many pieces per control point before its
# pieces are subdivided, so that no bend hides between two samples.
SAMPLES_PER_CONTROL_POINT = 4


@dataclass(frozen=True)
class Sampling:
    """How finely curves become points, in the job's inches."""
    tolerance: float
    max_spacing: float

    def scaled(self, factor: float) -> "Sampling":
        """The same sampling in a frame whose lengths are factor times the job's."""
        return Sampling(self.tolerance / factor, self.max_spacing / factor)


@dataclass(frozen=True)
class Affine:
    """p -> origin + x ux + y uy + z uz (the images of the axes and of 0)."""
    ux: Point = (1.0, 0.0, 0.0)
    uy: Point = (0.0, 1.0, 0.0)
    uz: Point = (0.0, 0.0, 1.0)
    origin: Point = (0.0, 0.0, 0.0)

    def linear(self, v: Point) -> Point:
        """The image of a direction (no translation)."""
        (a, b, c), (d, e, f), (g, h, i) = self.ux, self.uy, self.uz
        x, y, z = v
        return (x * a + y * d + z * g, x * b + y * e + z * h, x * c + y * f + z * i)

    def apply(self, points: Sequence[Point]) -> list[Point]:
        (a, b, c), (d, e, f), (g, h, i), (ox, oy, oz) = self.ux, self.uy, self.uz, self.origin
        return [(ox + x * a + y * d + z * g, oy + x * b + y * e + z * h, oz + x * c + y * f + z * i)
                for x, y, z in points]

    def normal(self, v: Point) -> Point:
        """The image of a plane's normal, of unit length (exact for rotations
        and uniform scales, which is what drawings place their planes by)."""
        return normalized(self.linear(v))

    def then(self, outer: "Affine") -> "Affine":
        """This transform followed by outer."""
        return Affine(outer.linear(self.ux), outer.linear(self.uy), outer.linear(self.uz),
                      outer.apply([self.origin])[0])

    def largest_scale(self) -> float:
        """How much longer the transform makes a length, at most (exact for
        rotations with scales along the axes)."""
        return max(math.sqrt(sum(c * c for c in u)) for u in (self.ux, self.uy, self.uz))


def scaling(factor: float) -> Affine:
    return Affine((factor, 0.0, 0.0), (0.0, factor, 0.0), (0.0, 0.0, factor))


def normalized(v: Point) -> Point:
    n = math.sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2])
    return (0.0, 0.0, 1.0) if n == 0 else (v[0] / n, v[1] / n, v[2] / n)


def arc_steps(radius: float, sweep: float, sampling: Sampling) -> int:
    """Chords enough that none strays more than the tolerance from an arc of
    this radius and sweep (radians) nor runs longer than the spacing."""
    if radius <= 0 or sweep == 0:
        return 1
    step = MAX_ARC_STEP
    if sampling.tolerance < radius:
        step = min(step, 2 * math.acos(1 - sampling.tolerance / radius))
    if sampling.max_spacing < 2 * radius:
        step = min(step, 2 * math.asin(sampling.max_spacing / (2 * radius)))
    return max(1, math.ceil(abs(sweep) / step - 1e-12))


def arc_points(centre: Point, radius: float, start: float, sweep: float,
               sampling: Sampling) -> list[Point]:
    """Points of an arc in the plane z = centre z, from angle start (radians,
    counter-clockwise from +x) through sweep (negative: clockwise)."""
    n = arc_steps(radius, sweep, sampling)
    cx, cy, cz = centre
    return [(cx + radius * math.cos(start + sweep * k / n), cy + radius * math.sin(start + sweep * k / n), cz)
            for k in range(n + 1)]


def bulge_points(p1: Point, p2: Point, bulge: float, sampling: Sampling) -> list[Point]:
    """The points from p1 to p2 (both included) of a polyline segment with
    this bulge (the tangent of a quarter of the arc's sweep; its sign the
    direction: positive counter-clockwise), in the plane z = p1 z."""
    chord = math.hypot(p2[0] - p1[0], p2[1] - p1[1])
    if bulge == 0 or chord == 0:
        return [p1, p2]
    sweep = 4 * math.atan(bulge)
    # The centre lies on the chord's perpendicular bisector, left of the chord
    # for a counter-clockwise arc shorter than a half circle.
    offset = chord / 2 / math.tan(sweep / 2)
    mx, my = (p1[0] + p2[0]) / 2, (p1[1] + p2[1]) / 2
    nx, ny = -(p2[1] - p1[1]) / chord, (p2[0] - p1[0]) / chord
    centre = (mx + nx * offset, my + ny * offset, p1[2])
    radius = math.hypot(p1[0] - centre[0], p1[1] - centre[1])
    start = math.atan2(p1[1] - centre[1], p1[0] - centre[0])
    points = arc_points(centre, radius, start, sweep, sampling)
    points[0], points[-1] = p1, (p2[0], p2[1], p1[2])
    return points


def polyline_points(vertices: Sequence[tuple[float, float, float, float]], closed: bool,
                    sampling: Sampling) -> list[Point]:
    """The points of a polyline of (x, y, z, bulge) vertices: each vertex's
    bulge shapes the segment that leaves it."""
    if not vertices:
        return []
    ring = list(vertices) + ([vertices[0]] if closed and len(vertices) > 1 else [])
    points: list[Point] = [ring[0][:3]]
    for (x1, y1, z1, bulge), (x2, y2, z2, _) in zip(ring, ring[1:]):
        if bulge == 0:
            points.append((x2, y2, z2))
        else:
            points.extend(bulge_points((x1, y1, z1), (x2, y2, z2), bulge, sampling)[1:])
    return points


def _strays(a: Point, b: Point, probes: Sequence[Point], tolerance: float) -> bool:
    """True when any probe lies further than the tolerance from chord a-b."""
    ab = (b[0] - a[0], b[1] - a[1], b[2] - a[2])
    length2 = ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2]
    for p in probes:
        ap = (p[0] - a[0], p[1] - a[1], p[2] - a[2])
        t = 0.0 if length2 == 0 else max(0.0, min(1.0, (ap[0] * ab[0] + ap[1] * ab[1] + ap[2] * ab[2]) / length2))
        if math.dist(p, (a[0] + t * ab[0], a[1] + t * ab[1], a[2] + t * ab[2])) > tolerance:
            return True
    return False


def curve_points(evaluate: Callable[[Sequence[float]], list[Point]], t0: float, t1: float,
                 pieces: int, sampling: Sampling, max_depth: int = 24) -> list[Point]:
    """Points of a parametric curve on [t0, t1]: cut into pieces, and each
    piece halved while a point inside it (at a quarter, half and three
    quarters) strays from its chord by more than the tolerance, or the chord
    is longer than the spacing."""
    ts = [t0 + (t1 - t0) * k / pieces for k in range(pieces + 1)]
    pts = evaluate(ts)
    out_t, out_p = [ts[0]], [pts[0]]
    stack = [(ts[k + 1], pts[k + 1], 0) for k in reversed(range(pieces))]
    while stack:
        tb, pb, depth = stack.pop()
        ta, pa = out_t[-1], out_p[-1]
        probes_t = [ta + (tb - ta) * f for f in (0.25, 0.5, 0.75)]
        probes = evaluate(probes_t)
        too_long = math.dist(pa, pb) > sampling.max_spacing
        if depth < max_depth and (too_long or _strays(pa, pb, probes, sampling.tolerance)):
            stack.append((tb, pb, depth + 1))
            stack.append((probes_t[1], probes[1], depth + 1))
            continue
        out_t.append(tb)
        out_p.append(pb)
    return out_p
