"""A client of LumenarLaser's command files, with the standard library only.

A command goes to the server as a file NAME.kpxcmd in its command directory:
the command line, one line per argument line, and "EOD". The server answers
in NAME.kpxrsp: the command, the refusal flag, the result code, then the body.

    >>> from kpxclient import Client
    >>> kpx = Client()                  # $KPX_ROOT/c/DEZOD/Data/, client KPXPY
    >>> kpx.send("GALVO_MOVE_ABS", "30000 34000").result
    0
    >>> kpx.galvo_move_abs(30000, 34000).result    # the same, typed
    0

Every command has a typed method (kpx_commands, generated from the command
reference): its fields as parameters, its reference entry as docstring, and
its answer read where the body has a fixed shape (target_scan_auto returns a
ScanResult with the centre found).

send() writes the file under a temporary name and renames it, so the server
never reads half a command; waits for the response, reads and removes it, and
returns a Response (None for a quiet command, which gets none; the next
send waits until the server has taken it, so moves can be streamed). It raises CommandRefused (naming the owner) when another
client owns the projector, CommandTimeout when no response comes in time (a
command the server never picked up is withdrawn), ServerNotRunning at once when
no server holds the data root's lock, and CommandWaiting when a command under
the same name still waits to be read. A non-zero result code is the caller's to
judge (Response.result), as the protocol leaves it to each command; with
check=True send() raises CommandFailed instead, whose text holds what the
server logged while it ran the command (the reason is often only there).
"""

from __future__ import annotations

import ctypes
import os
import select
import time
from typing import Any, Optional, Sequence

from kpx_commands import QUIET_COMMANDS, Commands
from kpx_protocol import BODY_RESULT_COMMANDS, KpxError, Numbers, Response, ScanResult, parse_response
from kpx_protocol import CommandForm, Value

__all__ = [
    "Client", "Response", "parse_response", "server_running", "KpxError", "ServerNotRunning",
    "CommandTimeout", "CommandRefused", "CommandWaiting", "CommandFailed", "QUIET_COMMANDS",
    "server_log_lines", "Numbers", "ScanResult", "Commands", "BODY_RESULT_COMMANDS",
]

COMMAND_SUFFIX = ".kpxcmd"
RESPONSE_SUFFIX = ".kpxrsp"
END_MARKER = "EOD"
DEFAULT_ROOT = "/var/lib/lumenar"
DEFAULT_CLIENT = "KPXPY"
# The server holds this named mutex while it runs for a data root: a lock file
# under $KPX_ROOT/run/ with the name's other characters as '_'.
SERVER_LOCK = "run/_KPX_LUMENAR_LASER_SW_SINGLE_INSTANCE_.lock"
# The server's log, beside the command files.
LOG_NAME = "KPX_Log.dat"
# How much of the log's end is searched for a command's trace, and how many
# of its lines are shown at most.
LOG_TAIL_BYTES = 256 * 1024
MOST_LOG_LINES = 20
class ServerNotRunning(KpxError):
    """No LumenarLaser holds the data root's lock: nobody would read the file."""


class CommandTimeout(KpxError, TimeoutError):
    """No response in time."""


class CommandWaiting(KpxError):
    """A command file under the same name still waits to be read."""


class CommandRefused(KpxError):
    """Another client owns the projector; owner is its name.

    The command did not run: the result code the response carries is left
    over from an earlier command, so response.result is None here."""

    def __init__(self, response: Response, client: str = DEFAULT_CLIENT) -> None:
        lines = response.body.splitlines()
        self.response = response
        self.owner = lines[0] if lines else ""
        self.message = lines[1] if len(lines) > 1 else ""
        response.result = None
        text = "%s refused: the projector is owned by %s%s; the command did not run." % (
            response.command, self.owner or "another client",
            " (%s)" % self.message if self.message else "")
        text += " send(\"SYSTEM_TAKEOWN\", \"1\") takes it over for %s" % client.split(".")[0]
        if self.owner:
            text += ", or Client(%r) sends as the owner" % self.owner
        super().__init__(text + ".")


class CommandFailed(KpxError):
    """A command answered with a non-zero result (send with check=True; for
    ALIGN_CALC_INITIAL and ALIGN_CALC_EXTENDED the body's first line).
    response is the answer, log_lines what the server logged while it ran."""

    def __init__(self, response: Response, log_lines: list[str]) -> None:
        self.response = response
        self.log_lines = log_lines
        text = "%s answered result %d" % (response.command, response.command_result)
        if response.body.strip():
            text += ": " + " / ".join(response.lines)
        if log_lines:
            text += "\nthe server's log:\n" + "\n".join("  " + line for line in log_lines)
        super().__init__(text)


