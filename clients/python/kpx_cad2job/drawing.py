"""A DXF drawing read with ezdxf and turned into outlines: lists of points in
the job's inches, one list per lit run, grouped by layer.

Blocks are followed through every INSERT (nested, arrayed) with their
transforms; an entity of a block on layer 0 takes the layer of the INSERT
that places it, as CAD programs draw it.
"""
from __future__ import annotations

import math
from dataclasses import dataclass, field
from typing import Callable, Iterable, Iterator, Optional

import ezdxf
from ezdxf.entities import DXFGraphic
from ezdxf.math import OCS

from . import hershey
from .errors import JobError, Unconvertible
from .geometry import Affine, Point, Sampling, SAMPLES_PER_CONTROL_POINT, arc_points, curve_points, \
    polyline_points, scaling

KIND_OUTLINE = "p"
KIND_TEXT = "t"
# Lengths of a drawing unit in inches, by the names --units takes and by the
# drawing's $INSUNITS codes.
UNITS = {"in": 1.0, "ft": 12.0, "mm": 1 / 25.4, "cm": 1 / 2.54, "m": 1 / 0.0254}
INSUNITS = {1: "in", 2: "ft", 4: "mm", 5: "cm", 6: "m"}
# Deeper than this, a block inserts itself.
MAX_BLOCK_DEPTH = 32
# Entities that draw nothing themselves: an ATTDEF's value arrives as the
# INSERT's ATTRIB.
SILENT = {"ATTDEF"}
# Vertex flags of a POLYLINE: the frame of a spline-fit polyline is not drawn.
SPLINE_FRAME_VERTEX = 16
# MTEXT: the distance of two baselines is this many text heights per unit of
# the line spacing factor.
MTEXT_LINE_PITCH = 5 / 3
Z_AXIS: Point = (0.0, 0.0, 1.0)


@dataclass
class Outline:
    points: list[Point]
    kind: str
    normal: Point


@dataclass
class Drawing:
    """What the drawing holds, by layer (every layer, drawn or not)."""
    outlines: dict[str, list[Outline]] = field(default_factory=dict)
    unsupported: dict[str, list[str]] = field(default_factory=dict)  # layer -> entity descriptions
    hidden: set[str] = field(default_factory=set)  # frozen or off layers

    def layers(self) -> set[str]:
        return set(self.outlines) | set(self.unsupported)


def read_document(path: str) -> "ezdxf.document.Drawing":
    try:
        with open(path, "rb"):
            pass
    except OSError as e:
        raise JobError("cannot read %s: %s" % (path, e.strerror or e)) from None
    try:
        return ezdxf.readfile(path)
    except (OSError, ezdxf.DXFError, UnicodeError, ValueError) as e:
        # ezdxf says a file is no DXF with an OSError.
        raise JobError("%s is not a DXF drawing: %s" % (path, e)) from None


def drawing_unit(doc: "ezdxf.document.Drawing", override: Optional[str]) -> str:
    if override:
        return override
    code = doc.header.get("$INSUNITS", 0)
    if code not in INSUNITS:
        raise JobError("the drawing's units ($INSUNITS %s) are neither inches nor millimetres: "
                       "give them with --units (%s)" % (code, ", ".join(UNITS)))
    return INSUNITS[code]


def read_drawing(doc: "ezdxf.document.Drawing", unit: str, sampling: Sampling,
                 font: dict[str, hershey.Glyph]) -> Drawing:
    drawing = Drawing()
    drawing.hidden = {layer.dxf.name for layer in doc.layers if layer.is_frozen() or layer.is_off()}
    walker = _Walker(drawing, sampling, font)
    walker.walk(doc.modelspace(), scaling(UNITS[unit]), None, "", 0)
    return drawing


