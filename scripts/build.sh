#!/usr/bin/env bash
# Configures (once) and builds one preset:
#   scripts/build.sh <preset> [targets...]
#   scripts/build.sh --programs default [targets...]
# --programs (./run) configures a new tree without the tests and benchmarks, so
# that GoogleTest and Google Benchmark need not be installed, and shows one
# line instead of ninja's progress. Without it a default tree that ./run configured is
# reconfigured with them (the preset switches them on).
set -euo pipefail
programs=0
if [ "${1:-}" = --programs ]; then programs=1; shift; fi
preset=${1:-default}; shift || true
cd "$(dirname "$0")/.."
tree=build/$preset
if [ ! -f "$tree/build.ninja" ]; then
  if ((programs)); then
    cmake --preset "$preset" -DKPX_BUILD_TESTS=OFF -DKPX_BUILD_BENCH=OFF >/dev/null
  else
    cmake --preset "$preset" >/dev/null
  fi
elif ((!programs)) && [ "$preset" = default ] && grep -q '^KPX_BUILD_TESTS:BOOL=OFF' "$tree/CMakeCache.txt"; then
  cmake --preset "$preset" >/dev/null
fi
if ((programs)); then
  # One line instead of ninja's progress; compiler messages still show.
  echo "Building $* ..."
  set +e
  cmake --build "$tree" --target "$@" -- --quiet 2>&1 | grep -v '^ninja: no work to do'
  status=${PIPESTATUS[0]}
  set -e
  exit "$status"
elif (($#)); then
  cmake --build "$tree" --target "$@"
else
  cmake --build --preset "$preset"
fi
