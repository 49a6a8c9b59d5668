#!/usr/bin/env bash
# Records one worked example per command into docs/command_examples.txt, which
# kpx-cmdref merges into docs/commands.md:
#   scripts/make_command_examples.sh [BUILD_DIR]
# Runs the server on kpx-headsim's default scene in a temporary data root and
# sends every command with kpxcmd in an order that gives each something to
# work on (a tool definition, scanned targets, an alignment, a job, the
# holes of the plate from the head's truth). Then write docs/commands.md anew:
#   BUILD_DIR/tools/kpx-cmdref --examples docs/command_examples.txt -o docs/commands.md
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-$here/build/default}" && pwd)
out=$here/docs/command_examples.txt
K=$bin/tools/kpxcmd

root=$(mktemp -d)
head_pid= server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  [ -n "$head_pid" ] && kill "$head_pid" 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT
export KPX_ROOT=$root
# The head's pacing and the server's waits at the scale the tests use.
export KPX_TIME_SCALE=${KPX_TIME_SCALE:-0.05}
"$here/scripts/seed_site.sh" "$root" "$bin" >/dev/null
data=$root/c/DEZOD/Data
sock=$root/head.sock
"$bin/headsim/kpx-headsim" "$sock" >"$root/kpx-headsim.log" 2>&1 &
head_pid=$!
for _ in $(seq 200); do "$bin/tools/kpxhead" "$sock" truth >/dev/null 2>&1 && break; sleep 0.05; done
KPX_PORT_DEVICE=sim-socket:$sock "$bin/server/LumenarLaser" >"$root/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 200); do "$K" -q -t 5 -n PROBE GET_LASER_TYPE >/dev/null 2>&1 && break; sleep 0.05; done
"$K" -q -n PROBE SYSTEM_TAKEOWN 2 >/dev/null 2>&1 || true  # the probe leaves the projector unowned

truth=$("$bin/tools/kpxhead" "$sock" truth)
py() { python3 -c "import json, sys; t = json.load(sys.stdin); $1" <<<"$truth"; }

examples=$root/examples.txt
cat >"$examples" <<'EOF'
# One exchange per command with LumenarLaser on kpx-headsim's default scene,
# recorded by scripts/make_command_examples.sh; kpx-cmdref merges them into
# docs/commands.md. Each block: "== NAME", the command file, the response file.
EOF

last=""  # the response of the last command sent
# send [-n CLIENT] NAME [ARGUMENT_LINE...]: sends it, keeps the response in $last.
send() {
  local client=()
  if [ "$1" = -n ]; then client=(-n "$2"); shift 2; fi
  last=$("$K" "${client[@]}" -t 300 "$@" 2>/dev/null | tr -d '\r') || true
}
# example [-n CLIENT] NAME [ARGUMENT_LINE...]: sends it and records the exchange.
example() {
  local client=()
  if [ "$1" = -n ]; then client=(-n "$2"); shift 2; fi
  local name=$1
  send "${client[@]}" "$@"
  {
    echo "== $name"
    echo "command file${client:+ (client ${client[1]})}:"
    printf '%s\n' "$@" EOD | sed 's/^/  /'
    if "$K" --explain "$name" | grep -q "quiet command"; then
      echo "response file: none (a quiet command)"
    else
      echo "response file:"
      printf '%s\n' "$last" | sed 's/^/  /'
    fi
  } >>"$examples"
}
# The body of $last (after the command, refusal flag and result code lines).
body() { sed -n '4,$p' <<<"$last"; }

# ---- The server and the head ----------------------------------------------------
example GET_LASER_VERSION
example GET_LASER_TYPE
example SYSTEM_LMN_HEARTBEAT
example SYSTEM_INQUIRE
example SYSTEM_INQUIRE_PROJ
example ILLEGAL_CMDS
example NEW_COMMAND_UPPER_LIMIT
example SYSTEM_DUMP_PERF_DATA perf.dat
example SYSTEM_RESET_FACT_CALIB
example PARM_SET_PARAMS "1500 50 1"
example PARM_SET_JOB
example PARM_SET_LASERGROUP
example PARM_SET_PART

