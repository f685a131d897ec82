#!/usr/bin/env bash
# Runs every unit-test program of a build (build/, or BUILD_DIR) once with its
# tests in a random order, to show that no test depends on what another left
# behind. The seed is printed so that a failing order can be run again with
# --gtest_random_seed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
export CRAWLMERE_TEST_DATA="$root/tests/data"
seed=${SHUFFLE_SEED:-$(( (RANDOM % 99999) + 1 ))}
echo "shuffle seed $seed"
status=0
for program in "$build"/tests/*_tests; do
  [[ -x $program ]] || continue
  if ! "$program" --gtest_shuffle --gtest_random_seed="$seed" --gtest_brief=1 >"$build/shuffle-$(basename "$program").log" 2>&1; then
    echo "FAILED in shuffled order: $(basename "$program") (log: $build/shuffle-$(basename "$program").log)"
    status=1
  fi
done
exit $status
