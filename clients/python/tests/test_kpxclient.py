"""kpxclient against the real LumenarLaser in a temporary data root (seeded as
./run seeds ./data, with the head inside the server), and the Python session
of the docs (docs/python.md) run as written.

ctest runs it with KPX_BUILD_DIR (the build tree) and KPX_SOURCE_DIR set.
"""
import doctest
import glob
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

import kpxclient  # noqa: E402
from kpxclient import (Client, CommandFailed, CommandRefused, CommandTimeout, CommandWaiting,  # noqa: E402
                       ServerNotRunning, server_log_lines)

SOURCE = os.environ.get("KPX_SOURCE_DIR", os.path.normpath(os.path.join(HERE, "../../..")))
BUILD = os.environ.get("KPX_BUILD_DIR", os.path.join(SOURCE, "build/default"))


class ParseResponseTest(unittest.TestCase):
    def test_response_texts(self):
        cases = [
            ("GALVO_GET_CURR_POS\n0\n0\n30000 34000\n", ("GALVO_GET_CURR_POS", False, 0, "30000 34000\n")),
            ("PRIM_CROSS_ON\n0\n0\n", ("PRIM_CROSS_ON", False, 0, "")),
            ("X\n0\n5", ("X", False, 5, "")),
            ("GET_LASER_VERSION\n0\n0\n3.11.1\r\n", ("GET_LASER_VERSION", False, 0, "3.11.1\r\n")),
            ("PRIM_CROSS_ON\n1\n0\nA\nCommand <PRIM_CROSS_ON> from <B> not performed: Owned by <A>\n",
             ("PRIM_CROSS_ON", True, 0, "A\nCommand <PRIM_CROSS_ON> from <B> not performed: Owned by <A>\n")),
        ]
        for text, (command, refused, result, body) in cases:
            r = kpxclient.parse_response(text)
            self.assertEqual((r.command, r.refused, r.result, r.body), (command, refused, result, body), text)

    def test_what_is_not_a_response(self):
        for text in ["", "X\n0\n", "X\nzero\n0\n", "X\n0\nfive\n"]:
            with self.assertRaises(kpxclient.KpxError, msg=text):
                kpxclient.parse_response(text)

    def test_command_file_text(self):
        self.assertEqual(kpxclient.command_file_text("GALVO_MOVE_ABS", ["100 200"]), "GALVO_MOVE_ABS\n100 200\nEOD\n")
        self.assertEqual(kpxclient.command_file_text("PRIM_CROSS_ON", []), "PRIM_CROSS_ON\nEOD\n")
        with self.assertRaises(ValueError):
            kpxclient.command_file_text("GALVO_MOVE_ABS", ["100\n200"])

    def test_client_names_stay_in_the_directory(self):
        for bad in ["", ".", "..", "a/b", "..\\x", "a\0b"]:
            with self.assertRaises(ValueError, msg=bad):
                Client(bad, directory="/tmp")


class ServerLogLinesTest(unittest.TestCase):
    LOG = ("2026/12/18-07:55:00:  3 *     7 PROJECTION_FROM_FILE 2026/12-18:07:55:00:  4 - old\n"
           " :::00:  4\n"
           "2026/12/18-07:55:01:100 *     8 GALVO_GET_CURR_POS  :::01:101\n"
           "2026/12/18-07:55:02:100 *     9 PROJECTION_FROM_FILE 2026/12-18:07:55:02:101 - new\n"
           "second\n"
           " :::02:102\n"
           "2026/12/18-07:55:04:  0 *    11 GALVO_MOVE_REL - issued 4 times \n")

    def test_the_last_trace_of_the_command_up_to_its_end(self):
        with tempfile.NamedTemporaryFile("w", suffix=".dat") as f:
            f.write("x" * 5000 + "\n" + self.LOG)
            f.flush()
            for command, lines in [("projection_from_file", ["2026/12-18:07:55:02:101 - new", "second"]),
                                   ("GALVO_GET_CURR_POS", []), ("GALVO_MOVE_REL", []), ("PRIM_LASER_ON", [])]:
                self.assertEqual(server_log_lines(f.name, command), lines, command)
            self.assertEqual(server_log_lines(f.name, "PROJECTION_FROM_FILE", tail_bytes=200),
                             ["2026/12-18:07:55:02:101 - new", "second"])
        self.assertEqual(server_log_lines("/nonexistent/KPX_Log.dat", "X"), [])


class WithoutServerTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kpx-py-")

    def tearDown(self):
        for name in os.listdir(self.dir):
            os.remove(os.path.join(self.dir, name))
        os.rmdir(self.dir)

    def test_no_server_for_the_data_root_is_said_at_once(self):
        saved = os.environ.get("KPX_ROOT")
        os.environ["KPX_ROOT"] = self.dir
        try:
            with self.assertRaises(ServerNotRunning) as caught:
                Client().send("GET_LASER_TYPE")
        finally:
            if saved is None:
                del os.environ["KPX_ROOT"]
            else:
                os.environ["KPX_ROOT"] = saved
        self.assertIn("KPX_ROOT=" + self.dir, str(caught.exception))
        self.assertEqual(os.listdir(self.dir), [])

    def test_time_out_withdraws_a_command_nobody_picked_up(self):
        with Client("LATE", directory=self.dir, timeout=0.2) as client:
            with self.assertRaises(CommandTimeout) as caught:
                client.send("GET_LASER_TYPE")
        self.assertIn("did not pick up", str(caught.exception))
        self.assertIsInstance(caught.exception, TimeoutError)
        self.assertEqual(os.listdir(self.dir), [])

    def test_a_waiting_command_is_not_replaced(self):
        waiting = os.path.join(self.dir, "W.kpxcmd")
        with open(waiting, "w") as f:
            f.write("PRIM_CROSS_ON\nEOD\n")
        with self.assertRaises(CommandWaiting):
            Client("W", directory=self.dir, timeout=0.2).send("PRIM_LASER_OFF")
        with open(waiting) as f:
            self.assertEqual(f.read(), "PRIM_CROSS_ON\nEOD\n")
        self.assertEqual(os.listdir(self.dir), ["W.kpxcmd"])  # no temporary left


