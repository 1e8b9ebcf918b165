#!/usr/bin/env bash
# Set-up, build and start Corvane. The collection lives in ./data of the working directory.
set -euo pipefail
"$(dirname "$0")/setup.sh"
exec "$(dirname "$0")/../build/corvane"