example PRIM_CROSS_ON
example PRIM_CROSS_OFF
example PRIM_FIELDOFVIEW_ON
example PRIM_FIELDOFVIEW_OFF
example PRIM_PAUSE_ON
example PRIM_PAUSE_OFF
example PRIM_SLOWMOTION_ON
example PRIM_SLOWMOTION_OFF
example PRIM_TEXT_ON
example PRIM_TEXT_OFF
example PRIM_ZOOM_ON
example PRIM_ZOOM_OFF
example PRIM_ZOOM_PP_ON
example PRIM_ZOOM_PP_OFF
example PRIM_SEL_PHOTODIODE_CHANNEL
example PRIM_DIAGONAL_ON
example PRIM_DIAGONAL_OFF
example PRIM_LASER_ON
example PRIM_LASER_OFF
example PRIM_LASER_SET_POWER 2

example GALVO_MOVE_ABS "30000 34000"
example GALVO_MOVE_ABS_NORESP "30500 34000"
example GALVO_MOVE_REL "-500 250"
example GALVO_GET_CURR_POS

example FOCUS_GET_CURR_POS
example FOCUS_MOVE_MOTOR 10
example FOCUS_AUTO_FOCUS
example FOCUS_SETUP
example XFOCUS_CANCEL
example XFOCUS_INIT
example XFOCUS_SAVE
example XFOCUS_SWITCH_CHECK

