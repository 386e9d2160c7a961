#!/usr/bin/env bash
# The map-building evaluation suite. Renders a fixed set of sequences once (each cached under a
# name derived from its renderer options), builds one vocabulary from rendered views that none
# of the sequences contains, maps every sequence with reelscan at the video's own frame rate
# (real time, never --no-sleep) with --eval-log and debug logging, compares the trajectory with
# the ground truth and prints one table: the frame that made the first map, tracking, accuracy
# and timing, and where the mapping thread's time went (its busy share, the keyframes refused
# because it was busy, the mean time per keyframe of each mapping step, from the mapping
# module's debug lines), and last the ATE of a second run at the same rate with the loop
# detector switched off (trace_run). The viewer runs on a virtual display when no display is set.
#
#   bench/mapping_suite.sh [--fast] [--bin-dir DIR] [--work-dir DIR]
#
# --fast maps two of the sequences and checks only that the table is complete and its figures
# are in range (the CI check); the full suite is a benchmark and fails on nothing but errors.
# Needs the programs and tools built in DIR (default build/bin) and the photographs that
# scripts/install-deps.sh installs. The cache knows only the options: remove the work directory's
# sequences/ after a change to the renderer.
set -euo pipefail
cd "$(dirname "$0")/.."

fast=0
bin_dir=build/bin
work_dir=build/mapping_suite
while [ $# -gt 0 ]; do
    case "$1" in
        --fast) fast=1 ;;
        --bin-dir) bin_dir="$2"; shift ;;
        --work-dir) work_dir="$2"; shift ;;
        -h|--help) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "mapping_suite: unknown argument $1" >&2; exit 2 ;;
    esac
    shift
done

mkdir -p "$work_dir/sequences" "$work_dir/logs" "$work_dir/runs"
work_dir=$(cd "$work_dir" && pwd)
bin_dir=$(cd "$bin_dir" 2>/dev/null && pwd || echo "$bin_dir")
for tool in render_sequence build_vocabulary reelscan evaluate_trajectory trace_run; do
    if [ ! -x "$bin_dir/$tool" ]; then
        echo "mapping_suite: $bin_dir/$tool is missing; build it first" >&2
        exit 2
    fi
done

# Photographs (CC-BY / CC-BY-SA desktop backgrounds of a Debian package): six for the walls,
# floor and ceiling of the mapped rooms, the others only for the vocabulary.
photo_dir=/usr/share/backgrounds
room_photos=(Bridge_by_Sander_Klootwijk Dragonfly_by_Bolly Picture_0B_by_freespace
    Picture_1A_by_freespace Wine_by_Jakkub_Mede aitzgorri_by_Aitzol_Berasategi)
vocab_photos=(free_by_Peter_Nerlich friends_by_Aitzol_Berasategi greentock_by_Peter_Nerlich
    life_by_Aitzol_Berasategi picosdeeuropa_by_Aitzol_Berasategi seeding_by_Clements_Engelhardt
    sunset_by_Aitzol_Berasategi analogpattern_by_Peter_Nerlich)
photo_list() {
    local list=() name
    for name in "$@"; do
        if [ ! -f "$photo_dir/$name.jpg" ]; then
            echo "mapping_suite: $photo_dir/$name.jpg is missing; run scripts/install-deps.sh" >&2
            exit 2
        fi
        list+=("$photo_dir/$name.jpg")
    done
    (IFS=,; echo "${list[*]}")
}
room=$(photo_list "${room_photos[@]}")
vocab_a=$(photo_list "${vocab_photos[@]:0:6}")
vocab_b=$(photo_list "${vocab_photos[@]:6:2}")

# The sequences: name and renderer options. Photographic rooms have no boxes (whose procedural
# textures are full of corners). The ring scene is a corridor round a block that hides the start
# until the camera comes back; ring-open stops its orbit before it comes back.
sequences=(
    "loop|--path loop"
    "photo-loop-slow|--path loop --textures $room --no-boxes --noise 1"
    "photo-loop-handheld|--path handheld-loop --textures $room --no-boxes --noise 2 --motion-blur 3"
    "photo-open-handheld|--path handheld-open --textures $room --no-boxes --noise 2 --motion-blur 3"
    "forward|--path forward"
    "exposure-loop|--path loop --gain-change 0.4 --offset-change 25 --noise 2"
    "ring-orbit|--scene ring --path ring-orbit --textures $room --texel-size 0.0025 --noise 1"
    "ring-handheld|--scene ring --path ring-handheld --textures $room --texel-size 0.0025 --noise 2 --motion-blur 3"
    "ring-open|--scene ring --path ring-orbit -n 800 --textures $room --texel-size 0.0025 --noise 1"
)
fast_sequences=(forward photo-loop-handheld)
# Views for the vocabulary only: other photographs, and procedural textures of another seed.
training=(
    "train-photos-a|--path loop -n 300 --textures $vocab_a --no-boxes"
    "train-photos-b|--path rotation -n 150 --textures $vocab_b --no-boxes"
    "train-procedural|--path loop -n 300 --seed 1000"
)

