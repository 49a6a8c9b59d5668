"""The example drawings of examples/cad converted by kpx-cad2job and projected
by the real LumenarLaser on a kpx-headsim head standing in the drawing's
scene: every lit point the head draws lands within 0.005 in of the
drawing's geometry (as ezdxf flattens it, independently of the converter),
and every point of the job is drawn.

ctest runs it (cad2job_projection) with KPX_BUILD_DIR, KPX_SOURCE_DIR and
KPX_TIME_SCALE set; it needs LumenarLaser, kpx-headsim, kpxcmd and kpxhead
built there.
"""
from __future__ import annotations

import json
import math
import os
import subprocess
import sys
import time
from collections import defaultdict
from dataclasses import dataclass

import ezdxf
import pytest
from ezdxf import disassemble

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

from kpx_cad2job.drawing import INSUNITS, UNITS  # noqa: E402

SOURCE = os.environ.get("KPX_SOURCE_DIR", os.path.normpath(os.path.join(HERE, "../../..")))
BUILD = os.environ.get("KPX_BUILD_DIR", os.path.join(SOURCE, "build/default"))
CAD2JOB = os.path.join(SOURCE, "clients/python/kpx-cad2job")
# A chord strays at most this far from its curve: the rest of the 0.005 in
# is the head's (a galvo step is some 0.0024 in at the plate's distance).
TOLERANCE = 0.002
ALLOWED = 0.005
# A point of the job counts as drawn when a lit point lands this near it.
DRAWN_WITHIN = 0.01
# The cell of the grid the reference segments are sorted into, in.
CELL = 0.25


@dataclass
class Example:
    drawing: str
    scene: str


EXAMPLES = [Example("ply_book.dxf", "default.json"), Example("vault_ply.dxf", "vault.json")]


class SegmentGrid:
    """Segments sorted into cells by their bounding boxes, so that the
    distance of a point to the nearest is found among a few."""

    def __init__(self) -> None:
        self.cells: dict[tuple[int, int, int], list[tuple]] = defaultdict(list)

    def add_polyline(self, points) -> None:
        for a, b in zip(points, points[1:]):
            lo = [math.floor(min(a[i], b[i]) / CELL) for i in range(3)]
            hi = [math.floor(max(a[i], b[i]) / CELL) for i in range(3)]
            for i in range(lo[0], hi[0] + 1):
                for j in range(lo[1], hi[1] + 1):
                    for k in range(lo[2], hi[2] + 1):
                        self.cells[(i, j, k)].append((tuple(a), tuple(b)))

    def distance(self, p) -> float:
        """To the nearest segment within a cell of p; infinite beyond."""
        c = [math.floor(v / CELL) for v in p]
        best = math.inf
        for i in (-1, 0, 1):
            for j in (-1, 0, 1):
                for k in (-1, 0, 1):
                    for a, b in self.cells.get((c[0] + i, c[1] + j, c[2] + k), ()):
                        best = min(best, segment_distance(p, a, b))
        return best


def segment_distance(p, a, b) -> float:
    d = [b[i] - a[i] for i in range(3)]
    length2 = sum(v * v for v in d)
    t = 0.0 if length2 == 0 else max(0.0, min(1.0, sum((p[i] - a[i]) * d[i] for i in range(3)) / length2))
    return math.dist(p, [a[i] + t * d[i] for i in range(3)])


def drawing_geometry(path: str) -> SegmentGrid:
    """The drawing's outlines on its drawn layers, flattened by ezdxf to
    1e-5 of the drawing's unit, in inches: blocks exploded by ezdxf."""
    doc = ezdxf.readfile(path)
    scale = UNITS[INSUNITS[doc.header["$INSUNITS"]]]
    hidden = {layer.dxf.name for layer in doc.layers if layer.is_frozen() or layer.is_off()}
    grid = SegmentGrid()
    for entity in disassemble.recursive_decompose(doc.modelspace()):
        if entity.dxf.layer not in hidden:
            for points in flattened(entity):
                grid.add_polyline([tuple(v * scale) for v in points])
    return grid


def flattened(entity) -> list[list]:
    """The entity's outlines in WCS, ezdxf's own flattening: polylines
    through their lines and arcs, curves within 1e-5 of a drawing unit."""
    kind = entity.dxftype()
    if kind == "LINE":
        return [[entity.dxf.start, entity.dxf.end]]
    if kind in ("LWPOLYLINE", "POLYLINE"):
        return [points for part in entity.virtual_entities() for points in flattened(part)]
    if kind in ("ARC", "CIRCLE", "ELLIPSE", "SPLINE"):
        return [list(entity.flattening(1e-5))]
    return []  # labels: the font's strokes stand for them


