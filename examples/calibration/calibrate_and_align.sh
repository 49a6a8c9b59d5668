#!/usr/bin/env bash
# Calibrates the head of examples/scenes/calibration.json through command
# files, then aligns it on the default tool (its eight targets T1-T8). Start
# the server on that head first, in a data root of its own:
#
#   KPX_ROOT=$PWD/data-cal KPX_HEAD_SCENE=$PWD/examples/scenes/calibration.json ./run
#
# and in a second terminal: KPX_ROOT=$PWD/data-cal examples/calibration/calibrate_and_align.sh
#
# The scans start from where kpxhead's truth says each target is, rounded to
# hundreds of steps (on a shop floor the operator steers the beam onto it).
set -euo pipefail
cd "$(dirname "$0")/../.."
: "${KPX_ROOT:?set KPX_ROOT to the data root of the running server}"
K=build/default/tools/kpxcmd
truth=$(build/default/tools/kpxhead "$KPX_ROOT/head.sock" truth)

# Field i (name, "x y z", or the scan start "i x y") of target i of the truth.
target() {
  python3 -c '
import json, sys
t = json.loads(sys.argv[1])["targets"][int(sys.argv[2])]
c, s = t["centre"], t["steps"]
print({"name": t["name"], "xyz": "%.4f %.4f %.4f" % tuple(c),
       "start": "%s %d %d" % (sys.argv[2], round(s[0], -2), round(s[1], -2))}[sys.argv[3]])
' "$truth" "$1" "$2"
}

# The first n targets of the scene as the tool, with the tolerances given.
set_tool() {
  local n=$1 args=(PARM_SET_TOOL "$1 $2")
  for ((i = 0; i < n; i++)); do args+=("$(target $i name)" "$(target $i xyz) 1.0 0 0"); done
  $K "${args[@]}" >/dev/null
}

# Scans the first n targets; prints the centres of the first four on one line.
scan() {
  local four=""
  for ((i = 0; i < $1; i++)); do
    centre=$($K TARGET_SCAN_AUTO "$(target $i start)" | sed -n 4p)
    ((i < 4)) && four+="$(echo "$centre" | cut -d' ' -f1-2) "
  done
  echo "$four"
}

# 1. The calibration: the board's first forty targets (T1-T8 among them) at
#    two depths, alignment setting 5, the first four for the mounting.
set_tool 60 "0.005 0.01 0.05"
$K ALIGN_START 5 FACTORY >/dev/null
four=$(scan 40)
echo "initial alignment for the calibration (result):"
$K ALIGN_CALC_INITIAL "$four" | sed -n 4p
echo "calibration (result, RMS, largest discrepancy):"
$K ALIGN_CALC_CALIBRATION | sed -n '4,6p'
$K ALIGN_STOP >/dev/null
ls "$KPX_ROOT"/c/DEZOD/SysData/Calib-*
grep -E '^(ALPHA|BETA|EPSILON|GAMMA|RHO|FY|FZ)=' "$KPX_ROOT/c/DEZOD/Data/FactoryCalibration.dat"

# 2. An ordinary alignment on the default tool, which takes the new constants.
set_tool 8 "0.005 0.005 0.05"
$K ALIGN_START 1 DEFAULT-TOOL >/dev/null
four=$(scan 8)
$K ALIGN_CALC_INITIAL "$four" >/dev/null
echo "final alignment (result, RMS, largest discrepancy):"
$K ALIGN_CALC_FINAL 1 | sed -n '3,5p'
$K ALIGN_STOP >/dev/null
