#!/usr/bin/env bash
# The first full list after an open against the same list warm, measured from outside through the
# built programs: a fresh QELServer2 and tavro on free loopback ports, the stored event of N
# participants (written by bench_qelserver_events --make-event) handed to tavro as a second start
# hands a file over, then its 9-column result list "Results" of every participant as JSON
# (/_ID/api/lists/create?listname=Results&format=json) asked once right after the open and WARM more
# times. Prints the open, the first list, the median warm list and their ratio (goals: first at most
# 2x warm, under 1 s), and checks that the first and the warm answers are the same bytes. With several
# runs each starts a fresh program pair; the medians come last.
#   bench/firstlist_vs_warm.sh [PARTICIPANTS] [RUNS] [WARM]      defaults: 100000, 3, 5
#   BIN=folder: the programs of that build folder (default build/release, built here)
# Not run by CI: it builds with the release preset and leaves nothing behind but the build.
set -euo pipefail
cd "$(dirname "$0")/.."
participants="${1:-100000}"
runs="${2:-3}"
warm="${3:-5}"
source bench/support/programs.sh

if [ -n "${BIN:-}" ]; then
    bin="$BIN"
else
    bench_build QELServer2 tavro bench_qelserver_events
    bin="build/release"
fi
bin="$(cd "$bin" && pwd)"
qel_bin="$bin/qelserver/cmd/qelserver2/QELServer2"
tavro_bin="$bin/tavro/cmd/tavro/tavro"
maker="$bin/qelserver/pkg/events/bench_qelserver_events"
for b in "$qel_bin" "$tavro_bin" "$maker"; do
    [ -x "$b" ] || { echo "firstlist_vs_warm: $b is not built" >&2; exit 1; }
done

now() { date +%s.%N; }

"$maker" --make-event "$work/results.qel" "$participants"

firsts=() warms=() opens=()
for run in $(seq 1 "$runs"); do
    home="$work/home$run"
    mkdir -p "$home/share/zelvar/TAVRO"
    echo '{"FirstStartDone":true,"Language":"en"}' >"$home/share/zelvar/TAVRO/settings.json"
    cp "$work/results.qel" "$home/results.qel"
    bench_home_env "$home"
    bench_start_qelserver "$home/qel.out" "$home" "${home_env[@]}"
    export_env=("${home_env[@]}" TAVRO_DEBUG_LEVEL=warn ZV_LOCAL_EVENT_SERVER_PORT="$qport")
    bench_start_tavro "$home/tavro.out" "$home" "${export_env[@]}"

    # The open: a second start hands the file over; done once the event is listed.
    t0="$(now)"
    (cd "$home" && "${export_env[@]}" "$tavro_bin" "$home/results.qel") >"$home/second.out" 2>&1
    listed() { curl -fsS "http://127.0.0.1:$tport/api/local/eventlist" | grep -q '"ID"'; }
    bench_wait 120 "$home/tavro.out" listed
    t1="$(now)"
    id="$(curl -fsS "http://127.0.0.1:$tport/api/local/eventlist" | python3 -c 'import json,sys; d=json.load(sys.stdin); d=d if isinstance(d,list) else d.get("Events",d); print(d[0]["ID"])')"
    url="http://127.0.0.1:$tport/_$id/api/lists/create?listname=Results&format=json"

    first="$(curl -fsS -o "$home/first.json" -w '%{time_total}' "$url")"
    times=()
    for w in $(seq 1 "$warm"); do
        times+=("$(curl -fsS -o "$home/warm.json" -w '%{time_total}' "$url")")
        cmp -s "$home/first.json" "$home/warm.json" || { echo "firstlist_vs_warm: warm list $w differs from the first" >&2; exit 1; }
    done
    rows="$(grep -o '\["' "$home/first.json" | wc -l)"
    median_warm="$(printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')"
    open_s="$(echo "$t1 - $t0" | bc -l)"
    printf 'run %d: open %.3f s, first list %.3f s, warm %.3f s (median of %d), first/warm %.2f, %d rows, %d bytes\n' \
        "$run" "$open_s" "$first" "$median_warm" "$warm" "$(echo "$first / $median_warm" | bc -l)" "$rows" \
        "$(stat -c %s "$home/first.json")"
    # The event server's own view: its open and its time per list.
    sed -n -e 's/.*\(Opening file\|opened successfully\|List in [0-9]* ms\).*/  event server: &/p' "$home/qel.out" | cut -c1-140 >&2
    firsts+=("$first") warms+=("$median_warm") opens+=("$open_s")
    bench_stop_all
done

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
mf="$(median "${firsts[@]}")" mw="$(median "${warms[@]}")" mo="$(median "${opens[@]}")"
printf 'medians of %d runs, %d participants: open %.3f s, first list %.3f s, warm %.3f s, first/warm %.2f (goal <= 2, first < 1 s); load %s\n' \
    "$runs" "$participants" "$mo" "$mf" "$mw" "$(echo "$mf / $mw" | bc -l)" "$(cut -d' ' -f1-3 /proc/loadavg)"