def job_runs(data_dir: str) -> list[tuple[str, list[tuple[float, float, float]]]]:
    """The runs of the job's point file: kind and points."""
    runs: list[tuple[str, list]] = []
    with open(os.path.join(data_dir, "LumenarPoints.dat")) as f:
        for line in f.readlines()[1:]:
            fields = line.split(",")
            if fields[7] == "*":
                runs.append((fields[8].strip(), []))
            runs[-1][1].append(tuple(float(v) for v in fields[1:4]))
    return runs


def run(args: list[str], **kwargs) -> subprocess.CompletedProcess:
    return subprocess.run(args, capture_output=True, text=True, timeout=120, **kwargs)


@pytest.fixture
def projector(tmp_path, request):
    """A seeded data root, a kpx-headsim head in the example's scene and a
    LumenarLaser driving it; ends both."""
    example: Example = request.param
    for program in ("server/LumenarLaser", "headsim/kpx-headsim", "tools/kpxcmd", "tools/kpxhead"):
        if not os.access(os.path.join(BUILD, program), os.X_OK):
            pytest.fail("%s is not built in %s" % (program, BUILD))
    root = str(tmp_path / "root")
    assert run([os.path.join(SOURCE, "scripts/seed_site.sh"), root, BUILD]).returncode == 0
    socket = os.path.join(root, "head.sock")
    env = dict(os.environ, KPX_ROOT=root, KPX_PORT_DEVICE="sim-socket:" + socket)
    processes = [subprocess.Popen([os.path.join(BUILD, "headsim/kpx-headsim"), socket, "--scene",
                                   os.path.join(SOURCE, "examples/scenes", example.scene)],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)]
    try:
        wait_for([os.path.join(BUILD, "tools/kpxhead"), socket, "truth"], env)
        processes.append(subprocess.Popen([os.path.join(BUILD, "server/LumenarLaser")], env=env,
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        wait_for([os.path.join(BUILD, "tools/kpxcmd"), "-t", "0.5", "GET_LASER_TYPE"], env)
        yield example, root, socket, env
    finally:
        for p in reversed(processes):
            p.terminate()
            p.wait(timeout=30)


# How long a head or a server may take to start before the test gives up: a
# bound for a stuck start, far above what a loaded machine needs.
START_LIMIT_S = 120


def wait_for(args: list[str], env: dict) -> None:
    """Until the command succeeds: the head or the server is up."""
    deadline = time.monotonic() + START_LIMIT_S
    while time.monotonic() < deadline:
        if run(args, env=env).returncode == 0:
            return
        time.sleep(0.05)
    pytest.fail("no answer to %s" % " ".join(args))


def kpxcmd(env: dict, *args: str) -> str:
    r = run([os.path.join(BUILD, "tools/kpxcmd"), *args], env=env)
    assert r.returncode == 0, r.stdout + r.stderr
    return r.stdout


@pytest.mark.parametrize("projector", EXAMPLES, ids=[e.drawing for e in EXAMPLES], indirect=True)
def test_the_converted_example_is_drawn_on_its_geometry(projector):
    example, root, socket, env = projector
    drawing = os.path.join(SOURCE, "examples/cad", example.drawing)
    data = os.path.join(root, "c/DEZOD/Data")
    converted = run([CAD2JOB, drawing, data, "--tolerance", str(TOLERANCE)])
    assert converted.returncode == 0, converted.stderr
    layers = len(converted.stdout.splitlines()) - 2

    kpxcmd(env, "PROJECTION_APPEND", "0", " ".join(str(k) for k in range(1, layers + 1)))
    kpxcmd(env, "PROJECTION_CREATE")
    kpxcmd(env, "PROJECTION_ON")
    kpxcmd(env, "PRIM_TEXT_ON")  # the labels: text display is off after start-up
    record = run([os.path.join(BUILD, "tools/kpxhead"), socket, "drawn"], env=env)
    assert record.returncode == 0, record.stderr
    lit = [p for p in json.loads(record.stdout)["points"] if p[2] == 1]

    geometry = drawing_geometry(drawing)
    runs = job_runs(data)
    for kind, points in runs:
        if kind == "t":  # the labels' geometry is the font's strokes
            geometry.add_polyline(points)
    assert lit and all(p[4] == 1 for p in lit), "every lit point lands on the tool"
    worst = max(geometry.distance(p[5:8]) for p in lit)
    print("%s: %d lit points, the worst %.4f in from the drawing" % (example.drawing, len(lit), worst))
    assert worst <= ALLOWED

    drawn = SegmentGrid()
    for p in lit:
        drawn.add_polyline([p[5:8], p[5:8]])
    missed = [q for _, points in runs for q in points if drawn.distance(q) > DRAWN_WITHIN]
    assert not missed, "job points no lit point reached: %s" % missed[:5]

    with open(os.path.join(data, "KPX_Log.dat"), errors="replace") as f:
        log = f.read()
    for word in ("WARNING", "ERROR"):  # a line skipped, a run left open, a layer past the file's end ...
        assert word not in log, "the server read the job as written:\n" + log
