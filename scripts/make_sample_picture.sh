#!/usr/bin/env bash
# Makes docs/sample_job.png the way the README says: runs the README's first
# session, the code block after the marker "<!-- session: first-session", as
# written, against LumenarLaser on a head that kpx-headsim serves, in a
# temporary data root seeded as ./run seeds ./data, and keeps the picture the
# session's kpxhead line writes.
#   scripts/make_sample_picture.sh [BUILD_DIR]
# BUILD_DIR defaults to build/default, whose programs are built first.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
if (($#)); then
  build=$(cd "$1" && pwd)
else
  "$here/scripts/build.sh" --programs default LumenarLaser kpx-headsim kpxcmd kpxhead
  build=$here/build/default
fi
picture=sample_job.png

# The lines of the indented code block that follows the marker's comment.
session=$(awk '
  /<!-- session: first-session([[:space:]]|$)/ { marker = 1 }
  marker && !started && /-->/ { started = 1; next }
  !started { next }
  /^    / { print substr($0, 5); inblock = 1; next }
  inblock { exit }
' "$here/README.md")
if ! grep -q "render $picture" <<<"$session"; then
  echo "make_sample_picture: the README's first session renders no $picture" >&2
  exit 1
fi

# A checkout's shape around the data root, so the lines run as written there.
work=$(mktemp -d /tmp/kpx-picture-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/build" "$work/data"
ln -s "$build" "$work/build/default"
ln -s "$here/examples" "$work/examples"
root=$work/data
"$here/scripts/seed_site.sh" "$root" "$build" >/dev/null

"$build/headsim/kpx-headsim" "$root/head.sock" >"$work/headsim.txt" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  "$build/tools/kpxhead" "$root/head.sock" truth >/dev/null 2>&1 && break
  sleep 0.05
done
KPX_ROOT=$root KPX_PORT_DEVICE=sim-socket:$root/head.sock \
  "$build/server/LumenarLaser" >"$work/console.txt" 2>&1 &
server=$!
pids+=("$server")
# Ready once it answers; the probe leaves the projector unowned.
for _ in $(seq 100); do
  KPX_ROOT=$root "$build/tools/kpxcmd" -n PROBE -t 0.3 SYSTEM_TAKEOWN 2 >/dev/null 2>&1 && break
  sleep 0.05
done

if ! (cd "$work" && bash -e <<<"$session") >"$work/session.txt" 2>&1; then
  cat "$work/session.txt" "$work/console.txt" >&2
  echo "make_sample_picture: the README's first session failed (above)" >&2
  exit 1
fi
mkdir -p "$here/docs"
cp "$work/$picture" "$here/docs/$picture"
echo "docs/$picture: the README's first session as the head drew it"
