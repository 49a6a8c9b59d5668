#!/usr/bin/env python3
"""What the typed methods add to a command's round trip:

    python3 bench_typed.py COMMAND_DIR COUNT

COMMAND_DIR is a running server's command directory (./run's:
data/c/DEZOD/Data). Prints, per command, the median round trip through
send() with the argument lines as text and through the typed method,
interleaved so that both see the same load; then the typed layer's own work
without the server (the argument lines from the values and the answer read
from the body), and the whole typed method against send() with the file
exchange answered at once from a canned text: on a loaded machine the round
trips' medians wander by more than the typed layer costs, so the last
figure is the one to read.
"""
from __future__ import annotations

import os
import sys
import time
from typing import Callable

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from kpx_commands import _GALVO_MOVE_ABS, _TARGET_SCAN_AUTO, GalvoGetCurrPosAnswer  # noqa: E402
from kpxclient import Client, ScanResult, parse_response  # noqa: E402


def median_us(fn: Callable[[], object], count: int) -> float:
    us = []
    for _ in range(count):
        start = time.perf_counter()
        fn()
        us.append((time.perf_counter() - start) * 1e6)
    us.sort()
    return us[len(us) // 2]


def round_trips(kpx: Client, count: int) -> None:
    pairs = [
        ("GALVO_MOVE_ABS", lambda: kpx.send("GALVO_MOVE_ABS", "30000 34000"),
         lambda: kpx.galvo_move_abs(30000, 34000)),
        ("GALVO_GET_CURR_POS", lambda: kpx.send("GALVO_GET_CURR_POS"), lambda: kpx.galvo_get_curr_pos()),
    ]
    for name, text, typed in pairs:
        for _ in range(20):  # warm up
            text(), typed()
        a, b = [], []
        for _ in range(count // 10):  # interleaved in rounds of ten
            a.append(median_us(text, 10))
            b.append(median_us(typed, 10))
        a.sort(), b.sort()
        print("%-20s send() %8.1f us  typed %8.1f us  (medians of %d)" % (
            name, a[len(a) // 2], b[len(b) // 2], count))


class CannedClient(Client):
    """A client whose file exchange answers at once from a canned text, so
    that what remains is the work on either side of it."""

    ANSWERS = {"GALVO_MOVE_ABS": "GALVO_MOVE_ABS\n0\n0\n",
               "GALVO_GET_CURR_POS": "GALVO_GET_CURR_POS\n0\n0\n30000 34000\n",
               "TARGET_SCAN_AUTO": "TARGET_SCAN_AUTO\n0\n0\n56083 32520\n56090 32511\n1\n"}

    def _send(self, command, lines, timeout, check, answer):  # type: ignore[no-untyped-def]
        return parse_response(self.ANSWERS[command], answer)


def without_files(count: int) -> None:
    kpx = CannedClient("PYCANNED", directory="/nonexistent")
    pairs = [
        ("GALVO_MOVE_ABS", lambda: kpx.send("GALVO_MOVE_ABS", "30000 34000"),
         lambda: kpx.galvo_move_abs(30000, 34000)),
        ("GALVO_GET_CURR_POS", lambda: kpx.send("GALVO_GET_CURR_POS"), lambda: kpx.galvo_get_curr_pos()),
        ("TARGET_SCAN_AUTO", lambda: kpx.send("TARGET_SCAN_AUTO", "0 56000 32500"),
         lambda: kpx.target_scan_auto(0, 56000, 32500)),
    ]
    for name, text, typed in pairs:
        a, b = median_us(text, count), median_us(typed, count)
        print("%-20s without the files: send() %5.2f us  typed %5.2f us  added %5.2f us" % (name, a, b, b - a))


def typed_layer(count: int) -> None:
    scan = "TARGET_SCAN_AUTO\n0\n0\n56083 32520\n56090 32511\n1\n"
    pos = "GALVO_GET_CURR_POS\n0\n0\n30000 34000\n"
    cases = [
        ("galvo_move_abs lines", lambda: _GALVO_MOVE_ABS.argument_lines(((30000, 34000),))),
        ("target_scan_auto lines", lambda: _TARGET_SCAN_AUTO.argument_lines(((0, 56000, 32500),))),
        ("ScanResult read", lambda: parse_response(scan, ScanResult)),
        ("position read", lambda: parse_response(pos, GalvoGetCurrPosAnswer)),
        ("Response read (untyped)", lambda: parse_response(pos)),
    ]
    for name, fn in cases:
        print("%-24s %6.2f us" % (name, median_us(fn, count)))


def main() -> None:
    directory, count = sys.argv[1], int(sys.argv[2])
    with Client("PYTYPED", directory=directory, timeout=5) as kpx:
        round_trips(kpx, count)
        kpx.send("SYSTEM_TAKEOWN", "2")
    typed_layer(max(count, 10000))
    without_files(max(count, 10000))


if __name__ == "__main__":
    main()
