#!/usr/bin/env bash
# Gives a data root the files a projector PC ships with, where they are missing:
#   scripts/seed_site.sh KPX_ROOT BUILD_DIR
# Existing files are never overwritten.
set -euo pipefail
root=$1
build=$2
here=$(cd "$(dirname "$0")/.." && pwd)
site=$here/examples/site

(cd "$site" && find c -type f) | while read -r f; do
  if [ ! -e "$root/$f" ]; then
    mkdir -p "$(dirname "$root/$f")"
    cp "$site/$f" "$root/$f"
    echo "seeded $root/$f"
  fi
done

tables=$root/c/Galvodrivers
if [ ! -e "$tables/galvox.dat" ] || [ ! -e "$tables/galvoy.dat" ]; then
  mkdir -p "$tables"
  "$build/headsim/kpx-headsim" - --write-linearity "$tables"
  echo "seeded $tables/galvox.dat and galvoy.dat from the simulated head"
fi
