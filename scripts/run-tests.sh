#!/usr/bin/env bash
# Runs every test of a built tree under CTest: the native tests and the page's tests.
# A test that fails is run once more before the run counts as failed: the window smoke tests drive
# a real WebKit under Xvfb and can lose a WebDriver call when the machine is saturated. Every retry
# is printed, so a flaky test stays visible.
set -euo pipefail
build=$1
jobs=${2:-$(nproc)}
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 600 --repeat until-pass:2
