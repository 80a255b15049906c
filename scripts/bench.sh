#!/usr/bin/env bash
# One command from a fresh clone to the benchmark figures: installs what is
# missing, builds with full optimisation into build-bench/ (figures of a
# debug build would say little), runs zirkulo-bench. Arguments go to
# zirkulo-bench: part names, --soak, --soak-minutes N.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build-bench -DCMAKE_BUILD_TYPE=Release -DZIRKULO_BUILD_TESTS=OFF
exec build-bench/bench/zirkulo-bench "$@"