class ServerTest(unittest.TestCase):
    """One server for the class; each test leaves the projector unowned."""

    @classmethod
    def setUpClass(cls):
        cls.base = tempfile.mkdtemp(prefix="kpx-py-server-")
        cls.root = os.path.join(cls.base, "data")
        os.makedirs(cls.root)
        subprocess.run([os.path.join(SOURCE, "scripts/seed_site.sh"), cls.root, BUILD], check=True,
                       stdout=subprocess.DEVNULL)
        env = dict(os.environ, KPX_ROOT=cls.root, KPX_PORT_DEVICE="sim")
        env.pop("SystemRoot", None)
        cls.console = open(os.path.join(cls.base, "console.txt"), "w")
        cls.server = subprocess.Popen([os.path.join(BUILD, "server/LumenarLaser")], env=env,
                                      stdout=cls.console, stderr=subprocess.STDOUT)
        cls.data = os.path.join(cls.root, "c", "DEZOD", "Data")
        for _ in range(200):
            try:
                Client("PROBE", directory=cls.data, timeout=0.3).send("SYSTEM_TAKEOWN", "2")
                return
            except (CommandTimeout, FileNotFoundError):
                time.sleep(0.05)
        raise RuntimeError("LumenarLaser did not answer")

    @classmethod
    def tearDownClass(cls):
        if cls.server.poll() is None:
            cls.server.send_signal(signal.SIGTERM)
            try:
                cls.server.wait(10)
            except subprocess.TimeoutExpired:
                cls.server.kill()
                cls.server.wait()
        cls.console.close()
        subprocess.run(["rm", "-rf", cls.base], check=True)

    def client(self, name):
        c = Client(name, directory=self.data, timeout=10)
        self.addCleanup(c.close)
        return c

    def release(self, owner):
        self.assertEqual(self.client(owner).send("SYSTEM_TAKEOWN", "2").result, 2)

    def test_answers_with_command_flag_result_and_body(self):
        c = self.client("ROUND")
        r = c.send("get_laser_version")
        self.assertEqual((r.command, r.refused, r.result), ("GET_LASER_VERSION", False, 0))
        self.assertRegex(r.body, r"^\d+\.\d+\.\d+\r\n$")
        self.assertEqual(c.send("GALVO_MOVE_ABS", "100 200").result, 0)
        self.assertEqual(c.send("GALVO_GET_CURR_POS").lines, ["100 200"])
        self.assertEqual(c.send("NO_SUCH_COMMAND").result, 5)
        self.assertEqual((c.send("GALVO_MOVE_ABS").result, c.send("GALVO_MOVE_ABS").body), (-1, ""))
        self.assertFalse(os.path.exists(c.response_path))  # read and removed
        self.release("ROUND")

    def test_a_checked_failure_carries_the_servers_log_lines(self):
        c = self.client("CHECKED")
        self.assertEqual(c.send("PROJECTION_FROM_FILE", "c:/nowhere/job.dat").result, 6)
        with self.assertRaises(CommandFailed) as caught:
            c.send("PROJECTION_FROM_FILE", "c:/nowhere/other.dat", check=True)
        self.assertEqual(caught.exception.response.result, 6)
        self.assertIn("GetInputFileName: File c:/nowhere/other.dat not found", str(caught.exception))
        self.assertNotIn("job.dat", str(caught.exception))  # the earlier run's line is not this one's
        self.assertEqual(c.send("GALVO_GET_CURR_POS", check=True).result, 0)
        # A refusal on the body's first line, line 3 being 0.
        with self.assertRaises(CommandFailed) as caught:
            c.send("ALIGN_CALC_INITIAL", "1 2 3 4 5 6 7 8", check=True)
        self.assertEqual((caught.exception.response.result, caught.exception.response.command_result), (0, 5))
        self.assertIn("ALIGN_CALC_INITIAL: the target set holds", str(caught.exception))
        self.release("CHECKED")

    def test_quiet_commands_get_no_response_and_stream(self):
        c = self.client("QUIET")
        c.send("GALVO_MOVE_ABS", "100 200")
        # The next command waits until the server has taken the quiet one.
        for _ in range(3):
            self.assertIsNone(c.send("GALVO_MOVE_REL", "10 10"))
        self.assertEqual(c.send("GALVO_GET_CURR_POS").lines, ["130 230"])
        self.release("QUIET")

    def test_refusal_names_the_owner(self):
        a, b = self.client("OWNERA"), self.client("INTRUDER")
        a.send("GALVO_GET_CURR_POS")
        with self.assertRaises(CommandRefused) as caught:
            b.send("PRIM_CROSS_OFF")
        self.assertEqual(caught.exception.owner, "OWNERA")
        self.assertEqual(caught.exception.message,
                         "Command <PRIM_CROSS_OFF> from <INTRUDER> not performed: Owned by <OWNERA>")
        self.assertIn("owned by OWNERA", str(caught.exception))
        # It did not run: the result code left in the file is not its own.
        self.assertIsNone(caught.exception.response.result)
        self.assertIn('send("SYSTEM_TAKEOWN", "1") takes it over for INTRUDER', str(caught.exception))
        self.assertIn("Client('OWNERA') sends as the owner", str(caught.exception))
        # The owner check reads the client name up to its first point.
        self.assertEqual(self.client("OWNERA.PY").send("GALVO_GET_CURR_POS").result, 0)
        # Taken over: now the first client is refused, naming the second.
        self.assertEqual(b.send("SYSTEM_TAKEOWN", "1").body, "Ownership taken from <OWNERA> by <INTRUDER>\n\n")
        with self.assertRaises(CommandRefused) as caught:
            a.send("GALVO_GET_CURR_POS")
        self.assertEqual(caught.exception.owner, "INTRUDER")
        self.release("INTRUDER")

    def test_the_docs_python_session_runs_as_written(self):
        # The code block after the marker "<!-- session: python-client", in
        # whichever doc holds it (docs/python.md).
        marked = []
        for doc in [os.path.join(SOURCE, "README.md")] + sorted(glob.glob(os.path.join(SOURCE, "docs", "*.md"))):
            with open(doc, encoding="utf-8") as f:
                text = f.read()
            marker = re.search(r"<!-- session: python-client\b.*?-->\n", text, re.S)
            if marker:
                marked.append((doc, text, marker))
        self.assertEqual(len(marked), 1, "not one doc holds the python-client session: %s" % [m[0] for m in marked])
        doc, text, marker = marked[0]
        block = []
        for line in text[marker.end():].splitlines():
            if line.startswith("    "):
                block.append(line[4:])
            elif block:
                break
        self.assertTrue(any(line.startswith(">>> ") for line in block))
        saved = os.environ.get("KPX_ROOT")
        os.environ["KPX_ROOT"] = self.root
        try:
            test = doctest.DocTestParser().get_doctest("\n".join(block) + "\n", {}, "python-client", doc, 0)
            runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
            runner.run(test, out=lambda s: sys.stderr.write(s))
        finally:
            if saved is None:
                del os.environ["KPX_ROOT"]
            else:
                os.environ["KPX_ROOT"] = saved
        self.assertEqual((runner.failures, runner.tries >= 3), (0, True))
        self.release(kpxclient.DEFAULT_CLIENT)


if __name__ == "__main__":
    unittest.main()
