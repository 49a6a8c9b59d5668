"""kpx-cad2job: a DXF drawing into a job (LumenarPoints.dat and
LumenarPointsIndex.dat), one job layer per drawing layer.

    kpx-cad2job DRAWING.dxf OUTDIR [options]
    kpx-cad2job --check OUTDIR
"""
from __future__ import annotations

import argparse
import os
import sys
from dataclasses import dataclass
from typing import Optional, Sequence

from . import hershey
from .drawing import UNITS, Drawing, drawing_unit, read_document, read_drawing
from .errors import JobError
from .geometry import Sampling
from .job import JobLayer, check_limits, parse_levels, read_job, summarize, summary_text, write_job

PROGRAM = "kpx-cad2job"
VERSION = "1.0"
DEFAULT_TOLERANCE = 0.005  # in: the chord error a projected outline shows
DEFAULT_MAX_SPACING = 1.0  # in
# Unsupported entities listed in full; the rest are counted.
LISTED_ENTITIES = 20


@dataclass
class Options:
    tolerance: float = DEFAULT_TOLERANCE
    max_spacing: float = DEFAULT_MAX_SPACING
    units: Optional[str] = None
    layers: Optional[list[str]] = None
    levels: Optional[str] = None
    skip_unsupported: bool = False
    font: str = hershey.DEFAULT_FONT


def choose_layers(drawing: Drawing, named: Optional[list[str]]) -> list[str]:
    """The named layers in their order; else every layer that holds
    something and is neither frozen nor off, by name."""
    if named is None:
        return sorted((name for name in drawing.layers() if name not in drawing.hidden), key=str.casefold)
    missing = [name for name in named if name not in drawing.layers()]
    if missing:
        raise JobError("the drawing has nothing on layer %s" % ", ".join("'%s'" % n for n in missing))
    repeated = {name for name in named if named.count(name) > 1}
    if repeated:
        raise JobError("--layers names %s twice" % ", ".join("'%s'" % n for n in sorted(repeated)))
    return named


def unsupported_on(drawing: Drawing, layers: Sequence[str], skip: bool) -> list[str]:
    """The warnings of the unsupported entities on the chosen layers; an
    error unless skip."""
    found = [d for layer in layers for d in drawing.unsupported.get(layer, [])]
    if found and not skip:
        listed = found[:LISTED_ENTITIES]
        more = len(found) - len(listed)
        raise JobError("cannot convert:\n  " + "\n  ".join(listed) +
                       ("\n  ... and %d more" % more if more else "") +
                       "\n(--skip-unsupported leaves them out)")
    return ["warning: left out " + d for d in found]


def convert(drawing_path: str, outdir: str, options: Options) -> tuple[list[JobLayer], list[str]]:
    """Reads the drawing and writes the job; returns its layers and the
    warnings. Raises JobError, having written nothing, on bad input."""
    if options.tolerance <= 0 or options.max_spacing <= 0:
        raise JobError("--tolerance and --max-spacing must be above 0")
    try:
        font = hershey.load_font(options.font)
    except hershey.FontError as e:
        raise JobError(str(e)) from None
    doc = read_document(drawing_path)
    drawing = read_drawing(doc, drawing_unit(doc, options.units),
                           Sampling(options.tolerance, options.max_spacing), font)
    names = choose_layers(drawing, options.layers)
    warnings = unsupported_on(drawing, names, options.skip_unsupported)
    if options.layers is None:  # a layer of nothing but skipped entities has no place
        names = [name for name in names if drawing.outlines.get(name)]
    levels = parse_levels(options.levels, len(names))
    layers = [JobLayer(name, level, drawing.outlines.get(name, [])) for name, level in zip(names, levels)]
    if not any(layer.outlines for layer in layers):
        raise JobError("no geometry on the chosen layers (%s)" % (", ".join("'%s'" % n for n in names) or "none"))
    check_limits(layers)
    write_job(outdir, "%s from %s" % (PROGRAM, os.path.basename(drawing_path)), layers)
    return layers, warnings


def parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog=PROGRAM,
        description="Turns a DXF drawing into a job: LumenarPoints.dat and LumenarPointsIndex.dat in OUTDIR, "
                    "one job layer per drawing layer, in inches.",
        epilog="--check OUTDIR reads a job back and prints its layers, point counts and extent.")
    p.add_argument("drawing", nargs="?", metavar="DRAWING.dxf")
    p.add_argument("outdir", nargs="?", metavar="OUTDIR")
    p.add_argument("--check", metavar="OUTDIR", help="read the job in OUTDIR back and print it")
    p.add_argument("--tolerance", type=float, default=DEFAULT_TOLERANCE,
                   help="largest distance of a chord from its curve, in (default %(default)s)")
    p.add_argument("--max-spacing", type=float, default=DEFAULT_MAX_SPACING,
                   help="largest distance between neighbouring points of a curve, in (default %(default)s)")
    p.add_argument("--units", choices=sorted(UNITS), help="the drawing's unit (default: its $INSUNITS)")
    p.add_argument("--layers", help="the layers, in job order, separated by commas (default: every layer "
                                    "neither frozen nor off, by name)")
    p.add_argument("--levels", help="each layer's level, separated by commas (default: all 1)")
    p.add_argument("--skip-unsupported", action="store_true",
                   help="leave out entities that cannot be converted, with a warning, instead of failing")
    p.add_argument("--font", default=hershey.DEFAULT_FONT,
                   help="Hershey font of the labels: a name in %s or a .jhf path (default %%(default)s)"
                        % hershey.FONT_DIR)
    p.add_argument("--version", action="version", version="%s %s" % (PROGRAM, VERSION))
    return p


def main(argv: Optional[Sequence[str]] = None) -> int:
    p = parser()
    args = p.parse_args(argv)
    try:
        if args.check:
            if args.drawing:
                p.error("--check takes only OUTDIR")
            sys.stdout.write(summary_text(read_job(args.check)))
            return 0
        if not args.outdir:
            p.error("give DRAWING.dxf and OUTDIR (or --check OUTDIR)")
        options = Options(args.tolerance, args.max_spacing, args.units,
                          args.layers.split(",") if args.layers else None, args.levels,
                          args.skip_unsupported, args.font)
        layers, warnings = convert(args.drawing, args.outdir, options)
        for w in warnings:
            print("%s: %s" % (PROGRAM, w), file=sys.stderr)
        sys.stdout.write(summary_text(summarize(layers), [layer.name for layer in layers]))
    except JobError as e:
        print("%s: error: %s" % (PROGRAM, e), file=sys.stderr)
        return 1
    return 0
