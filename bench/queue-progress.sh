#!/usr/bin/env bash
# The upload queue under load in Chromium: a progress payload of 20,000 jobs (or the number given)
# once a second while the Upload screen shows the queue; reports the page's long tasks. Needs the
# test build (make build-test) for the built page and the policy tool.
# Usage: bench/queue-progress.sh [jobs] [seconds]
set -euo pipefail
cd "$(dirname "$0")/../ui"
QV_BENCH=1 QV_BENCH_JOBS="${1:-20000}" QV_BENCH_SECONDS="${2:-20}" npx vitest run --config vitest.browser.config.ts tests/browser/queueLoad.browser.ts
