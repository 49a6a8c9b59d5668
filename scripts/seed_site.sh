#!/usr/bin/env bash
# Gives a data root the files a projector PC ships with, where they are missing:
#   scripts/seed_site.sh KPX_ROOT BUILD_DIR
# Existing files are never overwritten. Says in one line what it added.
set -euo pipefail
root=$1
build=$2
here=$(cd "$(dirname "$0")/.." && pwd)
site=$here/examples/site

seeded=()
while read -r f; do
  if [ ! -e "$root/$f" ]; then
    mkdir -p "$(dirname "$root/$f")"
    cp "$site/$f" "$root/$f"
    seeded+=("$(basename "$f")")
  fi
done < <(cd "$site" && find c -type f | sort)

tables=$root/c/Galvodrivers
if [ ! -e "$tables/galvox.dat" ] || [ ! -e "$tables/galvoy.dat" ]; then
  mkdir -p "$tables"
  "$build/headsim/kpx-headsim" - --write-linearity "$tables"
  seeded+=("galvox.dat galvoy.dat (from the simulated head)")
fi
if ((${#seeded[@]})); then
  echo "Seeded $root with a projector PC's files: ${seeded[*]}"
fi
