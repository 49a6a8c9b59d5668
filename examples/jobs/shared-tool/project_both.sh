#!/usr/bin/env bash
# The shared-tool job drawn by two projectors at once, each a LumenarLaser of
# its own on a kpx-headsim head of its own (shared_tool_left.json and
# shared_tool_right.json), and both drawings in one picture:
#
#   examples/jobs/shared-tool/project_both.sh [OUT.png] [CLIP_TYPE]
#
# OUT.png defaults to shared-tool.png in the current folder; CLIP_TYPE is 2
# (by galvo angle, the default), 3 (by surface normal) or 0 (no clipping:
# both heads draw everything they reach, and the overlap shows white). Each
# head takes its true pose as its final alignment, so nothing is scanned.
# Needs the programs built (./run or scripts/build.sh default LumenarLaser
# kpx-headsim kpxcmd kpxhead).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../../.." && pwd)
bin=${KPX_BUILD_DIR:-$top/build/default}
out=$(realpath -m "${1:-shared-tool.png}")
clip=${2:-2}
work=$(mktemp -d /tmp/kpx-shared-tool-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

alignment() {  # the scene's true pose as Projector.ini
  python3 - "$1" <<'PY'
import json, sys
p = json.load(open(sys.argv[1]))["projector"]
x, y, z = p["position"]
print("[FINAL_ALIGNMENT]")
for key, value in [("PX", x), ("PY", y), ("PZ", z), ("OMEGA", p["omega"]), ("PHI", p["phi"]),
                   ("KAPPA", p["kappa"]), ("ALPHA", p["alpha"]), ("BETA", p["beta"]),
                   ("EPSILON", p["epsilon"]), ("GAMMA", p["gamma"]), ("RHO", p["rho"]),
                   ("FY", p["fy"]), ("FZ", p["fz"])]:
    print(f"{key}={value:.9f}")
print("RESULT=0\nALIGN_ID=SIMULATED_HEAD\n[JobDetails]\nZoomRatio=50\nUom=1")
PY
}

k=0
for side in left right; do
  k=$((k + 1))
  root=$work/$side
  scene=$top/examples/scenes/shared_tool_$side.json
  data=$root/c/DEZOD/Data
  mkdir -p "$data" "$root/c/Galvodrivers"
  "$bin/headsim/kpx-headsim" - --scene "$scene" --write-linearity "$root/c/Galvodrivers" >/dev/null
  alignment "$scene" >"$data/Projector.ini"
  cp "$here/LumenarPoints.dat" "$here/LumenarPointsIndex.dat" "$data/"
  if [ "$clip" != 0 ]; then
    { echo "$clip"; tail -n +2 "$here/projector$k/ClipData.dat"; } >"$data/ClipData.dat"
  fi
  "$bin/headsim/kpx-headsim" "$root/head.sock" --scene "$scene" >"$root/headsim.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    "$bin/tools/kpxhead" "$root/head.sock" truth >/dev/null 2>&1 && break
    sleep 0.05
  done
  KPX_ROOT=$root KPX_PORT_DEVICE=sim-socket:$root/head.sock \
    "$bin/server/LumenarLaser" >"$root/console.txt" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    KPX_ROOT=$root "$bin/tools/kpxcmd" -t 0.3 GET_LASER_TYPE >/dev/null 2>&1 && break
    sleep 0.1
  done
  for command in "PROJECTION_APPEND 0 1" PROJECTION_CREATE PROJECTION_ON PRIM_LASER_ON; do
    # shellcheck disable=SC2086  # the command and its argument lines
    KPX_ROOT=$root "$bin/tools/kpxcmd" $command >/dev/null
  done
  echo "$side head: $(grep -c . "$data/ClippingPoints.dat" 2>/dev/null || echo all) points of $(($(wc -l <"$here/LumenarPoints.dat") - 1))"
done
"$bin/tools/kpxhead" "$work/left/head.sock" render-shared "$out" 4 \
  "$top/examples/scenes/shared_tool_left.json" "$work/right/head.sock"
