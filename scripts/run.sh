#!/usr/bin/env bash
# One command from a fresh clone to a running Zirkulo: installs what is
# missing, builds, starts the application.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build
exec build/app/zirkulo "$@"
