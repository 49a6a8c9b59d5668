#!/usr/bin/env python3
"""Writes the ply-book job: six layers on the 100 x 60 in plate of the
default scene, levels 1, 2, 2, 1, 2, 1. Layer k is a rectangle whose size
grows with k, so each step of the layer sequencing draws something the
simulated head's record tells apart. Tool coordinates in inches, z = 0,
normal (0, 0, 1). Every outline is one lit run: its first point carries the
mark '*' (laser on from here) and its closing point '#' (laser off from
here), so the beam is blanked on its way to the next layer's outline and the
display-list files hold the lines their counts announce.
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
LEVELS = [1, 2, 2, 1, 2, 1]


def rectangle(k):
    # Nested rectangles around the plate centre (50, 30).
    w, h = 10 + 6 * k, 6 + 4 * k
    x0, y0, x1, y1 = 50 - w / 2, 30 - h / 2, 50 + w / 2, 30 + h / 2
    return [(x0, y0), (x1, y0), (x1, y1), (x0, y1), (x0, y0)]


def main():
    points = ["0 Ply book: six layers, levels 1 2 2 1 2 1\n"]
    index = ["%d,1\n" % len(LEVELS)]
    ident = 1
    for k, level in enumerate(LEVELS, start=1):
        first = len(points)
        outline = rectangle(k)
        for i, (x, y) in enumerate(outline):
            mark = "*" if i == 0 else "#" if i == len(outline) - 1 else " "
            points.append("%d, %.4f, %.4f, 0.0000, 0.0, 0.0, 1.0,%s,p\n" % (ident, x, y, mark))
            ident += 1
        index.append("%d,%d,%d,ALL\n" % (level, first, len(points) - 1))
    with open(os.path.join(HERE, "LumenarPoints.dat"), "w") as f:
        f.writelines(points)
    with open(os.path.join(HERE, "LumenarPointsIndex.dat"), "w") as f:
        f.writelines(index)


if __name__ == "__main__":
    main()
