#!/usr/bin/env bash
# Runs one test program on a private X display with the AT-SPI bus that screen readers listen
# on, so that the accessibility events Qt sends are really delivered and checked. Exits 77
# (skipped) where the X server or the bus is not installed.
set -euo pipefail

launcher=/usr/libexec/at-spi-bus-launcher
for tool in Xvfb dbus-run-session; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed"; exit 77; }
done
[[ -x $launcher ]] || { echo "$launcher is not installed"; exit 77; }

if [[ ${1:-} != --inside-session ]]; then
    exec dbus-run-session -- "$0" --inside-session "$@"
fi
shift

display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
xvfb=$!
"$launcher" --launch-immediately >/dev/null 2>&1 &
bus=$!
trap 'kill $xvfb $bus 2>/dev/null; rm -f "$display_file"' EXIT
for _ in $(seq 100); do
    [[ -s $display_file ]] && break
    sleep 0.1
done
[[ -s $display_file ]] || { echo "Xvfb did not start"; exit 1; }

DISPLAY=":$(head -n1 "$display_file")" QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
    CORVANE_EXPECT_SCREEN_READER=1 "$@"
