#!/usr/bin/env bash
# Runs libFuzzer targets (AddressSanitizer + UndefinedBehaviorSanitizer) to a
# number of executions, with several fuzzing processes per target.
#
#   scripts/fuzz-campaign.sh [-n EXECUTIONS] [-j PROCESSES] OUT_DIR [TARGET...|all]
#
# EXECUTIONS defaults to 10000000 per target, PROCESSES to 3. A TARGET is a
# name such as html or fuzz_html; "all" (the default) is every
# tests/fuzz/fuzz_NAME.cpp, one after the other. The targets are built with
# clang in build-fuzz (or FUZZ_BUILD_DIR); their per-target flags are in
# tests/fuzz/fuzz_options.sh, and FUZZ_FLAGS adds more (e.g. -dict=FILE).
#
# Each target runs PROCESSES independent libFuzzer processes that share one
# corpus, a scratch copy of its kept corpus tests/data/fuzz-corpus/NAME/
# (which is only read): each adds what it finds there and reads back what
# the others added, once a minute. The EXECUTIONS are split between the
# processes, each running its share with -runs; they are not restarted and
# nothing is merged, so every execution is spent on fuzzing. Everything goes under
# OUT_DIR/NAME/: corpus/, crashes/ (inputs that crashed, leaked, hung or ran
# out of memory), fuzz-K.log for process K, cwd/ (the working directory,
# empty, so that local names never meet real files) and tmp/ while it runs.
# The first finding stops the other processes of that target.
#
# The executions reported are the sum of what each process counted
# (libFuzzer's final stat::number_of_executed_units, which a stopped process
# prints too): EXECUTIONS when nothing was found. Run the script under taskset
# to hold it to a set of cores.
#
# At the end every target gets one line: executions, wall time, and
# "no finding" or what was found, with the top of its stack and the input.
# The exit status is 1 when anything was found.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
executions=10000000
processes=3
# Seconds between reads of what the other processes added to the corpus.
# Each read looks at every file of the corpus, which grows to tens of
# thousands: libFuzzer's default of 1 s spent a good part of each second
# there.
reload=60

usage() {
  echo 'usage: scripts/fuzz-campaign.sh [-n EXECUTIONS] [-j PROCESSES] OUT_DIR [TARGET...|all]' >&2
  exit 2
}
while getopts 'n:j:h' option; do
  case $option in
    n) executions=$OPTARG ;;
    j) processes=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