# Renders a sequence unless a finished one with the same options exists; prints its directory.
render() {
    local name="$1" options="$2" key dir
    key=$(echo "$options" | md5sum | cut -c1-10)
    dir="$work_dir/sequences/$name-$key"
    if [ ! -f "$dir/done" ]; then
        rm -rf "$dir"
        # shellcheck disable=SC2086
        "$bin_dir/render_sequence" -o "$dir" $options > "$work_dir/logs/render-$name.txt" 2>&1 || {
            echo "mapping_suite: rendering $name failed, see $work_dir/logs/render-$name.txt" >&2
            exit 1
        }
        echo "$options" > "$dir/done"
    fi
    echo "$dir"
}

echo "load before: $(uptime)"

training_videos=()
for entry in "${training[@]}"; do
    dir=$(render "${entry%%|*}" "${entry#*|}")
    training_videos+=(--video "$dir/video.avi")
done
vocab_options="--frame-step 3 -k 10 -L 4 --seed 0 ${training_videos[*]}"
vocab="$work_dir/vocab-$(echo "$vocab_options" | md5sum | cut -c1-10).bin"
if [ ! -f "$vocab" ]; then
    # shellcheck disable=SC2086
    "$bin_dir/build_vocabulary" $vocab_options --output "$vocab.part" \
        > "$work_dir/logs/vocabulary.txt" 2>&1 || {
        echo "mapping_suite: building the vocabulary failed, see $work_dir/logs/vocabulary.txt" >&2
        exit 1
    }
    mv "$vocab.part" "$vocab"
fi

viewer=()
if [ -z "${DISPLAY:-}" ]; then
    viewer=(xvfb-run -a -s "-screen 0 2200x1100x24")
fi

# Statistics of one tracking-time file: mean, median (index n / 2 of the sorted list, as the
# programs print it) and 95th percentile (nearest rank), in milliseconds.
time_statistics() {
    sort -g "$1" | awk '{ t[NR] = $1; s += $1 }
        END { if (NR == 0) { print "- - -"; exit }
              p = int(0.95 * NR + 0.999999); if (p < 1) p = 1
              printf "%.1f %.1f %.1f\n", 1000 * s / NR, 1000 * t[int(NR / 2) + 1], 1000 * t[p] }'
}

# Length of the ground-truth path (TUM: timestamp x y z ...), metres.
path_length() {
    awk '{ if (NR > 1) l += sqrt(($2 - x) ^ 2 + ($3 - y) ^ 2 + ($4 - z) ^ 2); x = $2; y = $3; z = $4 }
        END { printf "%.3f\n", l }' "$1"
}

# The ATE RMSE of an evaluate_trajectory report as a percentage of the ground truth's path length.
ate_share() {
    local rmse
    rmse=$(sed -n 's/^ATE rmse: //p' "$1")
    awk -v r="$rmse" -v l="$(path_length "$2")" 'BEGIN { printf "%.2f", 100 * r / l }'
}

# The rate at which the run fed its frames (frames per second of wall time, from the log times
# of the run's start and of the mapping module's end), to tell whether it kept to real time.
feed_rate() {
    local fed="$1" log="$2"
    grep -E "run slam step with video|local bundle adjustments:" "$log" |
        sed -n 's/^\[[0-9-]* \([0-9:.]*\)\].*/\1/p' |
        awk -F: -v n="$fed" '{ t = 3600 * $1 + 60 * $2 + $3; if (NR == 1) t0 = t; t1 = t }
            END { d = t1 - t0; if (d < 0) d += 86400; if (NR < 2 || d <= 0) print "-";
                  else printf "%.1f\n", n / d }'
}

