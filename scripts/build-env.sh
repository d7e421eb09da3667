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

# run_suite DIR CTEST_ARGS...: the ctest suite of the build in DIR, $jobs at
# a time, in a private X display that xvfb-run starts and stops; then the
# tests it skipped, each with its reason; returns ctest's status.
run_suite() {
    suite_dir="$1"
    shift
    rm -f "$suite_dir/Testing/Temporary/LastTest.log"
    suite_status=0
    without_padding xvfb-run -a -s "-screen 0 1280x1024x24" \
        ctest --test-dir "$suite_dir" --output-on-failure -j"$jobs" "$@" || suite_status=$?
    skip_reasons "$suite_dir/Testing/Temporary/LastTest.log"
    return "$suite_status"
}

# skip_reasons LOG: the skipped tests of a ctest log with GoogleTest's
# reason for each, which is in the test's output alone (ctest says only
# "Skipped").
skip_reasons() {
    [ -f "$1" ] || return 0
    awk '
        /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); reading = 0; next }
        /^\[  SKIPPED \] .* \([0-9]+ ms\)$/ {
            reasons[name] = reason == "" ? "(no reason given)" : reason
            reading = 0; reason = ""; next
        }
        reading && $0 != "" { reason = reason (reason == "" ? "" : "; ") $0; next }
        /: Skipped$/ { reading = 1; reason = ""; next }
        END { for(n in reasons) print "  " n ": " reasons[n] }
    ' "$1" | sort | awk 'NR == 1 { print ""; print "Skipped, and why:" } { print }'
}
