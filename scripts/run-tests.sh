#!/usr/bin/env bash
# Runs every test of a built tree: the native tests under CTest (the page's tests join them as
# CTest entries once they exist).
set -euo pipefail
build=$1
jobs=${2:-$(nproc)}
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 600
