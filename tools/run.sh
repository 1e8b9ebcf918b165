#!/usr/bin/env bash
# Set-up, build of the program alone (not the tests) and start of Corvane. The collection lives
# in ./data of the working directory; arguments are handed to the program (corvane --help).
set -euo pipefail
"$(dirname "$0")/setup.sh" corvane
exec "$(dirname "$0")/../build/corvane" "$@"
