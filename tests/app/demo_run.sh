#!/usr/bin/env bash
# The demo path without a person at the screen: scripts/demo.sh with no
# reader plugged in starts the simulator and Zirkulo with --reader. Nobody
# presses Start here, so what is checked is what shows without a click:
# Zirkulo attaches the simulated reader (its level-1 trace line) and stays
# up, and the simulator goes away together with the script.
# Usage: demo_run.sh BUILD_DIR
set -euo pipefail
build_dir="$1"
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a "$0" "$@"
fi
# The suite's offscreen default would skip the display this test is for.
unset QT_QPA_PLATFORM

if compgen -G '/sys/bus/usb/devices/*/idVendor' >/dev/null &&
   grep -qx 1325 /sys/bus/usb/devices/*/idVendor 2>/dev/null; then
  echo "a reader may be plugged in; the demo would not start the simulator"
  exit 77
fi

out="$(mktemp)"
demo_pid=""
finish() {
  if [ -n "$demo_pid" ]; then
    kill "$demo_pid" 2>/dev/null || true
    wait "$demo_pid" 2>/dev/null || true
  fi
  rm -f "$out"
}
trap finish EXIT

ZIRKULO_DEMO_LAP_SECONDS=3 "$source_dir/scripts/demo.sh" "$build_dir" >"$out" 2>&1 &
demo_pid=$!

port=""
for _ in $(seq 1 600); do
  port="$(sed -n 's/.*Connected to tcp:127\.0\.0\.1:\([0-9][0-9]*\).*/\1/p' "$out")"
  [ -n "$port" ] && break
  kill -0 "$demo_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "FAIL: Zirkulo did not report attaching the simulated reader"
  cat "$out"
  exit 1
fi

sleep 2
if ! kill -0 "$demo_pid" 2>/dev/null; then
  echo "FAIL: the demo ended by itself"
  cat "$out"
  exit 1
fi

kill -TERM "$demo_pid"
wait "$demo_pid" 2>/dev/null || true
demo_pid=""
# The simulator served one host at a time on that port; now nobody may.
if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
  echo "FAIL: the simulator still listens on $port after the demo ended"
  exit 1
fi
echo "PASS: demo attached tcp:127.0.0.1:$port and stopped the simulator on exit"
