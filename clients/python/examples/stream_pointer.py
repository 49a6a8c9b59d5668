#!/usr/bin/env python3
"""Streams laser pointer positions: the pointer goes round a circle on the
tool, one quiet MOVE_TO_XYZ per position, then stops:

    stream_pointer.py [--centre X,Y] [--radius R] [--z Z] [--points N] [--laps L] [--rate HZ]

Positions are tool coordinates (the tool's unit), so the projector must be
aligned (./run's data root is; or run align_tool.py first). A quiet command
gets no response: the client sends the next one as soon as the server has
taken the last, so the stream goes as fast as the server reads it unless
--rate paces it. Prints how many positions went out and at what rate.
Exit status: 0 streamed, 1 the server refused or did not take a command,
2 bad input.

Against ./run's server: KPX_ROOT=$PWD/data, from the checkout.
"""
from __future__ import annotations

import argparse
import math
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from kpxclient import Client, KpxError  # noqa: E402

START, MOVE, STOP = 1, 2, 4  # MOVE_TO_XYZ's modes


def pair(text: str) -> tuple[float, float]:
    try:
        x, y = (float(v) for v in text.split(","))
    except ValueError:
        raise argparse.ArgumentTypeError("X,Y in tool coordinates, not %r" % text) from None
    return x, y


def circle(centre: tuple[float, float], radius: float, points: int, laps: int):
    for i in range(points * laps + 1):
        a = 2 * math.pi * i / points
        yield centre[0] + radius * math.cos(a), centre[1] + radius * math.sin(a)


def stream(kpx: Client, args: argparse.Namespace) -> int:
    kpx.system_takeown(1)
    period = 1.0 / args.rate if args.rate else 0.0
    started = time.monotonic()
    sent = 0
    for x, y in circle(args.centre, args.radius, args.points, args.laps):
        kpx.move_to_xyz(START if sent == 0 else MOVE, x, y, args.z)
        sent += 1
        if period:
            time.sleep(max(0.0, started + sent * period - time.monotonic()))
    elapsed = time.monotonic() - started
    kpx.move_to_xyz(STOP)
    # An answered command last: it waits until the server has taken the stop.
    kpx.galvo_get_curr_pos()
    print("%d positions in %.2f s (%.0f a second)" % (sent, elapsed, sent / elapsed if elapsed else 0))
    return 0


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--centre", type=pair, default=(50.0, 30.0))
    ap.add_argument("--radius", type=float, default=10.0)
    ap.add_argument("--z", type=float, default=0.05)
    ap.add_argument("--points", type=int, default=72, help="positions per lap")
    ap.add_argument("--laps", type=int, default=2)
    ap.add_argument("--rate", type=float, default=0.0, help="positions a second (0: as fast as taken)")
    args = ap.parse_args()
    if args.points < 1 or args.laps < 1 or args.rate < 0 or args.radius < 0:
        print("stream_pointer: --points and --laps must be at least 1, --rate and --radius not negative",
              file=sys.stderr)
        return 2
    try:
        with Client() as kpx:
            return stream(kpx, args)
    except KpxError as e:
        print("stream_pointer: %s" % e, file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
