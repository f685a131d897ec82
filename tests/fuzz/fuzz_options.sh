# libFuzzer options shared by scripts/fuzz-smoke.sh and
# scripts/fuzz-campaign.sh; sourced, not run.

# The flags that differ between targets (fuzz_NAME), one word each.
#
# -max_len: response headers, robots.txt lines and HTML chunks and tags are
# read through 8256-byte buffers, so those inputs must be able to run past a
# full buffer. URL inputs are at most 16 lines, request-target inputs three
# texts and configuration inputs at most 256 lines, with no fixed buffer;
# 4096 bytes still go well past every length limit they meet (local names,
# commands, settings).
#
# -entropic_feature_frequency_threshold: entropic scheduling stays on, but
# only features seen fewer than 32 times count as rare. With libFuzzer's
# default of 255, keeping the frequencies of the rare features costs a large
# part of each execution of these targets in the first tens of thousands of
# runs of every process (and -fork starts new processes all the time), while
# the coverage reached per execution is the same either way.
fuzz_target_flags() {
  case $1 in
    fuzz_url | fuzz_config | fuzz_request_target | fuzz_set_cookie | fuzz_cookies_txt) echo -max_len=4096 -entropic_feature_frequency_threshold=32 ;;
    fuzz_response | fuzz_robots | fuzz_robots_rfc | fuzz_html | fuzz_style_sheet | fuzz_style_stream) echo -max_len=12288 -entropic_feature_frequency_threshold=32 ;;
    # Coded answers: room for a few chunks of compressed data.
    fuzz_decoder) echo -max_len=16384 ;;
    *) echo -max_len=8192 ;;
  esac
}

# The sanitizers stop at the first error, and leaks are reported. Freed
# memory is not handed back to the system every few seconds: each input
# would take it again page by page (a page fault each), and a fuzzing
# process needs no more than its peak anyway. What is checked stays the same.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_release_to_os_interval_ms=-1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
