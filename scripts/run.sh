#!/usr/bin/env bash
# One command from a fresh clone to a running Zirkulo: installs what is
# missing, builds, starts the application; with no reader plugged in, as a
# demo against the reader simulator (scripts/demo.sh). Arguments go to
# zirkulo.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build
exec scripts/demo.sh build "$@"
