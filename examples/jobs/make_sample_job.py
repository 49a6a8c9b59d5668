#!/usr/bin/env python3
"""Writes the sample job: LumenarPoints.dat (the points of three plies, each
a layer of outlines and a stroke-text label) and LumenarPointsIndex.dat.
Tool coordinates in inches on the 100 in x 60 in plate of the default scene.
"""
import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))

# Stroke font on a 1 x 1.6 cell, one polyline per stroke.
FONT = {
    "P": [[(0, 0), (0, 1.6), (0.8, 1.6), (1, 1.4), (1, 1.0), (0.8, 0.8), (0, 0.8)]],
    "L": [[(0, 1.6), (0, 0), (1, 0)]],
    "Y": [[(0, 1.6), (0.5, 0.8), (1, 1.6)], [(0.5, 0.8), (0.5, 0)]],
    "1": [[(0.2, 1.2), (0.5, 1.6), (0.5, 0)], [(0.2, 0), (0.8, 0)]],
    "2": [[(0, 1.3), (0.3, 1.6), (0.7, 1.6), (1, 1.3), (1, 1.0), (0, 0), (1, 0)]],
    "3": [[(0, 1.6), (1, 1.6), (0.4, 0.9), (0.8, 0.9), (1, 0.6), (1, 0.3), (0.7, 0),
           (0.2, 0), (0, 0.2)]],
    " ": [],
}


def polygon(cx, cy, r, n, start=0.0):
    pts = [(cx + r * math.cos(start + 2 * math.pi * i / n),
            cy + r * math.sin(start + 2 * math.pi * i / n)) for i in range(n)]
    return pts + [pts[0]]


def rectangle(x0, y0, x1, y1):
    return [(x0, y0), (x1, y0), (x1, y1), (x0, y1), (x0, y0)]


def text_strokes(text, x, y, height):
    scale = height / 1.6
    strokes = []
    for i, ch in enumerate(text):
        ox = x + i * 1.4 * scale
        for stroke in FONT[ch]:
            strokes.append([(ox + px * scale, y + py * scale) for px, py in stroke])
    return strokes


PLIES = [
    ([rectangle(10, 8, 90, 52), [(30, 20), (45, 20), (37.5, 32), (30, 20)]],
     text_strokes("PLY 1", 12, 54.5, 2.5)),
    ([polygon(50, 30, 18, 6, math.pi / 6)], text_strokes("PLY 2", 68, 25, 2.5)),
    ([polygon(20, 15, 5, 24), rectangle(70, 35, 88, 50)], text_strokes("PLY 3", 61, 12, 2.5)),
]


def lines_of(polylines, kind, next_id):
    out = []
    for poly in polylines:
        for i, (x, y) in enumerate(poly):
            mark = "*" if i == 0 else "#" if i == len(poly) - 1 else " "
            out.append("%d, %.4f, %.4f, %.4f, 0.0, 0.0, 1.0,%c,%c\n" % (next_id, x, y, 0.0, mark, kind))
            next_id += 1
    return out, next_id


def main():
    points, index, next_id = [], [], 1
    for outlines, label in PLIES:
        first = len(points) + 1
        lines, next_id = lines_of(outlines, "p", next_id)
        points += lines
        lines, next_id = lines_of(label, "t", next_id)
        points += lines
        index.append("1,%d,%d,ALL\n" % (first, len(points)))
    with open(os.path.join(HERE, "LumenarPoints.dat"), "w") as f:
        f.write("0 Sample job: three plies on the 100 x 60 in plate\n")
        f.writelines(points)
    with open(os.path.join(HERE, "LumenarPointsIndex.dat"), "w") as f:
        f.write("%d,1\n" % len(index))
        f.writelines(index)


if __name__ == "__main__":
    main()
