"""The texts of the command file protocol: a response and the answers read
from its body, and argument lines written from typed values by the scanf
format the server reads them with (the command reference's formats).

A response file holds the command, the refusal flag, the result code, then
the body. Standard library only.
"""
from __future__ import annotations

import re
from typing import Iterable, Optional, Sequence, Union

__all__ = ["BODY_RESULT_COMMANDS", "KpxError", "Response", "Numbers", "ScanResult", "parse_response", "LineForm",
           "CommandForm", "answer_type_for"]

Number = Union[int, float]
# Commands that answer their own result on the body's first line; the
# response's result code stays 0 even when they refuse (with 5).
BODY_RESULT_COMMANDS = frozenset({"ALIGN_CALC_INITIAL", "ALIGN_CALC_EXTENDED"})
Value = Union[int, float, str]


class KpxError(Exception):
    """Anything that kept a command from being answered."""


class Response:
    """A response file: command, refused (the refusal flag), result (the
    result code; None for a refused command, which did not run), body."""

    __slots__ = ("command", "refused", "result", "body")

    def __init__(self, command: str, refused: bool, result: Optional[int], body: str) -> None:
        self.command = command
        self.refused = refused
        self.result = result
        self.body = body

    @property
    def command_result(self) -> Optional[int]:
        """The command's own result: result, or for the commands that answer
        it on the body's first line (BODY_RESULT_COMMANDS) that line."""
        if self.result or self.command.upper() not in BODY_RESULT_COMMANDS:
            return self.result
        try:
            return int(self.lines[0].split()[0])
        except (IndexError, ValueError):
            return self.result

    @property
    def lines(self) -> list[str]:
        """The body's lines, without their line ends."""
        return self.body.splitlines()

    def __repr__(self) -> str:
        return "%s(command=%r, refused=%r, result=%r, body=%r)" % (
            type(self).__name__, self.command, self.refused, self.result, self.body)

    def __str__(self) -> str:
        result = "" if self.result is None else self.result  # a refused command has none
        return "%s\n%d\n%s\n%s" % (self.command, int(self.refused), result, self.body)


def parse_response(text: str, answer: type[Response] = Response) -> Response:
    """The Response (or answer type) of a response file's text; KpxError when
    it is not one."""
    parts = text.split("\n", 3)
    if len(parts) < 3:
        raise KpxError("not a response: %r" % text[:80])
    try:
        refused, result = int(parts[1]), int(parts[2])
    except ValueError:
        raise KpxError("not a response: %r" % text[:80]) from None
    return answer(parts[0], refused != 0, result, parts[3] if len(parts) > 3 else "")


# One scanf conversion of a format: its kind ("d" integer, "f" real, "s" a
# word, "text" the rest of the line), or a literal piece between them.
_CONVERSION = re.compile(r"%(?:L|l)?([dfs])|%\[\^\\n\]")


def _conversions(fmt: str) -> list[str]:
    return ["text" if m.group(1) is None else m.group(1) for m in _CONVERSION.finditer(fmt)]


def _number(kind: str, text: str) -> Number:
    return int(text) if kind == "d" else float(text)


class _NumericAnswer(Response):
    """A body of a fixed shape of numbers, read when the body has it."""

    __slots__ = ("values",)
    KINDS: tuple[str, ...] = ()

    def __init__(self, command: str, refused: bool, result: Optional[int], body: str) -> None:
        super().__init__(command, refused, result, body)
        self.values: Optional[tuple[Number, ...]] = self._read(body)

    @classmethod
    def _read(cls, body: str) -> Optional[tuple[Number, ...]]:
        words = body.split()
        if len(words) != len(cls.KINDS):
            return None
        try:
            return tuple(_number(k, w) for k, w in zip(cls.KINDS, words))
        except ValueError:
            return None


class Numbers(_NumericAnswer):
    """An answer whose body on success is a fixed row of numbers: values
    holds them in order (None when the body is not that shape, as on a
    failure). Each command's generated class says the numbers' kinds."""

    __slots__ = ()

    @classmethod
    def of_format(cls, name: str, fmt: str) -> type[Numbers]:
        return type(name, (cls,), {"__slots__": (), "KINDS": tuple(_conversions(fmt))})


class ScanResult(_NumericAnswer):
    """A target scan's answer: the centre x y and the edge centre x y found
    (galvo steps) and the solid flag; when the scan found nothing, the body
    is its text beginning with "False" and found is False."""

    __slots__ = ()
    FORMAT = "%d %d\n%d %d\n%d\n"
    KINDS = ("d",) * 5

    @property
    def found(self) -> bool:
        return self.values is not None

    @property
    def centre(self) -> Optional[tuple[int, int]]:
        return None if self.values is None else (int(self.values[0]), int(self.values[1]))

    @property
    def edge(self) -> Optional[tuple[int, int]]:
        return None if self.values is None else (int(self.values[2]), int(self.values[3]))

    @property
    def solid(self) -> Optional[bool]:
        return None if self.values is None else self.values[4] != 0


# The answer types that a body format names; other numeric formats get a
# Numbers class of their own, any other body a plain Response.
_NAMED_ANSWERS: dict[str, type[Response]] = {ScanResult.FORMAT: ScanResult}
_NUMERIC_FORMAT = re.compile(r"^(?:%(?:L|l)?[df]|[ \n])+$")


