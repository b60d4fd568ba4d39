# The lines the benchmark scripts share that run the built programs on 127.0.0.1. Sourced by a
# script after `set -euo pipefail` and its `cd` to the checkout:
#   source bench/support/programs.sh        # makes $work; on any exit stops what it started, removes $work
#   bench_build tavro QELServer2            # a release build of the targets
#   tavro_bin=...; bench_home_env "$work/home"
#   bench_start_tavro "$work/tavro.out" . "${home_env[@]}" TAVRO_DEBUG_LEVEL=warn   # serves on $tport
# The programs started here get SIGTERM at the end and are waited for.

bench_name="$(basename "$0" .sh)"
work="$(mktemp -d)"
pids=()

# Stops the programs started so far and waits until each has ended.
bench_stop_all() {
    local p
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
    pids=()
}
bench_cleanup() {
    bench_stop_all
    rm -rf "$work"
}
trap bench_cleanup EXIT

# Builds the targets with the release preset; the build's own output goes to standard error.
bench_build() {
    source scripts/env.sh
    cmake --preset release >/dev/null
    cmake --build --preset release -j "${JOBS:-6}" --target "$@" >&2
}

# Prints a port of 127.0.0.1 that is free now.
bench_free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

# Sets home_env to the start of a command line that runs a program on the home folder, without a window.
bench_home_env() {
    home_env=(env -u DISPLAY -u WAYLAND_DISPLAY -u PORT HOME="$1" XDG_DATA_HOME="$1/share")
}

# bench_start OUT DIR COMMAND...: runs the command in the folder in the background, its standard output
# and error in the file, to be stopped at the end; $! is its process.
bench_start() {
    local out="$1" dir="$2"
    shift 2
    (cd "$dir" && exec "$@") >"$out" 2>&1 &
    pids+=($!)
}

# bench_wait SECONDS LOG COMMAND...: returns once the command succeeds; after the seconds it shows the
# end of the log and ends the script.
bench_wait() {
    local seconds="$1" log="$2" i
    shift 2
    for ((i = 0; i < seconds * 10; i++)); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    echo "$bench_name: timed out after $seconds s waiting for: $*" >&2
    tail -n 20 "$log" >&2 || true
    exit 1
}

# Returns whether the file holds the text.
bench_says() { grep -qF -- "$2" "$1" 2>/dev/null; }

# Returns whether the program on the loopback port answers its page "/" with success.
bench_serves() { curl -fsS -o /dev/null "http://127.0.0.1:$1/"; }

# bench_start_qelserver OUT DIR [COMMAND-PREFIX...]: QELServer2 ($qel_bin) on a free port (set in
# $qport), started in the folder through the prefix (e.g. "${home_env[@]}"); returns once it listens.
bench_start_qelserver() {
    local out="$1" dir="$2"
    shift 2
    qport="$(bench_free_port)"
    bench_start "$out" "$dir" "$@" "$qel_bin" --port "$qport"
    bench_wait 120 "$out" bench_says "$out" "Listening on port $qport"
}

# bench_start_tavro OUT DIR [COMMAND-PREFIX...]: tavro ($tavro_bin) the same way on $tport; returns once
# it serves its start page, with $! its process.
bench_start_tavro() {
    local out="$1" dir="$2"
    shift 2
    tport="$(bench_free_port)"
    bench_start "$out" "$dir" "$@" "$tavro_bin" -port "$tport"
    bench_wait 120 "$out" bench_serves "$tport"
}
