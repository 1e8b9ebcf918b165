#!/usr/bin/env bash
# Set-up, build and run every test headless through CTest.
set -euo pipefail
"$(dirname "$0")/setup.sh"
cd "$(dirname "$0")/../build"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$(nproc)"
