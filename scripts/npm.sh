# Sourced by the set-up scripts that fetch from the npm registry.
#   npm_fetch NAME WHAT DIR ARGS...   runs npm ARGS in DIR; when that fails, says as NAME that WHAT could
#                                     not be fetched, npm's reason and what to do, and returns 1.
# npm's own retries wait over a minute before a fetch without a network fails; these give up within
# seconds and still ride out a short drop. What npm has cached is used without asking the registry.
npm_fetch() {
    local name="$1" what="$2" dir="$3" log rc=0
    shift 3
    if ! command -v npm >/dev/null; then
        echo "$name: npm is not installed, so $what cannot be fetched: install it (sudo apt-get install npm), then run scripts/setup again" >&2
        return 1
    fi
    log="$(mktemp)"
    (cd "$dir" && npm "$@" --loglevel=error --prefer-offline --fetch-retry-mintimeout=1000 \
        --fetch-retry-maxtimeout=5000 >/dev/null 2>"$log") || rc=$?
    if [ "$rc" -ne 0 ]; then
        echo "$name: could not fetch $what from the npm registry ($(npm config get registry 2>/dev/null)):" >&2
        { grep -E '^npm (error|ERR!)' "$log" | grep -vE 'complete log|^npm [^ ]+ (code|syscall|errno) ' || tail -n 4 "$log"; } | head -n 4 | sed 's/^/  /' >&2
        echo "$name: connect this computer to the network (or point npm at a registry it reaches: npm config set registry URL), then run scripts/setup again" >&2
    fi
    rm -f "$log"
    return "$rc"
}
