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
#   bench/mapping_suite.sh [--fast] [--runs N] [--only NAME[,NAME...]] [--bin-dir DIR]
#                          [--work-dir DIR]
#
# --fast maps two of the sequences and checks only that the table is complete and its figures
# are in range (the CI check); the full suite is a benchmark and fails on nothing but errors.
# --runs maps each sequence N times (one run at a time) and adds a summary per sequence: the
# same input can end right in one run and wrong in the next. --only maps the named sequences.
# Needs the programs and tools built in DIR (default build/bin) and the photographs that
# scripts/install-deps.sh installs. The cache knows only the options: remove the work directory's
# sequences/ after a change to the renderer.
set -euo pipefail
cd "$(dirname "$0")/.."

fast=0
num_runs=1
only=""
bin_dir=build/bin
work_dir=build/mapping_suite
while [ $# -gt 0 ]; do
    case "$1" in
        --fast) fast=1 ;;
        --runs) num_runs="$2"; shift ;;
        --only) only=",$2," ; shift ;;
        --bin-dir) bin_dir="$2"; shift ;;
        --work-dir) work_dir="$2"; shift ;;
        -h|--help) sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "mapping_suite: unknown argument $1" >&2; exit 2 ;;
    esac
    shift
done
if ! [[ "$num_runs" =~ ^[1-9][0-9]*$ ]]; then
    echo "mapping_suite: --runs takes a positive number" >&2
    exit 2
fi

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
# The orbits see the four textured photographs on the walls; the nearly blank sky, which loses
# tracking at any frame rate, goes on the ceiling.
orbit_room=$(photo_list Wine_by_Jakkub_Mede Picture_1A_by_freespace Dragonfly_by_Bolly \
    Picture_0B_by_freespace aitzgorri_by_Aitzol_Berasategi Bridge_by_Sander_Klootwijk)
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
    "orbit-out|--path orbit-out --textures $orbit_room"
    "orbit-out-2|--path orbit-out --path-seed 2 --textures $orbit_room"
    "orbit-out-wide|--path orbit-out --path-seed 3 --orbit-axes 1.2,0.7 --textures $orbit_room"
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

# Without a display each run gets a virtual one of its own (suites may run side by side).
viewer=()
if [ -z "${DISPLAY:-}" ]; then
    viewer=("$PWD/tests/support/run_on_virtual_display.sh" 2200x1100x24)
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

# Tracking figures of one run from its trajectory (TUM, stamps i / fps) and the ground truth:
# frames without a pose from the frame that made the first map on (or the first tracked one),
# the longest such gap, and the length of the ground-truth path between consecutive tracked
# frames (the path the run covered), metres.
tracked_path() {
    awk -v fps="$3" -v init="$4" 'NR == FNR { tracked[int($1 * fps + 0.5)] = 1; next }
        { x[FNR - 1] = $2; y[FNR - 1] = $3; z[FNR - 1] = $4; n = FNR }
        END { first = -1; lost = 0; gap = 0; longest = 0; l = 0
              for (i = 0; i < n; ++i) {
                  if (first < 0) { if ((i in tracked) && (init == "-" || i >= init + 0)) first = i; else continue }
                  if (i in tracked) { gap = 0 } else { ++lost; if (++gap > longest) longest = gap }
                  if (i > 0 && (i in tracked) && ((i - 1) in tracked))
                      l += sqrt((x[i] - x[i - 1]) ^ 2 + (y[i] - y[i - 1]) ^ 2 + (z[i] - z[i - 1]) ^ 2)
              }
              printf "%d %d %.3f\n", lost, longest, l }' "$1" "$2"
}

row_format="%-22s %6s %5s %7s %4s %5s %7s %7s %7s %7s %5s %5s %6s %5s %4s %5s %6s %6s %6s %6s %6s %6s %5s %5s %7s %5s %5s %7s"
rows=()
insane=()
# One job per run of each sequence, in order.
jobs=()
for entry in "${sequences[@]}"; do
    for run in $(seq 1 "$num_runs"); do
        jobs+=("$run#$entry")
    done
