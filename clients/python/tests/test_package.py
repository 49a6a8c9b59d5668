"""The client as a package: the typed methods against the command reference
(kpx-cmdref --json) and against the real LumenarLaser, the argument lines and
answers they write and read, the offline install into a fresh virtual
environment, and the examples run against the real server.

ctest runs it with KPX_BUILD_DIR (the build tree) and KPX_SOURCE_DIR set.
"""
from __future__ import annotations

import inspect
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE = os.path.dirname(HERE)
sys.path.insert(0, PACKAGE)
sys.path.insert(0, HERE)

from kpx_server import BUILD, SOURCE, Server  # noqa: E402
from kpxclient import QUIET_COMMANDS, Client, Numbers, ScanResult, parse_response  # noqa: E402
from kpx_protocol import CommandForm, LineForm  # noqa: E402

CMDREF = os.path.join(BUILD, "tools/kpx-cmdref")
# Where the alignment walk-through starts each target's scan on the default head.
DEFAULT_STARTS = ["56000,32500", "41300,21200", "25900,11500", "19300,19200", "14200,28400",
                  "28600,39500", "44100,49700", "50800,41900"]


def words(text: str) -> str:
    return " ".join(text.split())


class GeneratedMethodsTest(unittest.TestCase):
    def test_every_command_of_the_reference_has_its_method_and_entry(self):
        entries = json.loads(subprocess.run([CMDREF, "--json"], check=True, capture_output=True,
                                            text=True).stdout)
        self.assertEqual(QUIET_COMMANDS, {e["name"] for e in entries if e["quiet"]})
        for e in entries:
            method = getattr(Client, e["name"].lower(), None)
            self.assertTrue(callable(method), e["name"])
            self.assertEqual(words(inspect.getdoc(method)).split(" items: ")[0], words(e["text"]), e["name"])
            returns = inspect.signature(method).return_annotation
            self.assertEqual(returns == "None", e["quiet"], e["name"])


class ArgumentLinesTest(unittest.TestCase):
    TOOL = CommandForm("PARM_SET_TOOL", [LineForm("%d %Lf %Lf %Lf")], 1,
                       [LineForm("%[^\\n]"), LineForm("%Lf %Lf %Lf %Lf %d %d")], 0)
    START = CommandForm("ALIGN_START", [LineForm("%d"), LineForm("%[^\\n]"), LineForm("%d")], 2)
    MARKER = CommandForm("PROJECTION_PROJECT_MARKER", [LineForm("%d %d %d %f", 3)], 1)
    BOX = CommandForm("DO_SCAN_BOX_XYZ", [LineForm("%d,%d"), LineForm("PNT,%Lf,%Lf,%Lf")], 2)
    CAGDP = CommandForm("PROJECTION_CAGDP", [LineForm("%d %d"), LineForm("%d ...")], 2)

    def test_values_become_the_lines_the_formats_read(self):
        cases = [
            (self.TOOL, [(0.005, 0.005, 0.05)], [("T1", 4, 4.5, 0.05, 1, 0, 0)],
             ["1 0.005 0.005 0.05", "T1", "4.0 4.5 0.05 1.0 0 0"]),
            (self.TOOL, [(0.005, 0.005, 0.05)], [], ["0 0.005 0.005 0.05"]),
            (self.START, [(1,), ("MY HEAD 2",), (None,)], None, ["1", "MY HEAD 2"]),
            (self.START, [(1,), ("A",), (0,)], None, ["1", "A", "0"]),
            (self.MARKER, [(4, None, None, None)], None, ["4"]),
            (self.MARKER, [(1, 30000, 34000, 0.5)], None, ["1 30000 34000 0.5"]),
            (self.BOX, [(0, 0x4000), (50, 30.5, -1)], None, ["0,16384", "PNT,50.0,30.5,-1.0"]),
            (self.CAGDP, [(0, 0), ([1, 2, 3],)], None, ["0 0", "1 2 3"]),
        ]
        for form, values, items, lines in cases:
            self.assertEqual(form.argument_lines(values, items), lines, (form.name, values))

    def test_values_that_do_not_fit_are_refused_before_sending(self):
        cases = [
            (self.START, [("1",), ("A",), (None,)], None, TypeError, "line 1: an integer field"),
            (self.START, [(True,), ("A",), (None,)], None, TypeError, "line 1"),
            (self.START, [(1,), ("A\nEOD",), (None,)], None, ValueError, "line 2: a text field"),
            (self.START, [(1,), (None,), (0,)], None, ValueError, "line 2: needs 1 of its 1 fields"),
            (self.MARKER, [(1, None, 3, None)], None, ValueError, "only the last 3 fields"),
            (self.MARKER, [(None, None, None, None)], None, ValueError, "needs 1 of its 4 fields"),
            (self.TOOL, [(0.005, 0.005, 0.05)], [("T1", 4, 4.5)], ValueError, "item 1: 3 values, not 7"),
            (self.TOOL, [(0.005, 0.005, 0.05)], [("T1", 4, 4.5, 0.05, 1, 0.5, 0)], TypeError, "item 1"),
            (self.CAGDP, [(0, 0), ("1 2",)], None, TypeError, "a sequence of numbers"),
        ]
        for form, values, items, error, text in cases:
            with self.assertRaisesRegex(error, text, msg=(form.name, values)):
                form.argument_lines(values, items)


