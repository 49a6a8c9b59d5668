#!/usr/bin/env bash
# Makes every picture and printed output of the docs the way the docs say:
# runs each session of the docs (the code block after a marker "<!-- session:
# NAME", or every block up to "<!-- end of session: NAME -->"), found in
# whichever of README.md, docs/*.md and examples/*/README.md holds it, as
# written, against LumenarLaser on a head that kpx-headsim serves, in a
# temporary data root seeded as ./run seeds ./data, and keeps what the
# session made:
#   first-session   (README.md)       docs/sample_job.png
#   scanning        (docs/scanning.md) the T1 answer and T8's Targetpic.dat (printed)
#   feature-scan    (docs/features.md) docs/feature_scan-1.jpg, -2.jpg, _unscaled.jpg
#                                      and the scan's answer (printed)
#   alignment       (examples/alignment/README.md)
#                                      docs/aligned_job.png and the centres (printed)
#   cad2job         (docs/cad2job.md)  docs/cad2job.png (the example ply book
#                                      converted and drawn)
#   cad2job-vault   (docs/cad2job.md)  docs/cad2job_vault.png (the 3-D ply on the
#                                      vault scene)
#   station         (docs/station.md)  docs/station.png (the station after --align,
#                                      with the job's first layer projected)
# A block after "<!-- printed: FILE -->" is replaced by FILE as the session
# left it (relative to its checkout-shaped work directory). Then the window
# programs' screenshots, with the commands their guides give, under Xvfb (or
# Qt's offscreen platform without it).
#   scripts/make_readme_pictures.sh [BUILD_DIR]
# BUILD_DIR defaults to build/default, whose programs are built first.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
windows=(ServiceDiag RasterBench Diagnostics LumenarStation)
if (($#)); then
  build=$(cd "$1" && pwd)
else
  "$here/scripts/build.sh" --programs default LumenarLaser kpx-headsim kpxcmd kpxhead "${windows[@]}"
  build=$here/build/default
fi

# session_lines FILE NAME: the session's lines, as the docs test reads them.
session_lines() {
  awk -v name="$2" '
    BEGIN { end_marker = "<!-- end of session: " name " -->" }
    FNR == NR { if (index($0, end_marker) == 1) to_end = 1; next }
    $0 ~ "<!-- session: " name "([[:space:]]|$)" { marker = 1 }
    marker && !started && /-->/ { started = 1; next }
    !started { next }
    /^<!-- printed:/ { printed = 1; next }
    /^    / { if (!printed) print substr($0, 5); inblock = 1; next }
    to_end && index($0, end_marker) == 1 { exit }
    !to_end && inblock { exit }
    inblock && $0 != "" { inblock = 0; printed = 0 }
  ' "$1" "$1"
}

# fill_printed FILE WORK: every block after "<!-- printed: PATH -->" in FILE
# whose PATH the session left in WORK becomes that file, indented.
fill_printed() {
  python3 - "$1" "$2" <<'EOF'
import os, re, sys
doc, work = sys.argv[1], sys.argv[2]
lines = open(doc, encoding="utf-8").read().split("\n")
out, i = [], 0
while i < len(lines):
    out.append(lines[i])
    m = re.match(r"<!-- printed: (\S+) -->", lines[i])
    i += 1
    if not m or not os.path.isfile(os.path.join(work, m.group(1))):
        continue
    while i < len(lines) and lines[i] == "":
        out.append(lines[i]); i += 1
    while i < len(lines) and lines[i].startswith("    "):
        i += 1
    text = open(os.path.join(work, m.group(1)), encoding="utf-8", errors="replace").read()
    out += ["    " + line.rstrip("\r") for line in text.rstrip("\n").split("\n")]
    print("%s: the block after <!-- printed: %s -->" % (os.path.relpath(doc), m.group(1)))
open(doc, "w", encoding="utf-8").write("\n".join(out))
EOF
}

pids=()
work=
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  pids=()
  [ -z "$work" ] || rm -rf "$work"
}
trap cleanup EXIT

# new_work: a checkout-shaped work directory with a data root seeded as ./run does.
new_work() {
  work=$(mktemp -d /tmp/kpx-picture-XXXXXX)
  mkdir -p "$work/build" "$work/data"
  ln -s "$build" "$work/build/default"
  ln -s "$here/examples" "$work/examples"
  ln -s "$here/clients" "$work/clients"
  "$here/scripts/seed_site.sh" "$work/data" "$build" >/dev/null
}

# session_doc NAME: the one doc that holds the session.
session_doc() {
  local docs
  docs=$(cd "$here" && grep -lE "<!-- session: $1([[:space:]]|\$)" README.md docs/*.md examples/*/README.md || true)
  if [ -z "$docs" ] || [ "$(wc -l <<<"$docs")" -ne 1 ]; then
    echo "make_readme_pictures: not one doc holds the session $1: ${docs:-none}" >&2
    exit 1
  fi
  echo "$here/$docs"
}

# run_session NAME FROM:TO ...: runs the session in a work directory, fills
# its doc's printed blocks, then copies each FROM (relative to it) to docs/TO.
run_session() {
  local name=$1 doc
  shift
  doc=$(session_doc "$name")
  local session
  session=$(session_lines "$doc" "$name")
  if [ -z "$session" ]; then
    echo "make_readme_pictures: $doc has no session $name" >&2
    exit 1
  fi
  new_work
  local root=$work/data
  "$build/headsim/kpx-headsim" "$root/head.sock" >"$work/headsim.txt" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    "$build/tools/kpxhead" "$root/head.sock" truth >/dev/null 2>&1 && break
    sleep 0.05
  done
  KPX_ROOT=$root KPX_PORT_DEVICE=sim-socket:$root/head.sock \
    "$build/server/LumenarLaser" >"$work/console.txt" 2>&1 &
  pids+=($!)
  # Ready once it answers; the probe leaves the projector unowned.
  for _ in $(seq 100); do
    KPX_ROOT=$root "$build/tools/kpxcmd" -n PROBE -t 0.3 SYSTEM_TAKEOWN 2 >/dev/null 2>&1 && break
    sleep 0.05
  done

  if ! (cd "$work" && bash -e <<<"$session") >"$work/session.txt" 2>&1; then
    cat "$work/session.txt" "$work/console.txt" >&2
    echo "make_readme_pictures: the session $name of $doc failed (above)" >&2
    exit 1
  fi
  fill_printed "$doc" "$work"
  mkdir -p "$here/docs"
  local pair
  for pair in "$@"; do
    cp "$work/${pair%%:*}" "$here/docs/${pair#*:}"
    echo "docs/${pair#*:}: made by the session $name of ${doc#$here/}"
  done
  cleanup
}

# screenshot PROGRAM ARGS...: a window program's picture on the simulated
# head inside it, as its guide's command takes it.
screenshot() {
  local program=$1
  shift
  new_work
  local run=(env KPX_ROOT="$work/data" KPX_PORT_DEVICE=sim)
  if command -v xvfb-run >/dev/null; then
    run+=(xvfb-run -a)
  else
    run+=(QT_QPA_PLATFORM=offscreen)
  fi
  "${run[@]}" "$build/$program" "$@"
  cleanup
}

data=data/c/DEZOD/Data
run_session first-session sample_job.png:sample_job.png
run_session scanning
run_session feature-scan "$data/feature_scan-1.jpg:feature_scan-1.jpg" \
  "$data/feature_scan-2.jpg:feature_scan-2.jpg" "$data/feature_scan_unscaled.jpg:feature_scan_unscaled.jpg"
run_session alignment aligned_job.png:aligned_job.png
run_session cad2job cad2job.png:cad2job.png
KPX_HEAD_SCENE=$here/examples/scenes/vault.json run_session cad2job-vault cad2job_vault.png:cad2job_vault.png
if [ -x "$build/station/LumenarStation" ]; then
  QT_QPA_PLATFORM=offscreen run_session station station.png:station.png
fi

if [ -x "$build/servicediag/ServiceDiag" ]; then
  screenshot servicediag/ServiceDiag --screenshot "$here/docs/servicediag.png"
  screenshot rasterbench/RasterBench --at 21463 28341 --scan-and-find-dot --screenshot "$here/docs/rasterbench.png"
  screenshot diagnostics/Diagnostics --screenshot "$here/docs/diagnostics.png" --page Focus
  echo "docs/servicediag.png, docs/rasterbench.png, docs/diagnostics.png: the window programs' screenshots"
else
  echo "make_readme_pictures: the window programs are not built (Qt 6); their screenshots are as they were" >&2
fi
