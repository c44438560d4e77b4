#!/usr/bin/env bash
# Runs every test of a built tree under CTest: the native tests and the page's tests.
# Every test runs once: one that fails now and then is a race to fix, not to retry. The window
# tests (label "xvfb": a real WebKit under Xvfb, driven through WebKitWebDriver) run after the
# others, so that they do not meet the heaviest part of the load.
set -uo pipefail
build=$1
jobs=${2:-$(nproc)}
common=(--test-dir "$build" --output-on-failure --timeout 600)

status=0
ctest "${common[@]}" -j "$jobs" -LE xvfb || status=1
echo "== window tests (label xvfb) =="
ctest "${common[@]}" -j "$jobs" -L xvfb || status=1
exit $status
