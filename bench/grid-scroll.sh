#!/usr/bin/env bash
# The media grid's scroll benchmark in Chromium: 50,000 items (or the number given) scrolled a step
# per frame down and up again, under the page's policy. Needs the test build (make build-test) for
# the built page and the policy tool. Usage: bench/grid-scroll.sh [items]
set -euo pipefail
cd "$(dirname "$0")/../ui"
QV_BENCH=1 QV_BENCH_ITEMS="${1:-50000}" npx vitest run --config vitest.browser.config.ts tests/browser/gridScroll.browser.ts