def answer_type_for(success_format: Optional[str]) -> Optional[str]:
    """How a command's answer is read from its success body's format: the
    name of a named answer type, "Numbers" for another row of numbers, or
    None (a Response)."""
    if not success_format:
        return None
    named = _NAMED_ANSWERS.get(success_format)
    if named is not None:
        return named.__name__
    return "Numbers" if _NUMERIC_FORMAT.match(success_format) else None


def _word(value: Value, kind: str) -> str:
    """One field as the line holds it; TypeError or ValueError when it cannot be."""
    if kind == "d":
        if isinstance(value, bool) or not isinstance(value, int):
            raise TypeError("an integer field, not %r" % (value,))
        return str(value)
    if kind == "f":
        if isinstance(value, bool) or not isinstance(value, (int, float)):
            raise TypeError("a number field, not %r" % (value,))
        return repr(float(value))
    if not isinstance(value, str):
        raise TypeError("a text field, not %r" % (value,))
    if "\n" in value or "\r" in value or (kind == "s" and (not value or any(c.isspace() for c in value))):
        raise ValueError("%s field cannot hold %r" % ("a word" if kind == "s" else "a text", value))
    return value


class LineForm:
    """One argument line: its scanf format, read into literal pieces and
    conversions, and how many of the last conversions may be left out. A
    format that ends in " ..." repeats its last conversion: its values come
    as one sequence."""

    __slots__ = ("format", "pieces", "kinds", "optional", "listed")

    def __init__(self, fmt: str, optional: int = 0) -> None:
        self.format = fmt
        self.listed = fmt.endswith(" ...")
        body = fmt[:-4] if self.listed else fmt
        self.kinds = _conversions(body)
        self.pieces = self._literals(body)
        self.optional = optional

    @staticmethod
    def _literals(body: str) -> list[str]:
        pieces, at = [], 0
        for m in _CONVERSION.finditer(body):
            pieces.append(body[at:m.start()])
            at = m.end()
        pieces.append(body[at:])
        return pieces

    def text(self, values: Sequence[Optional[Value]], where: str) -> str:
        """The line of values (None for a left-out optional field)."""
        if self.listed:
            (items,) = values
            if isinstance(items, (str, bytes)) or not isinstance(items, Iterable):
                raise TypeError("%s: a sequence of numbers, not %r" % (where, items))
            return " ".join(_checked(_word, v, self.kinds[-1], where) for v in items)
        given = len(values)
        while given and values[given - 1] is None:
            given -= 1
        if given < len(self.kinds) - self.optional:
            raise ValueError("%s: needs %d of its %d fields" % (
                where, len(self.kinds) - self.optional, len(self.kinds)))
        if None in values[:given]:
            raise ValueError("%s: only the last %d fields may be left out" % (where, self.optional))
        out = self.pieces[0]
        for i in range(given):
            if i:
                out += self.pieces[i]
            out += _checked(_word, values[i], self.kinds[i], where)
        return out + (self.pieces[given] if given == len(self.kinds) else "")


def _checked(fn, value, kind, where):  # type: ignore[no-untyped-def]
    try:
        return fn(value, kind)
    except (TypeError, ValueError) as e:
        raise type(e)("%s: %s" % (where, e)) from None


class CommandForm:
    """A command's argument lines as the reference gives them: the fixed
    lines (those from required on optional), and the lines repeated per item
    whose number is field count_field of line 1."""

    __slots__ = ("name", "lines", "required", "repeated", "count_field")

    def __init__(self, name: str, lines: Sequence[LineForm], required: int,
                 repeated: Sequence[LineForm] = (), count_field: int = 0) -> None:
        self.name = name
        self.lines = tuple(lines)
        self.required = required
        self.repeated = tuple(repeated)
        self.count_field = count_field

    def argument_lines(self, values: Sequence[Sequence[Optional[Value]]],
                       items: Optional[Sequence[Sequence[Value]]] = None) -> list[str]:
        """The argument lines of the fixed lines' values (a line whose values
        are all None is left out, with the optional lines after it) and of the
        items, each the values of the repeated lines in order."""
        if self.repeated:
            items = list(items or ())
            first = list(values[0])
            first.insert(self.count_field, len(items))
            values = [first, *values[1:]]
        out: list[str] = []
        for i, (form, line) in enumerate(zip(self.lines, values)):
            if i >= self.required and all(v is None for v in line):
                if any(v is not None for rest in values[i + 1:] for v in rest):
                    raise ValueError("%s: line %d is left out, so the lines after it must be"
                                     % (self.name, i + 1))
                break
            out.append(form.text(line, "%s line %d" % (self.name, i + 1)))
        for n, item in enumerate(items or ()):
            out += self._item_lines(item, n)
        return out

    def _item_lines(self, item: Sequence[Value], n: int) -> list[str]:
        item = list(item)
        if len(item) != sum(len(f.kinds) for f in self.repeated):
            raise ValueError("%s item %d: %d values, not %d" % (
                self.name, n + 1, len(item), sum(len(f.kinds) for f in self.repeated)))
        lines, at = [], 0
        for form in self.repeated:
            lines.append(form.text(item[at:at + len(form.kinds)], "%s item %d" % (self.name, n + 1)))
            at += len(form.kinds)
        return lines