class AnswersTest(unittest.TestCase):
    def test_a_scan_answer_is_read_when_it_found_the_target(self):
        scan = parse_response("TARGET_SCAN_AUTO\n0\n0\n56083 32520\n56090 32511\n1\n", ScanResult)
        self.assertEqual((scan.found, scan.centre, scan.edge, scan.solid), (True, (56083, 32520), (56090, 32511), True))
        for body in ["False\nno target\n", "", "1 2\n3 4\n"]:
            scan = parse_response("TARGET_SCAN_AUTO\n0\n0\n" + body, ScanResult)
            self.assertEqual((scan.found, scan.centre, scan.solid, scan.body), (False, None, None, body))

    def test_a_row_of_numbers_is_read_by_its_format(self):
        pair = Numbers.of_format("Pair", "%d %Lf\n")
        self.assertEqual(parse_response("X\n0\n0\n7 0.25\n", pair).values, (7, 0.25))
        for body in ["-1 -1 -1\n", "False\nwhy\n", "7.5 1\n"]:
            self.assertIsNone(parse_response("X\n0\n0\n" + body, pair).values, body)


class InstallTest(unittest.TestCase):
    """pip install --no-index --no-build-isolation into a fresh virtual
    environment on the system's interpreter, whose setuptools is Debian's."""

    def test_installs_offline_and_imports_from_the_environment(self):
        base = tempfile.mkdtemp(prefix="kpx-pkg-venv-")
        self.addCleanup(shutil.rmtree, base, True)
        source = os.path.join(base, "src")  # a copy: the build leaves files beside the sources
        shutil.copytree(PACKAGE, source, ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info"))
        venv = os.path.join(base, "venv")
        subprocess.run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", venv], check=True)
        install = subprocess.run([os.path.join(venv, "bin/pip"), "install", "--no-index", "--no-build-isolation",
                                  source], capture_output=True, text=True, env=dict(os.environ, PIP_NO_INPUT="1"))
        self.assertEqual(install.returncode, 0, install.stdout + install.stderr)
        probe = ("import kpxclient, kpx_commands, kpx_protocol, importlib.metadata as m; "
                 "print(kpxclient.__file__); print(m.version('kpxclient')); "
                 "print(kpxclient.Client.target_scan_auto.__doc__.split(chr(10))[0])")
        out = subprocess.run([os.path.join(venv, "bin/python"), "-c", probe], cwd=base, check=True,
                             capture_output=True, text=True).stdout.splitlines()
        self.assertTrue(out[0].startswith(os.path.join(venv, "lib")), out[0])
        with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
            version = re.search(r"project\(\w+ VERSION (\S+)", f.read()).group(1)
        self.assertEqual(out[1], version)
        self.assertTrue(out[2].startswith("Scan a target"), out[2])
        self.assertTrue(os.access(os.path.join(venv, "bin/kpx-cad2job"), os.X_OK))


class TypedServerTest(unittest.TestCase):
    """One server for the class; each test leaves the projector unowned."""

    @classmethod
    def setUpClass(cls):
        cls.server = Server().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__()

    def client(self, name: str) -> Client:
        c = Client(name, directory=self.server.data, timeout=30)
        self.addCleanup(c.close)
        self.addCleanup(lambda: c.system_takeown(2))
        return c

    def test_moves_and_positions_through_the_typed_methods(self):
        kpx = self.client("TYPED")
        self.assertEqual(kpx.galvo_move_abs(100, 200).result, 0)
        self.assertEqual(kpx.galvo_get_curr_pos().values, (100, 200))
        self.assertIsNone(kpx.galvo_move_rel(10, -20))  # quiet: no response
        self.assertEqual(kpx.galvo_get_curr_pos().values, (110, 180))
        with self.assertRaises(TypeError):
            kpx.galvo_move_abs("300", 400)
        self.assertEqual(os.listdir(self.server.data).count("TYPED.kpxcmd"), 0)  # nothing was sent
        self.assertEqual(kpx.galvo_get_curr_pos().values, (110, 180))

    def test_a_target_scan_answers_a_scan_result(self):
        kpx = self.client("SCANNER")
        with open(os.path.join(SOURCE, "examples/scenes/default.tool")) as f:
            self.assertEqual(kpx.send("PARM_SET_TOOL", *f.read().splitlines()).result, 0)
        scan = kpx.target_scan_auto(0, 56000, 32500)
        self.assertTrue(scan.found, scan.body)
        self.assertLess(max(abs(scan.centre[0] - 56083), abs(scan.centre[1] - 32520)), 5)
        unusable = kpx.target_scan_auto(700, 56000, 32500)
        self.assertEqual((unusable.found, unusable.result, unusable.lines[0]), (False, -1, "False"))

    def test_the_alignment_example_aligns_the_default_head(self):
        run = subprocess.run([sys.executable, os.path.join(PACKAGE, "examples/align_tool.py"),
                              os.path.join(SOURCE, "examples/scenes/default.tool"), *DEFAULT_STARTS],
                             env=dict(os.environ, KPX_ROOT=self.server.root), capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertEqual(len(re.findall(r"^target \d \(T\d\): centre \d+ \d+$", run.stdout, re.M)), 8, run.stdout)
        rms, ind = (float(v) for v in re.search(r"RMS (\S+), largest discrepancy (\S+)", run.stdout).groups())
        self.assertLess(max(rms, ind), 0.005)
        Client("KPXPY", directory=self.server.data).system_takeown(2)  # the example's name
        kpx = self.client("CHECK")
        self.assertEqual(kpx.align_inquire().lines, ["-1 4 NULL"])  # the session was closed

    def test_the_alignment_example_names_a_broken_tool_file(self):
        with tempfile.NamedTemporaryFile("w", suffix=".tool") as tool:
            tool.write("2 0.005 0.005 0.05\nT1\n4.0 4.0 0.05 1.0 0 0\nT2\n50.0 3.0 zero 1.0 0 0\n")
            tool.flush()
            run = subprocess.run([sys.executable, os.path.join(PACKAGE, "examples/align_tool.py"), tool.name,
                                  "1,2", "3,4"], env=dict(os.environ, KPX_ROOT=self.server.root),
                                 capture_output=True, text=True)
        self.assertEqual(run.returncode, 2)
        self.assertIn("line 5: not numbers", run.stderr)


    def test_the_pointer_example_streams_every_position_to_the_server(self):
        run = subprocess.run([sys.executable, os.path.join(PACKAGE, "examples/stream_pointer.py"), "--points", "36"],
                             env=dict(os.environ, KPX_ROOT=self.server.root), capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertTrue(run.stdout.startswith("73 positions in "), run.stdout)
        Client("KPXPY", directory=self.server.data).system_takeown(2)
        with open(os.path.join(self.server.data, "KPX_Log.dat"), errors="replace") as f:
            issued = re.findall(r"MOVE_TO_XYZ - issued (\d+) times", f.read())
        self.assertEqual(issued[-1:], ["74"])  # the positions and the stop, none lost


class PlyBookExampleTest(unittest.TestCase):
    def test_steps_through_the_book_on_the_heads_requests(self):
        # The scene's head asks for the next layer by itself, at its own pace.
        with Server(os.path.join(SOURCE, "examples/jobs/ply-book/scene.json")) as server:
            run = subprocess.run([sys.executable, os.path.join(PACKAGE, "examples/step_ply_book.py"),
                                  "--wait", "600"], env=dict(os.environ, KPX_ROOT=server.root),
                                 capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertEqual(run.stdout.splitlines(), ["step 0: layer 1", "step 1: from layer 2", "step 2: from layer 6"])


if __name__ == "__main__":
    unittest.main()