def _trace_start(line: str) -> Optional[tuple[int, str, str]]:
    """(counter, command, rest) of a command's trace line
    "YYYY/MM/DD-HH:MM:SS:mmm * COUNTER COMMAND ...", or None."""
    if len(line) < 26 or line[4] != "/" or line[10] != "-" or line[23:26] != " * ":
        return None
    parts = line[26:].lstrip(" ").split(" ", 2)
    if len(parts) < 2 or not parts[0].isdigit():
        return None
    return int(parts[0]), parts[1], parts[2] if len(parts) > 2 else ""


def server_log_lines(log_path: str, command: str, tail_bytes: int = LOG_TAIL_BYTES) -> list[str]:
    """What the server logged while it last ran command (its trace line up to
    the end piece " :::SS:mmm"), from the end of the log; [] when nothing."""
    try:
        with open(log_path, "rb") as f:
            size = f.seek(0, os.SEEK_END)
            start = max(0, size - tail_bytes)
            f.seek(start)
            tail = f.read().decode("utf-8", "replace")
    except OSError:
        return []
    lines = tail.split("\n")
    if start > 0:
        lines = lines[1:]  # cut at the window's start
    command = command.upper()
    for i in range(len(lines) - 1, -1, -1):
        trace = _trace_start(lines[i])
        if not trace or trace[1] != command or trace[2].startswith("- issued "):
            continue
        rest = trace[2]
        if " :::" in rest:
            rest = rest[:rest.index(" :::")]
            return [rest] if rest else []
        found = [rest] if rest else []
        for line in lines[i + 1:]:
            if line.startswith(" :::") or _trace_start(line):
                break
            found.append(line)
        return found[-MOST_LOG_LINES:]
    return []


def command_file_text(command: str, lines: Sequence[str]) -> str:
    """The command line, one line per argument line, and the end marker."""
    for line in lines:
        if "\n" in line:
            raise ValueError("an argument line holds a line feed: %r" % line)
    return "".join("%s\n" % line for line in (command, *lines, END_MARKER))


def server_running(root: Optional[str] = None) -> bool:
    """True while a LumenarLaser holds the lock of the data root.

    Looks at the kernel's lock table instead of taking the lock, so a server
    starting at that moment is not turned away."""
    root = root or os.environ.get("KPX_ROOT", DEFAULT_ROOT)
    try:
        st = os.stat(os.path.join(root, SERVER_LOCK))
    except OSError:
        return False
    key = " %02x:%02x:%d " % (os.major(st.st_dev), os.minor(st.st_dev), st.st_ino)
    try:
        with open("/proc/locks") as locks:
            return any("FLOCK" in line and key in line for line in locks)
    except OSError:
        return True


class _Libc:
    """The two system calls the standard library lacks, when libc has them."""

    RENAME_NOREPLACE = 1
    AT_FDCWD = -100
    IN_CLOSE_WRITE = 0x08
    IN_MOVED_TO = 0x80

    def __init__(self) -> None:
        self.lib: Optional[ctypes.CDLL]
        try:
            self.lib = ctypes.CDLL(None, use_errno=True)
        except OSError:
            self.lib = None

    def rename_noreplace(self, source: str, target: str) -> None:
        """Renames unless target exists; FileExistsError if it does."""
        fn = getattr(self.lib, "renameat2", None) if self.lib else None
        if fn is None:  # an older libc: the small race of a check first
            if os.path.exists(target):
                raise FileExistsError(target)
            os.rename(source, target)
            return
        if fn(self.AT_FDCWD, os.fsencode(source), self.AT_FDCWD, os.fsencode(target),
              self.RENAME_NOREPLACE) != 0:
            err = ctypes.get_errno()
            raise OSError(err, os.strerror(err), target)

    def watch(self, directory: str) -> Optional[int]:
        """An inotify descriptor that wakes when a file lands there, or None."""
        if self.lib is None or not hasattr(self.lib, "inotify_init1"):
            return None
        fd = self.lib.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if fd < 0:
            return None
        if self.lib.inotify_add_watch(fd, os.fsencode(directory),
                                      self.IN_CLOSE_WRITE | self.IN_MOVED_TO) < 0:
            os.close(fd)
            return None
        return fd


_libc = _Libc()


