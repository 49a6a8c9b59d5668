#!/usr/bin/env bash
# Makes the README's pictures the way the README says: runs a README session
# (the code block after a marker "<!-- session: NAME") as written, against
# LumenarLaser on a head that kpx-headsim serves, in a temporary data root
# seeded as ./run seeds ./data, and keeps what the session made:
#   first-session  docs/sample_job.png (the picture its kpxhead line writes)
#   feature-scan   docs/feature_scan-1.jpg, -2.jpg, _unscaled.jpg (the dot
#                  scan's pictures of the two passes and of the raster)
#   cad2job        docs/cad2job.png (the example ply book converted and drawn;
#                  the session is in docs/cad2job.md)
#   cad2job-vault  docs/cad2job_vault.png (the 3-D ply on the vault scene)
#   scripts/make_readme_pictures.sh [BUILD_DIR]
# BUILD_DIR defaults to build/default, whose programs are built first.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
if (($#)); then
  build=$(cd "$1" && pwd)
else
  "$here/scripts/build.sh" --programs default LumenarLaser kpx-headsim kpxcmd kpxhead
  build=$here/build/default
fi

# The lines of the indented code block that follows the marker's comment, in
# the markdown file $doc (README.md unless set).
session_lines() {
  awk -v name="$1" '
    $0 ~ "<!-- session: " name "([[:space:]]|$)" { marker = 1 }
    marker && !started && /-->/ { started = 1; next }
    !started { next }
    /^    / { print substr($0, 5); inblock = 1; next }
    inblock { exit }
  ' "$here/${doc:-README.md}"
}

pids=()
work=
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  pids=()
  [ -z "$work" ] || rm -rf "$work"
}
trap cleanup EXIT

# run_session NAME FROM:TO ...: runs the session in a checkout-shaped work
# directory, then copies each FROM (relative to it) to docs/TO.
run_session() {
  local name=$1
  shift
  local session
  session=$(session_lines "$name")
  if [ -z "$session" ]; then
    echo "make_readme_pictures: ${doc:-README.md} has no session $name" >&2
    exit 1
  fi
  work=$(mktemp -d /tmp/kpx-picture-XXXXXX)
  mkdir -p "$work/build" "$work/data"
  ln -s "$build" "$work/build/default"
  ln -s "$here/examples" "$work/examples"
  ln -s "$here/clients" "$work/clients"
  local root=$work/data
  "$here/scripts/seed_site.sh" "$root" "$build" >/dev/null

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
    echo "make_readme_pictures: the README's session $name failed (above)" >&2
    exit 1
  fi
  mkdir -p "$here/docs"
  local pair
  for pair in "$@"; do
    cp "$work/${pair%%:*}" "$here/docs/${pair#*:}"
    echo "docs/${pair#*:}: made by the README's session $name"
  done
  cleanup
}

run_session first-session sample_job.png:sample_job.png
data=data/c/DEZOD/Data
run_session feature-scan "$data/feature_scan-1.jpg:feature_scan-1.jpg" \
  "$data/feature_scan-2.jpg:feature_scan-2.jpg" "$data/feature_scan_unscaled.jpg:feature_scan_unscaled.jpg"
doc=docs/cad2job.md run_session cad2job cad2job.png:cad2job.png
KPX_HEAD_SCENE=$here/examples/scenes/vault.json doc=docs/cad2job.md \
  run_session cad2job-vault cad2job_vault.png:cad2job_vault.png
