#!/usr/bin/env bash
# The demo: installs what is missing, builds kestrel, renders a loop around a textured room,
# builds a small vocabulary from it, and runs reelscan in the viewer (on a virtual display when
# there is none): it maps the video and stores the map, localises the same video against the
# stored map and writes the trajectory, which is then compared with the rendered ground truth.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)" --target reelscan render_sequence build_vocabulary \
    evaluate_trajectory

demo_dir=build/demo
mkdir -p "$demo_dir"
build/bin/render_sequence -o "$demo_dir/sequence" --path loop
build/bin/build_vocabulary --video "$demo_dir/sequence/video.avi" --frame-step 5 -k 10 -L 4 \
    --output "$demo_dir/vocab.bin"

run_reelscan=(build/bin/reelscan -v "$demo_dir/vocab.bin" -i "$demo_dir/sequence/video.avi"
    -c "$demo_dir/sequence/config.yaml" -t full --repeat-times 1 --auto-term
    -p "$demo_dir/map.msg" --trajectory_path "$demo_dir/trajectory.txt")
if [ -n "${DISPLAY:-}" ]; then
    "${run_reelscan[@]}"
else
    xvfb-run -a -s "-screen 0 2200x1100x24" "${run_reelscan[@]}"
fi

echo
echo "trajectory error against the rendered ground truth:"
build/bin/evaluate_trajectory -g "$demo_dir/sequence/groundtruth.txt" \
    -e "$demo_dir/trajectory.txt"