class _Walker:
    def __init__(self, drawing: Drawing, sampling: Sampling, font: dict[str, hershey.Glyph]) -> None:
        self.drawing, self.sampling, self.font = drawing, sampling, font

    def walk(self, entities: Iterable[DXFGraphic], to_job: Affine, insert_layer: Optional[str],
             where: str, depth: int) -> None:
        if depth > MAX_BLOCK_DEPTH:
            raise JobError("blocks nested deeper than %d%s: a block that inserts itself?" % (MAX_BLOCK_DEPTH, where))
        local = self.sampling.scaled(to_job.largest_scale())
        for entity in entities:
            layer = entity.dxf.layer
            if layer == "0" and insert_layer is not None:
                layer = insert_layer
            kind = entity.dxftype()
            if kind == "INSERT":
                self.insert(entity, to_job, layer, where, depth)
            elif kind in CONVERTERS:
                try:
                    self.add(layer, list(CONVERTERS[kind](self, entity, local)), to_job)
                except Unconvertible as e:
                    self.unsupported(entity, layer, where, str(e))
            elif kind not in SILENT:
                self.unsupported(entity, layer, where, "not a kind of entity a job is made of")

    def unsupported(self, entity: DXFGraphic, layer: str, where: str, why: str) -> None:
        self.drawing.unsupported.setdefault(layer, []).append(
            "%s #%s on layer '%s'%s: %s" % (entity.dxftype(), entity.dxf.handle, layer, where, why))

    def insert(self, entity: DXFGraphic, to_job: Affine, layer: str, where: str, depth: int) -> None:
        placements = entity.multi_insert() if entity.mcount > 1 else [entity]
        block = entity.block()
        if block is None:
            raise JobError("INSERT #%s on layer '%s' names the block '%s', which the drawing lacks"
                           % (entity.dxf.handle, layer, entity.dxf.name))
        inside = " in block '%s' (INSERT #%s)%s" % (entity.dxf.name, entity.dxf.handle, where)
        for placement in placements:
            m = placement.matrix44()
            self.walk(block, Affine(tuple(m.ux), tuple(m.uy), tuple(m.uz), tuple(m.origin)).then(to_job),
                      layer, inside, depth + 1)
        # Attributes stand in the INSERT's own coordinates already.
        self.walk(entity.attribs, to_job, layer, where, depth)

    def add(self, layer: str, pieces: Iterable[Piece], to_job: Affine) -> None:
        out = self.drawing.outlines.setdefault(layer, [])
        for piece in pieces:
            if len(piece.points) < 2:
                raise Unconvertible("fewer than two points: no outline")
            place = piece.frame.then(to_job)
            out.append(Outline(place.apply(piece.points), piece.kind, place.normal(piece.normal)))


@dataclass
class Piece:
    """Points of one run in the entity's own frame, and the normal of the
    surface they lie on in that frame."""
    points: list[Point]
    kind: str = KIND_OUTLINE
    frame: Affine = Affine()
    normal: Point = Z_AXIS


WCS = Affine()


def ocs_frame(entity: DXFGraphic) -> Affine:
    ocs = OCS(entity.dxf.get("extrusion", Z_AXIS))
    return Affine(tuple(ocs.ux), tuple(ocs.uy), tuple(ocs.uz))


def extrusion(e: DXFGraphic) -> Point:
    return ocs_frame(e).uz


def line(w: _Walker, e: DXFGraphic, s: Sampling) -> Iterator[Piece]:
    yield Piece([tuple(e.dxf.start), tuple(e.dxf.end)], normal=extrusion(e))


def lwpolyline(w: _Walker, e: DXFGraphic, s: Sampling) -> Iterator[Piece]:
    z = e.dxf.elevation
    vertices = [(x, y, z, b) for x, y, b in e.get_points("xyb")]
    yield Piece(polyline_points(vertices, e.closed, s), frame=ocs_frame(e))


def polyline(w: _Walker, e: DXFGraphic, s: Sampling) -> Iterator[Piece]:
    if not (e.is_2d_polyline or e.is_3d_polyline):
        raise Unconvertible("a mesh, not an outline")
    drawn = [v for v in e.vertices if not v.dxf.flags & SPLINE_FRAME_VERTEX]
    if e.is_3d_polyline:
        vertices = [(*tuple(v.dxf.location), 0.0) for v in drawn]
        yield Piece(polyline_points(vertices, e.is_closed, s))
        return
    z = e.dxf.elevation[2] if e.dxf.hasattr("elevation") else 0.0
    vertices = [(v.dxf.location[0], v.dxf.location[1], z, v.dxf.bulge) for v in drawn]
    yield Piece(polyline_points(vertices, e.is_closed, s), frame=ocs_frame(e))


def circle(w: _Walker, e: DXFGraphic, s: Sampling) -> Iterator[Piece]:
    yield Piece(arc_points(tuple(e.dxf.center), e.dxf.radius, 0.0, 2 * math.pi, s), frame=ocs_frame(e))


def arc(w: _Walker, e: DXFGraphic, s: Sampling) -> Iterator[Piece]:
    start = math.radians(e.dxf.start_angle)
    sweep = math.radians((e.dxf.end_angle - e.dxf.start_angle) % 360.0) or 2 * math.pi
    yield Piece(arc_points(tuple(e.dxf.center), e.dxf.radius, start, sweep, s), frame=ocs_frame(e))


def ellipse(w: _Walker, e: DXFGraphic, s: Sampling) -> Iterator[Piece]:
    tool = e.construction_tool()
    t0, t1 = e.dxf.start_param, e.dxf.end_param
    if t1 <= t0:
        t1 += 2 * math.pi
    pieces = max(4, math.ceil((t1 - t0) / (math.pi / 4)))
    points = curve_points(lambda ts: [tuple(v) for v in tool.vertices(ts)], t0, t1, pieces, s)
    yield Piece(points, normal=extrusion(e))


def spline(w: _Walker, e: DXFGraphic, s: Sampling) -> Iterator[Piece]:
    try:
        tool = e.construction_tool()
    except (ezdxf.DXFError, ValueError, ZeroDivisionError) as error:
        raise Unconvertible("cannot be evaluated (%s)" % error) from None
    pieces = max(4, SAMPLES_PER_CONTROL_POINT * tool.count)
    points = curve_points(lambda ts: [tuple(tool.point(t)) for t in ts], 0.0, tool.max_t, pieces, s)
    yield Piece(points)


