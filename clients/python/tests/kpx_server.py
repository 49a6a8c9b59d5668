"""A real LumenarLaser for the package's tests and examples: a temporary data
root seeded as ./run seeds ./data, the head inside the server (the default
scene), stopped through its exit path. ctest sets KPX_BUILD_DIR and
KPX_SOURCE_DIR (and KPX_TIME_SCALE, which the server reads)."""
from __future__ import annotations

import os
import shutil
import signal
import subprocess
import tempfile
import time
from typing import Any

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("KPX_SOURCE_DIR", os.path.normpath(os.path.join(HERE, "../../..")))
BUILD = os.environ.get("KPX_BUILD_DIR", os.path.join(SOURCE, "build/default"))


class Server:
    """with Server() as s: s.root (KPX_ROOT), s.data (the command directory).
    scene: the head's scene file (KPX_HEAD_SCENE) instead of the default."""

    def __init__(self, scene: str = "") -> None:
        self.scene = scene

    def __enter__(self) -> Server:
        from kpxclient import Client, CommandTimeout

        self.base = tempfile.mkdtemp(prefix="kpx-pkg-server-")
        self.root = os.path.join(self.base, "data")
        os.makedirs(self.root)
        subprocess.run([os.path.join(SOURCE, "scripts/seed_site.sh"), self.root, BUILD], check=True,
                       stdout=subprocess.DEVNULL)
        env = dict(os.environ, KPX_ROOT=self.root, KPX_PORT_DEVICE="sim", KPX_HEAD_SCENE=self.scene)
        self.console = open(os.path.join(self.base, "console.txt"), "w")
        self.process = subprocess.Popen([os.path.join(BUILD, "server/LumenarLaser")], env=env,
                                        stdout=self.console, stderr=subprocess.STDOUT)
        self.data = os.path.join(self.root, "c", "DEZOD", "Data")
        # Ready once it answers; the probe leaves the projector unowned.
        for _ in range(400):
            if self.process.poll() is not None:
                break
            try:
                Client("PROBE", directory=self.data, timeout=0.3).send("SYSTEM_TAKEOWN", "2")
                return self
            except (CommandTimeout, FileNotFoundError):
                time.sleep(0.05)
        self.__exit__()
        raise RuntimeError("LumenarLaser did not answer")

    def __exit__(self, *exc: Any) -> None:
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.console.close()
        shutil.rmtree(self.base, ignore_errors=True)
