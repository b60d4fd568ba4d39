# Sourced by the scripts: ccache shared between checkouts, so a fresh clone elsewhere still hits the cache.
export CCACHE_BASEDIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export CCACHE_DIR="${CCACHE_DIR:-/var/cache/ccache}"
export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
# A miss compiles once and takes the headers from the compiler's own dependency file, rather than
# running the preprocessor first to hash its output.
export CCACHE_DEPEND=true
export CCACHE_NOHASHDIR=true  # -g would otherwise put the build folder into every hash
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-10G}"
mkdir -p "$CCACHE_DIR" 2>/dev/null || export CCACHE_DIR="$HOME/.cache/ccache"
