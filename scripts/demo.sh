#!/usr/bin/env bash
# The demo: installs what is missing, builds kestrel, renders a short sequence of a textured room,
# builds a small vocabulary from it and runs reelscan on the video in the viewer (on a virtual
# display when there is none), printing the tracking times.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)" --target reelscan render_sequence build_vocabulary

demo_dir=build/demo
mkdir -p "$demo_dir"
build/bin/render_sequence -o "$demo_dir/sequence" --path loop --frames 300
build/bin/build_vocabulary --video "$demo_dir/sequence/video.avi" --frame-step 5 -k 10 -L 4 \
    --output "$demo_dir/vocab.bin"

run_reelscan=(build/bin/reelscan -v "$demo_dir/vocab.bin" -i "$demo_dir/sequence/video.avi"
    -c "$demo_dir/sequence/config.yaml" -t slam --repeat-times 1 --auto-term)
if [ -n "${DISPLAY:-}" ]; then
    "${run_reelscan[@]}"
else
    xvfb-run -a -s "-screen 0 2200x1100x24" "${run_reelscan[@]}"
fi