# ---- An alignment from the tool's targets -----------------------------------------
mapfile -t tool < <(py '
n = len(t["targets"])
print("%d 0.005 0.005 0.05" % n)
for x in t["targets"]:
    print(x["name"]); print("%.2f %.2f %.2f 1.0 0 0" % tuple(x["centre"]))')
example PARM_SET_TOOL "${tool[@]}"
example ALIGN_START 1 DEFAULT-HEAD
# Each target scanned from near where the truth puts it, to the hundred steps.
mapfile -t near < <(py 'print("\n".join("%d %d %d" % (x["index"], round(x["steps"][0], -2), round(x["steps"][1], -2)) for x in t["targets"]))')
centres=()
for line in "${near[@]}"; do
  if [ ${#centres[@]} -eq 0 ]; then example TARGET_SCAN_AUTO "$line"; else send TARGET_SCAN_AUTO "$line"; fi
  centres+=("$(body | head -1)")
done
example ALIGN_INQUIRE
example ALIGN_CALC_INITIAL "${centres[0]} ${centres[1]} ${centres[2]} ${centres[3]}"
example ALIGN_CALC_FINAL 1
example ALIGN_GET_ALIGNMENT
example ALIGN_GET_COORMATRIX
example ALIGN_OVERRIDE
example GET_SYSTEM_ORIENTATION
mapfile -t orientation < <(body)
example SET_SYSTEM_ORIENTATION "${orientation[@]}"
example ALIGN_CALC_CALIBRATION 2
world=()
for i in 0 1 2 3 4; do world+=("$(py "print('%.2f %.2f %.2f' % tuple(t['targets'][$i]['centre']))") ${centres[$i]}"); done
example ALIGN_CALC_EXTENDED "0 ${world[*]}"
example ALIGN_SETUP
example ALIGN_USE_ALIGN
example ALIGN_STOP

# ---- Targets: where they are, what they show -------------------------------------------
example ALIGN_CALC_TGT_POS 1
example TARGET_SCAN_MAN_AUTO 1
example TARGET_SCAN_MAN_COMBO 2
send GALVO_MOVE_ABS "${centres[0]}"
example TARGET_SCAN_TEACH 1.0
example TARGET_SCAN_MANUAL "0 0"
example TARGET_SCAN_INVALIDATE 7
example TARGET_SCAN_FIELD
example TARGET_SCAN_DRIFT "2 0.05 0" \
  "$(py "print('%.2f %.2f %.2f' % tuple(t['targets'][0]['centre']))") 1 ${centres[0]} 0 0 0 0 0" \
  "$(py "print('%.2f %.2f %.2f' % tuple(t['targets'][1]['centre']))") 1 ${centres[1]} 0 0 0 0 0"
example CHECK_SECONDARY_TARGET_LIST 2 \
  "$(py "print('%.2f %.2f %.2f' % tuple(t['targets'][2]['centre']))")" \
  "$(py "print('%.2f %.2f %.2f' % tuple(t['targets'][5]['centre']))")"
# One head only: its own vector and reading twice give two rays that coincide,
# so the answer shows the form of a point not found.
send ALIGN_GET_ALIGNMENT
mapfile -t vector < <(body | sed -n '3,15p')
pairs=()
for v in "${vector[@]}"; do pairs+=("$v" "$v"); done
example TRIANGULATE_SET_AND_CALC "A B ${pairs[*]} ${centres[3]} ${centres[3]} 0 0"

# ---- Projection ------------------------------------------------------------------------
cp "$here/examples/jobs/LumenarPoints.dat" "$here/examples/jobs/LumenarPointsIndex.dat" "$data/"
example PROJECTION_APPEND 0 "1 2"
example PROJECTION_CREATE
example PROJECTION_ON
example PROJECTION_GET_FRAME_RATE
example PROJECTION_GET_RECORD_IMAGE_EXPOSURE
example PROJECTION_RECORD_IMAGE_MODE_ON
example PROJECTION_RECORD_IMAGE_MODE_OFF
example PROJECTION_FROM_FILE c:/DEZOD/Data/LumenarPoints.dat
example PROJECTION_GENCADGALVOS
example PROJECTION_CLEAR_PROJ_LIST
example PROJECTION_CLEAR_EMB_PROJ_LIST
example PROJECTION_PROJECT_MARKER "1 30000 34000 0"
example PROJECTION_DISPLAY_TARGETS 2 "${centres[0]}" "${centres[1]}"
example PROJECTION_DISPLAY_TARGETS_OFF
example PROJECT_DISCRETE_PTS 1 "50 30 0 0 0 0"
example PROJECTION_CAGDP "0 0" "1 2"
example PROJECTION_CAGDP_OFF "0 0" "1 2"
example PROJECTION_RECORD_IMAGE_GENERATE
example PROJECTION_ROTATE_PART
example PROJECTION_SCALE_PART_TO_TOOL

# ---- Features of the plate: its first hole ------------------------------------------------
hole_steps=$(py 'print("%d %d" % tuple(round(v) for v in t["holes"][0]["steps"]))')
hole_pnt=$(py 'print("PNT,%.4f,%.4f,%.4f,0,0,1,0,0" % tuple(t["holes"][0]["centre"]))')
example FEATURE_SCAN_MANUAL "8 2 0 0 495 495 $hole_steps 300 300" "0 0"
example FEATURE_SCAN_AUTO "8 2 0 0 495 495 $hole_steps 300 300" "0 0"
example FEATURE_REPROCESS_LAST_SCAN "8 2 300 300" "0 0"
example FEATURE_SET_PT_LAST_SCAN "8 0 40 40 0 0"
example DO_SCAN_BOX_XYZ "1,0" "$hole_pnt"
example FEATURE_SCAN_CURSOR_MOVE_REL "20 0"
example FEATURE_SCAN_CHANGE_SIZE_REL "10 10"
example FEATURE_SCAN_MAN_COMBO "9 2 300 300" "0 0"
example DO_SCAN_FEATURE "2,4096,1" "$hole_pnt"
example DO_REPROCESS_FEATURE "0,0,0"
example GET_MOUSE_MOVE_INFO
example MOVE_TO_XYZ "1 50 30 0"
send MOVE_TO_XYZ "4 0 0 0"

# ---- Ownership and the way out ----------------------------------------------------------------
example -n OTHER SYSTEM_TAKEOWN 1
send -n OTHER SYSTEM_TAKEOWN 2
example SYSTEM_OPERATOR_EXIT
example SYSTEM_SHUTDOWN
example SYSTEM_REBOOT
example SYSTEM_LMN_EXIT
wait "$server_pid" || true
server_pid=

cp "$examples" "$out"
echo "Wrote $out"
# Every command of the reference has its example.
missing=$("$K" --list | awk '/^  [A-Z]/ {print $1}' | while read -r n; do grep -qx "== $n" "$examples" || echo "$n"; done)
if [ -n "$missing" ]; then
  echo "make_command_examples.sh: no example for: $missing" >&2
  exit 1
fi
