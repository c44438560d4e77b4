#!/usr/bin/env bash
# Builds the benchmarks (and the headless host beside them) and runs the preview one: in process,
# through the host, and vipsthumbnail (libvips-tools, installed if missing) on the same file.
# Usage: bench/preview.sh [runs] [--host PATH]
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v vipsthumbnail >/dev/null; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends libvips-tools >/dev/null
fi
make bench
build/bench/bin/qv_bench_preview "$@"
