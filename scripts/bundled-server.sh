# Sourced by the scripts that run the client against the bundled server; they
# set $root and kill $server_pid when they end.
#
# start_bundled_server DIR NAME starts build/server/hello_server on 127.0.0.1,
# its output in DIR/server.out, and once it listens writes DIR/config:
# client/config pointed at it. NAME starts the error messages.
start_bundled_server() {
    "$root/build/server/hello_server" --Hello.Endpoints="tcp -h 127.0.0.1" >"$1/server.out" 2>&1 &
    server_pid=$!
    # The server prints its proxy, with the port the system chose, once it listens.
    proxy=""
    for _ in $(seq 100); do
        proxy="$(sed -n 's/^ready: //p' "$1/server.out")"
        [ -n "$proxy" ] && break
        kill -0 "$server_pid" 2>/dev/null || { cat "$1/server.out" >&2; echo "$2: the server did not start" >&2; exit 1; }
        sleep 0.1
    done
    [ -n "$proxy" ] || { echo "$2: the server did not report ready" >&2; exit 1; }
    sed "s|^Hello.Proxy=.*|Hello.Proxy=$proxy|" "$root/client/config" >"$1/config"
}
