#!/usr/bin/python3
"""How fast kpx-cad2job converts a large drawing:

    clients/python/bench_cad2job.py [VERTICES] [LAYERS]

builds a drawing of VERTICES polyline vertices (default 200000) on LAYERS
layers (default 50) with ezdxf -- each layer a ply of closed outlines, a
quarter of their segments bulged -- converts it three times as kpx-cad2job
does (reading the DXF, flattening, writing the job, printing its summary)
and prints the best CPU time and the rate. The goal: the default drawing in
under 5 s on one core.
"""
from __future__ import annotations

import contextlib
import io
import math
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import ezdxf  # noqa: E402

from kpx_cad2job import main as cad2job  # noqa: E402

VERTICES_PER_OUTLINE = 40
RUNS = 3


def make_drawing(path: str, vertices: int, layers: int) -> None:
    doc = ezdxf.new(units=1)
    msp = doc.modelspace()
    outlines = vertices // VERTICES_PER_OUTLINE
    for k in range(outlines):
        layer = "PLY%02d" % (k % layers + 1)
        cx, cy, r = 10 + (k % 80), 10 + (k // 80) % 40, 0.5 + (k % 7) * 0.3
        points = [(cx + r * math.cos(2 * math.pi * i / VERTICES_PER_OUTLINE),
                   cy + r * math.sin(2 * math.pi * i / VERTICES_PER_OUTLINE), 0, 0,
                   0.05 if i % 4 == 0 else 0.0)
                  for i in range(VERTICES_PER_OUTLINE)]
        msp.add_lwpolyline(points, format="xyseb", close=True, dxfattribs={"layer": layer})
    doc.saveas(path)


def main() -> None:
    vertices = int(sys.argv[1]) if len(sys.argv) > 1 else 200_000
    layers = int(sys.argv[2]) if len(sys.argv) > 2 else 50
    with tempfile.TemporaryDirectory(prefix="kpx-cad2job-bench-") as work:
        drawing = os.path.join(work, "big.dxf")
        make_drawing(drawing, vertices, layers)
        best = math.inf
        for _ in range(RUNS):
            summary = io.StringIO()
            start = time.process_time()
            with contextlib.redirect_stdout(summary):
                status = cad2job([drawing, os.path.join(work, "job")])
            best = min(best, time.process_time() - start)
            if status != 0:
                sys.exit("kpx-cad2job failed")
    total = summary.getvalue().splitlines()[-1].split(";")[0]  # "50 layers, N points"
    print("%d vertices on %d layers (%s): %.2f s CPU, %.0f vertices/s (goal: under 5 s)"
          % (vertices, layers, total, best, vertices / best))


if __name__ == "__main__":
    main()
