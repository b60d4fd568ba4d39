#!/usr/bin/env bash
# tavro's resident size after large work, as a user's session leaves it: QELServer2 and tavro
# (release builds) on 127.0.0.1 with a demo event handed to tavro, then IMPORTS imports of a
# 100,000-row participant file through the import route and PDFS list PDFs of 10,000 rows each. The
# resident size (VmRSS) is read after the start (the event open, first pages served) and once the work
# has ended (the lowest of the next SETTLE seconds, default 150: freed memory goes back within seconds,
# the event connection's cached answers after two idle minutes); the goal is at most 1.5 times the
# size after the start. Prints one line per phase and the ratio.
#   bench/tavro_memory.sh [IMPORTS] [PDFS]      defaults: 1, 5
#   TAVRO_BIN=path QELSERVER2_BIN=path DEMOEVENTS_BIN=path: those instead of building them
# Not run by CI; leaves nothing behind but the build.
set -euo pipefail
cd "$(dirname "$0")/.."
imports="${1:-1}"
pdfs="${2:-5}"
rows=100000
pdfRows=10000

source bench/support/programs.sh

if [ -z "${TAVRO_BIN:-}" ] || [ -z "${QELSERVER2_BIN:-}" ] || [ -z "${DEMOEVENTS_BIN:-}" ]; then
    bench_build tavro QELServer2 demoevents
fi
tavro_bin="$(realpath "${TAVRO_BIN:-build/release/tavro/cmd/tavro/tavro}")"
qel_bin="$(realpath "${QELSERVER2_BIN:-$(find build/release/qelserver/cmd -type f -name QELServer2 -perm -u+x | head -n 1)}")"
demo_bin="${DEMOEVENTS_BIN:-$(find build/release -type f -name demoevents -perm -u+x | head -n 1)}"

rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
mb() { echo "$(($1 / 1024)) MB"; }

home="$work/home"
mkdir -p "$home/share/zelvar/TAVRO" "$work/qel"
echo '{"FirstStartDone":true,"Language":"en"}' >"$home/share/zelvar/TAVRO/settings.json"
bench_home_env "$home"

bench_start_qelserver "$work/qel.out" "$work/qel" "${home_env[@]}"

event="$work/memory.qel"
"$demo_bin" "$event" en tavro/translations

bench_start_tavro "$work/tavro.out" . "${home_env[@]}" ZV_LOCAL_EVENT_SERVER_PORT="$qport" TAVRO_DEBUG_LEVEL=debug
tavro=$!
bench_wait 120 "$work/tavro.out" bench_says "$work/tavro.out" "Starting IPC Service"
"${home_env[@]}" ZV_LOCAL_EVENT_SERVER_PORT="$qport" "$tavro_bin" "$event" >"$work/handover.out" 2>&1
bench_wait 120 "$work/tavro.out" bench_says "$work/tavro.out" "Finished opening event."
base="http://127.0.0.1:$tport"
id="$(curl -fsS "$base/api/local/eventlist" | python3 -c 'import json,sys; e=json.load(sys.stdin); e=e[0] if isinstance(e,list) else e; print(e["ID"])')"

# The pages a user opens first.
curl -fsS -o /dev/null "$base/"
curl -fsS -o /dev/null "$base/_$id/"
sleep 3
start="$(rss_kb "$tavro")"
echo "after start:   $(mb "$start")"

python3 - "$work/import.csv" "$rows" <<'EOF'
import sys
path, n = sys.argv[1], int(sys.argv[2])
with open(path, "w", newline="") as f:
    f.write("Bib,Lastname,Firstname,Sex,Year,Club,City\r\n")
    for i in range(1, n + 1):
        f.write(f"{i},Lastname{i},Firstname{i % 977},{'m' if i % 2 else 'f'},{1950 + i % 60},Club {i % 300},City{i % 1000}\r\n")
EOF
peak=0
for i in $(seq 1 "$imports"); do
    t0=$(date +%s%N)
    code="$(curl -sS -o "$work/import.out" -w '%{http_code}' --data-binary @"$work/import.csv" \
        "$base/_$id/api/part/import?addParticipants=1&updateParticipants=1&identityColumns=1&lang=en")"
    t1=$(date +%s%N)
    [ "$code" = 200 ] || { echo "tavro_memory: import $i answered $code after $(((t1 - t0) / 1000000)) ms: $(head -c 300 "$work/import.out")" >&2; exit 1; }
    now="$(rss_kb "$tavro")"
    [ "$now" -gt "$peak" ] && peak=$now
    echo "import $i:      $(mb "$now") ($(((t1 - t0) / 1000000)) ms)"
done
for i in $(seq 1 "$pdfs"); do
    code="$(curl -sS -o "$work/list.pdf" -w '%{http_code}' "$base/_$id/api/lists/create?name=Participants%7CParticipants%20123&format=pdf&filter=%5BBib%5D%3C%3D$pdfRows")"
    [ "$code" = 200 ] && head -c 4 "$work/list.pdf" | grep -q '%PDF' || { echo "tavro_memory: list answered $code: $(head -c 300 "$work/list.pdf")" >&2; exit 1; }
    now="$(rss_kb "$tavro")"
    [ "$now" -gt "$peak" ] && peak=$now
    echo "pdf $i:         $(mb "$now") ($(($(stat -c %s "$work/list.pdf") / 1024)) KB)"
done
echo "peak seen:     $(mb "$peak")"

after="$(rss_kb "$tavro")"
for i in $(seq 1 "${SETTLE:-150}"); do
    sleep 1
    now="$(rss_kb "$tavro")"
    [ "$now" -lt "$after" ] && after=$now
    [ $((i % 30)) -ne 0 ] || echo "after ${i} s:    $(mb "$now")"
done
echo "after work:    $(mb "$after")"
python3 -c "import sys; r=$after/$start; print(f'ratio:         {r:.2f} (goal at most 1.5)'); sys.exit(0 if r <= 1.5 else 1)"
