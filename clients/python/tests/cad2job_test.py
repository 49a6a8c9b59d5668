"""kpx-cad2job: drawings built with ezdxf, converted, and the job's points
checked against the geometry they came from.

Run by ctest (cad2job) with pytest: python3 -m pytest clients/python/tests/cad2job_test.py
(named *_test.py so that the client's unittest discovery, which takes test*.py,
leaves it to pytest)
"""
from __future__ import annotations

import math
import os
import sys
from dataclasses import dataclass
from typing import Callable

import ezdxf
import pytest
from ezdxf.math import OCS, Vec3, bulge_to_arc

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from kpx_cad2job import cli, hershey, job  # noqa: E402

INCH, MM = 1, 4  # $INSUNITS codes


@dataclass
class Run:
    points: list[tuple[float, float, float]]
    normals: list[tuple[float, float, float]]
    kind: str


@dataclass
class Job:
    layers: list[list[Run]]
    levels: list[int]


def read_runs(outdir) -> Job:
    """The job's files parsed as the server reads them: a header line, then
    "id, x, y, z, vx, vy, vz,mark,kind" lines; the index's layer lines."""
    lines = (outdir / "LumenarPoints.dat").read_text().splitlines()
    assert lines[0].split()[0] == "0", "the clipping parameter"
    index = (outdir / "LumenarPointsIndex.dat").read_text().splitlines()
    count, name_flag = (int(t) for t in index[0].split(","))
    assert (count, name_flag) == (len(index) - 1, 1)
    layers, levels = [], []
    for entry in index[1:]:
        level, first, last, projector = entry.split(",")
        assert projector == "ALL"
        levels.append(int(level))
        runs: list[Run] = []
        for n in range(int(first), int(last) + 1) if int(first) != -1 else []:
            f = lines[n].split(",")
            assert len(f) == 9 and int(f[0]) == n, lines[n]
            mark, kind = f[7], f[8]
            p, v = tuple(float(t) for t in f[1:4]), tuple(float(t) for t in f[4:7])
            if mark == "*":
                runs.append(Run([], [], kind))
            assert runs and runs[-1].kind == kind, "a run starts with '*' and keeps its kind"
            runs[-1].points.append(p)
            runs[-1].normals.append(v)
            assert mark in ("*", "#", " ")
            if mark == "#":
                assert len(runs[-1].points) >= 2
        if runs:
            assert lines[int(last)].split(",")[7] == "#", "the layer ends its last run"
        layers.append(runs)
    return Job(layers, levels)


def new_doc(units: int = INCH) -> "ezdxf.document.Drawing":
    return ezdxf.new("R2010", units=units)


def convert(doc, tmp_path, **options) -> Job:
    path = tmp_path / "drawing.dxf"
    doc.saveas(path)
    cli.convert(str(path), str(tmp_path / "job"), cli.Options(**options))
    return read_runs(tmp_path / "job")


def all_points(j: Job) -> list[tuple[float, float, float]]:
    return [p for layer in j.layers for run in layer for p in run.points]


def chord_sagitta(radius: float, a, b) -> float:
    half = math.dist(a, b) / 2
    return radius - math.sqrt(max(0.0, radius * radius - half * half))


# --- arcs and circles -------------------------------------------------------

@dataclass
class ArcCase:
    name: str
    centre: tuple[float, float, float]  # OCS
    radius: float
    start: float
    end: float  # degrees; None: a circle
    extrusion: tuple[float, float, float] = (0, 0, 1)


ARCS = [
    ArcCase("quarter", (5, 5, 0), 3, 0, 90),
    ArcCase("across zero", (50, 30, 0), 20, 300, 60),
    ArcCase("nearly whole", (10, 10, 2), 0.75, 10, 5),
    ArcCase("circle", (20, 5, 0), 2, None, None),
    ArcCase("large circle", (50, 30, 0), 45, None, None),
    ArcCase("mirrored plane", (5, 5, 1), 4, 30, 200, (0, 0, -1)),
    ArcCase("tilted plane", (3, -2, 7), 6, 0, 270, (0.3, -0.5, 0.8)),
]
SAMPLINGS = [(0.005, 1.0), (0.0001, 1.0), (0.5, 0.2)]


