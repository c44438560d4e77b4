#!/usr/bin/env bash
# Starts the application. Until the window exists this starts the headless host, which reads
# JSON command lines on standard input.
set -euo pipefail
build=$1
exec "$build/bin/qv-headless" "${@:2}"
