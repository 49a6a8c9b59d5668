"""Round trips of one command through kpxclient, for the client benchmark
(bench/client_roundtrip_bench.cpp):

    python3 bench_roundtrip.py COMMAND_DIR COUNT [COMMAND]

prints "median_us p99_us" of COUNT round trips (after a few to warm up).
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from kpxclient import Client  # noqa: E402


def main():
    directory, count = sys.argv[1], int(sys.argv[2])
    command = sys.argv[3] if len(sys.argv) > 3 else "ALIGN_SETUP"
    with Client("PYBENCH", directory=directory, timeout=5) as client:
        for _ in range(20):
            client.send(command)
        us = []
        for _ in range(count):
            start = time.perf_counter()
            client.send(command)
            us.append((time.perf_counter() - start) * 1e6)
        client.send("SYSTEM_TAKEOWN", "2")
    us.sort()
    print("%.1f %.1f" % (us[len(us) // 2], us[len(us) * 99 // 100]))


if __name__ == "__main__":
    main()