@pytest.mark.parametrize("tolerance,spacing", SAMPLINGS)
@pytest.mark.parametrize("case", ARCS, ids=lambda c: c.name)
def test_arc_points_lie_on_the_arc_within_the_tolerance_and_spacing(tmp_path, case, tolerance, spacing):
    doc = new_doc()
    attribs = {"layer": "PLY", "extrusion": case.extrusion}
    if case.end is None:
        doc.modelspace().add_circle(case.centre, case.radius, dxfattribs=attribs)
    else:
        doc.modelspace().add_arc(case.centre, case.radius, case.start, case.end, dxfattribs=attribs)
    [[run]] = convert(doc, tmp_path, tolerance=tolerance, max_spacing=spacing).layers
    ocs = OCS(case.extrusion)
    centre, normal = ocs.to_wcs(Vec3(case.centre)), ocs.uz
    for p in run.points:
        offset = Vec3(p) - centre
        assert abs(offset.dot(normal)) < 1e-9, "in the arc's plane"
        assert abs(offset.magnitude - case.radius) < 1e-9, "on the circle"
    for a, b in zip(run.points, run.points[1:]):
        assert chord_sagitta(case.radius, a, b) <= tolerance + 1e-12
        assert math.dist(a, b) <= spacing + 1e-12
    assert all(Vec3(v).isclose(normal, abs_tol=1e-6) for v in run.normals)
    ends = (0, 0) if case.end is None else (case.start, case.end)
    for p, angle in zip((run.points[0], run.points[-1]), ends):
        expected = ocs.to_wcs(Vec3(case.centre) + Vec3.from_deg_angle(angle, case.radius))
        assert expected.isclose(p, abs_tol=1e-9), "the arc's ends"


# --- polylines ---------------------------------------------------------------

BULGED = [
    ("half circle left", [(0, 0, 1.0), (10, 0, 0.0)], False),
    ("clockwise", [(0, 0, -0.5), (4, 3, 0.0)], False),
    ("more than half", [(2, 2, 2.0), (6, 2, 0.0)], False),
    ("closed, bulged back", [(0, 0, 0.0), (8, 0, 0.0), (8, 6, 0.4)], True),
]


