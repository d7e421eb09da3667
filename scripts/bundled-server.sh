# Sourced by the scripts that run the client against the bundled server
# (scripts/demo, scripts/screenshot) after they set $root. NAME, the script's
# name, starts their error messages.
. "$root/scripts/build-env.sh"

# require_built NAME: stops with a clear message if $build lacks the binaries.
require_built() {
    for binary in "$build/server/hello_server" "$build/client/hello_client"; do
        if [ ! -x "$binary" ]; then
            echo "$1: $binary is not built (scripts/build builds it into \$BUILD_DIR, default build/)" >&2
            exit 1
        fi
    done
}

# What the way out does, the latest first: stop:PID or wait:PID.
on_exit=""

# stop_on_exit PID: stopped (SIGTERM) and waited for on the way out.
stop_on_exit() {
    on_exit="stop:$1 $on_exit"
}

# wait_on_exit PID: waited for on the way out; it ends by itself.
wait_on_exit() {
    on_exit="wait:$1 $on_exit"
}

# forget PID: nothing more to do for it on the way out.
forget() {
    kept=""
    for entry in $on_exit; do
        [ "${entry#*:}" = "$1" ] || kept="$kept $entry"
    done
    on_exit="$kept"
}

# make_scratch: $work, a fresh scratch directory, and the traps that end the
# script: whichever way it ends (done, a command failed under set -e, Ctrl-C,
# SIGTERM), the processes of stop_on_exit are stopped, those of wait_on_exit
# waited for, $work is removed, and the script exits with the status it was
# ending with: 130 after Ctrl-C, 143 after SIGTERM. What a non-interactive
# shell starts in the background ignores Ctrl-C: the trap stops it.
make_scratch() {
    work=""
    trap 'end_script $?' EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    work="$(mktemp -d)"
}

end_script() {
    # A failure here must not cut the cleanup short, nor change the status.
    set +e
    trap - EXIT INT TERM
    for entry in $on_exit; do
        [ "${entry%%:*}" = wait ] || kill "${entry#*:}" 2>/dev/null
        wait "${entry#*:}" 2>/dev/null
    done
    on_exit=""
    [ -z "$work" ] || rm -rf "$work"
    exit "$1"
}

# start_bundled_server DIR NAME starts $build/server/hello_server on
# 127.0.0.1, its output appended to DIR/server.out, and once it listens writes
# DIR/config: client/config pointed at it. Sets $server_pid.
start_bundled_server() {
    # Made here, not by the background shell's redirection, which may come
    # after the loop's first look at it on a busy machine.
    : >>"$1/server.out"
    "$build/server/hello_server" --Hello.Endpoints="tcp -h 127.0.0.1" >>"$1/server.out" 2>&1 &
    server_pid=$!
    stop_on_exit "$server_pid"
    # The server prints its proxy, with the port the system chose, once it listens.
    proxy=""
    for _ in $(seq 300); do
        proxy="$(sed -n 's/^ready: //p' "$1/server.out")"
        [ -n "$proxy" ] && break
        kill -0 "$server_pid" 2>/dev/null || { cat "$1/server.out" >&2; echo "$2: the server did not start" >&2; exit 1; }
        sleep 0.1
    done
    [ -n "$proxy" ] || { echo "$2: the server did not report ready" >&2; exit 1; }
    sed "s|^Hello.Proxy=.*|Hello.Proxy=$proxy|" "$root/client/config" >"$1/config"
}

# start_client DIR ARGS... starts $build/client/hello_client in DIR, where its
# config is. Sets $client_pid.
start_client() {
    (cd "$1" && shift && exec "$build/client/hello_client" "$@") &
    client_pid=$!
    stop_on_exit "$client_pid"
}

# wait_client: waits for the client to exit and returns its status.
wait_client() {
    client_status=0
    wait "$client_pid" || client_status=$?
    # Waited for: its pid is no longer ours to stop.
    forget "$client_pid"
    return "$client_status"
}
