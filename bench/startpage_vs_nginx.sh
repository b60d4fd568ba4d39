#!/usr/bin/env bash
# The start page of tavro against nginx serving the same bytes as a file, both on 127.0.0.1 over 64
# kept connections, measured by wrk in the same run: requests per second and the 99th percentile of
# the latency, and their ratios (goals: at least 0.6 of nginx's rate, at most 3 times its p99). With
# several runs the two take turns, and the medians are printed with the machine's load.
#   bench/startpage_vs_nginx.sh [SECONDS] [CONNECTIONS] [RUNS]      defaults: 10 s, 64, 1
#   TAVRO_BIN=path: that tavro instead of building one (e.g. an older build beside the new one)
# Not run by CI: it installs nginx and wrk from Debian itself when they are missing (as root), builds
# tavro with the release preset, and leaves nothing behind but the build.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-10}"
conns="${2:-64}"
runs="${3:-1}"
threads=4
source bench/support/programs.sh

need=()
command -v nginx >/dev/null 2>&1 || [ -x /usr/sbin/nginx ] || need+=(nginx-light)
command -v wrk >/dev/null 2>&1 || need+=(wrk)
if [ ${#need[@]} -gt 0 ]; then
    if [ "$(id -u)" != 0 ]; then
        echo "startpage_vs_nginx: needs ${need[*]} (apt-get install ${need[*]} as root)" >&2
        exit 1
    fi
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}" >&2
fi
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"

if [ -n "${TAVRO_BIN:-}" ]; then
    tavro_bin="$TAVRO_BIN"
else
    bench_build tavro
    tavro_bin="build/release/tavro/cmd/tavro/tavro"
fi
tavro_bin="$(realpath "$tavro_bin")"

# tavro on a home of its own, without a window.
mkdir -p "$work/home"
bench_home_env "$work/home"
bench_start_tavro "$work/tavro.out" . "${home_env[@]}" TAVRO_DEBUG_LEVEL=warn
mkdir -p "$work/www"
curl -fsS -o "$work/www/index.html" "http://127.0.0.1:$tport/"
# nginx's workers drop root: they must be able to read the page.
chmod 755 "$work" "$work/www"
chmod 644 "$work/www/index.html"

# nginx with the start page's bytes as its index, kept connections as a browser keeps them.
nport="$(bench_free_port)"
mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<EOF
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
    access_log off;
    client_body_temp_path $work/nginx/body;
    proxy_temp_path $work/nginx/proxy;
    fastcgi_temp_path $work/nginx/fastcgi;
    uwsgi_temp_path $work/nginx/uwsgi;
    scgi_temp_path $work/nginx/scgi;
    keepalive_requests 1000000;
    server {
        listen 127.0.0.1:$nport;
        root $work/www;
        location = / { default_type text/html; try_files /index.html =404; }
    }
}
EOF
bench_start "$work/nginx/out.txt" . "$nginx_bin" -c "$work/nginx/nginx.conf" -g 'daemon off;'
bench_wait 10 "$work/nginx/out.txt" bench_serves "$nport"
cmp -s "$work/www/index.html" <(curl -fsS "http://127.0.0.1:$nport/") || { echo "startpage_vs_nginx: nginx serves other bytes" >&2; exit 1; }

# Prints "requests-per-second p50 p99" (latencies in microseconds) of a wrk run.
measure() {
    local out
    out="$(wrk -t"$threads" -c"$conns" -d"${seconds}s" --latency "$1")"
    echo "$out" >&2
    python3 - "$out" <<'EOF'
import re, sys
text = sys.argv[1]
rps = float(re.search(r"Requests/sec:\s+([\d.]+)", text).group(1))
def percentile(p):
    m = re.search(r"^\s*" + p + r"%\s+([\d.]+)(us|ms|s)\s*$", text, re.M)
    return float(m.group(1)) * {"us": 1, "ms": 1e3, "s": 1e6}[m.group(2)]
p50, p99 = percentile("50"), percentile("99")
errors = re.search(r"Non-2xx or 3xx responses: (\d+)", text)
if errors:
    sys.exit("non-2xx answers: " + errors.group(1))
print(f"{rps:.0f} {p50:.0f} {p99:.0f}")
EOF
}

echo "== warm-up" >&2
wrk -t"$threads" -c"$conns" -d2s "http://127.0.0.1:$tport/" >/dev/null
wrk -t"$threads" -c"$conns" -d2s "http://127.0.0.1:$nport/" >/dev/null
results=()
for run in $(seq 1 "$runs"); do
    echo "== run $run: tavro" >&2
    read -r trps tp50 tp99 < <(measure "http://127.0.0.1:$tport/")
    echo "== run $run: nginx" >&2
    read -r nrps np50 np99 < <(measure "http://127.0.0.1:$nport/")
    results+=("$trps $tp50 $tp99 $nrps $np50 $np99 $(cut -d' ' -f1 /proc/loadavg)")
done
python3 - "$conns" "$(stat -c %s "$work/www/index.html")" "$(nproc)" "${results[@]}" <<'EOF'
import statistics, sys
conns, size, cpus = map(float, sys.argv[1:4])
runs = [list(map(float, r.split())) for r in sys.argv[4:]]
print(f"start page ({size:.0f} bytes), {conns:.0f} connections, {len(runs)} run(s), {cpus:.0f} CPUs")
for trps, tp50, tp99, nrps, np50, np99, load in runs:
    print(f"  tavro {trps:9.0f}/s p50 {tp50 / 1000:6.2f} p99 {tp99 / 1000:7.2f} ms"
          f" | nginx {nrps:9.0f}/s p50 {np50 / 1000:6.2f} p99 {np99 / 1000:7.2f} ms"
          f" | rate {trps / nrps:.2f} p50 {tp50 / np50:.2f} p99 {tp99 / np99:.2f} | load {load:.1f}")
med = lambda i: statistics.median(r[i] for r in runs)
trps, tp50, tp99, nrps, np50, np99, load = (med(i) for i in range(7))
print(f"  median: tavro {trps:.0f} requests/s, p50 {tp50 / 1000:.2f} ms, p99 {tp99 / 1000:.2f} ms;"
      f" nginx {nrps:.0f} requests/s, p50 {np50 / 1000:.2f} ms, p99 {np99 / 1000:.2f} ms")
print(f"  median ratios: rate {statistics.median(r[0] / r[3] for r in runs):.2f} (goal >= 0.6),"
      f" p50 {statistics.median(r[1] / r[4] for r in runs):.2f},"
      f" p99 {statistics.median(r[2] / r[5] for r in runs):.2f} (goal <= 3); load {load:.1f}")
EOF