@pytest.mark.parametrize("name,vertices,closed", BULGED, ids=[b[0] for b in BULGED])
def test_lwpolyline_bulges_become_points_on_their_arcs(tmp_path, name, vertices, closed):
    doc = new_doc()
    doc.modelspace().add_lwpolyline([(x, y, 0, 0, b) for x, y, b in vertices], format="xyseb", close=closed,
                                    dxfattribs={"layer": "PLY", "elevation": 1.5})
    [[run]] = convert(doc, tmp_path).layers
    ring = vertices + [vertices[0]] if closed else vertices
    assert all(p[2] == 1.5 for p in run.points), "the elevation"
    at = 0
    for (x1, y1, b), (x2, y2, _) in zip(ring, ring[1:]):
        # Each vertex appears in order; between two, the segment's points.
        start = run.points.index((x1, y1, 1.5), at)
        end = run.points.index((x2, y2, 1.5), start + 1)
        segment = run.points[start:end + 1]
        if b == 0:
            assert end == start + 1, "a straight segment is its two ends"
        else:
            centre, _, _, radius = bulge_to_arc((x1, y1), (x2, y2), b)
            assert all(abs(math.dist(p[:2], centre) - radius) < 1e-9 for p in segment)
            mid = segment[len(segment) // 2]
            side = (x2 - x1) * (mid[1] - y1) - (y2 - y1) * (mid[0] - x1)
            assert (side < 0) == (b > 0), "the arc bends to the bulge's side"
            assert all(chord_sagitta(radius, p, q) <= 0.005 + 1e-12 for p, q in zip(segment, segment[1:]))
        at = end
    assert at == len(run.points) - 1


def test_3d_polyline_keeps_its_z_and_a_2d_polyline_its_elevation(tmp_path):
    doc = new_doc()
    msp = doc.modelspace()
    corners = [(0, 0, 0), (10, 0, 2.5), (10, 5, 4.25), (0, 5, -1)]
    msp.add_polyline3d(corners, close=True, dxfattribs={"layer": "A"})
    msp.add_polyline2d([(0, 0), (3, 0), (3, 3)], dxfattribs={"layer": "B", "elevation": (0, 0, 2.0)})
    a, b = convert(doc, tmp_path).layers
    assert a[0].points == corners + corners[:1]
    assert b[0].points == [(0, 0, 2), (3, 0, 2), (3, 3, 2)]


# --- curves without closed forms --------------------------------------------

def dense(points: list[Vec3]) -> list[tuple[float, float, float]]:
    return [tuple(p) for p in points]


def distance_to_polyline(p, polyline) -> float:
    best = math.inf
    px, py, pz = p
    for (ax, ay, az), (bx, by, bz) in zip(polyline, polyline[1:]):
        dx, dy, dz = bx - ax, by - ay, bz - az
        length2 = dx * dx + dy * dy + dz * dz
        t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy + (pz - az) * dz) / length2))
        best = min(best, math.dist(p, (ax + t * dx, ay + t * dy, az + t * dz)))
    return best


CURVES: list[tuple[str, Callable]] = [
    ("ellipse", lambda msp: msp.add_ellipse((5, 5, 1), (6, 2, 0), 0.4, 0.3, 5.5, dxfattribs={"layer": "P"})),
    ("spline", lambda msp: msp.add_spline([(0, 0, 0), (3, 6, 1), (7, -2, 2), (12, 4, 0), (15, 0, 1)],
                                          dxfattribs={"layer": "P"})),
]


@pytest.mark.parametrize("name,add", CURVES, ids=[c[0] for c in CURVES])
def test_curves_stay_within_the_tolerance_of_the_true_curve(tmp_path, name, add):
    doc = new_doc()
    entity = add(doc.modelspace())
    [[run]] = convert(doc, tmp_path, tolerance=0.002, max_spacing=0.5).layers
    true = dense(entity.construction_tool().flattening(1e-5) if name == "spline"
                 else entity.construction_tool().vertices(
                     [entity.dxf.start_param + (entity.dxf.end_param - entity.dxf.start_param) * k / 4000
                      for k in range(4001)]))
    assert all(distance_to_polyline(p, true) < 1e-5 for p in run.points), "points on the curve"
    assert max(distance_to_polyline(p, run.points) for p in true[::7]) <= 0.002 + 1e-5, "chords near the curve"
    assert all(math.dist(a, b) <= 0.5 + 1e-12 for a, b in zip(run.points, run.points[1:]))


# --- blocks ------------------------------------------------------------------

def l_shape_block(doc, name: str = "L"):
    block = doc.blocks.new(name)
    block.add_lwpolyline([(0, 0), (2, 0), (2, 1)], dxfattribs={"layer": "0"})
    return block


def rotate(p, degrees, scale=1.0):
    a = math.radians(degrees)
    return (scale * (p[0] * math.cos(a) - p[1] * math.sin(a)), scale * (p[0] * math.sin(a) + p[1] * math.cos(a)))


