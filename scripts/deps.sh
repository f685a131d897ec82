#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when run as root
# and when any is missing. As another user it only reports what is missing.
set -euo pipefail
packages=(g++ cmake make libncurses-dev googletest libgtest-dev libbenchmark-dev python3 tmux clang libclang-rt-dev iproute2 util-linux libssl-dev openssl man-db groff-base chromium zlib1g-dev libbrotli-dev nginx libexpat1-dev libpsl-dev publicsuffix libnghttp2-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  if [[ $(id -u) -eq 0 ]]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${missing[@]}" </dev/null
  else
    echo "missing Debian packages (install them as root): ${missing[*]}" >&2
  fi
fi