row_format="%-22s %6s %5s %7s %4s %5s %7s %7s %7s %7s %5s %5s %6s %5s %4s %5s %6s %6s %6s %6s %6s %6s %7s"
rows=()
insane=()
for entry in "${sequences[@]}"; do
    name="${entry%%|*}"
    if [ "$fast" -eq 1 ] && [[ " ${fast_sequences[*]} " != *" $name "* ]]; then
        continue
    fi
    sequence=$(render "$name" "${entry#*|}")
    run_dir="$work_dir/runs/$name"
    rm -rf "$run_dir"
    mkdir -p "$run_dir"
    log="$run_dir/reelscan.txt"
    status=0
    (cd "$run_dir" && "${viewer[@]}" "$bin_dir/reelscan" -v "$vocab" -i "$sequence/video.avi" \
        -c "$sequence/config.yaml" -t slam -r 1 --auto-term --eval-log --debug) > "$log" 2>&1 ||
        status=$?

    frames=$(wc -l < "$sequence/groundtruth.txt")
    fed=0
    [ -f "$run_dir/track_times.txt" ] && fed=$(wc -l < "$run_dir/track_times.txt")
    lost=$(grep -c "tracking lost" "$log" || true)
    loops=$(grep -c "detect loop: keyframe" "$log" || true)
    # Frames to initialise: the frame that made the first map (frames are numbered from 0).
    init=$(sed -n 's/.*new map created with [0-9]* points: frame [0-9]* - frame \([0-9]*\).*/\1/p' \
        "$log" | head -n 1)
    init=${init:--}
    read -r mean median p95 <<< "$( [ -f "$run_dir/track_times.txt" ] \
        && time_statistics "$run_dir/track_times.txt" || echo "- - -")"
    ba=$(sed -n 's/.*local bundle adjustments: \([0-9]*\) finished, \([0-9]*\) aborted.*/\1 \2/p' \
        "$log" | tail -n 1)
    read -r ba_finished ba_aborted <<< "${ba:-- -}"
    refused=$(grep -c "keyframe refused: mapping busy" "$log" || true)
    # Busy share, keyframes mapped and the mean milliseconds of registration, landmark culling,
    # triangulation, fusion, local BA and keyframe culling.
    steps=$(sed -n 's/.*mapping thread busy \([0-9.]*\) % of [0-9.]* s, \([0-9]*\) keyframes.*registration \([0-9.]*\), landmark culling \([0-9.]*\), triangulation \([0-9.]*\), fusion \([0-9.]*\), local BA \([0-9.]*\), keyframe culling \([0-9.]*\).*/\1 \2 \3 \4 \5 \6 \7 \8/p' \
        "$log" | tail -n 1)
    read -r busy mapped t_reg t_cull t_tri t_fuse t_ba t_kfcull <<< "${steps:-- - - - - - - -}"
    tracked=0.000
    ate="-"
    if [ -s "$run_dir/frame_trajectory.txt" ] &&
        "$bin_dir/evaluate_trajectory" -g "$sequence/groundtruth.txt" \
            -e "$run_dir/frame_trajectory.txt" > "$run_dir/evaluation.txt" 2>&1; then
        tracked=$(sed -n 's/.*(\([0-9.]*\) % tracked).*/\1/p' "$run_dir/evaluation.txt" |
            awk '{ printf "%.3f", $1 / 100 }')
        ate=$(ate_share "$run_dir/evaluation.txt" "$sequence/groundtruth.txt")
    fi
    # The same sequence at the same rate with the loop detector switched off (without a viewer).
    no_loop_ate="-"
    if "$bin_dir/trace_run" -s "$sequence" -v "$vocab" --realtime --no-loop-detector \
            --trajectory "$run_dir/no_loop_trajectory.txt" -o "$run_dir/no_loop_trace.tsv" \
            > "$run_dir/no_loop.txt" 2>&1 && [ -s "$run_dir/no_loop_trajectory.txt" ] &&
        "$bin_dir/evaluate_trajectory" -g "$sequence/groundtruth.txt" \
            -e "$run_dir/no_loop_trajectory.txt" > "$run_dir/no_loop_evaluation.txt" 2>&1; then
        no_loop_ate=$(ate_share "$run_dir/no_loop_evaluation.txt" "$sequence/groundtruth.txt")
    fi
    if [ "$status" -ne 0 ]; then
        name="$name (exit $status)"
    fi
    rows+=("$(printf "$row_format" "$name" "$frames" "$init" "$tracked" "$lost" "$loops" "$ate" "$mean" \
        "$median" "$p95" "$ba_finished" "$ba_aborted" "$(feed_rate "$fed" "$log")" "$busy" \
        "$mapped" "$refused" "$t_reg" "$t_cull" "$t_tri" "$t_fuse" "$t_ba" "$t_kfcull" \
        "$no_loop_ate")")

    # Sane: the run ended normally, fed every frame once, and every figure is in its range.
    if [ "$status" -ne 0 ] || [ "$fed" -ne "$frames" ] ||
        ! awk -v t="$tracked" -v m="$mean" -v f="$ba_finished" -v a="$ba_aborted" \
            -v b="$busy" 'BEGIN { exit !(t >= 0 && t <= 1 && m + 0 > 0 && f ~ /^[0-9]+$/ &&
                                          a ~ /^[0-9]+$/ && b >= 0 && b <= 100) }'; then
        insane+=("$name")
    fi
done

echo "load after: $(uptime)"
echo
# The mapping columns: busy share of the mapping thread, keyframes it mapped, frames the
# keyframe inserter refused because it was busy, and the mean per keyframe that ran the step of
# registration, landmark culling, triangulation, fusion, local BA and keyframe culling. The last
# column is the ATE of the run without the loop detector, beside "loops" and "ATE[%]" of this one.
printf "$row_format\n" sequence frames init tracked lost loops "ATE[%]" "mean" "median" "p95" "LBA" \
    "LBA" "fed" "busy" "KFs" "KF" "reg" "cull" "tri" "fuse" "LBA" "KFcull" "ATE[%]"
printf "$row_format\n" "" "" "[frm]" "" "" "" "of path" "[ms]" "[ms]" "[ms]" "done" "abort" "[fps]" \
    "[%]" "" "refus" "[ms]" "[ms]" "[ms]" "[ms]" "[ms]" "[ms]" "no loop"
printf "%s\n" "${rows[@]}"

if [ "$fast" -eq 1 ] && { [ ${#rows[@]} -ne ${#fast_sequences[@]} ] || [ ${#insane[@]} -ne 0 ]; }; then
    echo "mapping_suite: the table is incomplete or out of range: ${insane[*]}" >&2
    exit 1
fi
