#!/usr/bin/env python3
"""Writes the shared-tool example: one job on the 200 x 60 in tool of the
scenes shared_tool_left.json and shared_tool_right.json, drawn by the two
heads together, and the ClipData.dat of each head.

    LumenarPoints.dat, LumenarPointsIndex.dat   the job (one layer)
    projector1/ClipData.dat                     for the head on the left
    projector2/ClipData.dat                     for the head on the right

Both ClipData.dat files list the same two projector vectors, here the heads'
true poses (on a shop floor, the results of their alignments), and differ only
in which of them is "this projector". Clip type 2 (by galvo angle); change
line 1 to 3 for the surface-normal test with the incidence limit of line 2.
"""
import json
import os

HERE = os.path.dirname(os.path.abspath(__file__))
SCENES = os.path.join(HERE, "..", "..", "scenes")
INCIDENCE_LIMIT_DEG = 20


def outline(points, start=1):
    """Point lines of one closed, lit outline (normal +z)."""
    lines = []
    closed = points + [points[0]]
    for i, (x, y) in enumerate(closed):
        mark = "*" if i == 0 else "#" if i == len(closed) - 1 else " "
        lines.append(f"{start + i}, {x:.4f}, {y:.4f}, 0.0000, 0.0, 0.0, 1.0,{mark},p")
    return lines


def along(a, b, step):
    """Points from a towards b every step inches, a included, b not."""
    (x0, y0), (x1, y1) = a, b
    n = max(1, round(max(abs(x1 - x0), abs(y1 - y0)) / step))
    return [(x0 + (x1 - x0) * k / n, y0 + (y1 - y0) * k / n) for k in range(n)]


def job_lines():
    # The long border runs the length of the tool through both fields and
    # the overlap; its points every 12 in are where the heads hand over. None
    # lies halfway between the heads, where both would see it alike and, as
    # a tie, both draw it.
    corners = [(10, 10), (190, 10), (190, 50), (10, 50)]
    border = []
    for a, b in zip(corners, corners[1:] + corners[:1]):
        border += along(a, b, 12)
    # A zigzag across the middle, a ply in each half, one in the overlap.
    zigzag = [(65, 20), (85, 40), (105, 20), (125, 40), (135, 20), (115, 15), (75, 15)]
    left_ply = [(25, 22), (40, 22), (40, 38), (25, 38)]
    right_ply = [(160, 22), (175, 22), (175, 38), (160, 38)]
    middle = [(92, 28), (108, 28), (108, 36), (92, 36)]
    lines = []
    for shape in (border, zigzag, left_ply, middle, right_ply):
        lines += outline(shape, len(lines) + 1)
    return lines


def vector_lines(number, projector):
    x, y, z = projector["position"]
    p = projector
    return [
        f"{number} 0",
        f"{x:.6f} {y:.6f} {z:.6f}",
        f"{p['omega']:.6f} {p['phi']:.6f} {p['kappa']:.6f}",
        f"{p['alpha']:.6f} {p['beta']:.6f}",
        f"{p['gamma']:.6f} {p['epsilon']:.6f} {p['rho']:.6f}",
        f"{p['fy']:.6f} {p['fz']:.6f}",
    ]


def main():
    lines = job_lines()
    with open(os.path.join(HERE, "LumenarPoints.dat"), "w") as f:
        f.write("0 Shared tool: one job, two projectors\n")
        f.write("\n".join(lines) + "\n")
    with open(os.path.join(HERE, "LumenarPointsIndex.dat"), "w") as f:
        f.write(f"1,1\n1,1,{len(lines)},ALL\n")
    heads = []
    for side in ("left", "right"):
        with open(os.path.join(SCENES, f"shared_tool_{side}.json")) as s:
            heads.append(json.load(s)["projector"])
    entries = []
    for number, projector in enumerate(heads, 1):
        entries += vector_lines(number, projector)
    for k in (1, 2):
        folder = os.path.join(HERE, f"projector{k}")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "ClipData.dat"), "w") as f:
            f.write("2\n")
            f.write(f"{len(heads)} {k} {INCIDENCE_LIMIT_DEG}\n")
            f.write("\n".join(entries) + "\n")


if __name__ == "__main__":
    main()
