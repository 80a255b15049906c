#!/usr/bin/env bash
# One command from a fresh clone to the benchmark figures: installs what is
# missing, builds with full optimisation into build-bench/ (figures of a
# debug build would say little), runs zirkulo-bench. Arguments go to
# zirkulo-bench: part names, --soak, --soak-minutes N. A first argument
# --qt6 builds with Qt 6 instead, into build-bench-qt6/.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = "--qt6" ]; then
    shift
    scripts/setup.sh --qt6
    scripts/build.sh build-bench-qt6 -DCMAKE_BUILD_TYPE=Release -DZIRKULO_BUILD_TESTS=OFF -DZIRKULO_QT=6
    exec build-bench-qt6/bench/zirkulo-bench "$@"
fi
scripts/setup.sh
scripts/build.sh build-bench -DCMAKE_BUILD_TYPE=Release -DZIRKULO_BUILD_TESTS=OFF
exec build-bench/bench/zirkulo-bench "$@"
