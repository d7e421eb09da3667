# Sourced, after $root is set, by the scripts that build or run the binaries:
# $build is the build directory, BUILD_DIR (default build/, a relative one is
# taken from the project's root), and $jobs the job count, JOBS (default: one
# per core).
build="${BUILD_DIR:-build}"
case "$build" in
    /*) ;;
    *) build="$root/$build" ;;
esac
jobs="${JOBS:-$(nproc)}"
case "$jobs" in
    '' | *[!0-9]* | 0*)
        echo "$(basename "$0"): JOBS must be a positive whole number, not '$jobs'" >&2
        exit 2
        ;;
esac

# Runs a command that runs ctest, its lines without the dots that pad each
# test's name to the longest one's, so they fit a terminal; returns the
# command's status.
without_padding() {
    padding_status="$(mktemp)"
    { "$@" 2>&1 && echo 0 >"$padding_status" || echo $? >"$padding_status"; } | sed -u -E 's/ \.{3,} */  /'
    set -- "$(cat "$padding_status")"
    rm -f "$padding_status"
    return "$1"
}