def test_a_block_inserted_twice_at_two_angles_lands_twice_on_the_inserts_layer(tmp_path):
    doc = new_doc()
    l_shape_block(doc)
    msp = doc.modelspace()
    placements = [((10, 0), 0, 1), ((30, 5), 90, 2), ((-4, 7), 210, 0.5)]
    for at, angle, scale in placements:
        msp.add_blockref("L", at, dxfattribs={"layer": "PLY", "rotation": angle, "xscale": scale,
                                               "yscale": scale, "zscale": scale})
    [runs] = convert(doc, tmp_path).layers
    assert len(runs) == len(placements)
    for run, (at, angle, scale) in zip(runs, placements):
        expected = [(at[0] + x, at[1] + y, 0) for x, y in (rotate(p, angle, scale) for p in [(0, 0), (2, 0), (2, 1)])]
        assert all(math.dist(p, q) < 1e-9 for p, q in zip(run.points, expected)), (run.points, expected)


def test_an_arrayed_insert_places_the_block_at_every_cell(tmp_path):
    doc = new_doc()
    l_shape_block(doc)
    insert = doc.modelspace().add_blockref("L", (1, 2), dxfattribs={"layer": "PLY"})
    insert.grid(size=(2, 3), spacing=(10, 20))  # 2 rows 10 apart, 3 columns 20 apart
    [runs] = convert(doc, tmp_path).layers
    starts = sorted(run.points[0] for run in runs)
    assert starts == sorted((1 + 20 * c, 2 + 10 * r, 0) for r in range(2) for c in range(3))


def test_nested_blocks_compose_their_transforms_and_layers(tmp_path):
    doc = new_doc()
    l_shape_block(doc, "INNER")
    outer = doc.blocks.new("OUTER")
    outer.add_blockref("INNER", (5, 0), dxfattribs={"rotation": 90})            # on layer 0: the outer's layer
    outer.add_blockref("INNER", (0, 5), dxfattribs={"layer": "OWN"})            # keeps its own layer
    outer.add_circle((0, 0), 1, dxfattribs={"layer": "0"})
    doc.modelspace().add_blockref("OUTER", (100, 50), dxfattribs={"layer": "PLY", "rotation": 180})
    own, ply = convert(doc, tmp_path).layers  # by name: OWN, PLY
    def place(p):  # OUTER at (100, 50) turned 180 degrees
        x, y = rotate(p, 180)
        return (100 + x, 50 + y, 0)
    inner_turned = [place((5 + x, y)) for x, y in (rotate(p, 90) for p in [(0, 0), (2, 0), (2, 1)])]
    inner_own = [place((x, 5 + y)) for x, y in [(0, 0), (2, 0), (2, 1)]]
    assert all(math.dist(p, q) < 1e-9 for p, q in zip(ply[0].points, inner_turned))
    assert all(abs(math.dist(p, (100, 50, 0)) - 1) < 1e-9 for p in ply[1].points), "the circle round the origin"
    assert all(math.dist(p, q) < 1e-9 for p, q in zip(own[0].points, inner_own))


# --- units -------------------------------------------------------------------

UNIT_CASES = [  # $INSUNITS, --units, inches per drawing unit
    (INCH, None, 1.0), (MM, None, 1 / 25.4), (MM, "in", 1.0), (INCH, "mm", 1 / 25.4), (5, None, 1 / 2.54),
]


@pytest.mark.parametrize("insunits,override,factor", UNIT_CASES)
def test_drawing_units_become_inches(tmp_path, insunits, override, factor):
    doc = new_doc(insunits)
    doc.modelspace().add_line((254, 0, 25.4), (508, 127, 0), dxfattribs={"layer": "P"})
    doc.modelspace().add_circle((0, 0), 254, dxfattribs={"layer": "Q"})
    line, circle = convert(doc, tmp_path, units=override).layers
    assert all(math.dist(p, tuple(c * factor for c in q)) < 1e-9
               for p, q in zip(line[0].points, [(254, 0, 25.4), (508, 127, 0)]))
    assert all(abs(math.hypot(*p[:2]) - 254 * factor) < 1e-9 for p in circle[0].points)
    assert all(chord_sagitta(254 * factor, a, b) <= 0.005 for a, b in zip(circle[0].points, circle[0].points[1:]))


