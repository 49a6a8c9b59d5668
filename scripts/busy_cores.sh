#!/usr/bin/env bash
# Runs a command while every core is kept busy by another process, to show
# that the suite's outcome does not depend on how fast the machine is this
# minute (CI shares its machine):
#   scripts/busy_cores.sh ./test
#   scripts/busy_cores.sh --cores 4 ctest --preset default
# One busy loop per core (or --cores N) at normal priority, started before the
# command and ended with it, whatever way it ends. Exits with the command's
# status.
set -euo pipefail
cores=$(nproc)
if [ "${1:-}" = --cores ]; then cores=$2; shift 2; fi
if (($# == 0)); then
  echo "usage: scripts/busy_cores.sh [--cores N] COMMAND [ARGS...]" >&2
  exit 2
fi
pids=()
stop_load() { ((${#pids[@]})) && kill "${pids[@]}" 2>/dev/null; wait 2>/dev/null || true; }
trap stop_load EXIT
for _ in $(seq "$cores"); do
  bash -c 'while :; do :; done' &
  pids+=($!)
done
echo "busy_cores: $cores busy loops (pids ${pids[*]}) while: $*" >&2
set +e
"$@"
status=$?
set -e
exit "$status"