done
summary_rows=()
for job in "${jobs[@]}"; do
    run="${job%%#*}"
    entry="${job#*#}"
    name="${entry%%|*}"
    if [ "$fast" -eq 1 ] && [[ " ${fast_sequences[*]} " != *" $name "* ]]; then
        continue
    fi
    if [ -n "$only" ] && [[ "$only" != *",$name,"* ]]; then
        continue
    fi
    sequence=$(render "$name" "${entry#*|}")
    run_dir="$work_dir/runs/$name"
    [ "$num_runs" -gt 1 ] && run_dir="$work_dir/runs/$name/$run"
    rm -rf "$run_dir"
    mkdir -p "$run_dir"
    log="$run_dir/reelscan.txt"
    status=0
    (cd "$run_dir" && "${viewer[@]}" "$bin_dir/reelscan" -v "$vocab" -i "$sequence/video.avi" \
        -c "$sequence/config.yaml" -t slam -r 1 --auto-term --eval-log --debug) > "$log" 2>&1 ||
        status=$?
    # A run that tracked no frame ends with exit code 1 by design: that is its result here.
    if [ "$status" -eq 1 ] && grep -qx "no frame was tracked" "$log"; then
        status=0
    fi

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
    ate_tracked="-"
    lost_frames="$frames"
    longest_loss="$frames"
    if [ -s "$run_dir/frame_trajectory.txt" ] &&
        "$bin_dir/evaluate_trajectory" -g "$sequence/groundtruth.txt" \
            -e "$run_dir/frame_trajectory.txt" > "$run_dir/evaluation.txt" 2>&1; then
        tracked=$(sed -n 's/.*(\([0-9.]*\) % tracked).*/\1/p' "$run_dir/evaluation.txt" |
            awk '{ printf "%.3f", $1 / 100 }')
        ate=$(ate_share "$run_dir/evaluation.txt" "$sequence/groundtruth.txt")
        rmse=$(sed -n 's/^ATE rmse: //p' "$run_dir/evaluation.txt")
        # The error against the path the run tracked, so that a run that tracks little of the
        # sequence cannot look good.
        read -r lost_frames longest_loss covered <<< "$(tracked_path "$run_dir/frame_trajectory.txt" \
            "$sequence/groundtruth.txt" "$(sed -n 's/^Camera.fps: *//p' "$sequence/config.yaml")" \
            "$init")"
        ate_tracked=$(awk -v r="$rmse" -v l="$covered" \
            'BEGIN { if (l > 0) printf "%.2f", 100 * r / l; else print "-" }')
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
    # Held: 95 % of the frames or more tracked, an error of at most 1 % of the path, and no loss
    # of more than one second.
    fps=$(sed -n 's/^Camera.fps: *//p' "$sequence/config.yaml")
    held=$(awk -v t="$tracked" -v a="$ate" -v g="$longest_loss" -v fps="$fps" \
        'BEGIN { print (t >= 0.95 && a != "-" && a <= 1.0 && g <= fps) ? "yes" : "no" }')
    load=$(cut -d' ' -f1 /proc/loadavg)
    if [ "$status" -ne 0 ]; then
        name="$name (exit $status)"
    fi
    rows+=("$(printf "$row_format" "$name" "$frames" "$init" "$tracked" "$lost" "$loops" "$ate" "$mean" \
        "$median" "$p95" "$ba_finished" "$ba_aborted" "$(feed_rate "$fed" "$log")" "$busy" \
        "$mapped" "$refused" "$t_reg" "$t_cull" "$t_tri" "$t_fuse" "$t_ba" "$t_kfcull" \
        "$lost_frames" "$longest_loss" "$ate_tracked" "$held" "$load" "$no_loop_ate")")
    summary_rows+=("$name $frames $held $tracked $lost_frames $longest_loss $ate $ate_tracked $load")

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
    "LBA" "fed" "busy" "KFs" "KF" "reg" "cull" "tri" "fuse" "LBA" "KFcull" "lost" "long" "ATE[%]" \
    "held" "load" "ATE[%]"
printf "$row_format\n" "" "" "[frm]" "" "" "" "of path" "[ms]" "[ms]" "[ms]" "done" "abort" "[fps]" \
    "[%]" "" "refus" "[ms]" "[ms]" "[ms]" "[ms]" "[ms]" "[ms]" "[frm]" "[frm]" "trk path" "" "" \
    "no loop"
printf "%s\n" "${rows[@]}"

# Per sequence over its runs: how many held, the median and the worst of the tracked share, the
# lost frames and the error as a share of the whole and of the tracked path, and the load
# average when its last run ended.
if [ "$num_runs" -gt 1 ]; then
    echo
    summary_format="%-22s %6s %4s %4s %7s %7s %6s %6s %7s %7s %7s %7s %5s\n"
    printf "$summary_format" sequence frames runs held tracked tracked lost lost "ATE[%]" "ATE[%]" \
        "ATE[%]" "ATE[%]" load
    printf "$summary_format" "" "" "" "" median worst median worst "path" "path" "trk pth" "trk pth" \
        ""
    printf "$summary_format" "" "" "" "" "" "" "[frm]" "[frm]" median worst median worst ""
    printf "%s\n" "${summary_rows[@]}" | awk -v fmt="$summary_format" '
        function median(list, count,   v, i, j, t, n) {
            n = split(list, v, " ")
            for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j)
                if ((v[j] == "-" ? 1e9 : v[j]) < (v[i] == "-" ? 1e9 : v[i])) { t = v[i]; v[i] = v[j]; v[j] = t }
            return v[int((n + 1) / 2)]
        }
        function worst(list, high,   v, i, n, w) {
            n = split(list, v, " "); w = v[1]
            for (i = 2; i <= n; ++i) {
                if (v[i] == "-" || w == "-") { w = "-"; continue }
                if (high ? v[i] + 0 > w + 0 : v[i] + 0 < w + 0) w = v[i]
            }
            return w
        }
        { if (!($1 in runs)) order[++num] = $1
          frames[$1] = $2; runs[$1]++; held[$1] += ($3 == "yes")
          tracked[$1] = tracked[$1] " " $4; lost[$1] = lost[$1] " " $5
          ate[$1] = ate[$1] " " $7; ate_trk[$1] = ate_trk[$1] " " $8; load[$1] = $9 }
        END { for (k = 1; k <= num; ++k) { s = order[k]
                  printf fmt, s, frames[s], runs[s], held[s], median(tracked[s]), worst(tracked[s], 0),
                      median(lost[s]), worst(lost[s], 1), median(ate[s]), worst(ate[s], 1),
                      median(ate_trk[s]), worst(ate_trk[s], 1), load[s] } }'
fi

if [ "$fast" -eq 1 ] && { [ ${#rows[@]} -ne ${#fast_sequences[@]} ] || [ ${#insane[@]} -ne 0 ]; }; then
    echo "mapping_suite: the table is incomplete or out of range: ${insane[*]}" >&2
    exit 1
fi