def _text_frame(origin: Point, ux: Point, uz: Point) -> Affine:
    """The frame of a line of text: x along the baseline, z its normal."""
    uy = (uz[1] * ux[2] - uz[2] * ux[1], uz[2] * ux[0] - uz[0] * ux[2], uz[0] * ux[1] - uz[1] * ux[0])
    return Affine(ux, uy, uz, origin)


def _strokes(font: dict[str, hershey.Glyph], text: str, x0: float, y0: float, height: float,
             xscale: float = 1.0, oblique: float = 0.0) -> list[list[Point]]:
    """The text's strokes at this height, its baseline starting at (x0, y0)."""
    slant = math.tan(oblique)
    return [[(x0 + (gx + gy * slant) * height * xscale, y0 + gy * height, 0.0) for gx, gy in stroke]
            for stroke in hershey.text_strokes(font, text)]


# TEXT alignments: where the alignment point stands along the line (0 start,
# 1 end) and above the baseline, in text heights.
_TEXT_ALIGN = {
    "LEFT": (0.0, 0.0), "CENTER": (0.5, 0.0), "RIGHT": (1.0, 0.0), "ALIGNED": (0.0, 0.0), "FIT": (0.0, 0.0),
    "MIDDLE": (0.5, 0.5), "BOTTOM_LEFT": (0.0, -hershey.DESCENT / hershey.CAP_HEIGHT),
    "BOTTOM_CENTER": (0.5, -hershey.DESCENT / hershey.CAP_HEIGHT),
    "BOTTOM_RIGHT": (1.0, -hershey.DESCENT / hershey.CAP_HEIGHT),
    "MIDDLE_LEFT": (0.0, 0.5), "MIDDLE_CENTER": (0.5, 0.5), "MIDDLE_RIGHT": (1.0, 0.5),
    "TOP_LEFT": (0.0, 1.0), "TOP_CENTER": (0.5, 1.0), "TOP_RIGHT": (1.0, 1.0),
}


def text(w: _Walker, e: DXFGraphic, s: Sampling) -> Iterator[Piece]:
    content = e.plain_text()
    align, p1, p2 = e.get_placement()
    height, xscale = e.dxf.height, e.dxf.get("width", 1.0)
    rotation = math.radians(e.dxf.rotation)
    width = hershey.text_width(w.font, content) * height * xscale
    if align.name in ("ALIGNED", "FIT") and p2 is not None and (p2 - p1).magnitude > 0 and width > 0:
        # The text runs from p1 to p2: FIT stretches it, ALIGNED scales it whole.
        rotation = math.atan2(p2.y - p1.y, p2.x - p1.x)
        stretch = (p2 - p1).magnitude / width
        if align.name == "ALIGNED":
            height *= stretch
        else:
            xscale *= stretch
        width = (p2 - p1).magnitude
    along, above = _TEXT_ALIGN[align.name]
    frame = _text_frame(tuple(p1), (math.cos(rotation), math.sin(rotation), 0.0), Z_AXIS).then(ocs_frame(e))
    strokes = _strokes(w.font, content, -along * width, -above * height, height, xscale,
                       math.radians(e.dxf.get("oblique", 0.0)))
    for stroke in strokes:
        yield Piece(stroke, KIND_TEXT, frame)


def mtext(w: _Walker, e: DXFGraphic, s: Sampling) -> Iterator[Piece]:
    height = e.dxf.char_height
    pitch = MTEXT_LINE_PITCH * height * e.dxf.get("line_spacing_factor", 1.0)
    lines = e.plain_text(split=True)
    # Attachment 1 ... 9: top, middle, bottom rows of left, centre, right.
    row, column = divmod(e.dxf.get("attachment_point", 1) - 1, 3)
    block = height + (len(lines) - 1) * pitch
    first_baseline = -height + (0.0, block / 2, block)[row]
    ux = tuple(e.get_text_direction().normalize())
    frame = _text_frame(tuple(e.dxf.insert), ux, tuple(ezdxf.math.Vec3(e.dxf.extrusion).normalize()))
    for k, content in enumerate(lines):
        width = hershey.text_width(w.font, content) * height
        for stroke in _strokes(w.font, content, -column / 2 * width, first_baseline - k * pitch, height):
            yield Piece(stroke, KIND_TEXT, frame)


CONVERTERS: dict[str, Callable[[_Walker, DXFGraphic, Sampling], Iterator[Piece]]] = {
    "LINE": line, "LWPOLYLINE": lwpolyline, "POLYLINE": polyline, "CIRCLE": circle, "ARC": arc,
    "ELLIPSE": ellipse, "SPLINE": spline, "TEXT": text, "ATTRIB": text, "MTEXT": mtext,
}