# --- text ----------------------------------------------------------------------

def in_text_frame(p, origin, degrees):
    """p in the frame of a text line at origin turned by degrees."""
    return rotate((p[0] - origin[0], p[1] - origin[1]), -degrees)


TEXTS = [  # height, rotation, alignment: where (0, 0) of the line lands on H
    (2.5, 0, "LEFT", (0, 0)), (1.0, 30, "LEFT", (0, 0)), (0.25, -90, "LEFT", (0, 0)),
    (2.0, 45, "TOP_RIGHT", (1, 1)), (3.0, 180, "MIDDLE_CENTER", (0.5, 0.5)),
]


@pytest.mark.parametrize("height,rotation,align,anchor", TEXTS)
def test_text_becomes_strokes_of_its_height_and_rotation(tmp_path, height, rotation, align, anchor):
    doc = new_doc()
    at = (40, 20)
    t = doc.modelspace().add_text("H", dxfattribs={"layer": "LABEL", "height": height, "rotation": rotation})
    t.set_placement(at, align=ezdxf.enums.TextEntityAlignment[align])
    [runs] = convert(doc, tmp_path).layers
    assert runs and all(r.kind == "t" for r in runs)
    local = [in_text_frame(p, at, rotation) for r in runs for p in r.points]
    xs, ys = [p[0] for p in local], [p[1] for p in local]
    glyph = hershey.load_font()["H"]
    left = min(x for stroke in glyph.strokes for x, _ in stroke)
    assert max(ys) - min(ys) == pytest.approx(height, abs=1e-9), "a capital H is as tall as the text"
    assert min(ys) == pytest.approx(-anchor[1] * height, abs=1e-9)
    assert min(xs) == pytest.approx((left - anchor[0] * glyph.advance) * height, abs=1e-9)
    assert len(runs) == 3, "H: two uprights and a bar"


@pytest.mark.parametrize("align,height_scales", [("ALIGNED", True), ("FIT", False)])
def test_aligned_and_fitted_text_run_from_the_first_point_to_the_second(tmp_path, align, height_scales):
    doc = new_doc()
    t = doc.modelspace().add_text("H", dxfattribs={"layer": "LABEL", "height": 1.0})
    t.set_placement((10, 5), (10, 15), align=ezdxf.enums.TextEntityAlignment[align])
    [runs] = convert(doc, tmp_path).layers
    local = [in_text_frame(p, (10, 5), 90) for r in runs for p in r.points]
    glyph = hershey.load_font()["H"]
    stretch = 10 / glyph.advance  # the advance spans the two points
    xs, ys = [p[0] for p in local], [p[1] for p in local]
    strokes_x = [x for stroke in glyph.strokes for x, _ in stroke]
    assert min(xs) == pytest.approx(min(strokes_x) * stretch, abs=1e-9)
    assert max(xs) == pytest.approx(max(strokes_x) * stretch, abs=1e-9)
    assert max(ys) - min(ys) == pytest.approx(stretch if height_scales else 1.0, abs=1e-9)


def test_mtext_lines_stack_down_from_the_insert_at_their_height(tmp_path):
    doc = new_doc()
    doc.modelspace().add_mtext("H\\PH", dxfattribs={"layer": "LABEL", "char_height": 2.0, "insert": (10, 10),
                                                     "rotation": 90, "attachment_point": 1})
    [runs] = convert(doc, tmp_path).layers
    local = [in_text_frame(p, (10, 10), 90) for r in runs for p in r.points]
    ys = sorted({round(p[1], 9) for p in local})
    assert ys[-1] == pytest.approx(0.0, abs=1e-9), "top-left attachment: the first line's top at the insert"
    assert ys[0] == pytest.approx(-2.0 - 2.0 * 5 / 3, abs=1e-9), "the second line a pitch of 5/3 heights lower"
    assert len(runs) == 6


