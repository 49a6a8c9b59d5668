"""Single-stroke text from a Hershey font (the .jhf files of Debian's
hershey-fonts-data): a laser draws strokes, never filled glyphs.

A .jhf glyph is one record: a 5-column glyph number, a 3-column count of
coordinate pairs, then the pairs, each two characters whose codes less
that of 'R' give x and y (y grows downwards). The first pair is the glyph's
left and right edge; the pair " R" lifts the pen. A record may run on over
following lines. The files hold the printable ASCII characters from the
space on, one record each, in order.
"""
from __future__ import annotations

import os
from dataclasses import dataclass
from functools import lru_cache

FONT_DIR = "/usr/share/hershey-fonts"
DEFAULT_FONT = "futural"
FIRST_CHARACTER = 32
PEN_UP = " R"
# Font units from the baseline to the top of a capital and down to the
# bottom of a descender, in the Roman fonts (a capital H spans y = -12 ... 9).
CAP_HEIGHT = 21.0
BASELINE_Y = 9.0
DESCENT = 7.0

Stroke = list[tuple[float, float]]


class FontError(Exception):
    pass


@dataclass(frozen=True)
class Glyph:
    advance: float
    strokes: tuple[tuple[tuple[float, float], ...], ...]  # in cap heights, y up from the baseline


def font_path(name: str) -> str:
    """A font by its name in the font folder (futural) or by its path."""
    if os.sep in name or name.endswith(".jhf"):
        return name
    return os.path.join(FONT_DIR, name + ".jhf")


def _records(text: str) -> list[str]:
    """The glyph records of a font file, continuation lines joined."""
    records: list[str] = []
    lines = text.splitlines()
    i = 0
    while i < len(lines):
        line = lines[i]
        i += 1
        if not line.strip():
            continue
        try:
            pairs = int(line[5:8])
        except ValueError:
            raise FontError("line %d is not a glyph record" % i) from None
        while len(line) < 8 + 2 * pairs and i < len(lines):
            line += lines[i]
            i += 1
        if len(line) < 8 + 2 * pairs:
            raise FontError("the last glyph record is cut short")
        records.append(line[8:8 + 2 * pairs])
    return records


def _glyph(record: str) -> Glyph:
    def coordinate(c: str) -> float:
        return float(ord(c) - ord("R"))

    left, right = coordinate(record[0]), coordinate(record[1])
    strokes: list[tuple[tuple[float, float], ...]] = []
    current: list[tuple[float, float]] = []
    for k in range(2, len(record), 2):
        pair = record[k:k + 2]
        if pair == PEN_UP:
            if len(current) > 1:
                strokes.append(tuple(current))
            current = []
            continue
        x, y = coordinate(pair[0]) - left, BASELINE_Y - coordinate(pair[1])
        current.append((x / CAP_HEIGHT, y / CAP_HEIGHT))
    if len(current) > 1:
        strokes.append(tuple(current))
    return Glyph((right - left) / CAP_HEIGHT, tuple(strokes))


@lru_cache(maxsize=None)
def load_font(name: str = DEFAULT_FONT) -> dict[str, Glyph]:
    path = font_path(name)
    try:
        with open(path, encoding="ascii") as f:
            records = _records(f.read())
    except (OSError, UnicodeDecodeError) as e:
        raise FontError("cannot read the stroke font %s: %s" % (path, e)) from None
    return {chr(FIRST_CHARACTER + k): _glyph(r) for k, r in enumerate(records)}


def text_width(font: dict[str, Glyph], text: str) -> float:
    """The advance of the text at cap height 1."""
    return sum(font.get(c, font["?"]).advance for c in text)


def text_strokes(font: dict[str, Glyph], text: str) -> list[Stroke]:
    """The strokes of one line of text at cap height 1, its baseline on the x
    axis from x = 0. A character the font lacks is drawn as '?'."""
    strokes: list[Stroke] = []
    x = 0.0
    for c in text:
        glyph = font.get(c, font["?"])
        strokes.extend([(x + gx, gy) for gx, gy in stroke] for stroke in glyph.strokes)
        x += glyph.advance
    return strokes