(($# >= 1)) || usage
[[ $executions =~ ^[1-9][0-9]*$ && $processes =~ ^[1-9][0-9]*$ ]] || usage
out=$1
shift

all=()
for source in "$root"/tests/fuzz/fuzz_*.cpp; do
  [[ -e $source ]] && all+=("$(basename "$source" .cpp)")
done
targets=()
if (($# == 0)) || [[ $1 == all ]]; then
  targets=("${all[@]}")
else
  for name in "$@"; do
    name=fuzz_${name#fuzz_}
    [[ -e $root/tests/fuzz/$name.cpp ]] || { echo "no fuzz target $name" >&2; exit 2; }
    targets+=("$name")
  done
fi

mkdir -p "$out"
out=$(cd "$out" && pwd -P)
case "$out/" in
  "$(cd "$root" && pwd -P)/tests/"*) echo "OUT_DIR must not be under tests/" >&2; exit 2 ;;
esac

# fuzz_target_flags and the sanitizer options.
# shellcheck source=../tests/fuzz/fuzz_options.sh
source "$root/tests/fuzz/fuzz_options.sh"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCRAWLMERE_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$processes" --target "${targets[@]}" >/dev/null

status=0
summary=()
for target in "${targets[@]}"; do
  name=${target#fuzz_}
  work=$out/$name
  if [[ -e $work ]]; then
    echo "$work already exists: give a new OUT_DIR or remove it" >&2
    exit 2
  fi
  mkdir -p "$work/corpus" "$work/crashes" "$work/tmp" "$work/cwd"
  kept=$root/tests/data/fuzz-corpus/$name
  [[ -d $kept ]] && cp -- "$kept"/* "$work/corpus/" 2>/dev/null || true
  echo "$target: $executions executions, $processes processes, logs in $work/fuzz-*.log" >&2

  # The processes run side by side; the first to stop on a finding (a
  # crash, leak, hang, running out of memory or a failed check) stops the
  # others, which still print their counts.
  started=$(date +%s)
  count=0
  for ((k = 0; k < processes; ++k)); do
    share=$((executions / processes + (k < executions % processes ? 1 : 0)))
    ((share > 0)) || continue
    count=$((count + 1))
    # The subshell records the fuzzer's process id and, when it ends, its
    # exit status.
    (
      cd "$work/cwd"
      TMPDIR=$work/tmp "$build/tests/fuzz/$target" "$work/corpus" \
        -runs="$share" -reload="$reload" $(fuzz_target_flags "$target") -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$work/crashes/" ${FUZZ_FLAGS:-} \
        >"$work/fuzz-$k.log" 2>&1 &
      echo $! >"$work/pid-$k"
      code=0
      wait $! || code=$?
      echo "$code" >"$work/exit-$k.tmp"
      mv "$work/exit-$k.tmp" "$work/exit-$k"
    ) &
  done
  result=0
  while :; do
    sleep 1
    finished=0
    for exit_file in "$work"/exit-[0-9]*; do
      [[ -e $exit_file ]] || continue
      finished=$((finished + 1))
      code=$(<"$exit_file")
      if ((code != 0 && result == 0)); then
        result=$code
        for pid_file in "$work"/pid-*; do kill -TERM "$(<"$pid_file")" 2>/dev/null || true; done
      fi
    done
    ((finished < count)) || break
  done
  wait
  seconds=$(($(date +%s) - started))
  rmdir "$work/tmp" 2>/dev/null || true
  rm -f "$work"/pid-* "$work"/exit-*

  done_runs=0
  for log in "$work"/fuzz-*.log; do
    runs=$(grep -m1 '^stat::number_of_executed_units:' "$log" | awk '{print $2}')
    done_runs=$((done_runs + ${runs:-0}))
  done
  crashes=("$work"/crashes/*)
  [[ -e ${crashes[0]} ]] || crashes=()
  if ((result == 0 && ${#crashes[@]} == 0)); then
    verdict="no finding"
  else
    status=1
    # The first report line, then the first frames of the stack below it.
    pattern='ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|^fuzz_[a-z_]+: '
    # The log of the process that stopped first with a report.
    report=""
    for log in "$work"/fuzz-*.log; do
      if grep -q -E "$pattern" "$log"; then report=$log; break; fi
    done
    what=""
    [[ -n $report ]] && what=$(grep -m1 -E "$pattern" "$report" || true)
    if [[ -z $what && ${#crashes[@]} == 0 ]]; then
      verdict="STOPPED (exit $result) without a report: see $work/fuzz-*.log"
    else
      verdict="FINDING (exit $result): ${what:-see $work/fuzz-*.log}"
    fi
    if [[ -n $what ]]; then
      while IFS= read -r frame; do verdict+=$'\n'"    $frame"; done < <(
        awk -v pattern="$pattern" '!seen && $0 ~ pattern { seen = 1; next }
          seen && /^ *#[0-9]+ 0x/ { sub(/^ +/, ""); gsub(/ \(BuildId: [0-9a-f]+\)/, ""); print; if (++n == 8) exit }' "$report")
    fi
    for crash in "${crashes[@]}"; do verdict+=$'\n'"    input: $crash"; done
  fi
  summary+=("$target: $done_runs executions in ${seconds} s, $verdict")
done

echo
for line in "${summary[@]}"; do echo "$line"; done
exit $status