class Client(Commands):
    """Sends commands as one client name through one command directory.

    name: the client name, the files' base name (the owner check uses it up
    to its first point). directory: the command directory; default
    $KPX_ROOT/c/DEZOD/Data/. timeout: seconds to wait for a response.
    Use it as a context manager, or call close(), to release its watch."""

    def __init__(self, name: str = DEFAULT_CLIENT, directory: Optional[str] = None,
                 timeout: float = 60.0) -> None:
        self._watch: Optional[int] = None
        self._quiet_sent = False  # the last command got no response to wait for
        if not name or name in (".", "..") or any(c in name for c in "/\\\0"):
            raise ValueError("the client name must be a plain file name: %r" % name)
        self.name = name
        self.root: Optional[str] = None
        if directory is None:
            self.root = os.environ.get("KPX_ROOT", DEFAULT_ROOT)
            directory = os.path.join(self.root, "c", "DEZOD", "Data")
        self.directory = directory
        self.timeout = timeout
        self.command_path = os.path.join(directory, name + COMMAND_SUFFIX)
        self.response_path = os.path.join(directory, name + RESPONSE_SUFFIX)

    def __enter__(self) -> Client:
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def __del__(self) -> None:
        self.close()

    def close(self) -> None:
        if self._watch is not None:
            os.close(self._watch)
            self._watch = None

    def send(self, command: str, *lines: str, timeout: Optional[float] = None,
             check: bool = False) -> Optional[Response]:
        """Sends command with its argument lines; the Response, or None for a
        quiet command, which gets none. check: raise CommandFailed on a
        non-zero result code."""
        return self._send(command, lines, timeout, check, Response)

    def _command(self, form: CommandForm, values: Sequence[Sequence[Optional[Value]]],
                 items: Optional[Sequence[Sequence[Value]]], answer: Optional[type[Response]],
                 timeout: Optional[float]) -> Optional[Response]:
        """A typed method's command: its argument lines from the values by
        the command's form (TypeError or ValueError before anything is
        sent when they do not fit), its answer read as answer."""
        lines = form.argument_lines(values, items)
        return self._send(form.name, lines, timeout, False, answer or Response)

    def _send(self, command: str, lines: Sequence[str], timeout: Optional[float], check: bool,
              answer: type[Response]) -> Optional[Response]:
        if self.root is not None and not server_running(self.root):
            raise ServerNotRunning(
                "no LumenarLaser is running for KPX_ROOT=%s; start it with ./run, or set "
                "KPX_ROOT to the data root of the running server" % self.root)
        if self._watch is None:
            self._watch = _libc.watch(self.directory)
        try:
            os.remove(self.response_path)  # a stale answer is not this command's
        except FileNotFoundError:
            pass
        timeout = self.timeout if timeout is None else timeout
        if self._quiet_sent:
            self._await_pickup(timeout)
        self._drop(command_file_text(command, lines))
        self._quiet_sent = command.upper() in QUIET_COMMANDS
        if self._quiet_sent:
            return None
        response = self._await(timeout, answer)
        if response.refused:
            raise CommandRefused(response, self.name)
        if check and response.command_result != 0:
            raise CommandFailed(response, self.log_lines(command))
        return response

    def log_lines(self, command: str) -> list[str]:
        """What the server logged while it last ran command."""
        return server_log_lines(os.path.join(self.directory, LOG_NAME), command)

    def _drop(self, text: str) -> None:
        temporary = "%s%s.%d.tmp" % (os.path.join(self.directory, self.name), COMMAND_SUFFIX, os.getpid())
        with open(temporary, "w", encoding="utf-8", newline="\n") as f:
            f.write(text)
        try:
            _libc.rename_noreplace(temporary, self.command_path)
        except FileExistsError:
            os.remove(temporary)
            raise CommandWaiting("%s is still waiting for the server" % self.command_path) from None
        except OSError:
            os.remove(temporary)
            raise

    def _await_pickup(self, timeout: float) -> None:
        """Waits until the server has taken the last (quiet) command file, so
        that a stream of pointer moves is not refused as a waiting command."""
        deadline = time.monotonic() + timeout
        while os.path.exists(self.command_path):
            if time.monotonic() >= deadline:
                return  # _drop says it is still waiting
            time.sleep(0.0005)
        self._quiet_sent = False

    def _await(self, timeout: float, answer: type[Response] = Response) -> Response:
        deadline = time.monotonic() + timeout
        while True:
            try:
                with open(self.response_path, encoding="utf-8", errors="surrogateescape",
                          newline="") as f:
                    text = f.read()
            except FileNotFoundError:
                pass
            else:
                os.remove(self.response_path)
                return parse_response(text, answer)
            left = deadline - time.monotonic()
            if left <= 0:
                break
            # Woken by any file landing in the directory; checked again at
            # least every 50 ms should the watch miss one.
            slice_ = min(left, 0.05 if self._watch is not None else 0.001)
            if self._watch is not None:
                if select.select([self._watch], [], [], slice_)[0]:
                    os.read(self._watch, 65536)
            else:
                time.sleep(slice_)
        if os.path.exists(self.command_path):
            try:
                os.remove(self.command_path)
                raise CommandTimeout("the server did not pick up %s within %g s; withdrawn"
                                     % (self.command_path, timeout))
            except FileNotFoundError:
                pass  # picked up just now: the answer is late, not missing
        raise CommandTimeout("no response in %s within %g s" % (self.response_path, timeout))
