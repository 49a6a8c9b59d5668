#!/usr/bin/python3
"""Writes the example drawings with ezdxf, and the scene of the second:

- ply_book.dxf: a flat ply book for the 100 x 60 in plate of the default
  scene, drawn in millimetres: four plies on layers PLY-1 ... PLY-4 with
  their labels, and a frozen CONSTRUCTION layer that the converter leaves
  out. Lines, bulged polylines, arcs, circles, an ellipse, splines, a block
  inserted at two angles, TEXT and MTEXT.
- vault_ply.dxf: a 3-D ply laid over the crest of a barrel vault (inches):
  its outline a 3-D polyline that follows the vault, two drill marks
  (circles in the planes of the vault's strips) and a label in the crest
  strip.
- ../scenes/vault.json: the default scene with the plate replaced by that
  vault, built of flat strips as the simulated head's surfaces are flat:
  a cylinder of radius 50 in along x, its crest 10 in above the plate's
  plane at y = 30, its edges on it at y = 0 and 60, cut into 24 strips.
  The head and its galvos are the default's, so the default site's
  alignment fits it.

    examples/cad/make_drawings.py
"""
from __future__ import annotations

import copy
import json
import math
import os

import ezdxf
from ezdxf.math import OCS, Vec3

HERE = os.path.dirname(os.path.abspath(__file__))
SCENES = os.path.join(HERE, "..", "scenes")
MM_PER_INCH = 25.4

# The vault: a cylinder along x through the strips' edges.
VAULT_RADIUS = 50.0
VAULT_AXIS = (30.0, -40.0)  # y, z of the axis
VAULT_STRIPS = 24
VAULT_LENGTH = 100.0
VAULT_HALF_ANGLE = math.asin(30.0 / VAULT_RADIUS)  # the edges at y = 0 and 60
CORNER_POINTS = 200


def ply_book(path: str) -> None:
    doc = ezdxf.new("R2010", units=4)  # millimetres
    msp = doc.modelspace()
    for name in ("PLY-1", "PLY-2", "PLY-3", "PLY-4", "CONSTRUCTION"):
        doc.layers.add(name)
    doc.layers.get("CONSTRUCTION").freeze()

    def mm(*inches: float) -> tuple[float, ...]:
        return tuple(v * MM_PER_INCH for v in inches)

    # PLY-1: the largest ply, a rectangle with rounded corners (bulges of a
    # quarter circle: tan(90 / 4 degrees)).
    b = math.tan(math.radians(22.5))
    r = 3.0
    x0, y0, x1, y1 = 12.0, 8.0, 88.0, 52.0
    msp.add_lwpolyline([(*mm(x0 + r, y0), 0, 0, 0), (*mm(x1 - r, y0), 0, 0, b), (*mm(x1, y0 + r), 0, 0, 0),
                        (*mm(x1, y1 - r), 0, 0, b), (*mm(x1 - r, y1), 0, 0, 0), (*mm(x0 + r, y1), 0, 0, b),
                        (*mm(x0, y1 - r), 0, 0, 0), (*mm(x0, y0 + r), 0, 0, b)],
                       format="xyseb", close=True, dxfattribs={"layer": "PLY-1"})
    msp.add_text("PLY 1", dxfattribs={"layer": "PLY-1", "height": mm(1.5)[0]}).set_placement(mm(14.0, 49.0))

    # PLY-2: a slot of two lines and two arcs round a circular cut-out.
    msp.add_line(mm(30.0, 14.0), mm(60.0, 14.0), dxfattribs={"layer": "PLY-2"})
    msp.add_arc(mm(60.0, 23.0), mm(9.0)[0], -90, 90, dxfattribs={"layer": "PLY-2"})
    msp.add_line(mm(60.0, 32.0), mm(30.0, 32.0), dxfattribs={"layer": "PLY-2"})
    msp.add_arc(mm(30.0, 23.0), mm(9.0)[0], 90, 270, dxfattribs={"layer": "PLY-2"})
    msp.add_circle(mm(45.0, 23.0), mm(4.0)[0], dxfattribs={"layer": "PLY-2"})
    msp.add_text("PLY 2", dxfattribs={"layer": "PLY-2", "height": mm(1.2)[0]}).set_placement(
        mm(45.0, 15.5), align=ezdxf.enums.TextEntityAlignment.BOTTOM_CENTER)

    # PLY-3: an elliptic ply with its fibre direction shown by a block (an
    # arrow) placed at two angles, and a label along its long axis.
    msp.add_ellipse(mm(75.0, 39.0), major_axis=mm(10.0, 5.0, 0.0), ratio=0.55, dxfattribs={"layer": "PLY-3"})
    msp.add_text("PLY 3", dxfattribs={"layer": "PLY-3", "height": mm(1.2)[0], "rotation": 26.57}).set_placement(
        mm(75.0, 39.0), align=ezdxf.enums.TextEntityAlignment.MIDDLE_CENTER)
    arrow = doc.blocks.new("FIBRE")
    arrow.add_lwpolyline([mm(-3.0, 0.0), mm(3.0, 0.0)], dxfattribs={"layer": "0"})
    arrow.add_lwpolyline([mm(2.0, 0.8), mm(3.0, 0.0), mm(2.0, -0.8)], dxfattribs={"layer": "0"})
    for at, angle in ((mm(70.0, 35.0), 26.57), (mm(81.0, 39.5), 116.57)):
        msp.add_blockref("FIBRE", at, dxfattribs={"layer": "PLY-3", "rotation": angle})

    # PLY-4: a closed spline patch with a two-line label.
    msp.add_spline([mm(*p) for p in [(20.0, 44.0), (26.0, 47.0), (34.0, 45.0), (36.0, 40.0), (30.0, 37.5),
                                     (22.0, 39.0), (20.0, 44.0)]], dxfattribs={"layer": "PLY-4"})
    msp.add_mtext("PLY 4\\P0/90", dxfattribs={"layer": "PLY-4", "char_height": mm(0.9)[0],
                                              "insert": mm(28.0, 43.5), "attachment_point": 5})

    # Construction lines, frozen: not part of the job.
    msp.add_line(mm(0.0, 30.0), mm(100.0, 30.0), dxfattribs={"layer": "CONSTRUCTION"})
    msp.add_line(mm(50.0, 0.0), mm(50.0, 60.0), dxfattribs={"layer": "CONSTRUCTION"})
    doc.saveas(path)


