#!/usr/bin/env bash
# Configures (once) and builds one preset: scripts/build.sh <preset> [targets...]
set -euo pipefail
preset=${1:-default}; shift || true
cd "$(dirname "$0")/.."
if [ ! -f "build/$preset/build.ninja" ]; then
  cmake --preset "$preset" >/dev/null
fi
if (($#)); then
  cmake --build "build/$preset" --target "$@"
else
  cmake --build --preset "$preset"
fi
