#!/usr/bin/env bash
# Installs what is missing, builds kestrel and shows what reelscan takes.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)" --target reelscan

# reelscan prints its help on standard error and exits with 1 by design.
build/bin/reelscan --help || true
