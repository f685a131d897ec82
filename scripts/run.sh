#!/usr/bin/env bash
# Builds crawlmere and starts it with the given arguments.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" >&2
exec "${BUILD_DIR:-$root/build}/crawlmere" "$@"
