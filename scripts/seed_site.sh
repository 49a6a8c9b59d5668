#!/usr/bin/env bash
# Gives a data root the files a projector PC ships with, where they are missing:
#   scripts/seed_site.sh KPX_ROOT BUILD_DIR|KPX_HEADSIM
# The second argument is a build tree or the kpx-headsim program itself (as
# installed), which writes the galvo tables. The site files are those of
# examples/site beside this script's folder, in the checkout as installed.
# Existing files are never overwritten. Says in one line what it added.
set -euo pipefail
root=$1
if [ -d "$2" ]; then headsim=$2/headsim/kpx-headsim; else headsim=$2; fi
here=$(cd "$(dirname "$0")/.." && pwd)
site=$here/examples/site
if [ ! -d "$site" ]; then
  echo "seed_site.sh: no site files at $site" >&2
  exit 1
fi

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
  "$headsim" - --write-linearity "$tables"
  seeded+=("galvox.dat galvoy.dat (from the simulated head)")
fi
if ((${#seeded[@]})); then
  echo "Seeded $root with a projector PC's files: ${seeded[*]}"
fi
