#!/usr/bin/env bash
# Builds the libFuzzer targets in the asan tree (clang, AddressSanitizer +
# UndefinedBehaviorSanitizer: one tree serves the sanitizer tests and the
# fuzzing) and runs every target (each
# <module>/fuzz/<name>_fuzz.cpp, built as fuzz_<name>) for a fixed time on a
# copy of its seed corpus, <module>/fuzz/corpus/<name>/:
#   scripts/fuzz.sh [SECONDS_EACH]
# Without SECONDS_EACH all targets together take about three minutes
# (./test runs it so); `scripts/fuzz.sh 600` is a long run. What a run finds
# stays in build/asan/findings/ (the input that failed, named after its
# target); the new inputs it makes are dropped with the copy, so a bounded run
# never grows the corpus in the repository. The exit status is 1 when any
# target failed, naming each and its input.
set -euo pipefail
cd "$(dirname "$0")/.."

# All targets' budget together when SECONDS_EACH is not given (starting each
# and loading its seeds adds about a minute more).
TOTAL_SECONDS=150
# One input may take this long before it counts as a hang: generous, since
# the sanitizers slow a run down many times and the machine may be busy.
INPUT_TIMEOUT_SECONDS=60

nice scripts/build.sh asan kpx_fuzz_targets

mapfile -t sources < <(find . -path ./build -prune -o -path '*/fuzz/*_fuzz.cpp' -print | sort)
if ((${#sources[@]} == 0)); then
  echo "fuzz.sh: no fuzz targets found" >&2
  exit 1
fi
seconds=${1:-$(( TOTAL_SECONDS / ${#sources[@]} > 2 ? TOTAL_SECONDS / ${#sources[@]} : 2 ))}

findings=build/asan/findings
mkdir -p "$findings"
work=$(mktemp -d "${TMPDIR:-/tmp}/kpx-fuzz-XXXXXX")
trap 'rm -rf "$work"' EXIT

failed=0
for source in "${sources[@]}"; do
  name=$(basename "$source" _fuzz.cpp)
  binary=$(find build/asan -name "fuzz_$name" -type f -perm -u+x | head -n 1)
  if [ -z "$binary" ]; then
    echo "fuzz.sh: fuzz_$name was not built" >&2
    failed=1
    continue
  fi
  corpus=$work/$name
  mkdir -p "$corpus"
  seeds=$(dirname "$source")/corpus/$name
  if [ -d "$seeds" ]; then cp -R "$seeds"/. "$corpus"/; fi
  log=$work/$name.log
  printf '== fuzz_%s: %ss ==\n' "$name" "$seconds"
  if ! nice "$binary" -max_total_time="$seconds" -timeout="$INPUT_TIMEOUT_SECONDS" \
       -dict=scripts/fuzz_numbers.dict -artifact_prefix="$findings/$name-" -print_final_stats=1 \
       "$corpus" >"$log" 2>&1; then
    failed=1
    input=$(ls -t "$findings/$name-"* 2>/dev/null | head -n 1 || true)
    echo "fuzz.sh: fuzz_$name failed; input: ${input:-none saved} (its log follows)" >&2
    tail -n 40 "$log" >&2
    continue
  fi
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$log" | tr '\n' ' '
  echo
done
exit "$failed"