def test_hershey_records_may_run_over_lines_and_unknown_characters_draw_as_a_question_mark(tmp_path):
    # Space, then '!' as a record split over two lines, then '"' ... '?' as one stroke each.
    records = ["12345  1JZ", "12345  6MWRFRT", " RRYRZ"]
    records += ["12345  3JZRFRX" for _ in range(ord("?") - ord("!"))]
    font_file = tmp_path / "tiny.jhf"
    font_file.write_text("\n".join(records) + "\n")
    font = hershey.load_font(str(font_file))
    assert font["!"].strokes == (((5 / 21, 21 / 21), (5 / 21, 7 / 21)), ((5 / 21, 2 / 21), (5 / 21, 1 / 21)))
    assert hershey.text_strokes(font, "\u00e9") == hershey.text_strokes(font, "?")


# --- layers and levels -------------------------------------------------------

def layered_doc():
    doc = new_doc()
    msp = doc.modelspace()
    for k, name in enumerate(["B", "A", "FROZEN", "OFF", "C"]):
        msp.add_line((k, 0), (k, 1), dxfattribs={"layer": name})
    doc.layers.add("FROZEN").freeze()
    doc.layers.add("OFF").off()
    return doc


LAYER_CASES = [  # --layers, --levels, the x of each job layer's line, the levels
    (None, None, [1, 0, 4], [1, 1, 1]),                            # by name, frozen and off left out
    ("C,FROZEN,B", None, [4, 2, 0], [1, 1, 1]),                    # named: in that order, frozen included
    ("OFF,A", "1,2", [3, 1], [1, 2]),
    (None, "1,2,2", [1, 0, 4], [1, 2, 2]),
]


@pytest.mark.parametrize("layers,levels,xs,expected_levels", LAYER_CASES)
def test_layers_in_order_with_their_levels(tmp_path, layers, levels, xs, expected_levels):
    j = convert(layered_doc(), tmp_path, layers=layers.split(",") if layers else None, levels=levels)
    assert [layer[0].points[0][0] for layer in j.layers] == xs
    assert j.levels == expected_levels


# --- what is refused ---------------------------------------------------------

def hatch_doc():
    doc = new_doc()
    msp = doc.modelspace()
    msp.add_line((0, 0), (1, 1), dxfattribs={"layer": "PLY"})
    hatch = msp.add_hatch(dxfattribs={"layer": "PLY"})
    hatch.paths.add_polyline_path([(0, 0), (1, 0), (1, 1)])
    return doc, hatch.dxf.handle


def hatch_only_doc():
    doc, _ = hatch_doc()
    for line in doc.modelspace().query("LINE"):
        doc.modelspace().delete_entity(line)
    return doc


def write(doc_or_text, path):
    if isinstance(doc_or_text, str):
        path.write_text(doc_or_text)
    else:
        doc_or_text.saveas(path)


def big_circle_doc():
    doc = new_doc()
    doc.modelspace().add_circle((0, 0), 50, dxfattribs={"layer": "PLY"})
    return doc


def unitless_doc():
    doc = new_doc(0)
    doc.modelspace().add_line((0, 0), (1, 1), dxfattribs={"layer": "PLY"})
    return doc


REFUSED = [  # drawing, arguments, what the message says
    ("not a drawing\n", [], "is not a DXF drawing"),
    (new_doc(), [], "no geometry on the chosen layers"),
    (layered_doc(), ["--layers", "A,NOPE"], "nothing on layer 'NOPE'"),
    (hatch_only_doc(), ["--skip-unsupported"], "no geometry"),
    (layered_doc(), ["--levels", "1,2"], "2 levels for 3 layers"),
    (layered_doc(), ["--levels", "2,1,1"], "the first is 1"),
    (unitless_doc(), [], "--units"),
    (big_circle_doc(), ["--tolerance", "0.0000001"], "at most 20000"),
    (big_circle_doc(), ["--tolerance", "0"], "above 0"),
]


