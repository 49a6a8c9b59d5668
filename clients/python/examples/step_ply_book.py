#!/usr/bin/env python3
"""Steps through a ply book layer by layer, as the walk-through of
examples/jobs/README.md does with kpxcmd:

    step_ply_book.py [--job DIR] [--steps N] [--wait SECONDS]

Copies the job's LumenarPoints.dat and LumenarPointsIndex.dat (default
examples/jobs/ply-book) into the server's data directory, switches layer
sequencing on (ZoomRatio 65535), projects layer 1, then for each layer
request of the head (a foot pedal, kpxhead ... layer-request, or a scene that
raises them) reads the semaphore file <client>.zon that the server writes with
the first layer it now shows, prints it and deletes it, so that the next step
can write it. Ends after N steps (default 2: the six layers of the example
book), then switches sequencing off again. Exit status: 0 stepped through,
1 no step within --wait seconds (default 60), 2 bad input.

Against ./run's server: KPX_ROOT=$PWD/data, from the checkout.
"""
from __future__ import annotations

import argparse
import os
import shutil
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))

from kpxclient import Client, KpxError  # noqa: E402

JOB_FILES = ("LumenarPoints.dat", "LumenarPointsIndex.dat")
DEFAULT_JOB = os.path.normpath(os.path.join(HERE, "../../../examples/jobs/ply-book"))
SLOW_MOTION, ZON_ON, ZON_OFF, INCHES = 1500, 65535, 50, 1


def next_step(zon: str, wait: float) -> int:
    """The layer the semaphore file names, once it is there; the file is
    deleted. TimeoutError after wait seconds without it."""
    deadline = time.monotonic() + wait
    while not os.path.exists(zon):
        if time.monotonic() > deadline:
            raise TimeoutError("no layer request was answered within %g s (%s)" % (wait, zon))
        time.sleep(0.05)
    with open(zon) as f:
        text = f.read()
    os.remove(zon)
    try:
        return int(text.split()[0])
    except (IndexError, ValueError):
        raise KpxError("%s holds %r, not a layer number" % (zon, text)) from None


def step(kpx: Client, steps: int, wait: float) -> int:
    zon = os.path.join(kpx.directory, kpx.name.split(".")[0] + ".zon")
    if os.path.exists(zon):
        os.remove(zon)  # an earlier session's answer is not this book's
    kpx.parm_set_params([SLOW_MOTION, ZON_ON, INCHES])
    try:
        shown = kpx.projection_cagdp(0, 0, [1])
        if shown.result != 0:
            print("the book was not projected (result %d): %s" % (shown.result, " / ".join(shown.lines)),
                  file=sys.stderr)
            return 1
        print("step 0: layer 1")
        for n in range(1, steps + 1):
            print("step %d: from layer %d" % (n, next_step(zon, wait)), flush=True)
    except TimeoutError as e:
        print("step_ply_book: %s" % e, file=sys.stderr)
        return 1
    finally:
        kpx.parm_set_params([SLOW_MOTION, ZON_OFF, INCHES])
    return 0


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--job", default=DEFAULT_JOB, help="the folder of the job's two files")
    ap.add_argument("--steps", type=int, default=2)
    ap.add_argument("--wait", type=float, default=60.0, help="seconds to wait for each step")
    args = ap.parse_args()
    missing = [f for f in JOB_FILES if not os.path.isfile(os.path.join(args.job, f))]
    if missing or args.steps < 0:
        print("step_ply_book: %s" % ("%s lacks %s" % (args.job, ", ".join(missing)) if missing
                                     else "--steps cannot be negative"), file=sys.stderr)
        return 2
    try:
        with Client() as kpx:
            kpx.system_takeown(1)
            for f in JOB_FILES:
                shutil.copy(os.path.join(args.job, f), kpx.directory)
            return step(kpx, args.steps, args.wait)
    except KpxError as e:
        print("step_ply_book: %s" % e, file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
