#!/usr/bin/env python3
"""Aligns the projector to a tool from its tool file, as the alignment
walk-through (examples/alignment/README.md) does with kpxcmd:

    align_tool.py TOOL_FILE X,Y [X,Y ...] [--name NAME]

TOOL_FILE is a tool definition as examples/scenes/README.md describes it
(PARM_SET_TOOL's argument lines: "count RmsErrMax IndErrMax DriftTol", then
per target its name and "x y z searchratio drift spare"). Each X,Y is where
to start the scan of the next target, in galvo steps. Loads the tool, scans
every target, fits the initial alignment to the first four centres found and
the final one to all, and prints the centres and the fit. Exit status: 0
aligned, 1 a scan found nothing or the fit was not accepted, 2 bad input.

Against ./run's server: KPX_ROOT=$PWD/data, from the checkout, e.g.
    clients/python/examples/align_tool.py examples/scenes/default.tool 56000,32500 \\
        41300,21200 25900,11500 19300,19200 14200,28400 28600,39500 44100,49700 50800,41900
"""
from __future__ import annotations

import argparse
import os
import sys
from dataclasses import dataclass

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from kpxclient import Client, KpxError  # noqa: E402


@dataclass
class Tool:
    rms_err_max: float
    ind_err_max: float
    drift_tol: float
    targets: list[tuple[str, float, float, float, float, int, int]]


def read_tool(path: str) -> Tool:
    """The tool file's values; ValueError naming the line that is wrong."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()

    def fields(n: int, kinds: str) -> list:
        words = lines[n].split() if n < len(lines) else []
        if len(words) != len(kinds):
            raise ValueError("%s line %d: %d numbers, not %d" % (path, n + 1, len(words), len(kinds)))
        try:
            return [int(w) if k == "d" else float(w) for w, k in zip(words, kinds)]
        except ValueError:
            raise ValueError("%s line %d: not numbers: %r" % (path, n + 1, lines[n])) from None

    count, rms, ind, drift = fields(0, "dfff")
    if len(lines) != 1 + 2 * count:
        raise ValueError("%s: %d targets need %d lines, the file has %d" % (
            path, count, 1 + 2 * count, len(lines)))
    targets = [(lines[1 + 2 * i], *fields(2 + 2 * i, "ffffdd")) for i in range(count)]
    return Tool(rms, ind, drift, targets)


def parse_start(text: str) -> tuple[int, int]:
    try:
        x, y = (int(v) for v in text.split(","))
    except ValueError:
        raise argparse.ArgumentTypeError("a start is X,Y in galvo steps, not %r" % text) from None
    return x, y


def align(kpx: Client, tool: Tool, starts: list[tuple[int, int]], name: str) -> int:
    kpx.system_takeown(1)
    loaded = kpx.parm_set_tool(tool.rms_err_max, tool.ind_err_max, tool.drift_tol, items=tool.targets)
    if loaded.result != 0:
        print("the tool was not loaded: %s" % " / ".join(loaded.lines), file=sys.stderr)
        return 1
    kpx.align_start(1, name)
    centres = []
    for index, (x, y) in enumerate(starts):
        scan = kpx.target_scan_auto(index, x, y)
        if not scan.found or scan.centre is None:
            print("target %d (%s): nothing found from %d,%d: %s" % (
                index, tool.targets[index][0], x, y, " / ".join(scan.lines)), file=sys.stderr)
            return 1
        centres.append(scan.centre)
        print("target %d (%s): centre %d %d" % (index, tool.targets[index][0], *scan.centre))
    initial = kpx.align_calc_initial([v for c in centres[:4] for v in c])
    print("initial alignment: code %s" % (initial.values[0] if initial.values else " / ".join(initial.lines)))
    final = kpx.align_calc_final(1)
    kpx.align_stop()
    if final.result != 0:
        print("the final fit was not accepted (result %d): %s" % (final.result, " / ".join(final.lines)),
              file=sys.stderr)
        return 1
    rms, ind = final.lines[:2]
    print("aligned: RMS %s, largest discrepancy %s" % (rms, ind))
    return 0


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("tool_file")
    ap.add_argument("starts", nargs="+", type=parse_start, metavar="X,Y")
    ap.add_argument("--name", default="PY-ALIGN", help="the alignment's name")
    args = ap.parse_args()
    try:
        tool = read_tool(args.tool_file)
    except (OSError, ValueError) as e:
        print("align_tool: %s" % e, file=sys.stderr)
        return 2
    if len(args.starts) != len(tool.targets):
        print("align_tool: %d starts for %d targets" % (len(args.starts), len(tool.targets)), file=sys.stderr)
        return 2
    try:
        with Client() as kpx:
            return align(kpx, tool, args.starts, args.name)
    except KpxError as e:
        print("align_tool: %s" % e, file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