@pytest.mark.parametrize("drawing,arguments,message", REFUSED, ids=[r[2] for r in REFUSED])
def test_a_bad_drawing_writes_nothing_and_says_why(tmp_path, capsys, drawing, arguments, message):
    path, outdir = tmp_path / "in.dxf", tmp_path / "job"
    write(drawing, path)
    outdir.mkdir()
    (outdir / "LumenarPoints.dat").write_text("old job\n")
    assert cli.main([str(path), str(outdir)] + arguments) == 1
    assert message in capsys.readouterr().err
    assert sorted(os.listdir(outdir)) == ["LumenarPoints.dat"], "nothing written, no temporary left"
    assert (outdir / "LumenarPoints.dat").read_text() == "old job\n"


def test_an_unsupported_entity_is_named_with_its_handle_and_layer(tmp_path, capsys):
    doc, handle = hatch_doc()
    path = tmp_path / "in.dxf"
    doc.saveas(path)
    assert cli.main([str(path), str(tmp_path / "job")]) == 1
    assert "HATCH #%s on layer 'PLY'" % handle in capsys.readouterr().err
    assert not (tmp_path / "job").exists()

    assert cli.main([str(path), str(tmp_path / "job"), "--skip-unsupported"]) == 0
    err = capsys.readouterr().err
    assert "warning: left out HATCH #%s on layer 'PLY'" % handle in err
    assert [r.points for r in read_runs(tmp_path / "job").layers[0]] == [[(0, 0, 0), (1, 1, 0)]]


def test_a_polyline_of_one_vertex_is_no_outline(tmp_path, capsys):
    doc = new_doc()
    doc.modelspace().add_line((0, 0), (1, 0), dxfattribs={"layer": "PLY"})
    lone = doc.modelspace().add_lwpolyline([(5, 5)], dxfattribs={"layer": "PLY"})
    doc.saveas(tmp_path / "in.dxf")
    assert cli.main([str(tmp_path / "in.dxf"), str(tmp_path / "job")]) == 1
    assert "LWPOLYLINE #%s on layer 'PLY': fewer than two points" % lone.dxf.handle in capsys.readouterr().err


def test_an_unsupported_entity_in_a_block_names_the_insert(tmp_path, capsys):
    doc = new_doc()
    block = doc.blocks.new("B")
    point = block.add_point((0, 0))
    doc.modelspace().add_blockref("B", (0, 0), dxfattribs={"layer": "PLY"})
    insert = doc.modelspace().add_blockref("B", (1, 0), dxfattribs={"layer": "PLY"})
    doc.saveas(tmp_path / "in.dxf")
    assert cli.main([str(tmp_path / "in.dxf"), str(tmp_path / "job")]) == 1
    assert "POINT #%s on layer 'PLY' in block 'B' (INSERT #%s)" % (point.dxf.handle, insert.dxf.handle) \
        in capsys.readouterr().err


def test_a_drawing_named_outside_ascii_gives_a_one_line_ascii_header(tmp_path):
    doc = new_doc()
    doc.modelspace().add_line((0, 0), (1, 1), dxfattribs={"layer": "PLY"})
    path = tmp_path / "pli\u00e9\n2.dxf"
    doc.saveas(path)
    cli.convert(str(path), str(tmp_path / "job"), cli.Options())
    header = (tmp_path / "job" / "LumenarPoints.dat").read_bytes().split(b"\n")[0]
    assert header == b"0 kpx-cad2job from pli??2.dxf"
    assert len(read_runs(tmp_path / "job").layers) == 1


def test_the_point_file_limit_is_named(tmp_path, capsys, monkeypatch):
    monkeypatch.setattr(job, "MAX_POINT_LINES", 50)
    doc = new_doc()
    for k in range(3):  # each layer well within its display list
        doc.modelspace().add_circle((0, 0), 1 + k, dxfattribs={"layer": "L%d" % k})
    doc.saveas(tmp_path / "in.dxf")
    assert cli.main([str(tmp_path / "in.dxf"), str(tmp_path / "job")]) == 1
    assert "points file's lines are limited to 50" in capsys.readouterr().err


