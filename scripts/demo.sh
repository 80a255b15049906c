#!/usr/bin/env bash
# Starts Zirkulo from the build folder given first (default: build); the
# other arguments go to zirkulo. Without a reader plugged in it also starts
# the reader simulator on loopback and points Zirkulo at it, so that laps
# show up without any hardware. The simulator ends with Zirkulo.
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build}"
shift || true

# The reader's USB identity, as in packaging/udev/60-zirkulo-reader.rules.
reader_plugged_in() {
  local dev
  for dev in /sys/bus/usb/devices/*; do
    [ -r "$dev/idVendor" ] && [ -r "$dev/idProduct" ] || continue
    if [ "$(cat "$dev/idVendor")" = "1325" ] && [ "$(cat "$dev/idProduct")" = "c02a" ]; then
      return 0
    fi
  done
  return 1
}

if reader_plugged_in; then
  exec "$dir/app/zirkulo" "$@"
fi

# Laps of about half a minute: with the default Lost Time (5 s) and Ignore
# Time (20 s) a tag must stay away longer than that before a passage counts
# as a new lap.
lap_seconds="${ZIRKULO_DEMO_LAP_SECONDS:-30}"
spread=$((lap_seconds / 10))
sim_out="$(mktemp)"
sim_pid=""
app_pid=""
stop_all() {
  local pid
  for pid in "$app_pid" "$sim_pid"; do
    if [ -n "$pid" ]; then
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  rm -f "$sim_out"
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

"$dir/tools/simulator/zirkulo-sim" --listen 127.0.0.1:0 --tags 5 --lap-seconds "$lap_seconds" --spread "$spread" \
  >"$sim_out" &
sim_pid=$!

port=""
for _ in $(seq 1 150); do
  port="$(sed -n 's/^listening 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$sim_out")"
  [ -n "$port" ] && break
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "demo: the reader simulator did not start" >&2
  exit 1
fi

echo "No reader plugged in: demo with zirkulo-sim on 127.0.0.1:$port (5 tags, laps of about ${lap_seconds} s)."
echo "Press Start in Zirkulo to count laps."
# In the background and waited for, so that a signal to this script is
# handled at once and takes Zirkulo and the simulator with it.
"$dir/app/zirkulo" --reader "tcp:127.0.0.1:$port" "$@" &
app_pid=$!
status=0
wait "$app_pid" || status=$?
app_pid=""
exit "$status"