# --- the vault ----------------------------------------------------------------

def strip_angles() -> list[float]:
    """The angles (from straight up, towards +y) of the strips' edges."""
    return [-VAULT_HALF_ANGLE + 2 * VAULT_HALF_ANGLE * k / VAULT_STRIPS for k in range(VAULT_STRIPS + 1)]


def section(angle: float) -> tuple[float, float]:
    """y, z of the strip edge at this angle."""
    return VAULT_AXIS[0] + VAULT_RADIUS * math.sin(angle), VAULT_AXIS[1] + VAULT_RADIUS * math.cos(angle)


STRIP_WIDTH = 2 * VAULT_RADIUS * math.sin(VAULT_HALF_ANGLE / VAULT_STRIPS)


def on_vault(x: float, s: float) -> Vec3:
    """The point of the strips at x and at a distance s along the section
    from the y = 0 edge (the vault unrolled)."""
    k = min(int(s // STRIP_WIDTH), VAULT_STRIPS - 1)
    a, b = strip_angles()[k], strip_angles()[k + 1]
    (ya, za), (yb, zb) = section(a), section(b)
    f = (s - k * STRIP_WIDTH) / STRIP_WIDTH
    return Vec3(x, ya + f * (yb - ya), za + f * (zb - za))


def strip_normal(k: int) -> Vec3:
    a, b = strip_angles()[k], strip_angles()[k + 1]
    (ya, za), (yb, zb) = section(a), section(b)
    return Vec3(0, -(zb - za), yb - ya).normalize()


def unrolled_outline() -> list[tuple[float, float]]:
    """The ply unrolled: a rectangle with rounded corners, CORNER_POINTS to
    a corner arc (within 0.0001 in of it)."""
    x0, x1, s0, s1, r = 25.0, 75.0, 12.0, 50.0, 4.0
    points: list[tuple[float, float]] = []
    corners = [(x1 - r, s0 + r, -90), (x1 - r, s1 - r, 0), (x0 + r, s1 - r, 90), (x0 + r, s0 + r, 180)]
    for cx, cs, start in corners:
        angles = [math.radians(start + 90 * i / CORNER_POINTS) for i in range(CORNER_POINTS + 1)]
        points += [(cx + r * math.cos(a), cs + r * math.sin(a)) for a in angles]
    return points + points[:1]


def split_at_strips(points: list[tuple[float, float]]) -> list[tuple[float, float]]:
    """Adds the points where the unrolled outline crosses a strip edge, so
    that each segment of the 3-D polyline lies on one strip."""
    out = [points[0]]
    for (xa, sa), (xb, sb) in zip(points, points[1:]):
        lo, hi = sorted((sa, sb))
        edges = [k * STRIP_WIDTH for k in range(1, VAULT_STRIPS) if lo < k * STRIP_WIDTH < hi]
        for e in sorted(edges, reverse=sb < sa):
            f = (e - sa) / (sb - sa)
            out.append((xa + f * (xb - xa), e))
        out.append((xb, sb))
    return out


def vault_ply(path: str) -> None:
    doc = ezdxf.new("R2010", units=1)  # inches
    msp = doc.modelspace()
    outline = [on_vault(x, s) for x, s in split_at_strips(unrolled_outline())]
    msp.add_polyline3d(outline, dxfattribs={"layer": "VAULT-PLY"})
    # Drill marks: circles in the planes of two strips, each in its strip's
    # object coordinates (the strip's normal as the extrusion).
    for x, s in ((35.0, 20.0 + STRIP_WIDTH / 2), (65.0, 40.0 + STRIP_WIDTH / 2)):
        k = int(s // STRIP_WIDTH)
        centre_s = (k + 0.5) * STRIP_WIDTH
        normal = strip_normal(k)
        ocs = OCS(normal)
        msp.add_circle(ocs.from_wcs(on_vault(x, centre_s)), 0.75,
                       dxfattribs={"layer": "VAULT-PLY", "extrusion": normal})
    # The label, in the strip at the crest, along x.
    k = VAULT_STRIPS // 2
    normal = strip_normal(k)
    ocs = OCS(normal)
    start = on_vault(44.0, (k + 0.2) * STRIP_WIDTH)
    angle = math.degrees(math.atan2(ocs.from_wcs(Vec3(1, 0, 0)).y, ocs.from_wcs(Vec3(1, 0, 0)).x))
    msp.add_text("PLY V1", dxfattribs={"layer": "VAULT-LABEL", "height": 1.5, "rotation": angle,
                                       "extrusion": normal}).set_placement(ocs.from_wcs(start))
    doc.saveas(path)


def vault_scene(path: str) -> None:
    with open(os.path.join(SCENES, "default.json")) as f:
        scene = json.load(f)
    surfaces = []
    for k, (a, b) in enumerate(zip(strip_angles(), strip_angles()[1:])):
        (ya, za), (yb, zb) = section(a), section(b)
        surfaces.append({"name": "vault strip %d" % (k + 1), "corner": [0.0, round(ya, 9), round(za, 9)],
                         "edge_u": [VAULT_LENGTH, 0.0, 0.0], "edge_v": [0.0, round(yb - ya, 9), round(zb - za, 9)],
                         "reflectivity": 0.6})
    scene = copy.deepcopy(scene)
    scene["surfaces"] = surfaces
    # The targets stand on the vault where the plate's stood; the plate's
    # features go with the plate.
    for t in scene["targets"]:
        t["centre"][2] = round(on_vault(t["centre"][0], nearest_s(t["centre"][1])).z + 0.05, 6)
    scene["features"] = {}
    with open(path, "w") as f:
        json.dump(scene, f, indent=2)
        f.write("\n")


def nearest_s(y: float) -> float:
    """The unrolled position whose point of the section has this y."""
    lo, hi = 0.0, VAULT_STRIPS * STRIP_WIDTH
    for _ in range(60):
        mid = (lo + hi) / 2
        if on_vault(0.0, mid).y < y:
            lo = mid
        else:
            hi = mid
    return lo


def main() -> None:
    # Fixed dates and ids in the files' headers: remaking a drawing that did
    # not change leaves it as it was.
    ezdxf.options.write_fixed_meta_data_for_testing = True
    ply_book(os.path.join(HERE, "ply_book.dxf"))
    vault_ply(os.path.join(HERE, "vault_ply.dxf"))
    vault_scene(os.path.join(SCENES, "vault.json"))


if __name__ == "__main__":
    main()