def test_a_display_list_counts_the_layers_of_its_group(tmp_path, capsys):
    doc = new_doc()
    for name in ("A", "B"):  # each about 12000 lines: fine alone, too many as one group
        doc.modelspace().add_circle((0, 0), 30, dxfattribs={"layer": name})
    doc.saveas(tmp_path / "in.dxf")
    base = [str(tmp_path / "in.dxf"), str(tmp_path / "job"), "--tolerance", "0.000001"]
    assert cli.main(base) == 0
    capsys.readouterr()
    assert cli.main(base + ["--levels", "1,2"]) == 1
    assert "layer 'A', 'B' needs" in capsys.readouterr().err


def test_more_layers_than_an_index_holds_are_refused(tmp_path, capsys):
    doc = new_doc()
    for k in range(job.MAX_LAYERS + 1):
        doc.modelspace().add_line((0, k), (1, k), dxfattribs={"layer": "L%04d" % k})
    doc.saveas(tmp_path / "in.dxf")
    assert cli.main([str(tmp_path / "in.dxf"), str(tmp_path / "job")]) == 1
    assert "the layer index holds at most 2000" in capsys.readouterr().err


# --- reading a job back ------------------------------------------------------

def test_check_prints_layers_counts_and_extent(tmp_path, capsys):
    doc = new_doc()
    msp = doc.modelspace()
    msp.add_lwpolyline([(10, 8), (90, 8), (90, 52), (10, 52)], close=True, dxfattribs={"layer": "PLY1"})
    msp.add_text("P", dxfattribs={"layer": "PLY1", "height": 2}).set_placement((12, 54))
    msp.add_polyline3d([(20, 20, 1), (30, 25, 3)], dxfattribs={"layer": "PLY2"})
    doc.saveas(tmp_path / "in.dxf")
    assert cli.main([str(tmp_path / "in.dxf"), str(tmp_path / "job"), "--levels", "1,2"]) == 0
    converted = capsys.readouterr().out
    assert cli.main(["--check", str(tmp_path / "job")]) == 0
    out = capsys.readouterr().out.splitlines()
    j = read_runs(tmp_path / "job")
    text_points = sum(len(r.points) for r in j.layers[0] if r.kind == "t")
    fields = out[1].split()
    assert fields[:4] == ["1", "1", "1-%d" % (5 + text_points), "5"] and fields[4] == str(text_points)
    assert out[2].split()[:6] == ["2", "2", "%d-%d" % (6 + text_points, 7 + text_points), "2", "0", "1"]
    assert "x 20.0000..30.0000  y 20.0000..25.0000  z 1.0000..3.0000" in out[2]
    assert out[3].startswith("2 layers, %d points; extent x 10.0000..90.0000" % (7 + text_points))
    assert "z 0.0000..3.0000" in out[3]
    assert converted.splitlines() == [out[0], out[1] + "  PLY1", out[2] + "  PLY2", out[3]], \
        "the conversion tells what --check reads back, with the layers' names"


def test_check_refuses_a_broken_job(tmp_path, capsys):
    outdir = tmp_path / "job"
    outdir.mkdir()
    (outdir / "LumenarPointsIndex.dat").write_text("1,1\n1,1,2,ALL\n")
    (outdir / "LumenarPoints.dat").write_text("0 x\n1, 0, 0, 0, 0, 0, 1,*,p\n2, 1, 0, 0, 0, 0, 1, ,p\n")
    assert cli.main(["--check", str(outdir)]) == 1
    assert "inside a lit run" in capsys.readouterr().err
    (outdir / "LumenarPointsIndex.dat").write_text("1,1\n1,1,9,ALL\n")
    assert cli.main(["--check", str(outdir)]) == 1
    assert "names lines 1-9" in capsys.readouterr().err
