#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and runs each for a
# few seconds, starting from its kept corpus in tests/data/fuzz-corpus/.
# Fails when a target finds a crash, a hang or a broken check. New inputs go
# to a scratch directory, never into the kept corpus.
# Every tests/fuzz/fuzz_NAME.cpp is a target; its kept corpus is
# tests/data/fuzz-corpus/NAME/. FUZZ_SECONDS sets the time per target
# (default 10, or 5 when there are more than four targets).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
targets=()
for source in "$root"/tests/fuzz/fuzz_*.cpp; do
  [[ -e $source ]] && targets+=("$(basename "$source" .cpp)")
done
if ((${#targets[@]} == 0)); then
  echo "no fuzz targets" >&2
  exit 1
fi
seconds=${FUZZ_SECONDS:-$(( ${#targets[@]} > 4 ? 5 : 10 ))}

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCRAWLMERE_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" >/dev/null

# fuzz_target_flags and the sanitizer options.
# shellcheck source=../tests/fuzz/fuzz_options.sh
source "$root/tests/fuzz/fuzz_options.sh"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
for target in "${targets[@]}"; do
  kept="$root/tests/data/fuzz-corpus/${target#fuzz_}"
  work="$scratch/$target"
  mkdir -p "$work/new" "$work/crash" "$work/empty" "$work/cwd"
  [[ -d $kept ]] || kept="$work/empty"
  # Run in an empty folder: a page without LocalPath names local copies
  # relative to the working directory.
  if (cd "$work/cwd" && exec "$build/tests/fuzz/$target" "$work/new" "$kept" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 $(fuzz_target_flags "$target") \
      -print_final_stats=1 -artifact_prefix="$work/crash/" \
      >"$work/log" 2>&1); then
    runs=$(grep -m1 'stat::number_of_executed_units' "$work/log" | awk '{print $2}')
    echo "$target: ${runs:-?} runs, no finding"
  else
    echo "$target: FINDING" >&2
    tail -n 40 "$work/log" >&2
    for crash in "$work"/crash/*; do
      [[ -e $crash ]] && { echo "input ($crash):" >&2; od -A d -t x1 "$crash" | head -n 20 >&2; }
    done
    status=1
  fi
done
exit $status
