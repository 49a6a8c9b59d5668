#!/usr/bin/env bash
# Builds the Debian package from a build tree and tries it as a projector PC
# would, without installing it on this machine:
#   scripts/check_package.sh [BUILD_DIR]      (default build/default)
# 1. cpack -G DEB; the package holds the programs, the units, the examples and
#    the documentation, and its maintainer scripts.
# 2. Unpacked into a scratch root (dpkg -x), its seed script gives a scratch data
#    root the site's files, and its LumenarLaser starts there, answers
#    SYSTEM_LMN_HEARTBEAT and leaves through its exit path on SIGTERM (the log's
#    exit lines, no laserVersion.txt, status 0), as systemctl stop makes it.
#    Its Python client (Debian's interpreter, the unpacked modules only) sends
#    the heartbeat through its typed method. Its kpx-cad2job converts the
#    shipped flat drawing and reads the job back.
# 3. The units pass systemd-analyze verify (pointed at the unpacked programs),
#    where systemd-analyze is available.
# Says what it skipped; ends non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
fail() { echo "check_package: FAILED: $*" >&2; exit 1; }

echo "== package: cpack -G DEB in $build =="
rm -f "$build"/lumenar_*.deb
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || { cat "$build/cpack.log" >&2; fail "cpack"; }
deb=$(ls "$build"/lumenar_*.deb)
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in ./usr/bin/LumenarLaser ./usr/bin/ServiceDiag ./usr/bin/RasterBench ./usr/bin/Diagnostics ./usr/bin/LumenarStation \
         ./usr/bin/kpx-headsim ./usr/bin/kpxcmd ./usr/bin/kpxhead \
         ./usr/bin/kpx-dl2ilda ./usr/bin/kpx-cad2job ./usr/lib/python3/dist-packages/kpx_cad2job/cli.py \
         ./usr/lib/python3/dist-packages/kpxclient.py ./usr/lib/python3/dist-packages/kpx_commands.py \
         ./usr/lib/python3/dist-packages/kpx_protocol.py \
         ./usr/lib/systemd/system/lumenar-laser.service \
         ./usr/lib/systemd/system/kpx-headsim.service ./usr/share/lumenar/scripts/seed_site.sh \
         ./usr/share/lumenar/examples/site/c/Windows/KpxSys.ini ./usr/share/doc/lumenar/README.md \
         ./usr/share/doc/lumenar/docs/lumenarlaser.md ./usr/share/doc/lumenar/docs/kpx-headsim.md \
         ./usr/share/doc/lumenar/docs/deployment.md; do
  grep -qxF "$f" <<<"$contents" || fail "$deb lacks $f"
done
if grep -q "$PWD" <<<"$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/lib/systemd/system/lumenar-laser.service)"; then
  fail "a unit names the build tree"
fi
control=$(mktemp -d)
trap 'rm -rf "$control"' EXIT
dpkg-deb -e "$deb" "$control"
for s in postinst prerm postrm; do [ -x "$control/$s" ] || fail "no $s"; done
echo "$deb: $(wc -l <<<"$contents") entries, $(du -k "$deb" | cut -f1) KiB"

echo "== package: the unpacked server in a scratch data root =="
scratch=$(mktemp -d)
trap 'rm -rf "$control" "$scratch"' EXIT
dpkg -x "$deb" "$scratch/pkg"
usr=$scratch/pkg/usr
for program in "$usr"/bin/*; do
  if strings "$program" | grep -qF "$PWD/"; then fail "$(basename "$program") names the build tree"; fi
done
root=$scratch/data
mkdir -p "$root"
"$usr/share/lumenar/scripts/seed_site.sh" "$root" "$usr/bin/kpx-headsim" >/dev/null
[ -f "$root/c/Windows/KpxSys.ini" ] || fail "the seed gave no KpxSys.ini"
KPX_ROOT=$root KPX_PORT_DEVICE=sim KPX_TIME_SCALE=${KPX_TIME_SCALE:-0.05} \
  "$usr/bin/LumenarLaser" >"$scratch/console.txt" 2>&1 &
server=$!
answer=""
for _ in $(seq 100); do
  if answer=$(KPX_ROOT=$root "$usr/bin/kpxcmd" -t 1 SYSTEM_LMN_HEARTBEAT 2>/dev/null); then break; fi
  kill -0 "$server" 2>/dev/null || { cat "$scratch/console.txt" >&2; fail "the server ended"; }
done
[[ $answer == SYSTEM_LMN_HEARTBEAT$'\n'0$'\n'0$'\n'* ]] || { kill "$server"; fail "heartbeat: $answer"; }
# From the scratch directory, so that the checkout's modules are not the ones found.
if ! py=$(cd "$scratch" && KPX_ROOT=$root PYTHONPATH=$usr/lib/python3/dist-packages /usr/bin/python3 -c '
import sys
import kpxclient
assert kpxclient.__file__.startswith(sys.argv[1]), kpxclient.__file__
with kpxclient.Client("PKGPY", timeout=10) as kpx:
    kpx.system_takeown(1)  # from kpxcmd, whose heartbeat made it the owner
    r = kpx.system_lmn_heartbeat()
print(r.command, r.result)' "$usr/lib/python3/dist-packages" 2>&1) || [ "$py" != "SYSTEM_LMN_HEARTBEAT 0" ]; then
  kill "$server"
  fail "the unpacked Python client: $py"
fi
kill -TERM "$server"
status=0
wait "$server" || status=$?
[ "$status" -eq 0 ] || fail "SIGTERM ended the server with status $status"
grep -q "Console event SIGTERM - exiting" "$root/c/DEZOD/Data/KPX_Log.dat" || fail "no exit line in the log"
[ ! -e "$root/c/DEZOD/Data/laserVersion.txt" ] || fail "laserVersion.txt left behind"
echo "heartbeat answered (kpxcmd and the unpacked Python client); SIGTERM took the exit path (status 0)"

echo "== package: the unpacked kpx-cad2job on the shipped flat drawing =="
"$usr/bin/kpx-cad2job" "$usr/share/lumenar/examples/cad/ply_book.dxf" "$scratch/job" >/dev/null ||
  fail "kpx-cad2job could not convert examples/cad/ply_book.dxf"
summary=$("$usr/bin/kpx-cad2job" --check "$scratch/job" | tail -n 1)
echo "$summary"
[[ $summary == "4 layers, "* ]] || fail "kpx-cad2job --check: $summary"

echo "== package: systemd units =="
if command -v systemd-analyze >/dev/null; then
  units=$scratch/units
  mkdir -p "$units"
  for u in lumenar-laser kpx-headsim; do
    sed "s|/usr/bin/|$usr/bin/|" "$usr/lib/systemd/system/$u.service" >"$units/$u.service"
  done
  # verify passes a unit with unknown keys or bad values, only saying so:
  # any word from it is a failure here.
  if ! out=$(cd "$units" && systemd-analyze verify --man=no ./lumenar-laser.service ./kpx-headsim.service 2>&1) ||
     [ -n "$out" ]; then
    echo "$out" >&2
    fail "systemd-analyze verify"
  fi
  echo "systemd-analyze verify: both units valid"
else
  echo "skipped: systemd-analyze is not on this machine"
fi
if [ -d /run/systemd/system ]; then
  echo "skipped: installing the package on this machine (the check leaves the system alone)"
else
  echo "skipped: no running systemd here; the service's start, stop and restart were not tried"
fi
echo "check_package: OK"
